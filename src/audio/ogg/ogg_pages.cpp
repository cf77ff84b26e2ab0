// Ogg page checksum, parsing, scanning and paging.
#include "audio/ogg/ogg_pages.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sv {

namespace {

// Offset of the page header's 32-bit checksum; the serial sits at 14 and the sequence number at
// 18.
constexpr std::size_t kCrcOffset = 22;
constexpr std::size_t kSequenceOffset = 18;
// The scanner's limit: past it consumed bytes are dropped, and a stretch this long without a
// capture pattern is handed out as junk.
constexpr std::size_t kScanChunk = 64 * 1024;

// Table for a most-significant-bit-first CRC: entry i is byte i put in the top bits and reduced by
// the polynomial over eight shifts; entry 1 reaches the top bit in seven shifts and on the eighth
// leaves 0x04C11DB7.
std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}

const std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Least significant byte first, assembled from the highest address down: bytes 01 00 00 00 give 1.
std::uint32_t PageLe32(std::string_view b, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

void PutLe32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The page's checksum over its bytes with the checksum field as zero.
std::uint32_t ComputePageCrc(std::string_view page)
{
    // Three pieces chained through OggCrc's second argument: the 22 bytes before the field, four
    // zeros in its place, then everything from byte 26, which the page must reach.
    std::uint32_t crc = OggCrc(page.substr(0, kCrcOffset));
    static constexpr char kZeros[4] = {0, 0, 0, 0};
    crc = OggCrc(std::string_view(kZeros, 4), crc);
    return OggCrc(page.substr(kCrcOffset + 4), crc);
}

} // namespace

std::uint32_t OggCrc(std::string_view bytes, std::uint32_t crc)
{
    // The running value's top byte XOR the next input byte picks the table entry; with no
    // inversion at either end, passing an earlier result continues the same checksum.
    for (unsigned char c : bytes)
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ c) & 0xFF];
    return crc;
}

std::optional<OggPageInfo> ParseOggPage(std::string_view bytes)
{
    if (bytes.size() < kOggPageHeaderSize || bytes.substr(0, 4) != "OggS" || bytes[4] != 0)
        return std::nullopt;
    OggPageInfo info;
    info.flags = static_cast<std::uint8_t>(bytes[5]);
    std::uint64_t granule = 0;
    // Eight little-endian bytes from offset 6; eight 0xFF bytes convert to -1, kOggNoGranule.
    for (std::size_t i = 8; i-- > 0;)
        granule = (granule << 8) | static_cast<std::uint8_t>(bytes[6 + i]);
    info.granule = static_cast<std::int64_t>(granule);
    info.serial = PageLe32(bytes, 14);
    info.sequence = PageLe32(bytes, kSequenceOffset);
    info.storedCrc = PageLe32(bytes, kCrcOffset);
    // Segment count at byte 26; a table {255, 10} gives headerSize 29, a body of 265 and size 294,
    // and bytes shorter than that are refused.
    const std::size_t segments = static_cast<std::uint8_t>(bytes[26]);
    info.headerSize = kOggPageHeaderSize + segments;
    if (bytes.size() < info.headerSize) return std::nullopt;
    info.lacing.assign(bytes.begin() + kOggPageHeaderSize,
                       bytes.begin() + static_cast<std::ptrdiff_t>(info.headerSize));
    std::size_t body = 0;
    for (std::uint8_t lace : info.lacing)
        body += lace;
    info.size = info.headerSize + body;
    if (bytes.size() < info.size) return std::nullopt;
    return info;
}

bool OggPageCrcValid(std::string_view page)
{
    return page.size() >= kOggPageHeaderSize && ComputePageCrc(page) == PageLe32(page, kCrcOffset);
}

void RenumberOggPage(std::string& page, std::uint32_t sequence)
{
    // Zero for a sound page; otherwise the difference between stored and true checksum, carried
    // into the new one.
    const std::uint32_t damage = PageLe32(page, kCrcOffset) ^ ComputePageCrc(page);
    // Written before recomputing; the checksum field counts as zero, so its old value does not
    // enter the new sum.
    PutLe32(page, kSequenceOffset, sequence);
    PutLe32(page, kCrcOffset, ComputePageCrc(page) ^ damage);
}

std::vector<std::string> PageOggPackets(const std::vector<std::string>& packets, std::uint32_t serial,
                                        std::uint32_t firstSequence)
{
    // Lacing values of all packets in a row, with where each packet ends.
    struct Segment
    {
        std::uint8_t lace;
        bool endsPacket;
    };
    std::vector<Segment> segments;
    std::string body;
    for (const std::string& packet : packets) {
        std::size_t left = packet.size();
        // A packet takes one 255 segment per full 255 bytes and ends with one below 255: 600 bytes
        // give 255, 255, 90; exactly 510 give 255, 255, 0; an empty packet is a single 0.
        while (left >= 255) {
            segments.push_back({255, false});
            left -= 255;
        }
        segments.push_back({static_cast<std::uint8_t>(left), true});
        body += packet;
    }

    std::vector<std::string> pages;
    std::size_t segment = 0;
    std::size_t bodyPos = 0;
    bool continued = false;
    while (segment < segments.size()) {
        // At most 255 segments a page: 300 segments make pages of 255 and 45.
        const std::size_t count = std::min<std::size_t>(255, segments.size() - segment);
        std::string page = "OggS";
        page.push_back(0);
        page.push_back(static_cast<char>(continued ? kOggFlagContinued : 0));
        bool anyEnds = false;
        std::size_t bodySize = 0;
        for (std::size_t i = 0; i < count; ++i) {
            anyEnds = anyEnds || segments[segment + i].endsPacket;
            bodySize += segments[segment + i].lace;
        }
        const std::uint64_t granule = anyEnds ? 0 : static_cast<std::uint64_t>(kOggNoGranule);
        for (std::size_t i = 0; i < 8; ++i)
            page.push_back(static_cast<char>((granule >> (8 * i)) & 0xFF));
        // Room for serial (14), sequence (18) and checksum (22), filled below; the segment count
        // then lands at byte 26.
        page.append(12, '\0');
        PutLe32(page, 14, serial);
        PutLe32(page, kSequenceOffset, firstSequence + static_cast<std::uint32_t>(pages.size()));
        page.push_back(static_cast<char>(count));
        for (std::size_t i = 0; i < count; ++i)
            page.push_back(static_cast<char>(segments[segment + i].lace));
        page.append(body, bodyPos, bodySize);
        PutLe32(page, kCrcOffset, ComputePageCrc(page));
        // A page ending on a 255 segment leaves its packet open, so the next page is flagged
        // continued.
        continued = !segments[segment + count - 1].endsPacket;
        segment += count;
        bodyPos += bodySize;
        pages.push_back(std::move(page));
    }
    return pages;
}

OggPageScanner::OggPageScanner(TStream& stream, std::size_t chunk) : stream_(stream), chunk_(chunk)
{
    // Item offsets are absolute, counted from the stream position at construction.
    bufferOffset_ = stream.Position();
}

void OggPageScanner::Fill(std::size_t n)
{
    // Dropping the handed-out bytes moves bufferOffset_ forward by as much, so offsets stay
    // absolute.
    if (pos_ > kScanChunk) { // keep the buffer small: drop what was handed out
        buffer_.erase(0, pos_);
        bufferOffset_ += static_cast<std::int64_t>(pos_);
        pos_ = 0;
    }
    while (!eof_ && buffer_.size() - pos_ < n) {
        // Reads at least chunk_: with chunk 4096 and 10 of 27 header bytes buffered, 4096 are
        // asked for.
        const std::size_t want = std::max(chunk_, n - (buffer_.size() - pos_));
        const std::size_t old = buffer_.size();
        buffer_.resize(old + want);
        const std::int64_t got = stream_.Read(buffer_.data() + old, static_cast<std::int64_t>(want));
        buffer_.resize(old + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        // A read of 0 or less ends the stream for good; Fill then returns with fewer than n bytes.
        if (got <= 0) eof_ = true;
    }
}

OggPageScanner::Item OggPageScanner::Next()
{
    Item item;
    Fill(kOggPageHeaderSize);
    // Nothing left: the item keeps Kind::End.
    if (pos_ >= buffer_.size()) return item;
    item.offset = bufferOffset_ + static_cast<std::int64_t>(pos_);
    // Recomputed on each use because Fill may resize or compact buffer_, which would leave a kept
    // view dangling.
    auto available = [this] { return std::string_view(buffer_.data() + pos_, buffer_.size() - pos_); };
    if (available().starts_with("OggS")) {
        // Read just the page: its header, its segment table, then its body.
        if (available().size() >= kOggPageHeaderSize) {
            // The segment count is needed before the table, and the table before the body size,
            // hence three fills.
            const std::size_t headerSize = kOggPageHeaderSize + static_cast<std::uint8_t>(available()[26]);
            Fill(headerSize);
            if (available().size() >= headerSize) {
                std::size_t size = headerSize;
                for (std::size_t i = kOggPageHeaderSize; i < headerSize; ++i)
                    size += static_cast<std::uint8_t>(available()[i]);
                Fill(size);
            }
        }
        // A pattern that does not parse, such as a wrong version or a page cut off at the end,
        // falls through to junk.
        if (auto page = ParseOggPage(available())) {
            item.kind = Kind::Page;
            item.bytes.assign(available().substr(0, page->size));
            item.page = std::move(*page);
            pos_ += item.page.size;
            return item;
        }
    }
    // Not a page here: everything up to the next capture pattern is junk (at least one byte).
    for (;;) {
        const std::string_view view = available();
        // Searching from offset 1 makes each junk item take at least one byte, so the scanner
        // always advances.
        std::size_t next = view.find("OggS", 1);
        if (next != std::string_view::npos || eof_) {
            if (next == std::string_view::npos) next = view.size();
            item.kind = Kind::Junk;
            item.bytes.assign(view.substr(0, next));
            pos_ += next;
            return item;
        }
        if (view.size() >= kScanChunk) {
            // Hand out a long stretch without a pattern, keeping a tail that may start one.
            next = view.size() - 3;
            item.kind = Kind::Junk;
            item.bytes.assign(view.substr(0, next));
            pos_ += next;
            return item;
        }
        Fill(view.size() + chunk_);
    }
}

namespace {

// Adds the segments of one stream page to the packets being collected, up to count packets;
// partial carries a packet that goes on into the next page. False when the page does not
// continue what came before as it should, or a packet outgrows maxPacketBytes.
bool TakePagePackets(OggPageScanner::Item& item, std::size_t count, std::size_t maxPacketBytes,
                     OggHeaderPackets& result, std::string& partial, bool& havePartial)
{
    const OggPageInfo& page = item.page;
    // A continued page must follow an open packet and a fresh page must not; a mismatch means lost
    // or reordered pages.
    if (page.continued() != havePartial) return false;
    std::size_t bodyPos = page.headerSize;
    std::size_t i = 0;
    // Stops at count packets even mid-page: lacing {255, 255, 30, 255} with count 1 yields a
    // 540-byte packet and leaves i at 3, so lastPacketEndsPage is false.
    for (; i < page.lacing.size() && result.packets.size() < count; ++i) {
        const std::uint8_t lace = page.lacing[i];
        partial.append(item.bytes, bodyPos, lace);
        bodyPos += lace;
        havePartial = true;
        // Checked after each segment, so an oversized packet is refused as soon as it passes the
        // limit.
        if (partial.size() > maxPacketBytes) return false;
        if (lace < 255) {
            result.packets.push_back(std::move(partial));
            partial.clear();
            havePartial = false;
        }
    }
    result.lastPacketEndsPage = i == page.lacing.size();
    if (i < page.lacing.size()) havePartial = true; // another packet goes on in this page
    result.endOffset = item.offset + static_cast<std::int64_t>(page.size);
    // The page bytes move out of item, leaving item.bytes empty.
    result.pages.push_back(std::move(item.bytes));
    return true;
}

} // namespace

std::optional<OggHeaderPackets> ReadOggHeaderPackets(TStream& stream, std::size_t count,
                                                     std::size_t maxPacketBytes, bool verifyChecksums)
{
    OggPageScanner scanner(stream, 4096); // headers are small: read little
    OggHeaderPackets result;
    std::string partial;
    bool havePartial = false;
    bool first = true;
    while (result.packets.size() < count) {
        OggPageScanner::Item item = scanner.Next();
        // Junk or the end before count packets refuses the file.
        if (item.kind != OggPageScanner::Kind::Page) return std::nullopt;
        const OggPageInfo& page = item.page;
        if (verifyChecksums && !OggPageCrcValid(item.bytes)) return std::nullopt;
        if (first) {
            // The first page must start a stream and cannot continue a packet from before it.
            if (!page.bos() || page.continued()) return std::nullopt;
            result.serial = page.serial;
            first = false;
        } else if (page.serial != result.serial || page.bos()) {
            return std::nullopt; // multiplexed: another stream's pages among the headers
        }
        if (!TakePagePackets(item, count, maxPacketBytes, result, partial, havePartial)) return std::nullopt;
    }
    return result;
}

std::optional<OggHeaderPackets> ReadOggStreamHeaderPackets(TStream& stream, std::string_view signature,
                                                           std::size_t count, std::size_t maxPacketBytes)
{
    OggPageScanner scanner(stream, 4096);
    OggHeaderPackets result;
    std::string partial;
    bool havePartial = false;
    bool chosen = false;
    bool beginning = true; // still among the streams' beginning pages
    while (result.packets.size() < count) {
        OggPageScanner::Item item = scanner.Next();
        if (item.kind != OggPageScanner::Kind::Page) return std::nullopt;
        const OggPageInfo& page = item.page;
        if (page.bos()) {
            if (!beginning) return std::nullopt; // chained or broken: not what a reader can take
            // Once a stream is chosen, further beginning pages are other streams' and are skipped.
            if (chosen) continue;                // another stream's beginning page
            // A beginning page holds exactly the stream's first packet.
            if (page.continued() || page.lacing.empty()) return std::nullopt;
            const std::string_view body(item.bytes.data() + page.headerSize,
                                        item.bytes.size() - page.headerSize);
            // A first packet shorter than the signature also fails the comparison, and its stream
            // is passed over.
            if (body.substr(0, signature.size()) != signature) continue;
            chosen = true;
            result.serial = page.serial;
        } else {
            // The first page that does not begin a stream ends the beginning pages; a stream
            // beginning after it is refused.
            beginning = false;
            if (!chosen) return std::nullopt;
            if (page.serial != result.serial) continue;
        }
        if (!TakePagePackets(item, count, maxPacketBytes, result, partial, havePartial)) return std::nullopt;
    }
    return result;
}

std::optional<OggPageInfo> FindLastOggGranulePage(TStream& stream, std::int64_t streamSize,
                                                  std::uint32_t serial)
{
    // The window grows fourfold, 8, 32, 128 KiB and so on, until it starts at 0; each pass reads
    // its whole window anew.
    std::int64_t window = 8 * 1024;
    for (;;) {
        const std::int64_t start = std::max<std::int64_t>(0, streamSize - window);
        std::string tail(static_cast<std::size_t>(streamSize - start), '\0');
        stream.SetPosition(start);
        // tail is cut to what the read actually gave.
        tail.resize(static_cast<std::size_t>(
            std::max<std::int64_t>(0, stream.Read(tail.data(), static_cast<std::int64_t>(tail.size())))));
        // Walk back over capture patterns; the first whole, sound page found from the end
        // decides.
        for (std::size_t pos = tail.rfind("OggS"); pos != std::string::npos;
             pos = pos ? tail.rfind("OggS", pos - 1) : std::string::npos) {
            const std::string_view view(tail.data() + pos, tail.size() - pos);
            auto page = ParseOggPage(view);
            // Patterns inside packet data, or a page cut off at the file's end, fail parsing or
            // the checksum and are passed over.
            if (!page || !OggPageCrcValid(view.substr(0, page->size))) continue;
            // The last sound page belonging to another serial means the file does not end with the
            // wanted stream.
            if (page->serial != serial) return std::nullopt; // chained or multiplexed
            // A granule of -1 says nothing of the length, so the walk goes on back.
            if (page->granule != kOggNoGranule) return page;
        }
        // The whole file was searched without a sound page of this serial that ends a packet.
        if (start == 0) return std::nullopt;
        window *= 4;
    }
}

} // namespace sv
