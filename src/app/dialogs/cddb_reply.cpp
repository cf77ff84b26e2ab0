// The CDDB reply readers: every search is bounded by the (capped) reply, every count by a limit,
// and no byte of a reply is searched through twice for the same text.
#include "app/dialogs/cddb_reply.h"

#include "app/desktop/app_utils.h"
#include "components/core/ansi_strings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace sv {
namespace {

constexpr auto npos = std::string_view::npos;
// Track numbers below kMaxCddbTracks have at most this many digits.
constexpr std::size_t kMaxTrackDigits = 3;
static_assert(kMaxCddbTracks <= 1000);

std::size_t lineEnd(std::string_view text, std::size_t from)
{
    return text.find_first_of("\r\n", from);
}

// The next place of a text (or, with anyOf, of one of its characters) at or after a place
// that only moves forward. A place found further on answers for every place before it, and
// the end of the reply once reached stays the answer, so each byte is searched through once
// however many entries ask: a page whose entries all end at one far "</a>" (or at none)
// costs one search, not one per entry.
class ForwardSearch
{
public:
    ForwardSearch(std::string_view text, std::string_view what, bool anyOf = false)
        : text_(text), what_(what), anyOf_(anyOf)
    {
    }

    std::size_t From(std::size_t at)
    {
        if (!searched_ || (found_ != npos && found_ < at)) {
            found_ = anyOf_ ? text_.find_first_of(what_, at) : text_.find(what_, at);
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    std::string_view what_;
    bool anyOf_;
    bool searched_ = false;
    std::size_t found_ = npos;
};

// The field [start, end) of a reply, cut after kMaxCddbFieldBytes and trimmed.
std::string_view fieldView(std::string_view text, std::size_t start, std::size_t end)
{
    return TrimmedView(text.substr(start, std::min(end - start, kMaxCddbFieldBytes)));
}

// The value after the first occurrence of the key, up to its line end; false when the key is
// missing or its line never ends.
bool keyValue(std::string_view text, std::string_view key, std::string& value)
{
    const std::size_t at = text.find(key);
    if (at == npos) return false;
    const std::size_t start = at + key.size();
    const std::size_t end = lineEnd(text, start);
    if (end == npos) return false;
    value = fieldView(text, start, end);
    return true;
}

// The value of the first "TITLE<n>=" of every track number n, n = 0, 1, 2 ... while there is
// one; a key whose line never ends gives an empty title. One pass over the reply: the keys are
// met in file order, so their line ends are searched for from places that only move forward.
std::vector<std::string> trackTitles(std::string_view reply)
{
    constexpr std::string_view kKey = "TITLE";
    std::vector<std::optional<std::string>> first(kMaxCddbTracks);
    ForwardSearch lineEnds(reply, "\r\n", true);
    // "TITLE" cannot overlap itself: stepping past each one finds every one.
    for (std::size_t at = reply.find(kKey); at != npos; at = reply.find(kKey, at + kKey.size())) {
        const std::size_t digits = at + kKey.size();
        std::size_t count = 0;
        std::size_t n = 0;
        while (count <= kMaxTrackDigits && digits + count < reply.size() &&
               std::isdigit(static_cast<unsigned char>(reply[digits + count]))) {
            n = n * 10 + static_cast<std::size_t>(reply[digits + count] - '0');
            ++count;
        }
        // The key writes the number as "%d" does: no leading zero.
        const std::size_t equals = digits + count;
        if (count == 0 || count > kMaxTrackDigits || (count > 1 && reply[digits] == '0') ||
            equals >= reply.size() || reply[equals] != '=' || n >= kMaxCddbTracks || first[n])
            continue;
        const std::size_t end = lineEnds.From(equals + 1);
        first[n] = end == npos ? std::string() : std::string(fieldView(reply, equals + 1, end));
    }
    std::vector<std::string> titles;
    for (std::optional<std::string>& title : first) {
        if (!title) break;
        titles.push_back(std::move(*title));
    }
    return titles;
}

// A whole number with optional blanks around it and a sign; false when it is not one (or is
// too long to be a frame count).
bool readNumber(std::string_view text, std::int64_t& number)
{
    number = 0;
    const std::string trimmed = TrimText(text);
    if (trimmed.empty() || trimmed.size() > 18) return false;
    const std::size_t i = (trimmed[0] == '-' || trimmed[0] == '+') ? 1 : 0;
    if (i == trimmed.size()) return false;
    for (std::size_t k = i; k < trimmed.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(trimmed[k]))) return false;
    number = std::strtoll(trimmed.c_str(), nullptr, 10);
    return true;
}

std::int64_t numberOr0(std::string_view text)
{
    std::int64_t number = 0;
    readNumber(text, number);
    return number;
}

std::int32_t roundSeconds(double seconds)
{
    // Half to the even neighbour, as the default floating-point rounding does.
    const double r = std::nearbyint(seconds);
    if (r > 2147483647.0 || r < -2147483648.0) return 0;
    return static_cast<std::int32_t>(r);
}

// A category or disc id is a word: one holding a control character (a line break a proxy wrote
// into the page, say) names no disc and would carry that character into the log.
bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

void replaceAll(std::string& text, std::string_view what, std::string_view with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

std::string CddbReadUrl(const std::string& server, const std::string& cgiPath, const std::string& category,
                        const std::string& discId, const std::string& appTitle, const std::string& version)
{
    std::string title = appTitle;
    replaceAll(title, " ", "+");
    // Category and id come from a page anyone on the way may have written: they travel
    // percent-encoded, so neither can add a parameter or break the request line.
    return "http://" + server + cgiPath + "?cmd=cddb+read+" + URLEncode(category) + "+" + URLEncode(discId) +
           "&hello=Orvik+" + kCddbHelloHost + "+" + title + "+" + version + "&proto=6";
}

std::string CddbSearchUrl(const std::string& artist, const std::string& album)
{
    // Percent-encoded; a blank (encoded "%20", which nothing else encodes to) separates words
    // with "+".
    std::string query = URLEncode(TrimText(artist + " " + album));
    replaceAll(query, "%20", "+");
    std::string url = std::string("http://") + kCddbSearchHost + "/search/" + query;
    replaceAll(url, "%27", "%27%27");
    return url;
}

CddbDisc ParseCddbRead(std::string_view reply)
{
    if (reply.size() > kMaxCddbReplyBytes) reply = reply.substr(0, kMaxCddbReplyBytes);
    CddbDisc disc;
    std::string value;
    if (keyValue(reply, "DTITLE=", value)) {
        const std::size_t slash = value.find('/');
        if (slash != std::string::npos) {
            disc.artist = TrimText(std::string_view(value).substr(0, slash));
            if (slash + 2 <= value.size()) disc.album = TrimText(std::string_view(value).substr(slash + 2));
        }
    }
    if (keyValue(reply, "DGENRE=", value)) disc.genre = value;
    if (keyValue(reply, "DYEAR=", value)) disc.year = value;
    disc.titles = trackTitles(reply);

    // Lengths: the differences of successive frame offsets, the last one from the disc length.
    std::size_t current = npos;
    const std::size_t offsets = reply.find("# Track frame offsets:");
    if (offsets != npos) current = lineEnd(reply, offsets);
    std::size_t passes = 0;
    bool havePrevious = false;
    std::int64_t previous = 0;
    while (passes < disc.titles.size() && current != npos) {
        const std::size_t hash = reply.find('#', current);
        if (hash == npos) {
            ++passes;
            break;
        }
        current = lineEnd(reply, hash);
        if (current == npos) {
            ++passes;
            break;
        }
        // The comment lines after the offsets ("#", "# Disc length: ...") end the list: read
        // as zero they would give negative lengths and a disc length for a missing offset.
        std::int64_t number = 0;
        if (!readNumber(reply.substr(hash + 1, current - hash - 1), number)) break;
        ++passes;
        if (havePrevious) disc.lengths.push_back(roundSeconds(static_cast<double>(number - previous) / 75.0));
        previous = number;
        havePrevious = true;
    }
    if (passes == disc.titles.size() && !disc.titles.empty()) {
        const std::size_t at = reply.find("# Disc length:");
        if (at != npos) {
            const std::size_t start = at + 14;
            std::size_t end = lineEnd(reply, start);
            if (end == npos) end = reply.size();
            const std::string_view line = reply.substr(start, end - start);
            if (EndsText(line, "seconds")) {
                const std::int64_t seconds = numberOr0(line.substr(0, line.size() - 7));
                disc.lengths.push_back(
                    roundSeconds(static_cast<double>(seconds) - static_cast<double>(previous) / 75.0));
            }
        }
    }
    return disc;
}

std::vector<CddbSearchHit> ParseCddbSearchPage(std::string_view page, bool* sawBold)
{
    if (page.size() > kMaxCddbReplyBytes) page = page.substr(0, kMaxCddbReplyBytes);
    std::vector<CddbSearchHit> hits;
    if (sawBold) *sawBold = false;
    // The places looked from only move forward: "<b>" and "Discid:" are searched for from
    // behind the last entry, the ends of captions and entries through ForwardSearch.
    ForwardSearch captionEnds(page, "</b>");
    ForwardSearch linkEnds(page, "</a>");
    ForwardSearch lineBreaks(page, "<br>");
    std::size_t point = 0;
    while (hits.size() < kMaxCddbResults) {
        const std::size_t b = page.find("<b>", point);
        if (b == npos) break;
        if (sawBold) *sawBold = true;
        const std::size_t c = captionEnds.From(b + 3);
        if (c == npos) break;
        const std::string_view caption = page.substr(b + 3, c - b - 3);
        if (caption == "1") {
            point = b + 3;
            continue;
        }
        const std::size_t discid = page.find("Discid:", b + 4);
        if (discid == npos) break;
        const std::size_t start = discid + 7;
        std::size_t end = linkEnds.From(start);
        const std::size_t br = lineBreaks.From(start);
        if (br != npos && (end == npos || br < end)) end = br;
        if (end == npos) end = page.size();
        point = start;
        const std::string_view value = fieldView(page, start, end);
        const std::size_t slash = value.find('/');
        if (slash == npos) continue;
        const std::string_view category = TrimmedView(value.substr(0, slash));
        std::string_view id = TrimmedView(value.substr(slash + 1));
        if (const std::size_t more = id.find('/'); more != npos) id = TrimmedView(id.substr(0, more));
        if (!category.empty() && !id.empty() && !hasControlCharacter(category) && !hasControlCharacter(id))
            hits.push_back(
                {std::string(caption.substr(0, kMaxCddbFieldBytes)), std::string(category), std::string(id)});
    }
    return hits;
}

} // namespace sv
