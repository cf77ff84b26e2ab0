// Punycode as RFC 3492 gives it, and host names label by label.
#include "internet/utils/net_idn.h"

#include "components/core/ansi_strings.h"
#include "components/core/string_conversions.h"

#include <cstdint>
#include <vector>

namespace sv {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr char kDelimiter = '-';
// The largest value of the 32-bit counters; the coder's overflow checks compare against it.
constexpr std::uint32_t kMaxInt = 0xFFFFFFFF;
// A DNS label holds at most 63 octets and a name 253 (the text form, without a final dot).
// Every character gives at least one octet, so a label or name longer than that in characters
// is refused before it is converted, and no conversion ever sees more than one label's worth:
// Punycode's coder is quadratic in its label, so unbounded it would let one header line of host
// name cost seconds.
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 253;
constexpr std::string_view kAcePrefix = "xn--";

// Digits 0-25 are "a"-"z" and 26-35 are "0"-"9", so 27 gives '1'.
char encodeDigit(std::uint32_t d)
{
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// Upper and lower case decode alike; kBase marks a non-digit, which the decoder rejects.
std::uint32_t decodeDigit(char c)
{
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
    return kBase;
}

// Bias adaptation after each inserted code point: the first delta is damped by 700 and later ones
// are halved. The value is then cut by 35 at a time while it stays above 455 ((36 - 1) * 26 / 2),
// and each cut adds 36 to k.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t numPoints, bool firstTime)
{
    delta = firstTime ? delta / kDamp : delta / 2;
    delta += delta / numPoints;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// The ASCII full stop and the ideographic, fullwidth and halfwidth ideographic full stops; each
// one starts a new label.
bool isSeparator(UCS4 c)
{
    return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

bool startsWithAce(std::string_view s)
{
    return StartsText(s, kAcePrefix);
}

// pos is 1-based, and the loop ends only because Utf16GetNextChar moves pos past each character it
// reads.
std::u32string toCodePoints(std::u16string_view text)
{
    std::u32string out;
    std::size_t pos = 1;
    while (pos <= text.size())
        out.push_back(Utf16GetNextChar(text, pos));
    return out;
}

} // namespace

bool NetPunyEncode(std::u32string_view input, std::string& output)
{
    output.clear();
    std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
    // All basic code points are copied first, in order. The "-" follows only when there was at
    // least one, so a label with none gets no delimiter.
    for (UCS4 c : input)
        if (c < 0x80) output.push_back(static_cast<char>(c));
    const std::uint32_t basic = static_cast<std::uint32_t>(output.size());
    std::uint32_t handled = basic;
    if (basic > 0) output.push_back(kDelimiter);
    const std::uint32_t length = static_cast<std::uint32_t>(input.size());
    while (handled < length) {
        std::uint32_t m = kMaxInt;
        for (UCS4 c : input)
            if (c >= n && c < m) m = c;
        // Keeps (m - n) * (handled + 1) from passing 2^32 - 1 before delta is advanced.
        if (m - n > (kMaxInt - delta) / (handled + 1)) return false;
        delta += (m - n) * (handled + 1);
        n = m;
        for (UCS4 c : input) {
            if (c < n && ++delta == 0) return false;
            if (c == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = kBase;; k += kBase) {
                    // The threshold t is 1 up to bias, 26 from bias + 26 on, and k - bias in
                    // between.
                    const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
                    if (q < t) break;
                    output.push_back(encodeDigit(t + (q - t) % (kBase - t)));
                    q = (q - t) / (kBase - t);
                }
                // Example: "ü" (0xFC) alone gives delta (252 - 128) * 1 = 124, then the digits 19
                // ('t'), 3 ('d') and 0 ('a'), so the output is "tda".
                output.push_back(encodeDigit(q));
                // delta restarts at zero after each insertion; only the first insertion passes
                // firstTime, so only it gets the larger damping.
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return true;
}

bool NetPunyDecode(std::string_view input, std::u32string& output)
{
    output.clear();
    std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    // The last "-" ends the basic part, so a "-" among the basic code points stays in it;
    // everything before it must be ASCII.
    const std::size_t delimiter = input.rfind(kDelimiter);
    std::size_t in = 0;
    if (delimiter != std::string_view::npos) {
        for (std::size_t j = 0; j < delimiter; ++j) {
            if (static_cast<unsigned char>(input[j]) >= 0x80) return false;
            output.push_back(static_cast<unsigned char>(input[j]));
        }
        in = delimiter + 1;
    }
    while (in < input.size()) {
        const std::uint32_t oldi = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= input.size()) return false;
            const std::uint32_t digit = decodeDigit(input[in++]);
            if (digit >= kBase) return false;
            // i and w are checked before each multiply, so a long run of digits fails instead of
            // wrapping.
            if (digit > (kMaxInt - i) / w) return false;
            i += digit * w;
            const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
            if (digit < t) break;
            if (w > kMaxInt / (kBase - t)) return false;
            w *= kBase - t;
        }
        // count is the length after the insertion: i / count advances n and i % count is the
        // insert position. For "tda", i is 124 and count 1, so n becomes 128 + 124 = 252 (ü) at
        // position 0.
        const std::uint32_t count = static_cast<std::uint32_t>(output.size()) + 1;
        bias = adapt(i - oldi, count, oldi == 0);
        if (i / count > kMaxInt - n) return false;
        n += i / count;
        i %= count;
        // Surrogate values and code points above the UTF-16 range are refused, so the result can
        // always be written as UTF-16.
        if (n > kMaxUtf16CodePoint || (n >= 0xD800 && n <= 0xDFFF)) return false;
        output.insert(output.begin() + i, n);
        ++i;
    }
    return true;
}

bool NetIdnLabelAllowed(UCS4 c)
{
    // Allows "-" (45), digits, letters and every non-ASCII code point; refuses controls, space and
    // the other ASCII punctuation.
    if (c <= 44 || c == '.' || c == '/') return false;
    if ((c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 127)) return false;
    return true;
}

std::string NetIdnLabelToAscii(std::u32string_view label, bool strict, bool& failed)
{
    // failed starts true and is cleared only at the end, so every early return reports a failure.
    failed = true;
    if (label.size() > kMaxLabel) return {};
    bool ascii = true;
    for (UCS4 c : label) {
        if (strict && !NetIdnLabelAllowed(c)) return {};
        if (c > 127) ascii = false;
    }
    if (strict && !label.empty() && (label.front() == '-' || label.back() == '-')) return {};
    std::string result;
    if (ascii) {
        for (UCS4 c : label)
            result.push_back(static_cast<char>(c));
    } else {
        std::string prefixCheck;
        // Only the first four characters are compared with "xn--", with non-ASCII ones read as
        // "?". A non-ASCII label that already starts with the prefix is therefore refused rather
        // than encoded twice.
        for (std::size_t k = 0; k < label.size() && k < kAcePrefix.size(); ++k)
            prefixCheck.push_back(label[k] < 128 ? static_cast<char>(label[k]) : '?');
        if (startsWithAce(prefixCheck)) return {};
        std::string encoded;
        if (!NetPunyEncode(label, encoded)) return {};
        result = std::string(kAcePrefix) + encoded;
    }
    // An empty label fails here, so two separators in a row, or a final separator in a non-ASCII
    // host, fail the whole host. For example, "bücher" becomes "xn--bcher-kva", 13 characters.
    if (result.empty() || result.size() > kMaxLabel) return {};
    failed = false;
    return result;
}

std::string NetIdnToAscii(std::u16string_view host, bool strict, bool& failed)
{
    failed = false;
    const std::u32string points = toCodePoints(host);
    bool ascii = true;
    for (UCS4 c : points)
        if (c > 127) ascii = false;
    // The name limit is checked on code points, before the host is split into labels.
    if (!ascii && points.size() > kMaxName) {
        failed = true;
        return {};
    }
    // An ASCII host is not split: in strict mode every character but "." must be allowed;
    // otherwise the host is copied as it is.
    if (ascii) {
        std::string out;
        for (UCS4 c : points) {
            if (strict && c != '.' && !NetIdnLabelAllowed(c)) {
                failed = true;
                return {};
            }
            out.push_back(static_cast<char>(c));
        }
        return out;
    }
    std::vector<std::u32string> labels(1);
    for (UCS4 c : points) {
        if (isSeparator(c))
            labels.emplace_back();
        else
            labels.back().push_back(c);
    }
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const bool last = i + 1 == labels.size();
        bool labelFailed = false;
        // The last label is always checked strictly, whatever strict says.
        const std::string ascii = NetIdnLabelToAscii(labels[i], strict || last, labelFailed);
        if (labelFailed) {
            failed = true;
            return {};
        }
        if (i) out.push_back('.');
        out += ascii;
    }
    return out;
}

std::string NetHostToAscii(std::u16string_view host)
{
    bool failed = false;
    std::string ascii = NetIdnToAscii(host, false, failed);
    // On failure the host falls back to its UTF-8 text, so a name that cannot be encoded is still
    // passed on.
    if (failed) return WideToUtf8Text(host);
    return ascii;
}

WideString NetIdnToUnicode(std::string_view host)
{
    bool hasAce = false;
    // The prefix is searched for at every position, not only at label starts; a host without it
    // anywhere is only converted from UTF-8.
    for (std::size_t i = 0; i + kAcePrefix.size() <= host.size(); ++i)
        if (startsWithAce(host.substr(i))) hasAce = true;
    // A final dot does not count toward the 253-character limit.
    const std::size_t nameLength = !host.empty() && host.back() == '.' ? host.size() - 1 : host.size();
    if (!hasAce || nameLength > kMaxName) return Utf8ToWideText(host);
    WideString out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label =
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        bool converted = false;
        if (startsWithAce(label) && label.size() <= kMaxLabel) {
            std::u32string decoded;
            std::string back;
            // A decoded label is accepted only if encoding it again gives the same Punycode, so
            // only what NetPunyEncode itself would produce is decoded; "xn--tda" becomes "ü".
            if (NetPunyDecode(label.substr(kAcePrefix.size()), decoded) && NetPunyEncode(decoded, back) &&
                SameText(back, label.substr(kAcePrefix.size()))) {
                std::size_t pos = 0;
                // Each code point takes at most two UTF-16 units, so twice the decoded count is
                // enough. pos is 1-based and ends one past the last unit written, hence the resize
                // to pos - 1.
                WideString wide(decoded.size() * 2, u'\0');
                pos = 1;
                for (UCS4 c : decoded)
                    WideAppendCodePoint(wide, pos, c);
                wide.resize(pos - 1);
                out += wide;
                converted = true;
            }
        }
        // A label without the prefix, one that is too long and one that fails the round trip are
        // all kept as their UTF-8 text.
        if (!converted) out += Utf8ToWideText(label);
        if (dot == std::string_view::npos) break;
        out.push_back(u'.');
        start = dot + 1;
    }
    return out;
}

} // namespace sv
