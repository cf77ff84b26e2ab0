// GIF writing: the LZW encoder, graphic control extensions kept in step, and the stream layout.
#include <algorithm>
#include <cstring>

#include "components/core/exceptions.h"
#include "components/graphics/gif_image.h"
#include "components/graphics/px32_errors.h"

namespace sv {

namespace {

[[noreturn]] void raiseGifWriteError(const char* message)
{
    throw EInvalidGraphic(message);
}

// Size of the open-addressed table that maps (prefix code, pixel) pairs to pool entries; it is far
// larger than the 4096 pool entries, so linear probing finds a free slot.
constexpr int kHashSlots = 17777;

// One LZW dictionary string: the code of the string it extends, its own code, and the pixel
// appended to it.
struct StringEntry
{
    std::uint16_t prefix;
    std::uint16_t code;
    std::uint8_t suffix;
};

// Packs codes least significant bit first into 255-byte sub-blocks.
class CodeWriter
{
public:
    explicit CodeWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    // Sets bits from the lowest first at the running position bit_; at 2040 bits, which is exactly
    // 255 bytes, it emits a full sub-block with length byte 255 and clears the buffer, so a 12-bit
    // code may straddle two sub-blocks.
    void Put(int code, int width)
    {
        for (int i = 0; i < width; ++i) {
            if (code & (1 << i)) buffer_[bit_ >> 3] |= static_cast<std::uint8_t>(1 << (bit_ & 7));
            if (++bit_ == 2040) {
                out_.push_back(255);
                out_.insert(out_.end(), buffer_, buffer_ + 255);
                std::memset(buffer_, 0, sizeof buffer_);
                bit_ = 0;
            }
        }
    }
    // Writes the partly filled sub-block, rounding bits up to whole bytes (13 bits become 2
    // bytes), then the zero-length block that ends the image data.
    void Flush()
    {
        const int pending = (bit_ + 7) / 8;
        if (pending > 0) {
            out_.push_back(static_cast<std::uint8_t>(pending));
            out_.insert(out_.end(), buffer_, buffer_ + pending);
        }
        out_.push_back(0);
    }

private:
    std::vector<std::uint8_t>& out_;
    // Has to start zeroed and be cleared after each block because Put only ORs bits in; at most
    // 255 of the 260 bytes are ever used.
    std::uint8_t buffer_[260] = {};
    int bit_ = 0;
};

// Writes each non-empty line as one data sub-block, cutting it to 255 bytes, then the zero
// terminator; empty lines are skipped because a zero length byte would end the block early.
void PutLines(std::vector<std::uint8_t>& out, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        const std::size_t n = std::min<std::size_t>(line.size(), 255);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n));
    }
    out.push_back(0);
}

// Little-endian 16-bit value; only the low 16 bits of v are kept.
void PutWord(std::vector<std::uint8_t>& out, int v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// Smallest b in 1..8 with 2^b >= count, e.g. 5 gives 3 and 16 gives 4; a count of 0 or 1 gives 1
// and any count above 256 gives 8.
int SmallestBits(int count)
{
    int b = 1;
    while ((1 << b) < count && b < 8) ++b;
    return b;
}

void encodeRows(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& pixels, std::int32_t width,
                std::int32_t height, int bitCount, bool interlaced, const TGIFProgressEvent* progress);

} // namespace

// Wraps encodeRows with progress reporting: starting at 0, running per row, ending at 100 on
// success, or ending at 0 with the exception text before the exception is rethrown.
void EncodeLZW(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& pixels, std::int32_t width,
               std::int32_t height, int bitCount, bool interlaced, const TGIFProgressEvent* progress)
{
    // Reporting needs both a pointer and a non-empty callable; otherwise no progress calls are
    // made at all.
    const bool reporting = progress != nullptr && *progress;
    if (!reporting) {
        encodeRows(out, pixels, width, height, bitCount, interlaced, nullptr);
        return;
    }
    (*progress)(TProgressStage::psStarting, 0, {});
    try {
        encodeRows(out, pixels, width, height, bitCount, interlaced, progress);
    } catch (const std::exception& e) {
        (*progress)(TProgressStage::psEnding, 0, e.what());
        throw;
    }
    (*progress)(TProgressStage::psEnding, 100, {});
}

namespace {

void encodeRows(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& pixels, std::int32_t width,
                std::int32_t height, int bitCount, bool interlaced, const TGIFProgressEvent* progress)
{
    // Only 1, 4 and 8 bits per pixel are accepted.
    if (bitCount != 1 && bitCount != 4 && bitCount != 8) raiseGifWriteError("GIF image encoding error");
    // Starting code width is one more than the bit count, except 1-bit images start at 3 bits; the
    // byte written first is the minimum code size, so 2, 4 or 8.
    const int w0 = bitCount + 1 == 2 ? 3 : bitCount + 1;
    out.push_back(static_cast<std::uint8_t>(w0 - 1));
    // Clear and end codes sit right above the pixel values: 4 and 5 for 1-bit, 16 and 17 for
    // 4-bit, 256 and 257 for 8-bit.
    const int clear = 1 << (w0 - 1), endCode = clear + 1;
    // last is the newest code in use; new strings take codes from endCode + 1, and the width grows
    // once a code reaches limit, e.g. 8-bit starts at 9 bits with limit 512.
    int last = endCode, codeWidth = w0, limit = 1 << w0;
    std::vector<StringEntry> pool(4096);
    std::vector<std::int16_t> slots(kHashSlots, -1);
    int used = 0;
    CodeWriter writer(out);
    writer.Put(clear, codeWidth);

    // Indices wider than the bit count are wrapped, e.g. a 4-bit image turns index 0x13 into 3.
    const int mask = (1 << bitCount) - 1;
    int prefix = 0, length = 0;
    long hash = 0;
    std::int32_t rowsDone = 0;
    // Interlaced output visits rows in the order NextInterlacedRow gives; the pixel string and
    // dictionary carry on across row ends.
    for (std::int32_t row = 0; row < height; row = interlaced ? NextInterlacedRow(row, height) : row + 1) {
        for (std::int32_t x = 0; x < width; ++x) {
            const int p = pixels[static_cast<std::size_t>(row) * width + x] & mask;
            // The first pixel of a string only seeds the prefix and the hash; nothing is written
            // yet.
            if (length == 0) {
                prefix = p;
                hash = p * 301 + 903;
                length = 1;
                continue;
            }
            ++length;
            // The hash mixes the new pixel and the string length into the previous value, then
            // slots are probed linearly from there, wrapping at the end.
            hash = ((p + length + 4) * hash) % kHashSlots;
            int slot = static_cast<int>(hash);
            for (;;) {
                const int e = slots[slot];
                if (e < 0 || (pool[e].prefix == prefix && pool[e].suffix == p)) break;
                slot = slot == kHashSlots - 1 ? 0 : slot + 1;
            }
            // The string plus p already has a code, so that code becomes the prefix and the string
            // keeps growing.
            if (slots[slot] >= 0) {
                prefix = pool[slots[slot]].code;
                continue;
            }
            // No match: the longest known string goes out, the extended string gets the next code,
            // and p starts a new string.
            writer.Put(prefix, codeWidth);
            const int code = ++last;
            pool[used] = {static_cast<std::uint16_t>(prefix), static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(p)};
            slots[slot] = static_cast<std::int16_t>(used++);
            prefix = p;
            hash = p * 301 + 903;
            length = 1;
            // Widens codes once the new code reaches the current limit, e.g. at code 512 for an
            // 8-bit image the width goes from 9 to 10 bits.
            if (code >= limit) {
                limit <<= 1;
                ++codeWidth;
            } else if (code > 4093) {
                writer.Put(prefix, codeWidth);
                writer.Put(clear, codeWidth);
                length = 0;
                last = endCode;
                codeWidth = w0;
                limit = 1 << w0;
                std::fill(slots.begin(), slots.end(), -1);
                used = 0;
            }
        }
        ++rowsDone;
        // Percentage of rows done, computed in 64 bits; e.g. 3 of 4 rows gives 75.
        if (progress != nullptr)
            (*progress)(TProgressStage::psRunning, static_cast<int>(int64_t{rowsDone} * 100 / height), {});
    }
    // Flushes the last pending string before the end code; an empty image writes only clear and
    // end.
    if (length > 0) writer.Put(prefix, codeWidth);
    writer.Put(endCode, codeWidth);
    writer.Flush();
}

} // namespace

void TVcGIFFrame::SetIndexedBitmap(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> indices,
                                   const TGIFColorTable& table)
{
    // The index count has to match width times height exactly; e.g. 3 by 2 needs 6 indices.
    if (width < 0 || height < 0 || indices.size() != static_cast<std::size_t>(width) * height)
        raiseGifWriteError("No GIF Data to write");
    // A new item has no encoded data, so the next Encode call re-encodes this bitmap.
    Item = std::make_shared<TGIFItem>();
    Item->Table = table;
    Item->Width = width;
    Item->Height = height;
    bitmap_.Width = width;
    bitmap_.Height = height;
    bitmap_.Indices = std::move(indices);
    keyIndex_ = -1;
}

void TVcGIFFrame::Encode()
{
    // Already encoded frames are left as they are; replacing the bitmap through SetIndexedBitmap
    // is what clears the encoded data.
    if (Item && !Item->Encoded.empty()) return;
    if (bitmap_.Empty()) raiseGifWriteError("No GIF Data to write");
    const int count = std::clamp(Item->Table.Count, 0, 256);
    // The bit depth follows the table size, e.g. 10 colours give 4 bits; the table count is then
    // rounded up to 2, 16 or 256 to match.
    const int bitCount = count <= 2 ? 1 : count <= 16 ? 4 : 8;
    Interlaced = false;
    TGIFItem& item = *Item;
    item.Table.Count = std::min(256, 1 << bitCount);
    item.Encoded.clear();
    try {
        EncodeLZW(item.Encoded, bitmap_.Indices, bitmap_.Width, bitmap_.Height, bitCount, false,
                  Owner ? &Owner->OnProgress : nullptr);
    } catch (const EAbort&) {
        // A stopped encoding leaves no half-written frame behind.
        ResetToNew();
        throw;
    }
    // Derived from the rounded count, so 16 entries give 4.
    item.BitsPerPixel = static_cast<std::uint8_t>(SmallestBits(item.Table.Count));
    TGIFData& data = *Owner->Data;
    // The first frame encoded while the image has no global table supplies it; each later frame
    // writes its own local table.
    if (data.GlobalTable.Count == 0) {
        data.GlobalTable = item.Table;
        data.BitsPerPixel = item.BitsPerPixel;
        LocalTable = false;
    } else {
        LocalTable = true;
    }
    item.Width = bitmap_.Width;
    item.Height = bitmap_.Height;
    // The logical screen grows to cover the frame at its offset, e.g. Left 10 and width 100 need a
    // screen at least 110 wide.
    Owner->ScreenWidth = static_cast<std::uint16_t>(std::max<int>(Owner->ScreenWidth, Left + item.Width));
    Owner->ScreenHeight = static_cast<std::uint16_t>(std::max<int>(Owner->ScreenHeight, Top + item.Height));
}

void TVcGIFFrame::SyncControlExtension()
{
    // If several graphic control extensions exist, the last one is updated.
    TExtension* control = nullptr;
    for (auto& e : Extensions)
        if (e.Kind == TExtensionKind::GraphicControl) control = &e;
    // A new control block is only added when delay, transparency or disposal needs one; Fixed[0]
    // is its block size of 4.
    if (!control && (Delay != 0 || KeyColor != clNone || Disposal != 0)) {
        Extensions.emplace_back();
        control = &Extensions.back();
        control->Kind = TExtensionKind::GraphicControl;
        control->Fixed[0] = 4;
    }
    if (control) {
        // Delay is divided by 10 and stored low byte first, e.g. 250 becomes 25 stored as 25, 0.
        const int delay = Delay / 10;
        control->Fixed[2] = static_cast<std::uint8_t>(delay & 0xFF);
        control->Fixed[3] = static_cast<std::uint8_t>(delay >> 8);
        int found = -1;
        // The transparent index is the first table entry whose colour equals KeyColor; without a
        // match the transparency bit in Fixed[1] is cleared.
        if (KeyColor != clNone)
            for (int i = 0; i < Item->Table.Count && found < 0; ++i)
                if (Item->Table.Color(i) == KeyColor) found = i;
        if (found >= 0) {
            control->Fixed[4] = static_cast<std::uint8_t>(found);
            control->Fixed[1] |= 1;
        } else {
            control->Fixed[1] &= 0xFE;
        }
        // Disposal takes bits 2 to 4 of the packed byte, e.g. Disposal 2 sets 0x08, and the other
        // bits are kept.
        control->Fixed[1] = static_cast<std::uint8_t>((control->Fixed[1] & 0xE3) | ((Disposal & 7) << 2));
    }
    // Empty comment extensions are dropped, and any remaining extension makes the file need
    // version 2.
    std::erase_if(Extensions, [](const TExtension& e) { return e.Kind == TExtensionKind::Comment && e.Data.empty(); });
    if (!Extensions.empty()) Owner->Version = 2;
}

int TVcGIFImage::AppendFrame(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> indices,
                             const TGIFColorTable& table)
{
    // The frame is owned by this image and becomes the current one.
    auto frame = std::make_unique<TVcGIFFrame>(this);
    frame->SetIndexedBitmap(width, height, std::move(indices), table);
    Frames.push_back(std::move(frame));
    CurrentIndex = FrameCount() - 1;
    // Version 1 is set only if none was chosen; a second frame forces version 2.
    if (Version == 0) Version = 1;
    if (FrameCount() > 1) Version = 2;
    // Recomputes the screen size over every frame, so it covers the widest and tallest right and
    // bottom edges.
    for (const auto& f : Frames) {
        ScreenWidth = static_cast<std::uint16_t>(std::max<int>(ScreenWidth, f->Left + f->Item->Width));
        ScreenHeight = static_cast<std::uint16_t>(std::max<int>(ScreenHeight, f->Top + f->Item->Height));
    }
    return CurrentIndex;
}

void TVcGIFImage::EncodeAllFrames()
{
    // All frames are encoded before any control extension is synced, so the key colour search sees
    // the rounded table counts.
    for (auto& f : Frames) f->Encode();
    for (auto& f : Frames) f->SyncControlExtension();
    if (!Data->Comment.empty()) Version = 2;
}

void TVcGIFImage::WriteGIF(TStream& stream, bool withLength)
{
    // At least one frame is needed; encoding happens here, so WriteGIF can be called straight
    // after adding frames.
    if (Frames.empty()) raiseGifWriteError("No GIF Data to write");
    EncodeAllFrames();
    std::vector<std::uint8_t> out;
    // Version 1 writes 87a, version 2 writes 89a, and any other value writes three zero bytes.
    const char* version = Version == 1 ? "87a" : Version == 2 ? "89a" : "\0\0\0";
    out.insert(out.end(), {'G', 'I', 'F'});
    out.insert(out.end(), version, version + 3);
    int width = 0, height = 0;
    // The screen size written is recomputed from the frames, overriding any larger stored value.
    for (const auto& f : Frames) {
        width = std::max(width, f->Left + f->Item->Width);
        height = std::max(height, f->Top + f->Item->Height);
    }
    ScreenWidth = static_cast<std::uint16_t>(width);
    ScreenHeight = static_cast<std::uint16_t>(height);
    PutWord(out, width);
    PutWord(out, height);
    const TGIFColorTable& global = Data->GlobalTable;
    std::uint8_t packed = 0;
    // Packed byte: 0x80 marks a global table, bits 4 to 6 hold BitsForColorCount minus one, and
    // the low three bits hold BitsPerPixel minus one; it stays 0 without a global table.
    if (global.Count > 0)
        packed = static_cast<std::uint8_t>(0x80 | ((BitsForColorCount(global.Count) - 1) << 4) |
                                           ((Data->BitsPerPixel - 1) & 7));
    int background = 0;
    // The background index is the first global entry equal to BackgroundColor, or 0 when there is
    // none.
    if (BackgroundColor != clNone)
        for (int i = 0; i < global.Count; ++i)
            if (global.Color(i) == BackgroundColor) {
                background = i;
                break;
            }
    out.push_back(packed);
    out.push_back(static_cast<std::uint8_t>(background));
    out.push_back(Data->AspectRatio);
    if (global.Count > 0) out.insert(out.end(), &global.Entries[0][0], &global.Entries[0][0] + global.Count * 3);
    // A looping extension is written only for animations with more than one frame: a 3-byte
    // sub-block holding 1 and RepeatCount low byte first, then a terminator.
    if (Looping && FrameCount() > 1) {
        out.insert(out.end(), {0x21, 0xFF, 11});
        const char* id = "NETSCAPE2.0";
        out.insert(out.end(), id, id + 11);
        out.insert(out.end(), {3, 1, static_cast<std::uint8_t>(RepeatCount & 0xFF),
                               static_cast<std::uint8_t>(RepeatCount >> 8), 0});
    }
    // Indexed by the extension kind's numeric value, so the order of the kinds has to stay graphic
    // control, plain text, application, comment.
    static const std::uint8_t kLabels[4] = {0xF9, 0x01, 0xFF, 0xFE};
    for (const auto& f : Frames) {
        for (const TExtension& e : f->Extensions) {
            out.push_back(0x21);
            out.push_back(kLabels[static_cast<int>(e.Kind)]);
            switch (e.Kind) {
            // The six fixed bytes go out as stored, starting with the size byte 4 set in
            // SyncControlExtension.
            case TExtensionKind::GraphicControl: out.insert(out.end(), e.Fixed, e.Fixed + 6); break;
            case TExtensionKind::PlainText:
                out.insert(out.end(), e.Fixed, e.Fixed + 13);
                PutLines(out, e.Data);
                break;
            case TExtensionKind::Application:
                out.insert(out.end(), e.Fixed, e.Fixed + 12);
                PutLines(out, e.Data);
                break;
            case TExtensionKind::Comment: PutLines(out, e.Data); break;
            }
        }
        // Image descriptor: separator, then position and size as 16-bit words.
        out.push_back(0x2C);
        PutWord(out, f->Left);
        PutWord(out, f->Top);
        PutWord(out, f->Item->Width);
        PutWord(out, f->Item->Height);
        std::uint8_t framePacked = 0;
        // A local table sets 0x80 and stores its size as SmallestBits minus one; 0x40 marks
        // interlaced rows.
        if (f->LocalTable) framePacked = static_cast<std::uint8_t>(0x80 | (SmallestBits(f->Item->Table.Count) - 1));
        if (f->Interlaced) framePacked |= 0x40;
        out.push_back(framePacked);
        if (f->LocalTable) {
            // The table written is rounded up to a power of two, e.g. 16 entries write 48 bytes.
            const int entries = 1 << SmallestBits(f->Item->Table.Count);
            out.insert(out.end(), &f->Item->Table.Entries[0][0], &f->Item->Table.Entries[0][0] + entries * 3);
        }
        // The encoded bytes already begin with the minimum code size and end with the zero block.
        out.insert(out.end(), f->Item->Encoded.begin(), f->Item->Encoded.end());
    }
    // The image-wide comment goes after the last frame, just before the trailer.
    if (!Data->Comment.empty()) {
        out.insert(out.end(), {0x21, 0xFE});
        PutLines(out, Data->Comment);
    }
    out.push_back(0x3B);
    // The optional prefix holds the GIF byte count as a little-endian 32-bit value and is not
    // counted in it.
    if (withLength) {
        const std::uint32_t size = static_cast<std::uint32_t>(out.size());
        const std::uint8_t prefix[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                        static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
        stream.WriteBuffer(prefix, 4);
    }
    stream.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
}

} // namespace sv
