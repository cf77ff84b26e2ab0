/*
 * Checks the platform helpers against what the system reports directly: os-release parsing, kernel
 * and machine facts from uname and sysconf, offset alignment, symbol lookup in shared libraries,
 * and small buffer and handle helpers. The kernel test compares against a fresh uname call, not
 * fixed values.
 */
#include "components/core/system_info.h"

#include "components/core/exceptions.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace sv {
namespace {

TEST(SystemInfoTest, ParsesOsRelease)
{
    // Comment lines and a line with no '=' (BROKEN) are skipped. Double and single quotes are both
    // stripped, ID is unquoted, and the last line ends in CRLF.
    const OsRelease r = ParseOsRelease("# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                       "NAME='Debian GNU/Linux'\nVERSION_ID=\"12\"\nID=debian\nBROKEN\n"
                                       "HOME_URL=\"https://www.debian.org/\"\r\n");
    EXPECT_EQ(r.prettyName, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(r.name, "Debian GNU/Linux");
    EXPECT_EQ(r.versionId, "12");
    EXPECT_EQ(r.id, "debian");
    // Inside double quotes a backslash escapes the next character, so \" becomes a plain quote.
    EXPECT_EQ(ParseOsRelease("NAME=\"a \\\"quoted\\\" b\"").name, "a \"quoted\" b");
}

TEST(SystemInfoTest, KernelAndMachine)
{
    struct utsname names
    {
    };
    ASSERT_EQ(::uname(&names), 0);
    const KernelInfo kernel = GetKernelInfo();
    EXPECT_EQ(kernel.release, names.release);
    EXPECT_GT(kernel.major, 2u);
    // CoreCheckWinVersion holds for the running kernel's own major.minor and fails one major above
    // it.
    EXPECT_TRUE(CoreCheckWinVersion(kernel.major, kernel.minor));
    EXPECT_FALSE(CoreCheckWinVersion(kernel.major + 1, 0));
    EXPECT_NE(OsDescription().find(names.release), std::string::npos);
    EXPECT_EQ(IsNative64BitSystem(), IsNative64BitMachine(names.machine));
    EXPECT_TRUE(IsNative64BitMachine("x86_64"));
    EXPECT_FALSE(IsNative64BitMachine("i686"));
    TSystemInfo info;
    EXPECT_TRUE(GetNativeSystemInfo(info));
    EXPECT_EQ(info.pageSize, static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_GE(info.numberOfProcessors, 1u);
}

TEST(SystemInfoTest, AlignToGranularity)
{
    struct Case
    {
        std::int64_t in;
        bool up;
        std::int64_t out;
    };
    // Offsets are aligned in place to 65536. An aligned value stays put both ways, 65537 goes down
    // to 65536 or up to 131072, and zero stays zero.
    for (const Case c : {Case{65536, false, 65536}, Case{65536, true, 65536}, Case{65537, false, 65536},
                         Case{65537, true, 131072}, Case{0, true, 0}}) {
        std::int64_t offset = c.in;
        AlignToGranularity(offset, 65536, c.up);
        EXPECT_EQ(offset, c.out) << c.in << " " << c.up;
    }
}

TEST(SystemInfoTest, GetProcedureAddress)
{
    void* fn = nullptr;
    GetProcedureAddress(fn, "libc.so.6", "strlen");
    EXPECT_NE(fn, nullptr);
    void* missing = nullptr;
    try {
        GetProcedureAddress(missing, "libdoesnotexist.so.9", "f");
        FAIL();
    } catch (const ECoreError& e) {
        EXPECT_STREQ(e.what(), "Library not found: libdoesnotexist.so.9");
    }
    try {
        GetProcedureAddress(missing, "libc.so.6", "no_such_function_here");
        FAIL();
    } catch (const ECoreError& e) {
        // The missing-function message joins library and function name with a dot.
        EXPECT_STREQ(e.what(), "Function not found: libc.so.6.no_such_function_here");
    }
}

TEST(SystemInfoTest, SmallHelpers)
{
    char bytes[4] = {1, 2, 3, 4};
    ZeroBuffer(bytes, 3);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 4);
    // Nothing is checked after a negative count, so the test only requires the call to return.
    ZeroBuffer(bytes, -1);
    void* handle = ::dlopen("libc.so.6", RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    FreeModuleHandle(handle);
    // FreeModuleHandle clears the caller's pointer, and the second call must accept the null it
    // left.
    EXPECT_EQ(handle, nullptr);
    FreeModuleHandle(handle);
}

} // namespace
} // namespace sv
