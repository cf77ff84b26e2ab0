// Ogg pages as the container format defines them: the page checksum, a bounded page parser,
// a sequential page scanner over a stream, and the paging of packets into new pages.
// The comment rewrite works on these directly so that every page it does not need to change
// is copied byte for byte.
#pragma once

#include "components/core/stream.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

inline constexpr std::size_t kOggPageHeaderSize = 27; // before the segment table
inline constexpr std::size_t kOggMaxPageSize = 27 + 255 + 255 * 255;
inline constexpr std::uint8_t kOggFlagContinued = 0x01;
inline constexpr std::uint8_t kOggFlagBos = 0x02;
inline constexpr std::uint8_t kOggFlagEos = 0x04;
// Granule position of a page on which no packet ends.
inline constexpr std::int64_t kOggNoGranule = -1;

// The page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, initial value 0, computed
// with the checksum field taken as zero.
std::uint32_t OggCrc(std::string_view bytes, std::uint32_t crc = 0);

struct OggPageInfo
{
    std::uint8_t flags = 0;
    std::int64_t granule = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::uint32_t storedCrc = 0;
    std::vector<std::uint8_t> lacing; // the segment table
    std::size_t headerSize = 0;       // 27 + segment count
    std::size_t size = 0;             // header + body

    bool continued() const { return flags & kOggFlagContinued; }
    bool bos() const { return flags & kOggFlagBos; }
    bool eos() const { return flags & kOggFlagEos; }
};

// Parses the page at the start of bytes: nullopt unless the capture pattern, version 0 and
// the whole page (header, segment table, body) are there.
std::optional<OggPageInfo> ParseOggPage(std::string_view bytes);

// Whether the page's stored checksum is right (page = exactly the page's bytes).
bool OggPageCrcValid(std::string_view page);

// Rewrites the page sequence number of a whole page in place and fixes its checksum. A page
// whose checksum was wrong stays wrong by the same error, so damage is not hidden.
void RenumberOggPage(std::string& page, std::uint32_t sequence);

// Packs whole packets into pages of one logical stream: up to 255 segments a page, a packet
// continued across pages when longer; granule 0 on pages where a packet ends (header
// packets), -1 on pages where none does. Answers the pages' bytes, one string per page.
std::vector<std::string> PageOggPackets(const std::vector<std::string>& packets, std::uint32_t serial,
                                        std::uint32_t firstSequence);

// Reads a stream from its current position page by page. What lies between pages (bytes that
// do not frame as a page) is handed out as junk, unchanged.
class OggPageScanner
{
public:
    // chunk: how much to read from the stream at a time.
    explicit OggPageScanner(TStream& stream, std::size_t chunk = 64 * 1024);

    enum class Kind
    {
        Page,
        Junk,
        End,
    };
    struct Item
    {
        Kind kind = Kind::End;
        std::int64_t offset = 0; // in the stream
        std::string bytes;       // the page or the junk, as in the stream
        OggPageInfo page;        // for Kind::Page
    };

    Item Next();

private:
    // Makes at least n bytes available from pos_ when the stream has them.
    void Fill(std::size_t n);

    TStream& stream_;
    const std::size_t chunk_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::int64_t bufferOffset_ = 0; // stream offset of buffer_[0]
    bool eof_ = false;
};

// The first packets of the logical stream that starts the file, as the scanner delivers them:
// each packet's bytes, and how many pages it took to finish the last one asked for.
struct OggHeaderPackets
{
    std::uint32_t serial = 0;
    std::vector<std::string> packets;
    std::vector<std::string> pages;  // the pages that carried them, as read
    bool lastPacketEndsPage = false; // no segment of another packet after the last one
    std::int64_t endOffset = 0;      // stream offset after the last of those pages
};

// Collects the first `count` packets of the file's first logical stream. Refuses (nullopt) a
// file whose first page is not the start of a stream, a page of another stream among them,
// a broken checksum (when asked to verify them), a packet above maxPacketBytes, or a file
// that ends before them. Readers need not verify: the packets are parsed with bounds anyway,
// and the checksums cost more than the rest of reading a header.
std::optional<OggHeaderPackets> ReadOggHeaderPackets(TStream& stream, std::size_t count,
                                                     std::size_t maxPacketBytes, bool verifyChecksums);

// For readers: the first `count` packets of the logical stream whose first packet starts
// with signature, also when other streams are multiplexed with it (a video stream beside
// the audio): the streams' beginning pages all come first, and the pages of the others are
// passed over. Refuses (nullopt) as ReadOggHeaderPackets does, and when no stream among the
// beginning pages has the signature or a stream begins after the first data page.
std::optional<OggHeaderPackets> ReadOggStreamHeaderPackets(TStream& stream, std::string_view signature,
                                                           std::size_t count, std::size_t maxPacketBytes);

// The last page of the stream (serial) that ends a packet, found by reading the stream's
// tail backwards in growing steps; nullopt when the stream's last page there belongs to
// another stream or none is found.
std::optional<OggPageInfo> FindLastOggGranulePage(TStream& stream, std::int64_t streamSize,
                                                  std::uint32_t serial);

} // namespace sv
