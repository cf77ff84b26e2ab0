/*
 * Gathers facts about the running system from uname, sysconf and the os-release files. It also
 * provides the environment's locale, dlopen-based function lookup, and small alignment and buffer
 * helpers. Processor count, page size and architecture are computed once into a function-local
 * static that SystemInfo hands out, while the kernel release and os-release are read again on
 * every call.
 */
#include "components/core/system_info.h"

#include "components/core/exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace sv {

namespace {

std::string Unquote(std::string_view value)
{
    // Only a value wrapped in the same quote at both ends is unquoted. Inside double quotes a
    // backslash makes the next character literal, so "a\"b" gives a"b, while single quotes keep
    // backslashes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

unsigned LeadingNumber(std::string_view text, std::size_t& pos)
{
    unsigned value = 0;
    // Reads decimal digits from pos and leaves pos on the first non-digit, stopping once value
    // reaches 100000 so it cannot overflow. "6.1.0" gives 6 with pos on the dot.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value < 100000)
        value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    return value;
}

TSystemInfo ComputeSystemInfo()
{
    TSystemInfo info;
    info.processorArchitecture = GetKernelInfo().machine;
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, and then one processor and 4096-byte pages are assumed.
    info.numberOfProcessors = processors > 0 ? static_cast<unsigned>(processors) : 1;
    const long page = ::sysconf(_SC_PAGESIZE);
    info.pageSize = page > 0 ? static_cast<std::uint32_t>(page) : 4096;
    // mmap offsets need only page alignment, so the granularity equals the page size.
    info.allocationGranularity = info.pageSize;
    return info;
}

} // namespace

OsRelease ParseOsRelease(std::string_view text)
{
    OsRelease release;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Trailing CR, spaces and tabs are trimmed, so CRLF files parse. Leading space is kept, so
        // an indented key matches none of the four below.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        const std::size_t equal = line.find('=');
        // Blank lines, comments and lines without '=' are skipped. A repeated key overwrites the
        // earlier value, and unknown keys are ignored.
        if (line.empty() || line.front() == '#' || equal == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equal);
        const std::string value = Unquote(line.substr(equal + 1));
        if (key == "ID")
            release.id = value;
        else if (key == "NAME")
            release.name = value;
        else if (key == "VERSION_ID")
            release.versionId = value;
        else if (key == "PRETTY_NAME")
            release.prettyName = value;
    }
    return release;
}

OsRelease ReadOsRelease()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        // The first file that opens wins, even if empty, and only its first 64 KiB are parsed.
        return ParseOsRelease(text.str().substr(0, 64 * 1024));
    }
    return {};
}

KernelInfo GetKernelInfo()
{
    KernelInfo info;
    struct utsname names
    {
    };
    // When uname fails every field stays empty and the version reads as 0.0.
    if (::uname(&names) != 0) return info;
    info.sysname = names.sysname;
    info.release = names.release;
    info.machine = names.machine;
    std::size_t pos = 0;
    info.major = LeadingNumber(info.release, pos);
    // The minor number is read only after a dot: "6.1.0-18-amd64" gives 6 and 1, and "6" gives 6
    // and 0.
    if (pos < info.release.size() && info.release[pos] == '.') {
        ++pos;
        info.minor = LeadingNumber(info.release, pos);
    }
    return info;
}

std::string OsDescription()
{
    const OsRelease release = ReadOsRelease();
    const KernelInfo kernel = GetKernelInfo();
    // PRETTY_NAME wins over NAME, and the comma appears only when one of them was set.
    std::string text = !release.prettyName.empty() ? release.prettyName : release.name;
    if (!text.empty()) text += ", ";
    text += kernel.sysname + " " + kernel.release + " " + kernel.machine;
    return text;
}

bool CoreCheckWinVersion(unsigned major, unsigned minor)
{
    const KernelInfo kernel = GetKernelInfo();
    // Compares the kernel's major.minor, so on 6.1 the pair (5, 15) gives true and (6, 2) false.
    return kernel.major > major || (kernel.major == major && kernel.minor >= minor);
}

const TSystemInfo& SystemInfo()
{
    // Computed once on the first call; the language makes this initialisation thread-safe.
    static const TSystemInfo info = ComputeSystemInfo();
    return info;
}

bool GetNativeSystemInfo(TSystemInfo& info)
{
    info = SystemInfo();
    return true;
}

bool IsNative64BitMachine(std::string_view machine)
{
    // The uname machine name has to match one entry exactly.
    for (std::string_view known : {"x86_64", "aarch64", "arm64", "ppc64", "ppc64le", "s390x", "riscv64",
                                   "mips64", "loongarch64", "sparc64", "alpha", "ia64"})
        if (machine == known) return true;
    return false;
}

bool IsNative64BitSystem()
{
    return IsNative64BitMachine(SystemInfo().processorArchitecture);
}

void AlignToGranularity(std::int64_t& offset, std::uint32_t granularity, bool roundUp)
{
    if (granularity == 0) return;
    // With 4096, an offset of 10000 has remainder 1808 and becomes 8192, or 12288 when rounding
    // up. Exact multiples and granularity 0 are left unchanged.
    const std::int64_t rest = offset % granularity;
    if (rest == 0) return;
    offset -= rest;
    if (roundUp) offset += granularity;
}

void AlignToAllocationGranularity(std::int64_t& offset, bool roundUp)
{
    AlignToGranularity(offset, SystemInfo().allocationGranularity, roundUp);
}

std::string EnvironmentLocale(const char* category)
{
    std::string setting;
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            setting = value;
            break;
        }
    }
    // Cuts at the first '.' or '@', so "sr_RS@latin" gives "sr_RS", and an empty setting stays
    // empty.
    return setting.substr(0, setting.find_first_of(".@"));
}

void GetProcedureAddress(void*& fn, const std::string& library, const std::string& function)
{
    // A pointer that is already resolved is kept, so repeated calls do no work.
    if (fn) return;
    // RTLD_NOLOAD first reuses a library already in the process, and the library is loaded only
    // when none is found.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) handle = ::dlopen(library.c_str(), RTLD_NOW);
    if (!handle) throw ECoreError("Library not found: " + library);
    void* address = ::dlsym(handle, function.c_str());
    if (!address) throw ECoreError("Function not found: " + library + "." + function);
    fn = address;
}

void FreeModuleHandle(void*& handle)
{
    if (!handle) return;
    ::dlclose(handle);
    // Cleared so that a second call does nothing.
    handle = nullptr;
}

void ZeroBuffer(void* buffer, std::int64_t n)
{
    if (buffer && n > 0) std::memset(buffer, 0, static_cast<std::size_t>(n));
}

} // namespace sv
