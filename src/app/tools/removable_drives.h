// The drives the USB transfer offers: mounted block devices read from /proc/self/mountinfo,
// removable ones told by sysfs ("removable" of the disk), labels from /dev/disk/by-label, and
// the space on each from statvfs. The system folders are parameters so tests can lay out
// their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sv {

struct DriveSystem
{
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysDevBlock = "/sys/dev/block"; // "<major>:<minor>" links to the device folders
    std::string byLabel = "/dev/disk/by-label";
};

struct DriveInfo
{
    std::string root;  // the mount point, with a final "/"
    std::string label; // the volume label, empty when it has none
    bool removable = false;
    // The list's text: "label [root]", or the root when there is no label.
    std::string Caption() const;
};

// Mounted drives in mount order: removable ones only, or every block device but the
// system's own folders when includeFixed.
std::vector<DriveInfo> ListDrives(bool includeFixed, const DriveSystem& system = {});

// Bytes free to the user and the total; false when the folder cannot be asked.
bool DiskSpace(const std::string& root, std::uint64_t& freeBytes, std::uint64_t& totalBytes);
// The used share in percent, round((1 - free / total) * 100); 0 when unknown.
int DiskUsagePercent(const std::string& root);

} // namespace sv
