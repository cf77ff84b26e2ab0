// Shared routines of the internet suite.
#include "internet/utils/net_utils.h"

#include "components/core/ansi_strings.h"
#include "internet/crypto/md5.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {
namespace {

// Upper-case digits, so hex output reads like "0A:FF".
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kFallbackSeed = 0x92D68CA2; // when every digest word is zero
constexpr double kUnixEpochDays = 25569.0;          // 1970-01-01 as a day number from 1899-12-30

// Space and every byte below it, NUL and tab included, count as blank.
bool isBlankOrControl(unsigned char c)
{
    return c <= ' ';
}

// The generator state: updated without a lock, as a plain shared value; atomic only so that
// concurrent callers do not race on the word itself.
std::atomic<std::uint32_t> randomState{0};

} // namespace

// ---- threads, ticks, words ----

std::uint32_t NetGetCurrentThreadId()
{
    // The kernel's thread id, which differs for each thread of a process, narrowed to 32 bits.
    return static_cast<std::uint32_t>(::gettid());
}

std::uint32_t NetGetTickCount()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // Milliseconds of the steady clock cut to 32 bits, so the value wraps; differences should go
    // through NetDiffTicks.
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t NetDiffTicks(std::uint32_t start, std::uint32_t now)
{
    if (now >= start) return now - start;
    // When now has wrapped and is below start, the difference counts from start up to 0xFFFFFFFF
    // and then on to now.
    return (0xFFFFFFFFU - start) + now;
}

std::uint32_t NetMakeLong(std::uint32_t low, std::uint32_t high)
{
    // Only the lower 16 bits of low are kept, and bits of high above 16 fall off in the 32-bit
    // multiply. Example: low 0x12345678 and high 1 give 0x00015678.
    return high * 65536U + (low & 0xFFFF);
}

std::uint32_t NetHiWord(std::uint32_t value)
{
    return value >> 16;
}

std::uint32_t NetSwapBytes16(std::uint32_t value)
{
    // Only the low two bytes are swapped and the high half stays, so 0xAABB1234 gives 0xAABB3412.
    return (value & 0xFFFF0000U) | ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
}

// ---- hex and Base64 ----

int NetHexToNibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    // Letters map through their low four bits plus 9: 'A' (0x41) and 'a' (0x61) give 10, and 'F'
    // and 'f' give 15. The result means something only for a hex digit, which IsXDigit checks.
    return (c & 0x0F) + 9;
}

bool IsXDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string NetBufToHex(const void* buffer, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(kHexDigits[p[i] >> 4]);
        out.push_back(kHexDigits[p[i] & 0x0F]);
    }
    return out;
}

std::string NetStrToHex(std::string_view s)
{
    return NetBufToHex(s.data(), s.size());
}

std::string NetBufToHexSep(const void* buffer, long length, char separator)
{
    // A length of zero or less gives empty text, which also keeps the reserve below from computing
    // 0 * 3 - 1.
    if (length <= 0) return {};
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::string out;
    out.reserve(static_cast<std::size_t>(length) * 3 - 1);
    // A separator goes before every byte but the first: {0x0A, 0xFF} with ':' gives "0A:FF".
    for (long i = 0; i < length; ++i) {
        if (i) out.push_back(separator);
        out.push_back(kHexDigits[p[i] >> 4]);
        out.push_back(kHexDigits[p[i] & 0x0F]);
    }
    return out;
}

std::string NetBase64EncodeBuf(const void* buffer, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    // Each group of three bytes gives four characters. Missing bytes count as zero and their
    // characters become "=", so "Ma" gives "TWE=".
    for (std::size_t i = 0; i < length; i += 3) {
        const std::uint32_t b0 = p[i];
        const std::uint32_t b1 = i + 1 < length ? p[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < length ? p[i + 2] : 0;
        const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(i + 1 < length ? kBase64[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < length ? kBase64[v & 63] : '=');
    }
    return out;
}

std::string NetBase64EncodeA(std::string_view s)
{
    return NetBase64EncodeBuf(s.data(), s.size());
}

std::string NetBase64DecodeA(std::string_view s)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return 0; // no validation: anything else counts as zero bits
    };
    std::string out;
    out.reserve(s.size() / 4 * 3);
    std::size_t i = 0;
    while (i < s.size()) {
        // Line breaks are skipped only where a group starts; inside a group they are taken as
        // characters.
        if (s[i] == '\r' || s[i] == '\n') {
            ++i;
            continue;
        }
        char group[4] = {'=', '=', '=', '='};
        for (int k = 0; k < 4 && i < s.size(); ++k)
            group[k] = s[i++];
        // Decoding ends at a group padded in either of its first two places, or one cut short,
        // since the missing places are filled with "=". Any text after a padded group is ignored.
        // "TWE=" gives 'M' from its first two characters and 'a' from the third, then stops.
        if (group[0] == '=' || group[1] == '=') break;
        const std::uint32_t v = (value(group[0]) << 18) | (value(group[1]) << 12);
        out.push_back(static_cast<char>(v >> 16));
        if (group[2] == '=') break;
        const std::uint32_t v2 = v | (value(group[2]) << 6);
        out.push_back(static_cast<char>((v2 >> 8) & 0xFF));
        if (group[3] == '=') break;
        out.push_back(static_cast<char>((v2 | value(group[3])) & 0xFF));
    }
    return out;
}

// ---- strings ----

long NetAtoi(const char* text)
{
    // Null or empty text gives 0. Only spaces are skipped, no sign is read, and reading stops at
    // the first non-digit, so "  42abc" gives 42 and "-5" gives 0.
    if (!text) return 0;
    while (*text == ' ')
        ++text;
    long value = 0;
    while (*text >= '0' && *text <= '9') {
        if (value > (__LONG_MAX__ - 9) / 10) break; // a bounded number, not an overflow
        value = value * 10 + (*text++ - '0');
    }
    return value;
}

std::string NetIntToStrA(long long value)
{
    return std::to_string(value);
}

std::string NetTrim(std::string_view s)
{
    // Example: " \tab\r\n" gives "ab".
    std::size_t b = 0, e = s.size();
    while (b < e && isBlankOrControl(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && isBlankOrControl(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string NetLowerCase(std::string_view s)
{
    return LowerText(s);
}

std::string NetUpperCase(std::string_view s)
{
    return UpperText(s);
}

std::string NetUpperCaseA(std::string_view s)
{
    return NetUpperCase(s);
}

int NetCompareText(std::string_view a, std::string_view b)
{
    return CompareText(a, b);
}

int NetCompareStr(std::string_view a, std::string_view b)
{
    const int c = a.compare(b);
    // Any sign is folded into -1, 0 or 1. The ordering is that of std::char_traits<char>, which
    // compares bytes as unsigned char.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::size_t NetStrLen(const char* s)
{
    return s ? std::strlen(s) : 0;
}

std::size_t NetPosEx(std::string_view sub, std::string_view s, std::size_t offset)
{
    // offset and the result are 1-based, and 0 means not found: NetPosEx("lo", "hello", 1) gives
    // 4. An offset past the end, or an empty sub, gives 0.
    if (offset < 1 || sub.empty() || offset > s.size()) return 0;
    const std::size_t at = s.find(sub, offset - 1);
    return at == std::string_view::npos ? 0 : at + 1;
}

void NetMoveIntoString(const void* source, std::size_t offset, std::string& s, std::size_t count,
                       std::size_t position)
{
    // position is 1-based, and the string grows to hold position + count - 1 characters. So "abc"
    // with position 3 and count 2 becomes four characters, the last two taken from source +
    // offset. source must hold offset + count bytes.
    if (count == 0 || position < 1 || !source) return;
    if (s.size() < position + count - 1) s.resize(position + count - 1);
    std::memcpy(s.data() + position - 1, static_cast<const char*>(source) + offset, count);
}

void NetMoveWithinString(std::string& s, std::size_t from, std::size_t to, std::size_t count)
{
    if (count == 0 || from < 1 || to < 1 || from > s.size()) return;
    // count is cut to what lies from `from` to the end before the string grows, so the copy never
    // reads past the original text; memmove allows the two ranges to overlap.
    count = std::min(count, s.size() - (from - 1));
    if (s.size() < to + count - 1) s.resize(to + count - 1);
    std::memmove(s.data() + to - 1, s.data() + from - 1, count);
}

bool NetStartsTextCI(std::string_view text, std::string_view prefix)
{
    return StartsText(text, prefix);
}

bool NetStrContains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::string NetBracketHost(std::string_view host)
{
    // No host name holds a ":": left bare, an IPv6 literal's last group reads as the port, the
    // dotted one of an IPv4-mapped address too.
    if (host.find(':') != std::string_view::npos && host.find('[') == std::string_view::npos)
        return "[" + std::string(host) + "]";
    // Text that already holds "[" is left as it is. "::1" becomes "[::1]", and NetColonPair then
    // gives "[::1]:443".
    return std::string(host);
}

std::string NetColonPair(std::string_view host, std::string_view port)
{
    return NetBracketHost(host) + ":" + std::string(port);
}

std::string NetExceptionText(const std::exception* e)
{
    // A null exception gives empty text; the message is trimmed of blanks and control characters
    // at both ends.
    return e ? NetTrim(e->what()) : std::string();
}

// ---- ALPN ----

int NetAlpnWireToList(const std::uint8_t* bytes, std::size_t length, std::vector<std::string>& list)
{
    std::vector<std::string> names;
    std::size_t i = 0;
    while (i < length) {
        const std::size_t n = bytes[i];
        // A zero length byte, or an entry that runs past the end, makes the whole input invalid.
        // Names are gathered apart and appended only when every entry is sound, so on failure list
        // is left untouched and 0 is returned. {2,'h','2',8,"http/1.1"} appends "h2" and
        // "http/1.1" and returns 2.
        if (n == 0 || i + 1 + n > length) return 0;
        names.emplace_back(reinterpret_cast<const char*>(bytes + i + 1), n);
        i += 1 + n;
    }
    list.insert(list.end(), names.begin(), names.end());
    return static_cast<int>(names.size());
}

std::string NetAlpnWireToText(const std::uint8_t* bytes, std::size_t length)
{
    std::string text;
    std::size_t i = 0;
    while (i < length) {
        const std::size_t n = bytes[i];
        // Unlike NetAlpnWireToList, a bad entry only stops the reading: the names before it are
        // still returned, joined by ",".
        if (n == 0 || i + 1 + n > length) break;
        if (!text.empty()) text.push_back(',');
        text.append(reinterpret_cast<const char*>(bytes + i + 1), n);
        i += 1 + n;
    }
    return text;
}

std::size_t NetStringsToAlpnWire(const std::vector<std::string>& list, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    for (const std::string& name : list) {
        // A length byte cannot say more than 255; such a name is left out rather than cut.
        if (name.empty() || name.size() > 255) continue;
        // Empty names are left out too, since a zero length byte would make the wire list invalid.
        bytes.push_back(static_cast<std::uint8_t>(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
    }
    // Returns the wire length; bytes is cleared first, so a list with no usable name gives 0.
    return bytes.size();
}

// ---- random numbers ----

bool NetCryptRandom(void* buffer, std::size_t length)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        // getrandom may fill less than was asked, so the loop goes on from where it stopped. An
        // interrupted call is retried, and any other error returns false with the buffer partly
        // filled.
        const ssize_t got = ::getrandom(p, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t NetRandomSeed()
{
    std::uint8_t input[16];
    const std::uint64_t counter =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(input, &counter, 8);
    std::size_t used = 8;
    // Without random bytes the seed rests on the clock alone, hashed from 8 bytes instead of 16.
    if (NetCryptRandom(input + 8, 8)) used = 16;
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, input, used);
    TMD5Digest digest;
    MD5Final(digest, context);
    // Twelve overlapping four-byte windows of the digest, each read little-endian, are tried for
    // the first non-zero word. A zero seed must be avoided, because the xorshift step keeps 0 at 0
    // and NetRandomInt takes 0 to mean not yet seeded.
    for (std::size_t offset = 0; offset < 12; ++offset) {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | digest[offset + k];
        if (v != 0) return v;
    }
    return kFallbackSeed;
}

std::uint32_t NetRandomInt(std::uint32_t n)
{
    std::uint32_t state = randomState.load(std::memory_order_relaxed);
    if (state == 0) state = NetRandomSeed();
    // Xorshift with shifts 13, 17 and 5; a non-zero state never becomes zero.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    randomState.store(state, std::memory_order_relaxed);
    // Scales the 32-bit state into 0..n-1 by taking the high half of a 64-bit product: state
    // 0x80000000 with n 10 gives 5, and n 0 gives 0.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(n) * state) >> 32);
}

// ---- files ----

bool NetGetFileInfo(const std::string& name, double& dateTime, std::int64_t& size)
{
    struct stat st
    {
    };
    // stat follows symbolic links. On failure size is -1 and dateTime keeps whatever the caller
    // put in it.
    if (::stat(name.c_str(), &st) != 0) {
        size = -1;
        return false;
    }
    size = static_cast<std::int64_t>(st.st_size);
    // The modification time, in seconds since 1970 UTC, becomes a date value with no zone applied:
    // 86400 seconds gives 25570.0 (1970-01-02).
    dateTime = kUnixEpochDays + (static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9) / 86400.0;
    return true;
}

std::int64_t NetGetFileSize(const std::string& name)
{
    double when = 0;
    std::int64_t size = -1;
    // Gives -1 when stat fails; the time is thrown away.
    NetGetFileInfo(name, when, size);
    return size;
}

} // namespace sv
