/*
 * Tests named shared-memory mappings. The first opener of a name creates a zeroed object and later
 * openers see Existed() and the same bytes. Views are created with Add, fetched by index with
 * GetView and found with IndexOf, each within one mapping only. The fixture unlinks the object
 * after every test, so a leftover cannot make the next test see Existed().
 */
#include "components/core/file_mapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {
namespace {

class FileMappingTest : public ::testing::Test
{
protected:
    void TearDown() override { UnlinkSharedObject(name); }
    // The process id in the name keeps concurrent test runs apart.
    std::string name = "test_mapping_" + std::to_string(::getpid());
};

TEST_F(FileMappingTest, NamedMappingIsSharedZeroedAndPrivate)
{
    TCoreSwapFileMapping first(name, TMappingAccess::ReadWrite, 1032);
    EXPECT_FALSE(first.Existed());
    auto* view = first.GetView(first.Add(TMappingAccess::ReadWrite, 1032, 0));
    ASSERT_NE(view, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(view->Memory());
    for (int i = 0; i < 1032; ++i)
        ASSERT_EQ(bytes[i], 0);
    EXPECT_EQ(view->Write("abc", 3), 3);

    TCoreSwapFileMapping second(name, TMappingAccess::ReadWrite, 1032);
    EXPECT_TRUE(second.Existed());
    // A size of 0 maps the whole object, so the view reports 1032 bytes.
    auto* other = second.GetView(second.Add(TMappingAccess::Read, 0, 0));
    EXPECT_EQ(other->GetSize(), 1032);
    EXPECT_EQ(std::memcmp(other->Memory(), "abc", 3), 0);
    EXPECT_EQ(second.IndexOf(other), 0);
    // IndexOf searches only its own mapping's views, so the first mapping's view is -1 here.
    EXPECT_EQ(second.IndexOf(view), -1);

    struct stat st
    {
    };
    ASSERT_EQ(::fstat(first.Handle(), &st), 0);
    // The object is created for its owner only (mode 0600), and its name carries the effective
    // user id.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(SharedObjectName(name).find("/sv." + std::to_string(::geteuid()) + "."), std::string::npos);
}

TEST_F(FileMappingTest, ViewWritesStopAtTheEnd)
{
    TCoreSwapFileMapping mapping(name, TMappingAccess::ReadWrite, 16);
    auto* view = mapping.GetView(mapping.Add(TMappingAccess::ReadWrite, 16, 0));
    char data[17] = "0123456789abcdef";
    view->Seek(10, TSeekOrigin::soBeginning);
    // Offset 10 plus 7 bytes is 17, past the 16-byte view, so nothing is written and the position
    // stays at 10. 10 plus 6 is exactly 16 and fits.
    EXPECT_EQ(view->Write(data, 7), 0); // would run past the end: nothing written
    EXPECT_EQ(view->Position(), 10);
    EXPECT_EQ(view->Write(data, 6), 6);
    EXPECT_EQ(std::memcmp(static_cast<char*>(view->Memory()) + 10, "012345", 6), 0);
}

TEST_F(FileMappingTest, Errors)
{
    EXPECT_THROW(TCoreFileMappingView(nullptr, TMappingAccess::Read, 4, 0), ECoreFileMappingViewError);
    TCoreSwapFileMapping mapping(name, TMappingAccess::ReadWrite, 16);
    // A 16384-byte view over a 16-byte object throws, and no view is left behind.
    EXPECT_THROW(mapping.Add(TMappingAccess::Read, 4096 * 4, 0), ECoreFileMappingViewError);
    EXPECT_EQ(mapping.ViewCount(), 0);
    // Offsets round to the page.
    TCoreSwapFileMapping big("", TMappingAccess::ReadWrite, 3 * 4096);
    // Offset 4097 rounds down to the page at 4096; with SetRoundViewOffsetUp it rounds up to 8192.
    auto* down = big.GetView(big.Add(TMappingAccess::Read, 16, 4097));
    EXPECT_EQ(down->Offset(), 4096);
    big.SetRoundViewOffsetUp(true);
    auto* up = big.GetView(big.Add(TMappingAccess::Read, 16, 4097));
    EXPECT_EQ(up->Offset(), 8192);
}

TEST_F(FileMappingTest, ForeignObjectUnderOurNameIsRefused)
{
    const std::string object = SharedObjectName(name);
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0666); // as another user's squatter would leave it
    ::close(fd);
    // An object already under the name with mode 0666 is refused with ECoreFileMappingError
    // instead of being opened.
    EXPECT_THROW(TCoreSwapFileMapping(name, TMappingAccess::ReadWrite, 16), ECoreFileMappingError);
}

} // namespace
} // namespace sv
