// Reading and writing RIFF "ACON" files.
#include "components/graphics/ani_file.h"

#include <algorithm>
#include <cstring>

#include "components/core/exceptions.h"

namespace sv {

namespace {

// Little-endian reads done byte by byte, so the result does not depend on the host's byte order.
uint32_t aniLe32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t aniLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A cursor over the file's bytes; every read is bounded by what remains.
class Reader
{
public:
    // Keeps no copy, so the data must outlive the reader and every pointer that take returns.
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t remaining() const { return size_ - pos_; }
    bool read(void* out, size_t count)
    {
        if (count > remaining()) return false;
        std::memcpy(out, data_ + pos_, count);
        pos_ += count;
        return true;
    }
    const uint8_t* take(size_t count)
    {
        if (count > remaining()) return nullptr;
        const uint8_t* p = data_ + pos_;
        pos_ += count;
        return p;
    }
    // Clamps to what remains, so a chunk size larger than the file moves the cursor to the end
    // instead of past it.
    void skip(uint64_t count) { pos_ += static_cast<size_t>(std::min<uint64_t>(count, remaining())); }
    // Identifier and size; false when fewer than 8 bytes remain.
    bool chunkHead(char (&id)[5], uint32_t& size)
    {
        uint8_t head[8];
        if (!read(head, 8)) return false;
        std::memcpy(id, head, 4);
        id[4] = 0;
        size = aniLe32(head + 4);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// RIFF chunks are padded to an even length, so 5 becomes 6 and 6 stays 6; the 64-bit sum keeps
// 0xFFFFFFFF from wrapping to 0.
uint64_t evenUp(uint32_t size)
{
    return (uint64_t{size} + 1) & ~uint64_t{1};
}

// An array of 32-bit values filling a chunk; false when the chunk runs past the data.
bool readWords(Reader& in, uint32_t size, std::vector<uint32_t>& out, uint32_t limit)
{
    // The whole chunk is taken first, so a size that runs past the data fails before anything is
    // stored.
    const uint8_t* p = in.take(size);
    if (p == nullptr) return false;
    // Trailing bytes short of a whole word are dropped, so a 12-byte chunk gives 3 values; a count
    // above limit fails.
    const uint32_t count = size / 4;
    if (count > limit) return false;
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = aniLe32(p + 4 * i);
    // Skips the pad byte that follows an odd-sized chunk.
    if (size % 2) in.skip(1);
    return true;
}

std::string infoText(const uint8_t* p, uint32_t size)
{
    // At most 255 bytes are kept, cut at the first zero byte when there is one.
    const size_t n = std::min<size_t>(size, 255);
    const auto end = std::find(p, p + n, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}

[[noreturn]] void fail()
{
    throw EReadError();
}

// The colours a bitmap of that depth holds: 2, 16 or 256; 0 for any other depth.
uint16_t colorCountOfBits(uint16_t bits)
{
    switch (bits) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

} // namespace

bool ParseIconImage(const uint8_t* data, size_t size, TAniIconImage& image)
{
    // Needs the 6-byte directory header plus at least one 16-byte entry; type 1 marks an icon and
    // type 2 a cursor.
    if (size < 6 + 16) return false;
    const uint16_t reserved = aniLe16(data), type = aniLe16(data + 2), count = aniLe16(data + 4);
    if (reserved != 0 || (type != 1 && type != 2) || count == 0) return false;
    // For example, a count of 2 needs at least 6 + 32 = 38 bytes.
    if (6 + size_t{count} * 16 > size) return false;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = data + 6 + size_t{i} * 16;
        const uint32_t bytes = aniLe32(e + 8), offset = aniLe32(e + 12);
        // Every entry is checked before anything is stored, so on failure the image is left as it
        // was; testing bytes > size - offset avoids the overflow that offset + bytes could cause.
        if (bytes == 0 || offset > size || bytes > size - offset) return false;
    }
    // The whole resource is kept byte for byte so it can be written back unchanged.
    image.bytes.assign(data, data + size);
    image.isIcon = type == 1;
    image.hotSpotX = image.hotSpotY = 0;
    image.colorCount = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = data + 6 + size_t{i} * 16;
        // Every image may raise the colour count; its bit count stands at offset 14 of the
        // image's bitmap header.
        const uint32_t bytes = aniLe32(e + 8), offset = aniLe32(e + 12);
        // Only an image of at least 16 bytes is read for its bit count, and depths other than 1, 4
        // and 8 add nothing.
        if (bytes >= 16)
            image.colorCount = std::max(image.colorCount, colorCountOfBits(aniLe16(data + offset + 14)));
        // A cursor's entries each hold a hot spot, and the last one is what the frame keeps. An
        // icon's fields there are planes and bit count; the picture layer centres its hot spot.
        if (!image.isIcon) {
            image.hotSpotX = aniLe16(e + 4);
            image.hotSpotY = aniLe16(e + 6);
        }
    }
    return true;
}

TAniFile ReadAniFile(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    char id[5];
    uint32_t chunkSize = 0;
    char form[4];
    // The file must begin with a RIFF chunk head and the form type ACON, else EReadError is
    // raised.
    if (!in.chunkHead(id, chunkSize) || std::strcmp(id, "RIFF") != 0 || !in.read(form, 4) ||
        std::memcmp(form, "ACON", 4) != 0)
        fail();
    TAniFile file;
    file.header = TAniHeader{};
    file.header.headerSize = 0;
    bool sawHeader = false;
    // Chunks are read until fewer than 8 bytes remain; a malformed chunk breaks out of the loop
    // and keeps whatever was read so far.
    while (in.chunkHead(id, chunkSize)) {
        if (std::strcmp(id, "anih") == 0) {
            // At most 36 bytes are taken, and a shorter chunk ends the reading.
            const uint8_t* p = in.take(std::min<uint32_t>(chunkSize, 36));
            if (p == nullptr || chunkSize < 36) break;
            uint32_t fields[9];
            for (int i = 0; i < 9; ++i)
                fields[i] = aniLe32(p + 4 * i);
            // The nine little-endian fields are copied into the header in their file order.
            std::memcpy(&file.header, fields, sizeof fields);
            // Skips the rest of a longer anih chunk together with its pad.
            in.skip(evenUp(chunkSize) - 36);
            // A header without the icon flag, or one that claims no frames, makes the whole file
            // fail.
            if ((file.header.flags & kAniFlagIcon) == 0 || file.header.frameCount == 0) fail();
            sawHeader = true;
        } else if (std::strcmp(id, "rate") == 0) {
            if (!readWords(in, chunkSize, file.rates, kMaxAniSteps)) break;
        } else if (std::strcmp(id, "seq ") == 0) {
            if (!readWords(in, chunkSize, file.sequence, kMaxAniSteps)) break;
            // The step count follows the length of the sequence, not the header's field.
            file.stepCount = static_cast<uint32_t>(file.sequence.size());
        } else if (std::strcmp(id, "LIST") == 0) {
            // The list never reaches past the data that remains.
            uint64_t left = std::min<uint64_t>(evenUp(chunkSize), in.remaining());
            char type[4];
            if (left < 4 || !in.read(type, 4)) break;
            left -= 4;
            const bool frames = std::memcmp(type, "fram", 4) == 0;
            const bool info = std::memcmp(type, "INFO", 4) == 0;
            if (!frames && !info) {
                in.skip(left);
                continue;
            }
            // Each subchunk needs its 8-byte head, so the loop ends when fewer than 8 bytes of the
            // list are left.
            while (left > 7) {
                char sub[5];
                uint32_t subSize = 0;
                if (!in.chunkHead(sub, subSize)) break;
                left -= 8;
                // A subchunk that reaches past its list ends the list.
                if (subSize > left) break;
                const uint8_t* p = in.take(subSize);
                if (p == nullptr) break;
                if (subSize % 2) in.skip(1);
                // Subtracts the padded size, clamped so that left never goes below 0.
                left -= std::min<uint64_t>(left, evenUp(subSize));
                if (frames && std::strcmp(sub, "icon") == 0) {
                    TAniIconImage image;
                    // After kMaxAniFrames frames, or at an icon resource that ParseIconImage
                    // rejects, the rest of the list is dropped.
                    if (file.frames.size() >= kMaxAniFrames || !ParseIconImage(p, subSize, image)) break;
                    // The file's colour count is the largest of its frames' colour counts.
                    file.colorCount = std::max(file.colorCount, image.colorCount);
                    file.frames.push_back(std::move(image));
                } else if (info && std::strcmp(sub, "INAM") == 0) {
                    file.title = infoText(p, subSize);
                } else if (info && std::strcmp(sub, "IART") == 0) {
                    file.author = infoText(p, subSize);
                }
            }
            // Skips whatever the list holds past its last subchunk, including the list's own pad.
            in.skip(left);
        } else {
            // Unknown chunks are passed over together with their pad.
            in.skip(evenUp(chunkSize));
        }
    }
    (void)sawHeader;
    // Without a seq chunk each frame plays once in order, so the steps equal the frames.
    if (file.stepCount == 0) file.stepCount = static_cast<uint32_t>(file.frames.size());
    // The header's frame count is replaced by the number of frames actually read.
    file.header.frameCount = static_cast<uint32_t>(file.frames.size());
    // A file that yields no frame fails, even when its header was read.
    if (file.frames.empty()) fail();
    return file;
}

namespace {

void aniPut32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putId(std::vector<uint8_t>& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}
// Writes the id, the 32-bit size without the pad, the data, and then a zero pad when the size is
// odd, so 5 bytes of data take 8 + 5 + 1 = 14 bytes.
void putChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& data)
{
    putId(out, id);
    aniPut32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
}
std::vector<uint8_t> words(const std::vector<uint32_t>& values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        aniPut32(out, v);
    return out;
}
std::vector<uint8_t> zeroEnded(const std::string& text)
{
    // The text followed by one zero byte, which is the form infoText reads back.
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

} // namespace

std::vector<uint8_t> WriteAniFile(const TAniFile& file)
{
    // Works on a copy, so the caller's header is not changed.
    TAniHeader header = file.header;
    header.headerSize = 36;
    header.frameCount = static_cast<uint32_t>(file.frames.size());
    // For example, 4 frames with a 6-entry sequence give a stepCount of 6; with no sequence it is
    // 4.
    header.stepCount =
        file.sequence.empty() ? header.frameCount : static_cast<uint32_t>(file.sequence.size());
    // Both flag bits are cleared and set afresh: the icon flag every time, and the sequence flag
    // only when there is a sequence; other flag bits pass through.
    header.flags = (header.flags & ~(kAniFlagIcon | kAniFlagSequence)) | kAniFlagIcon |
                   (file.sequence.empty() ? 0 : kAniFlagSequence);
    std::vector<uint8_t> body;
    putId(body, "ACON");
    // The INFO list is written only when a title or an author is set, and it comes before anih.
    if (!file.title.empty() || !file.author.empty()) {
        std::vector<uint8_t> info;
        putId(info, "INFO");
        if (!file.title.empty()) putChunk(info, "INAM", zeroEnded(file.title));
        if (!file.author.empty()) putChunk(info, "IART", zeroEnded(file.author));
        putId(body, "LIST");
        // The list size counts the INFO id and its subchunks, which are all even-sized, so no pad
        // follows.
        aniPut32(body, static_cast<uint32_t>(info.size()));
        body.insert(body.end(), info.begin(), info.end());
    }
    std::vector<uint8_t> anih;
    const uint32_t fields[9] = {header.headerSize, header.frameCount,  header.stepCount,
                                header.width,      header.height,      header.bitCount,
                                header.planes,     header.displayRate, header.flags};
    for (uint32_t v : fields)
        aniPut32(anih, v);
    putChunk(body, "anih", anih);
    if (!file.rates.empty()) putChunk(body, "rate", words(file.rates));
    if (!file.sequence.empty()) putChunk(body, "seq ", words(file.sequence));
    std::vector<uint8_t> fram;
    putId(fram, "fram");
    // Each frame goes back in its own bytes: a cursor stays a cursor with its hot spot, where
    // rewriting it as an icon would lose the hot spot.
    for (const TAniIconImage& frame : file.frames)
        putChunk(fram, "icon", frame.bytes);
    // The frame list is written every time, even when there are no frames.
    putId(body, "LIST");
    aniPut32(body, static_cast<uint32_t>(fram.size()));
    body.insert(body.end(), fram.begin(), fram.end());
    std::vector<uint8_t> out;
    putId(out, "RIFF");
    // The RIFF size counts the ACON id and every chunk after it.
    aniPut32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace sv
