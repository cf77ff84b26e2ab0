// GIF reading: block structure, extensions, frames and the LZW decoder.
#include "components/graphics/gif_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "components/core/exceptions.h"
#include "components/graphics/px32_errors.h"

namespace sv {

// When true, decoding errors mark the frame as corrupted instead of raising; Load and Bitmap both
// consult it.
bool AcceptCorruptGIF = true;

namespace {

// Frames larger than this are refused before their pixel buffer is allocated.
constexpr std::int64_t kMaxFramePixels = std::int64_t(1) << 26;

[[noreturn]] void raiseInvalidGif(const char* message)
{
    throw EInvalidGraphic(message);
}

} // namespace

// Reads a GIF held in memory; "end of data" is the end of the copied bytes.
class GifReader
{
public:
    // The reader owns its bytes, so parsing never touches the stream again.
    explicit GifReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool AtEnd() const { return pos_ >= bytes_.size(); }
    std::size_t Position() const { return pos_; }
    std::size_t Size() const { return bytes_.size(); }
    void ToEnd() { pos_ = bytes_.size(); }
    std::uint8_t Byte()
    {
        // Reading past the end raises EInvalidGraphic with SReadError.
        if (AtEnd()) raiseInvalidGif(SReadError);
        return bytes_[pos_++];
    }
    std::uint16_t Word()
    {
        std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    void Bytes(void* out, std::size_t count)
    {
        // The count is compared against the bytes left rather than pos_ + count, which avoids
        // overflow.
        if (count > bytes_.size() - pos_) raiseInvalidGif(SReadError);
        std::memcpy(out, bytes_.data() + pos_, count);
        pos_ += count;
    }
    const std::uint8_t* Here() const { return bytes_.data() + pos_; }
    std::size_t Left() const { return bytes_.size() - pos_; }
    // Skip clamps at the end instead of raising.
    void Skip(std::size_t count) { pos_ += std::min(count, Left()); }

    // Skips zero bytes; the first non-zero byte, or 0 at the end.
    std::uint8_t NextBlockIntroducer()
    {
        // Zero bytes between blocks are tolerated and skipped.
        while (!AtEnd()) {
            std::uint8_t b = bytes_[pos_++];
            if (b != 0) return b;
        }
        return 0;
    }

    // Reads length-prefixed sub-blocks until a zero length or the end of the data. A truncated
    // last block keeps the bytes that are present.
    std::vector<std::string> SubBlocks()
    {
        std::vector<std::string> lines;
        while (!AtEnd()) {
            std::uint8_t length = Byte();
            if (length == 0) break;
            std::size_t take = std::min<std::size_t>(length, Left());
            lines.emplace_back(reinterpret_cast<const char*>(Here()), take);
            Skip(take);
        }
        return lines;
    }

    void ColorTable(TGIFColorTable& table, int bits)
    {
        // A table has 2^bits entries of 3 bytes each; 8 bits means 256 entries, 768 bytes.
        table.Count = 1 << bits;
        Bytes(table.Entries, static_cast<std::size_t>(table.Count) * 3);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

std::uint32_t TGIFColorTable::Color(int index) const
{
    // Packs red, green and blue into the class library's 0x00BBGGRR layout; the index is not
    // checked against Count.
    const std::uint8_t* e = Entries[index];
    return std::uint32_t(e[0]) | (std::uint32_t(e[1]) << 8) | (std::uint32_t(e[2]) << 16);
}

// GIF interlacing stores rows in four passes: 0, 8, 16...; 4, 12...; 2, 6, 10...; and 1, 3, 5....
// A row's pass is inferred from its remainder. Height 5 visits 0, 4, 2, 1, 3 and then returns 5,
// meaning done.
std::int32_t NextInterlacedRow(std::int32_t row, std::int32_t height)
{
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    int pass = 0;
    if (row % 8 == 0) pass = 0;
    else if (row % 8 == 4) pass = 1;
    else if (row % 4 == 2) pass = 2;
    else pass = 3;
    std::int32_t next = row + kStep[pass];
    // When a step passes the last row, the loop moves to the next pass's start, skipping passes
    // whose start row lies beyond the height.
    while (next >= height) {
        if (++pass >= 4) return height;
        next = kStart[pass];
    }
    return next;
}

namespace {
bool decodeCodes(const std::vector<std::uint8_t>& encoded, std::int32_t width, std::int32_t height,
                 bool interlaced, std::vector<std::uint8_t>& pixels, bool tolerate, const TGIFProgressEvent* progress);
} // namespace

bool DecodeLZW(const std::vector<std::uint8_t>& encoded, std::int32_t width, std::int32_t height,
               bool interlaced, std::vector<std::uint8_t>& pixels, bool tolerate, const TGIFProgressEvent* progress)
{
    // Without a handler the decoder runs without progress events. With one, psEnding is reported
    // whether decoding succeeds or raises, and a raised exception is passed on after the report.
    if (progress == nullptr || !*progress) return decodeCodes(encoded, width, height, interlaced, pixels, tolerate, nullptr);
    (*progress)(TProgressStage::psStarting, 0, {});
    bool corrupted = false;
    try {
        corrupted = decodeCodes(encoded, width, height, interlaced, pixels, tolerate, progress);
    } catch (const std::exception& e) {
        (*progress)(TProgressStage::psEnding, 0, e.what());
        throw;
    }
    (*progress)(TProgressStage::psEnding, 100, {});
    return corrupted;
}

namespace {

bool decodeCodes(const std::vector<std::uint8_t>& encoded, std::int32_t width, std::int32_t height,
                 bool interlaced, std::vector<std::uint8_t>& pixels, bool tolerate, const TGIFProgressEvent* progress)
{
    bool corrupted = false;
    // The full frame is zero-filled first, so pixels left undecoded by a truncated stream read as
    // index 0.
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    // Empty data counts as corrupted; a non-positive size with data returns false.
    if (encoded.empty() || width <= 0 || height <= 0) return !encoded.empty() ? false : true;

    // The first byte is the minimum code size. In tolerant mode an out-of-range value is clamped
    // to 2..9 and the frame is marked corrupted.
    int codeSize = encoded[0];
    if (codeSize < 2 || codeSize > 9) {
        if (!tolerate) raiseInvalidGif("GIF code size not in range 2 to 9");
        codeSize = std::clamp(codeSize, 2, 9);
        corrupted = true;
    }
    // Example: code size 8 gives clear 256, end 257, first free code 258 and 9-bit codes up to
    // limit 512.
    const int clear = 1 << codeSize, endCode = clear + 1;
    int codeWidth = codeSize + 1, limit = 1 << codeWidth, nextFree = clear + 2;
    // 4096 entries cover every 12-bit code. The stack has one spare slot for the extra first
    // character pushed in the code == nextFree case.
    std::vector<std::uint16_t> prefix(4096, 0);
    std::vector<std::uint8_t> suffix(4096, 0);
    std::vector<std::uint8_t> stack(4097);

    // Bit reader across sub-blocks, least significant bit first.
    std::size_t pos = 1, blockLeft = 0;
    std::uint32_t bitBuffer = 0;
    int bitCount = 0;
    bool dataEnded = false;
    // Pulls bytes into the bit buffer across sub-block boundaries, least significant bit first. A
    // zero-length block or the end of the data returns -1.
    auto nextCode = [&]() -> int {
        while (bitCount < codeWidth) {
            if (blockLeft == 0) {
                if (pos >= encoded.size() || encoded[pos] == 0) {
                    dataEnded = true;
                    return -1;
                }
                blockLeft = encoded[pos++];
            }
            if (pos >= encoded.size()) {
                dataEnded = true;
                return -1;
            }
            bitBuffer |= std::uint32_t(encoded[pos++]) << bitCount;
            bitCount += 8;
            --blockLeft;
        }
        int code = static_cast<int>(bitBuffer & ((1u << codeWidth) - 1));
        bitBuffer >>= codeWidth;
        bitCount -= codeWidth;
        return code;
    };

    std::int32_t row = 0, column = 0;
    // Writes one index and advances the column, then the row in plain or interlaced order. Writes
    // after the last row are dropped, so overlong data cannot overrun pixels.
    auto output = [&](std::uint8_t index) {
        if (row >= height) return;
        pixels[static_cast<std::size_t>(row) * width + column] = index;
        if (++column >= width) {
            column = 0;
            row = interlaced ? NextInterlacedRow(row, height) : row + 1;
        }
    };

    int oldCode = -1;
    std::uint8_t firstChar = 0;
    bool tableFull = false;
    // Raises in strict mode; otherwise it only sets corrupted, and the caller breaks out of the
    // loop.
    auto fail = [&](const char* message) {
        if (!tolerate) raiseInvalidGif(message);
        corrupted = true;
    };
    int lastPercent = -1;
    // Decoding stops when every row is filled, at the end code, or at the first failure.
    while (row < height) {
        int code = nextCode();
        if (progress != nullptr) {
            // Told only when the percentage moves: the handler runs far less often than codes.
            const int percent = static_cast<int>(static_cast<std::int64_t>(pos) * 100 /
                                                 static_cast<std::int64_t>(encoded.size()));
            if (percent != lastPercent) {
                lastPercent = percent;
                (*progress)(TProgressStage::psRunning, percent, {});
            }
        }
        if (code < 0) {
            fail(SReadError);
            break;
        }
        if (code == endCode) break;
        // A clear code resets the width and the next free code. Old entries stay in the arrays but
        // become unreachable.
        if (code == clear) {
            codeWidth = codeSize + 1;
            limit = 1 << codeWidth;
            nextFree = clear + 2;
            tableFull = false;
            oldCode = -1;
            continue;
        }
        // Codes at or above clear cannot start a string, because no table entries exist yet.
        if (oldCode < 0) {
            // First code after a clear (or at the start): a plain palette index.
            if (code >= clear) {
                fail("GIF encoded data is corrupt");
                break;
            }
            firstChar = static_cast<std::uint8_t>(code);
            output(firstChar);
            oldCode = code;
            continue;
        }
        int depth = 0, walk = code;
        // A code equal to nextFree is not in the table yet: its string is the previous string
        // followed by that string's first character. firstChar is pushed first because the stack
        // is emitted in reverse.
        if (code >= nextFree) {
            if (code > nextFree || tableFull) {
                fail("GIF encoded data is corrupt");
                break;
            }
            stack[depth++] = firstChar;
            walk = oldCode;
        }
        bool tooDeep = false;
        // Follows prefix links from the code back to its root character, collecting suffixes in
        // reverse. The depth guard stops a prefix cycle in corrupt data.
        while (walk >= clear) {
            if (depth >= 4096) {
                tooDeep = true;
                break;
            }
            stack[depth++] = suffix[walk];
            walk = prefix[walk];
        }
        if (tooDeep) {
            fail("GIF encoded data is corrupt");
            break;
        }
        // The root below clear is a palette index and the first character of the current string.
        firstChar = static_cast<std::uint8_t>(walk);
        stack[depth++] = firstChar;
        while (depth > 0) output(stack[--depth]);
        // Adds previous string + firstChar as a new entry. When nextFree reaches the limit the
        // width grows, up to 12 bits; after that the table freezes until the next clear code.
        if (!tableFull) {
            prefix[nextFree] = static_cast<std::uint16_t>(oldCode);
            suffix[nextFree] = firstChar;
            ++nextFree;
            if (nextFree >= limit) {
                if (codeWidth >= 12) tableFull = true;
                else {
                    ++codeWidth;
                    limit <<= 1;
                }
            }
        }
        oldCode = code;
    }
    (void)dataEnded;
    return corrupted;
}

} // namespace

// ---- frames ----

TVcGIFFrame::TVcGIFFrame(TVcGIFImage* owner) : Owner(owner), Item(std::make_shared<TGIFItem>()) {}

// Decodes lazily on first use and caches the result. Without encoded data, the empty cached bitmap
// is returned.
const TGIFIndexedBitmap& TVcGIFFrame::Bitmap()
{
    if (!bitmap_.Empty() || !Item || Item->Encoded.empty()) return bitmap_;
    if (Item->BitsPerPixel < 1 || Item->BitsPerPixel > 8)
        raiseInvalidGif("Wrong number of colors; must be a power of 2");
    // The pixel-count limit is checked before allocation: 8192 x 8192 is exactly 2^26 and passes,
    // while 8193 x 8192 is refused.
    if (Item->Width <= 0 || Item->Height <= 0 ||
        std::int64_t(Item->Width) * Item->Height > kMaxFramePixels)
        raiseInvalidGif(SReadError);
    TGIFIndexedBitmap decoded;
    bool bad = DecodeLZW(Item->Encoded, Item->Width, Item->Height, Interlaced, decoded.Indices,
                         AcceptCorruptGIF, Owner ? &Owner->OnProgress : nullptr);
    decoded.Width = Item->Width;
    decoded.Height = Item->Height;
    // Once set, the corrupted flag stays set; a clean decode does not clear a flag raised by Load.
    Corrupted = Corrupted || bad;
    bitmap_ = std::move(decoded);
    return bitmap_;
}

std::int32_t TVcGIFFrame::Width()
{
    // Width and Height decode the frame on first call.
    if (bitmap_.Empty() && (!Item || Item->Encoded.empty())) return 0;
    return Bitmap().Width;
}

std::int32_t TVcGIFFrame::Height()
{
    if (bitmap_.Empty() && (!Item || Item->Encoded.empty())) return 0;
    return Bitmap().Height;
}

std::vector<std::string>& TVcGIFFrame::Comment()
{
    // Returns the first comment extension's lines, adding an empty comment extension when there is
    // none.
    for (auto& e : Extensions)
        if (e.Kind == TExtensionKind::Comment) return e.Data;
    Extensions.emplace_back();
    Extensions.back().Kind = TExtensionKind::Comment;
    return Extensions.back().Data;
}

std::uint32_t TVcGIFFrame::PixelArgb(int x, int y)
{
    const TGIFIndexedBitmap& b = Bitmap();
    int index = b.Indices.at(static_cast<std::size_t>(y) * b.Width + x);
    // The transparent index gives 0, fully transparent. An index outside the table gives opaque
    // grey; entries are repacked from red, green, blue into ARGB.
    if (index == keyIndex_) return 0;
    if (index >= Item->Table.Count) return 0xFF808080;
    const std::uint8_t* e = Item->Table.Entries[index];
    return 0xFF000000u | (std::uint32_t(e[0]) << 16) | (std::uint32_t(e[1]) << 8) | e[2];
}

// Parses an image descriptor and copies the frame's LZW data for later decoding. Its extensions
// must already be in place, since the graphic control ones are applied at the end.
void TVcGIFFrame::Load(GifReader& reader)
{
    TVcGIFImage& image = *Owner;
    TGIFItem& item = *Item;
    const std::uint16_t left = reader.Word(), top = reader.Word();
    std::int32_t width = reader.Word(), height = reader.Word();
    item.Packed = reader.Byte();
    // Packed bit 0x40 marks interlacing. Bit 0x80 marks a local table of 2^((packed & 7) + 1)
    // entries.
    Interlaced = (item.Packed & 0x40) != 0;
    if (item.Packed & 0x80) {
        item.BitsPerPixel = static_cast<std::uint8_t>((item.Packed & 7) + 1);
        LocalTable = true;
        reader.ColorTable(item.Table, item.BitsPerPixel);
    } else {
        item.Table = TGIFColorTable();
        LocalTable = false;
    }
    // The stored LZW data: code size, sub-blocks, terminator.
    item.Encoded.clear();
    // The code-size byte and every sub-block are copied with their length bytes, because
    // decodeCodes parses the same layout again.
    item.Encoded.push_back(reader.Byte());
    for (;;) {
        if (reader.AtEnd()) {
            Corrupted = true;
            break;
        }
        std::uint8_t length = reader.Byte();
        item.Encoded.push_back(length);
        if (length == 0) break;
        // A truncated sub-block keeps its remaining bytes and marks the frame corrupted.
        if (length > reader.Left()) {
            Corrupted = true;
            item.Encoded.insert(item.Encoded.end(), reader.Here(), reader.Here() + reader.Left());
            reader.ToEnd();
            break;
        }
        item.Encoded.insert(item.Encoded.end(), reader.Here(), reader.Here() + length);
        reader.Skip(length);
    }
    // This raises only after the copy, and only in strict mode.
    if (Corrupted && !AcceptCorruptGIF) raiseInvalidGif(SReadError);

    // A zero width or height falls back to the logical screen size.
    if (width == 0) width = image.ScreenWidth;
    if (height == 0) height = image.ScreenHeight;
    item.Width = width;
    item.Height = height;
    Left = left;
    Top = top;
    // Without a local table the frame takes a copy of the global one. BitsPerPixel was already set
    // by ReadGIF in that case.
    if (!LocalTable) item.Table = image.Data->GlobalTable;

    // When there are several graphic control extensions, the last one decides the key colour and
    // disposal; Delay keeps the largest value.
    for (const TExtension& e : Extensions) {
        if (e.Kind != TExtensionKind::GraphicControl) continue;
        // After the block size come the packed flags, the delay as a little-endian word in
        // hundredths of a second, and the transparent index.
        const std::uint8_t packed = e.Fixed[1];
        const std::uint16_t delay = static_cast<std::uint16_t>(e.Fixed[2] | (e.Fixed[3] << 8));
        const int index = e.Fixed[4];
        if ((packed & 1) && index < item.Table.Count) {
            // The key colour must name one entry only.
            std::uint8_t* entry = item.Table.Entries[index];
            // The key entry's blue byte is nudged one step at a time until no other entry has the
            // same colour, so KeyColor names a single palette entry. The step turns upward at 0
            // and downward at 255.
            int step = -1;
            for (bool clash = true; clash;) {
                clash = false;
                for (int i = 0; i < item.Table.Count; ++i)
                    if (i != index && std::memcmp(item.Table.Entries[i], entry, 3) == 0) {
                        clash = true;
                        break;
                    }
                if (clash) {
                    if (entry[2] == 0) step = 1;
                    else if (entry[2] == 255) step = -1;
                    entry[2] = static_cast<std::uint8_t>(entry[2] + step);
                }
            }
            KeyColor = item.Table.Color(index);
            keyIndex_ = index;
        } else {
            KeyColor = clNone;
            keyIndex_ = -1;
        }
        // Hundredths of a second become milliseconds, capped at 65535; a delay of 5 gives 50.
        Delay = static_cast<std::uint16_t>(std::max<int>(Delay, std::min(delay * 10, 65535)));
        Disposal = (packed >> 2) & 7;
    }
}

// ---- image ----

TVcGIFImage::TVcGIFImage() { Reset(); }

void TVcGIFImage::Reset()
{
    // Fresh shared data, so global settings from an earlier read do not carry over.
    Data = std::make_shared<TGIFData>();
    Frames.clear();
    CurrentIndex = -1;
    BackgroundColor = clNone;
    RepeatCount = 1;
    Looping = false;
    Corrupted = false;
    Version = 0;
}

// Only exact powers of two from 2 to 256 pass; for example 16 gives 4, and anything else raises.
int BitsForColorCount(int count)
{
    for (int bits = 1; bits <= 8; ++bits)
        if ((1 << bits) == count) return bits;
    raiseInvalidGif("Wrong number of colors; must be a power of 2");
}

void TVcGIFImage::ReadGIF(std::int64_t count, TStream& stream, bool decodeFirst)
{
    Reset();
    if (count > 0) {
        // The whole GIF is copied into memory after a length check, so a bad count fails before
        // allocation.
        const std::int64_t available = stream.Size() - stream.Position();
        if (count > available) raiseInvalidGif(SReadError);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
        stream.ReadBuffer(bytes.data(), count);
        GifReader reader(std::move(bytes));

        char signature[6] = {};
        if (reader.Left() < 6) raiseInvalidGif("Unknown GIF version");
        reader.Bytes(signature, 6);
        if (std::memcmp(signature, "GIF", 3) != 0) raiseInvalidGif("Unknown GIF version");
        // Version 1 for 87a and 2 for 89a; any other suffix is rejected.
        if (std::memcmp(signature + 3, "87a", 3) == 0) Version = 1;
        else if (std::memcmp(signature + 3, "89a", 3) == 0) Version = 2;
        else
            raiseInvalidGif("Unknown GIF version");

        ScreenWidth = reader.Word();
        ScreenHeight = reader.Word();
        const std::uint8_t packed = reader.Byte();
        const std::uint8_t background = reader.Byte();
        Data->AspectRatio = reader.Byte();
        // Example: packed 0xF7 gives 8 bits, a 256-entry global table, and a colour resolution of
        // 8.
        Data->BitsPerPixel = static_cast<std::uint8_t>((packed & 7) + 1);
        Data->ColorResolution = static_cast<std::uint8_t>(((packed >> 4) & 7) + 1);
        if (packed & 0x80) {
            reader.ColorTable(Data->GlobalTable, Data->BitsPerPixel);
            if (background < Data->GlobalTable.Count) BackgroundColor = Data->GlobalTable.Color(background);
        }

        // Blocks: 0x21 starts an extension, 0x2C an image and 0x3B the trailer. Extensions are
        // gathered until the image that follows them.
        std::uint8_t introducer = reader.NextBlockIntroducer();
        while (introducer != 0 && introducer != 0x3B && !reader.AtEnd()) {
            std::vector<TExtension> run;
            while (introducer == 0x21) {
                TExtension e;
                const std::uint8_t label = reader.Byte();
                switch (label) {
                case 0xF9:
                    e.Kind = TExtensionKind::GraphicControl;
                    reader.Bytes(e.Fixed, 6);
                    break;
                case 0xFE:
                    e.Kind = TExtensionKind::Comment;
                    e.Data = reader.SubBlocks();
                    break;
                case 0x01:
                    e.Kind = TExtensionKind::PlainText;
                    reader.Bytes(e.Fixed, 13);
                    e.Data = reader.SubBlocks();
                    break;
                case 0xFF:
                    e.Kind = TExtensionKind::Application;
                    reader.Bytes(e.Fixed, 12);
                    e.Data = reader.SubBlocks();
                    break;
                default: {
                    char text[64];
                    std::snprintf(text, sizeof text, "Unrecognized extension block: %.2x", label);
                    throw EInvalidGraphic(text);
                }
                }
                // A plain-text extension drops the extensions gathered so far and is not stored
                // itself.
                if (e.Kind == TExtensionKind::PlainText) run.clear();
                if (e.Kind == TExtensionKind::Application) {
                    // The first fixed byte is the identifier's length. The loop sub-block starts
                    // with 1, followed by a little-endian repeat count capped at 30000.
                    const std::size_t compared = std::min<std::size_t>(e.Fixed[0], 11);
                    const bool known = compared == 11 && (std::memcmp(e.Fixed + 1, "NETSCAPE2.0", 11) == 0 ||
                                                          std::memcmp(e.Fixed + 1, "ANIMEXTS1.0", 11) == 0);
                    if (known && !e.Data.empty() && e.Data[0].size() >= 3 && e.Data[0][0] == 1) {
                        const auto& s = e.Data[0];
                        Looping = true;
                        RepeatCount = static_cast<std::uint16_t>(
                            std::min(std::uint8_t(s[1]) + 256 * std::uint8_t(s[2]), 30000));
                    }
                } else if (e.Kind != TExtensionKind::PlainText) {
                    run.push_back(std::move(e));
                }
                // At the end of the data the trailer is assumed.
                introducer = reader.AtEnd() ? 0x3B : reader.NextBlockIntroducer();
            }
            if (introducer == 0x2C) {
                auto frame = std::make_unique<TVcGIFFrame>(this);
                // Set from the global table before Load, which replaces it when the frame has a
                // local table.
                if (Data->GlobalTable.Count > 0)
                    frame->Item->BitsPerPixel = static_cast<std::uint8_t>(BitsForColorCount(Data->GlobalTable.Count));
                frame->Extensions = std::move(run);
                frame->Load(reader);
                Frames.push_back(std::move(frame));
                if (reader.AtEnd()) introducer = 0x3B;
                else {
                    introducer = reader.NextBlockIntroducer();
                    // Any unexpected byte after a frame ends the block loop.
                    if (introducer != 0x21 && introducer != 0x2C && introducer != 0x3B) introducer = 0;
                }
            } else if (Data->Comment.empty() && !run.empty()) {
                bool first = true;
                for (const TExtension& e : run) {
                    if (e.Kind != TExtensionKind::Comment) continue;
                    if (!first) Data->Comment.emplace_back("\r\n\r\n");
                    first = false;
                    Data->Comment.insert(Data->Comment.end(), e.Data.begin(), e.Data.end());
                }
            } else if (introducer != 0 && introducer != 0x3B) {
                raiseInvalidGif(SReadError);
            }
        }
    }
    if (!Frames.empty()) {
        CurrentIndex = 0;
        if (decodeFirst) {
            // A first frame that fails to decode is removed before the exception is passed on.
            try {
                Frames[0]->Bitmap();
            } catch (...) {
                Frames.erase(Frames.begin());
                throw;
            }
        }
    }
    PaletteModified = true;
}

void TVcGIFImage::LoadFromStream(TStream& stream)
{
    // Reads everything from the current position to the end of the stream.
    ReadGIF(stream.Size() - stream.Position(), stream, true);
}

void TVcGIFImage::ReadData(TStream& stream)
{
    std::uint8_t size[4];
    stream.ReadBuffer(size, 4);
    // A 4-byte little-endian length prefix. A count of 0 or less leaves the image reset and empty.
    const std::int32_t count = static_cast<std::int32_t>(size[0] | (size[1] << 8) | (size[2] << 16) |
                                                         (std::uint32_t(size[3]) << 24));
    ReadGIF(count, stream, true);
}

bool TVcGIFImage::Empty()
{
    if (Frames.empty()) return true;
    // A CurrentIndex of -1 is treated as frame 0.
    const std::size_t index = static_cast<std::size_t>(std::max(CurrentIndex, 0));
    if (index >= Frames.size()) return true;
    TVcGIFFrame& f = *Frames[index];
    if (f.HasBitmap()) return false;
    return !f.Item || f.Item->Encoded.empty();
}

std::int32_t TVcGIFImage::Width()
{
    // Reading the size decodes the current frame.
    if (Empty() || CurrentIndex < 0 || CurrentIndex >= FrameCount()) return 0;
    return Frames[CurrentIndex]->Bitmap().Width;
}

std::int32_t TVcGIFImage::Height()
{
    if (Empty() || CurrentIndex < 0 || CurrentIndex >= FrameCount()) return 0;
    return Frames[CurrentIndex]->Bitmap().Height;
}

void TVcGIFImage::SetWidth(std::int32_t)
{
    // GIF size is fixed by the file, so both setters always raise.
    raiseInvalidGif("Cannot change the Size of a GIF image");
}
void TVcGIFImage::SetHeight(std::int32_t)
{
    raiseInvalidGif("Cannot change the Size of a GIF image");
}

} // namespace sv
