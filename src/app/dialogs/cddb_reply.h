// Reading what a CDDB service answers: the disc list of its web search page and the reply to
// the "cddb read" command, and the read request's address. Pure text work, no UI, no network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// Replies are small text files; anything larger is cut here before any search runs.
inline constexpr std::size_t kMaxCddbReplyBytes = 1u << 20;
// More tracks or results than this on one disc or page is a broken reply.
inline constexpr std::size_t kMaxCddbTracks = 999;
inline constexpr std::size_t kMaxCddbResults = 1000;
// A value of the read reply, a caption or a disc entry of the search page is cut after this
// many bytes. Real ones are a line of the disc format (at most 256 bytes) or a title; without
// the cut, keys that share one long line (or captions and entries that never end) would each
// copy the rest of the reply, and the readers would no longer run in time linear in it.
inline constexpr std::size_t kMaxCddbFieldBytes = 4096;

inline constexpr const char* kDefaultCddbServer = "gnudb.gnudb.org";
inline constexpr const char* kDefaultCddbCgiPath = "/~cddb/cddb.cgi";
inline constexpr const char* kCddbSearchHost = "gnudb.org";
inline constexpr const char* kCddbHelloHost = "sonovault";

struct CddbDisc
{
    std::string artist;
    std::string album;
    std::string genre;
    std::string year;
    std::vector<std::string> titles;
    std::vector<std::int32_t> lengths; // whole seconds, one per title when complete
    // Every title got a length.
    bool Complete() const { return titles.size() == lengths.size(); }
};

struct CddbSearchHit
{
    std::string caption;
    std::string category;
    std::string discId;
};

// "http://" + server + cgiPath + "?cmd=cddb+read+<category>+<discId>&hello=..." + "&proto=6",
// category and disc id percent-encoded.
std::string CddbReadUrl(const std::string& server, const std::string& cgiPath, const std::string& category,
                        const std::string& discId, const std::string& appTitle, const std::string& version);

// The search page address for an artist and album text, percent-encoded (blanks become "+").
std::string CddbSearchUrl(const std::string& artist, const std::string& album);

// Both readers run in time linear in the reply: every text they look for is searched for once
// from each place on, and no field is longer than kMaxCddbFieldBytes.

// The fields of a "cddb read" reply; missing keys leave their field empty.
CddbDisc ParseCddbRead(std::string_view reply);

// The discs listed by the search page; sawBold tells whether any "<b>" was seen at all. An entry
// whose category or disc id holds a control character is no disc.
std::vector<CddbSearchHit> ParseCddbSearchPage(std::string_view page, bool* sawBold = nullptr);

} // namespace sv
