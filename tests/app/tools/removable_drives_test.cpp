// Drive listing from a mount table, sysfs and label links laid out at test time; disk usage
// checked against python's os.statvfs.
#include "app/tools/removable_drives.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace sv;
namespace fs = std::filesystem;

namespace {

// A disposable layout of mountinfo, sysfs and label links. ListDrives reads this layout through
// the DriveSystem paths instead of the running system's.
struct FakeSystem
{
    sv::test::TempDir dir;
    DriveSystem system;

    FakeSystem()
    {
        // Every path in DriveSystem points into the temporary folder, so the test does not depend
        // on the host's drives.
        system.mountInfo = (dir / "mountinfo").string();
        system.sysDevBlock = (dir / "sys" / "dev" / "block").string();
        system.byLabel = (dir / "dev" / "disk" / "by-label").string();
        fs::create_directories(system.sysDevBlock);
        fs::create_directories(system.byLabel);
        // sdb (removable) with partition sdb1, sda (fixed) with sda1 and sda2, sr0 (removable disk).
        disk("sdb", "1", {"sdb1"});
        disk("sda", "0", {"sda1", "sda2"});
        disk("sr0", "1", {});
        // Each link is named major:minor, as in mountinfo's third field, and points to a device
        // folder under sys/devices.
        link("8:17", "sdb/sdb1");
        link("8:1", "sda/sda1");
        link("8:2", "sda/sda2");
        link("11:0", "sr0");
        // The label link's name has an escaped space, and the tests expect the label "MY STICK".
        fs::create_symlink("../../sdb1", fs::path(system.byLabel) / "MY\\x20STICK");
        fs::create_symlink("../../sda2", fs::path(system.byLabel) / "DATA");
        // sdb1 is mounted twice, the second time from /sub at /mnt/bind. Only one drive for it is
        // expected. proc, tmpfs, the system root and the broken line must not give drives either.
        // \040 stands for a space in the mount point.
        sv::test::writeFile(system.mountInfo,
                            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "23 22 0:21 / /proc rw shared:2 - proc proc rw\n"
                            "40 22 8:2 / /srv/data rw shared:3 - ext4 /dev/sda2 rw\n"
                            "41 22 8:17 / /media/u/MY\\040STICK rw shared:4 master:9 - vfat /dev/sdb1 rw\n"
                            "42 22 8:17 /sub /mnt/bind rw - vfat /dev/sdb1 rw\n"
                            "43 22 11:0 / /media/u/CD rw - iso9660 /dev/sr0 ro\n"
                            "44 22 0:45 / /tmp rw - tmpfs tmpfs rw\n"
                            "broken line\n");
    }
    // Writes the removable flag of the disk and a partition file for each of its partitions.
    void disk(const std::string& name, const std::string& removable, const std::vector<std::string>& parts)
    {
        const fs::path d = dir / "sys" / "devices" / name;
        fs::create_directories(d);
        sv::test::writeFile(d / "removable", removable + "\n");
        for (const std::string& part : parts) {
            fs::create_directories(d / part);
            sv::test::writeFile(d / part / "partition", "1\n");
        }
    }
    void link(const std::string& devnum, const std::string& target)
    {
        fs::create_symlink(dir / "sys" / "devices" / target, fs::path(system.sysDevBlock) / devnum);
    }
};

} // namespace

TEST(RemovableDrives, RemovableOnlyWithLabels)
{
    FakeSystem fake;
    // With false only removable drives are listed: the stick and the CD. Roots come back with a
    // trailing slash.
    const auto drives = ListDrives(false, fake.system);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].root, "/media/u/MY STICK/");
    EXPECT_EQ(drives[0].label, "MY STICK");
    // The caption is the label followed by the root in brackets.
    EXPECT_EQ(drives[0].Caption(), "MY STICK [/media/u/MY STICK/]");
    EXPECT_EQ(drives[1].root, "/media/u/CD/");
    EXPECT_EQ(drives[1].Caption(), "/media/u/CD/"); // no label: the root itself
}

TEST(RemovableDrives, FixedDrivesLeaveTheSystemOut)
{
    FakeSystem fake;
    // With true, the fixed /srv/data is listed too and comes first. The root filesystem on sda1 is
    // still left out, giving three drives.
    const auto drives = ListDrives(true, fake.system);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].root, "/srv/data/");
    EXPECT_EQ(drives[0].label, "DATA");
    EXPECT_FALSE(drives[0].removable);
    EXPECT_TRUE(drives[1].removable);
}

TEST(RemovableDrives, MissingTableListsNothing)
{
    DriveSystem none;
    // A mount table that cannot be read gives an empty list, not an error.
    none.mountInfo = "/nonexistent/mountinfo";
    EXPECT_TRUE(ListDrives(true, none).empty());
}

TEST(RemovableDrives, UsageMatchesStatvfs)
{
    sv::test::TempDir dir;
    // Python reports free space as f_bavail*f_frsize, the space available to unprivileged users,
    // and total as f_blocks*f_frsize.
    const auto result = sv::test::runPython(
        "import os,sys\ns=os.statvfs(sys.argv[1])\nprint(s.f_bavail*s.f_frsize, s.f_blocks*s.f_frsize)",
        {dir.path().string()});
    if (!result.ok()) GTEST_SKIP() << "python3 not usable";
    std::uint64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(DiskSpace(dir.path().string(), freeBytes, totalBytes));
    unsigned long long pyFree = 0, pyTotal = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "%llu %llu", &pyFree, &pyTotal), 2);
    // The total size does not change between the two readings, so it must match exactly.
    EXPECT_EQ(totalBytes, pyTotal);
    // Free space moves while other programs write: within 64 MiB.
    EXPECT_LT(std::llabs(static_cast<long long>(freeBytes) - static_cast<long long>(pyFree)), 64ll << 20);
    const int percent = DiskUsagePercent(dir.path().string());
    // The expected percent is the used share rounded: free 25 of 100 gives 75. One point either
    // side is allowed.
    EXPECT_NEAR(percent, std::lround((1.0 - double(pyFree) / double(pyTotal)) * 100.0), 1);
    // A folder that does not exist fails DiskSpace and gives 0 percent.
    EXPECT_FALSE(DiskSpace("/nonexistent/folder", freeBytes, totalBytes));
    EXPECT_EQ(DiskUsagePercent("/nonexistent/folder"), 0);
}
