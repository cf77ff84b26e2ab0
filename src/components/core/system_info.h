// What the program knows about the system it runs on: the release (from /etc/os-release and
// uname), processor count, page size and the granularity shared-memory views align to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

// The operating system's release as /etc/os-release describes it.
struct OsRelease
{
    std::string id;         // "debian"
    std::string name;       // "Debian GNU/Linux"
    std::string versionId;  // "12"
    std::string prettyName; // "Debian GNU/Linux 12 (bookworm)"
};

// Parses os-release text: KEY=value lines, values optionally quoted with shell escapes.
OsRelease ParseOsRelease(std::string_view text);
// /etc/os-release, else /usr/lib/os-release; empty fields when neither can be read.
OsRelease ReadOsRelease();

struct KernelInfo
{
    std::string sysname; // "Linux"
    std::string release; // "6.1.0-18-amd64"
    std::string machine; // "x86_64"
    unsigned major = 0;
    unsigned minor = 0;
};

KernelInfo GetKernelInfo();

// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64": the line the log shows where
// a Windows build named its release.
std::string OsDescription();

// True when the running kernel is at least major.minor.
bool CoreCheckWinVersion(unsigned major, unsigned minor);

// Figures of the machine, fixed for the life of the process.
struct TSystemInfo
{
    std::string processorArchitecture; // uname machine
    unsigned numberOfProcessors = 1;
    std::uint32_t pageSize = 4096;
    std::uint32_t allocationGranularity = 4096; // mmap offsets align to pages here
};

// Always answers from the running kernel (true).
bool GetNativeSystemInfo(TSystemInfo& info);
const TSystemInfo& SystemInfo();

// True on a 64-bit kernel (whatever this build's pointer size).
bool IsNative64BitSystem();
bool IsNative64BitMachine(std::string_view machine);

// Rounds offset down to a multiple of the allocation granularity, or up when roundUp.
void AlignToAllocationGranularity(std::int64_t& offset, bool roundUp = false);
void AlignToGranularity(std::int64_t& offset, std::uint32_t granularity, bool roundUp);

// The locale the environment sets for one category ("LC_COLLATE", "LC_MESSAGES"): LC_ALL, then
// the category's own variable, then LANG, the first that is set and not empty, without its code
// set and modifier ("de_DE.UTF-8" gives "de_DE"); empty when none is set.
std::string EnvironmentLocale(const char* category);

// Resolves a function of a shared library by name (dlopen / dlsym) when fn is still null.
// Raises ECoreError "Library not found: %s" or "Function not found: %s.%s".
void GetProcedureAddress(void*& fn, const std::string& library, const std::string& function);

// Unloads a library opened with dlopen when the handle is set, and clears it.
void FreeModuleHandle(void*& handle);

// Fills n bytes with zero when n > 0.
void ZeroBuffer(void* buffer, std::int64_t n);

} // namespace sv
