// Reading the mount table, sysfs and the label links.
#include "app/tools/removable_drives.h"

#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace sv {

namespace {

// Mount points in the table escape blanks, tabs, new lines and backslashes as \ooo.
std::string UnescapeOctal(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, the first digit 0 to 3 so
        // the value stays under 256. For example "\040" gives 0*64 + 4*8 + 0 = 32, a blank. A
        // backslash with fewer than three digits after it is copied as it stands.
        if (text[i] == '\\' && text.size() - i >= 4 && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out +=
                static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            // Together with the loop's own ++i, this steps past the backslash and all three
            // digits.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Returning -1 for any other character lets callers test a digit with >= 0.
    return -1;
}

// Label links escape unsafe bytes as \xHH.
std::string UnescapeHex(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked before either is used, so "\x4" at the end of a name stays
        // literal. "\x41" gives 4*16 + 1 = 65.
        if (text[i] == '\\' && text.size() - i >= 4 && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 &&
            HexDigit(text[i + 3]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ReadFirstLine(const std::string& path)
{
    // An unreadable or empty file gives an empty line, which never equals "1" for the callers.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool SysfsEntryExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0;
}

// A partition's own folder has no "removable": its disk, one folder up, tells.
bool IsRemovable(const DriveSystem& system, unsigned major, unsigned minor)
{
    // Builds a folder name such as "/sys/dev/block/8:17".
    const std::string device = system.sysDevBlock + "/" + std::to_string(major) + ":" + std::to_string(minor);
    if (SysfsEntryExists(device + "/removable")) return ReadFirstLine(device + "/removable") == "1";
    // With neither file present, the device counts as fixed.
    if (SysfsEntryExists(device + "/partition")) return ReadFirstLine(device + "/../removable") == "1";
    return false;
}

std::string LinkBaseName(const std::string& link)
{
    char target[4096];
    // One byte is kept free and readlink writes no terminator, so the text is built from the n
    // bytes alone. A failure or an empty link gives an empty name.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string text(target, static_cast<std::size_t>(n));
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The label links point at the device node ("../../sdb1"), sysfs names the same device.
std::string LabelOf(const DriveSystem& system, unsigned major, unsigned minor)
{
    const std::string device =
        LinkBaseName(system.sysDevBlock + "/" + std::to_string(major) + ":" + std::to_string(minor));
    // Without the device's own name, no label link can be matched.
    if (device.empty()) return {};
    DIR* dir = ::opendir(system.byLabel.c_str());
    if (dir == nullptr) return {};
    std::string label;
    // The first link that resolves to the same device name wins, and only that name is unescaped.
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (LinkBaseName(system.byLabel + "/" + name) == device) {
            label = UnescapeHex(name);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // Only blanks and tabs are cut; a text made of nothing else gives an empty result.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsSystemFolder(const std::string& mountPoint)
{
    static const std::set<std::string> kSystem = {"/",     "/boot", "/boot/efi", "/usr", "/var",
                                                  "/home", "/opt",  "/srv",      "/tmp"};
    // The match is exact, and ListDrives calls this before it adds the final "/", so the bare
    // mount point is compared.
    return kSystem.count(mountPoint) != 0;
}

} // namespace

std::string DriveInfo::Caption() const
{
    return label.empty() ? root : label + " [" + root + "]";
}

std::vector<DriveInfo> ListDrives(bool includeFixed, const DriveSystem& system)
{
    std::vector<DriveInfo> drives;
    std::ifstream in(system.mountInfo);
    std::string line;
    std::set<std::pair<unsigned, unsigned>> seen;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devnum, root, mountPoint;
        // Fields of mountinfo are: id, parent, major:minor, root and mount point, then optional
        // fields ending at "-", then filesystem type and source. A line too short for these is
        // skipped.
        if (!(fields >> id >> parent >> devnum >> root >> mountPoint)) continue;
        std::string field;
        while (fields >> field && field != "-") {
        }
        std::string fsType, source;
        if (!(fields >> fsType >> source)) continue;
        unsigned major = 0, minor = 0;
        // Devices with major number 0 have no block device behind them and are skipped.
        if (std::sscanf(devnum.c_str(), "%u:%u", &major, &minor) != 2 || major == 0) continue;
        if (source.rfind("/dev/", 0) != 0) continue;
        if (!seen.insert({major, minor}).second) continue; // a bind mount of a drive listed already
        DriveInfo drive;
        drive.root = UnescapeOctal(mountPoint);
        drive.removable = IsRemovable(system, major, minor);
        // Removable drives are always listed; fixed ones only when asked for and when not mounted
        // on a system folder.
        if (!drive.removable && (!includeFixed || IsSystemFolder(drive.root))) continue;
        drive.label = Trim(LabelOf(system, major, minor));
        if (drive.root.empty() || drive.root.back() != '/') drive.root += '/';
        drives.push_back(std::move(drive));
    }
    return drives;
}

bool DiskSpace(const std::string& root, std::uint64_t& freeBytes, std::uint64_t& totalBytes)
{
    struct statvfs vfs
    {
    };
    if (::statvfs(root.c_str(), &vfs) != 0) return false;
    // Each count is widened to 64 bits before it is multiplied by the fragment size. f_bavail
    // counts only the blocks open to a user without special rights.
    freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    return true;
}

int DiskUsagePercent(const std::string& root)
{
    std::uint64_t freeBytes = 0, totalBytes = 0;
    // A zero total is answered with 0 before any division.
    if (!DiskSpace(root, freeBytes, totalBytes) || totalBytes == 0) return 0;
    // For 25 of 100 bytes free: (1 - 0.25) * 100 = 75.
    return static_cast<int>(
        std::lround((1.0 - static_cast<double>(freeBytes) / static_cast<double>(totalBytes)) * 100.0));
}

} // namespace sv
