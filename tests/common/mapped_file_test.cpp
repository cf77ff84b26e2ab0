// The read-only mapping and its SIGBUS guard: reads through it, a file cut short under it, and
// the SIGBUS signals that are not the guard's business.
#include "common/mapped_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "support/temp_dir.h"

namespace sv {
namespace {

constexpr size_t kFileSize = 256 * 1024;

std::string patterned(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    return bytes;
}

class OpenFile
{
public:
    explicit OpenFile(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY)) {}
    ~OpenFile()
    {
        if (fd >= 0) ::close(fd);
    }
    const int fd;
};

TEST(MappedFile, CopiesWhatTheFileHolds)
{
    test::TempDir dir;
    const std::string bytes = patterned(kFileSize);
    const OpenFile file(dir.write("f.bin", bytes));
    MappedFile map;
    ASSERT_TRUE(map.Map(file.fd, static_cast<int64_t>(bytes.size())));
    ASSERT_TRUE(map.IsMapped());
    EXPECT_EQ(std::memcmp(map.data(), bytes.data(), bytes.size()), 0);

    char out[100];
    ASSERT_TRUE(map.CopyOut(out, 70000, sizeof out));
    EXPECT_EQ(std::string(out, sizeof out), bytes.substr(70000, sizeof out));
    EXPECT_FALSE(map.CopyOut(out, kFileSize - 10, sizeof out)); // past the end
    EXPECT_FALSE(map.CopyOut(out, -1, 1));
    map.Unmap();
    EXPECT_FALSE(map.IsMapped());
    EXPECT_FALSE(map.CopyOut(out, 0, 1));
}

TEST(MappedFile, NothingToMap)
{
    test::TempDir dir;
    const OpenFile empty(dir.write("empty.bin", ""));
    MappedFile map;
    EXPECT_FALSE(map.Map(empty.fd, 0));
    EXPECT_FALSE(map.Map(-1, 100));
    EXPECT_FALSE(map.IsMapped());
}

// Another program cuts the file short while it is mapped: the pages past the new end are gone,
// and touching them raises SIGBUS. Under the guard that is a failed read, as often as it happens.
TEST(MappedFile, FileCutShortUnderTheMappingFailsTheRead)
{
    test::TempDir dir;
    const auto path = dir.write("f.bin", patterned(kFileSize));
    const OpenFile file(path);
    MappedFile map;
    ASSERT_TRUE(map.Map(file.fd, kFileSize));
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);

    char out[16];
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(map.CopyOut(out, 100000, sizeof out)) << attempt;
        EXPECT_TRUE(map.CopyOut(out, 100, sizeof out)) << attempt; // still inside the file
    }
    struct Walk
    {
        const uint8_t* bytes;
        size_t sum = 0;
        size_t reached = 0;
    } walk{map.data()};
    const bool completed = map.RunGuarded(
        [](void* context) {
            auto& w = *static_cast<Walk*>(context);
            for (size_t i = 0; i < kFileSize; i += 512) {
                w.sum += w.bytes[i];
                w.reached = i;
            }
        },
        &walk);
    EXPECT_FALSE(completed);
    EXPECT_LT(walk.reached, size_t{8192});

    // SIGBUS is not left blocked on the thread after a recovery.
    sigset_t blocked;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
    EXPECT_FALSE(sigismember(&blocked, SIGBUS));
}

// The next tests each run in a process of their own, so that the guard's handler is installed
// there for the first time, after the test's own.
class MappedFileDeathTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MappedFileDeathTest, ForeignSigbusReachesTheHandlerInstalledBefore)
{
    test::TempDir dir;
    const auto path = dir.write("f.bin", patterned(kFileSize));
    EXPECT_EXIT(
        {
            struct sigaction action = {};
            action.sa_handler = [](int) { _exit(42); };
            sigemptyset(&action.sa_mask);
            sigaction(SIGBUS, &action, nullptr);
            const OpenFile file(path);
            MappedFile map;
            if (!map.Map(file.fd, kFileSize)) _exit(1);
            raise(SIGBUS); // sent, not a fault of a guarded access
            _exit(0);
        },
        ::testing::ExitedWithCode(42), "");
}

TEST_F(MappedFileDeathTest, UnguardedFaultStillEndsTheProcess)
{
    test::TempDir dir;
    const auto path = dir.write("f.bin", patterned(kFileSize));
    EXPECT_EXIT(
        {
            struct sigaction action = {};
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            sigaction(SIGBUS, &action, nullptr);
            const OpenFile file(path);
            MappedFile map;
            if (!map.Map(file.fd, kFileSize)) _exit(1);
            if (::truncate(path.c_str(), 0) != 0) _exit(2);
            volatile uint8_t byte = map.data()[200000];
            (void)byte;
            _exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

} // namespace
} // namespace sv
