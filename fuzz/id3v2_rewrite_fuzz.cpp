// Title edits of generated ID3v2.3 and 2.4 tags whose frames carry format flags (grouped,
// compressed, encrypted, with a data length indicator, unsynchronised, or flags claiming more
// bytes than the frame has), large frames among them. The file is read as one whose stamp tells
// (the large frames it carries as they are left unread) and, in a copy, as one whose stamp
// tells nothing (read whole): both writes must end alike, and every frame the edit does not
// touch must come back with every byte, as a walk of the frames written here sees them. A
// version 2.4 frame that version 2.3 cannot carry must make the write refuse.
//
// Input: byte 0 chooses the version (bit 0: 2.4) and the tag's unsynchronisation flag (bit 1);
// then frames of five bytes each, an identifier index, the format flags, the status flags, a
// length, a size class (bit 0: a large frame, 64 KiB and more, of a pattern seeded by the
// other bits), followed by the frame's own first bytes (the length's worth).
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/tag_bytes.h"
#include "audio/tags/tag_file.h"
#include "memory_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

class Input
{
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string take(size_t n)
    {
        n = std::min(n, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char*>(data_) + at_, n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr std::string_view kIds[] = {"APIC", "PRIV", "GEOB", "TIT2", "TPE1", "TPE2", "COMM", "TXXX",
                                     "USLT", "WXXX", "WOAR", "TALB", "XYZW", "TIT1", "TCON", "UFID"};

std::string Syncsafe(uint32_t v)
{
    std::string s;
    sv::AppendSyncsafe(s, v);
    return s;
}

std::string BigEndian(uint32_t v)
{
    std::string s;
    sv::AppendBigEndian(s, v, 4);
    return s;
}

// A frame as the walk sees it: identifier, status flags (version 2.3), what the format flags
// add, and the data with unsynchronisation undone.
struct Walked
{
    std::string id;
    int group = -1;
    int method = -1;
    bool compressed = false;
    int64_t size = -1; // decompressed size of compressed data; -2: no syncsafe number
    std::string data;
    std::string whole; // version 2.3: the frame's bytes as they are
    bool claimsMore = false;
    uint8_t format = 0;
    bool operator==(const Walked& o) const
    {
        return id == o.id && group == o.group && method == o.method && compressed == o.compressed &&
               size == o.size && data == o.data;
    }
};

std::string Resync(std::string_view bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (static_cast<uint8_t>(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
    }
    return out;
}

std::optional<uint32_t> Syncsafe(std::string_view b)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (static_cast<uint8_t>(b[i]) & 0x80) return std::nullopt;
        v = (v << 7) | static_cast<uint8_t>(b[i]);
    }
    return v;
}

// The frames of a tag written by the generator below or by the writer: sizes as stated (2.4
// syncsafe), no extended header.
std::vector<Walked> Walk(std::string_view tag)
{
    std::vector<Walked> frames;
    if (tag.size() < 10) return frames;
    const int version = static_cast<uint8_t>(tag[3]);
    const uint8_t flags = static_cast<uint8_t>(tag[5]);
    auto bodySize = Syncsafe(tag.substr(6, 4));
    if (!bodySize || *bodySize > tag.size() - 10) return frames;
    std::string body(tag.substr(10, *bodySize));
    if (version == 3 && (flags & 0x80)) body = Resync(body);
    for (size_t pos = 0; pos + 10 <= body.size() && body[pos] != 0;) {
        Walked f;
        f.id = body.substr(pos, 4);
        std::optional<uint32_t> size =
            version == 4
                ? Syncsafe(std::string_view(body).substr(pos + 4, 4))
                : std::optional<uint32_t>(sv::ReadBigEndian(std::string_view(body).substr(pos + 4, 4), 4));
        if (!size || *size > body.size() - pos - 10) break;
        f.format = static_cast<uint8_t>(body[pos + 9]);
        f.whole = body.substr(pos, 10 + *size);
        std::string p = body.substr(pos + 10, *size);
        pos += 10 + *size;
        const bool v3 = version == 3;
        f.compressed = f.format & (v3 ? 0x80 : 0x08);
        const bool encrypted = f.format & (v3 ? 0x40 : 0x04);
        const bool grouped = f.format & (v3 ? 0x20 : 0x40);
        const bool dli = v3 ? f.compressed : (f.format & 0x01) != 0;
        const bool unsync = !v3 && ((f.format & 0x02) || (flags & 0x80));
        const size_t need = (grouped ? 1 : 0) + (encrypted ? 1 : 0) + (dli ? 4 : 0);
        if (need > p.size()) {
            f.claimsMore = true;
            f.data = p;
            frames.push_back(std::move(f));
            continue;
        }
        size_t q = 0;
        int64_t stated = -1;
        if (version == 3) {
            if (f.compressed) stated = sv::ReadBigEndian(std::string_view(p).substr(0, 4), 4), q += 4;
            if (encrypted) f.method = static_cast<uint8_t>(p[q++]);
            if (grouped) f.group = static_cast<uint8_t>(p[q++]);
        } else {
            if (grouped) f.group = static_cast<uint8_t>(p[q++]);
            if (encrypted) f.method = static_cast<uint8_t>(p[q++]);
            if (dli) {
                auto v = Syncsafe(std::string_view(p).substr(q, 4));
                stated = v ? int64_t(*v) : -2;
                q += 4;
            }
        }
        f.data = p.substr(q);
        if (unsync) f.data = Resync(f.data);
        // A length stated beside data that is neither compressed nor encrypted says nothing
        // the data does not.
        if (f.compressed || encrypted) f.size = stated;
        frames.push_back(std::move(f));
    }
    return frames;
}

// Frames the title edit leaves alone, and that the writer carries with every byte of their
// data: those of identifiers it never produces, whose texts need no new encoding.
bool Untouched(const Walked& f)
{
    if (f.claimsMore) return false;
    if (f.id == "PRIV" || f.id == "GEOB" || f.id == "XYZW" || f.id == "UFID") return true;
    if (f.id == "APIC" || f.id == "USLT") {
        // Texts in encodings 2.3 lacks are stored anew; compressed or encrypted data never.
        return f.compressed || f.method >= 0 || (!f.data.empty() && static_cast<uint8_t>(f.data[0]) <= 1);
    }
    return false;
}

// Whether a version 2.4 frame has a version 2.3 form.
bool Carriable24(const Walked& f)
{
    if (f.claimsMore) return false;
    if (f.compressed) return f.size >= 0;
    return !(f.method >= 0 && (f.format & 0x01));
}

std::string Generate(Input& in, int& version)
{
    const uint8_t head = in.byte();
    version = head & 1 ? 4 : 3;
    std::string body;
    while (!in.empty() && body.size() < (4u << 20)) {
        const std::string_view id = kIds[in.byte() % std::size(kIds)];
        const uint8_t format = in.byte(), status = in.byte(), length = in.byte(), sizeClass = in.byte();
        std::string payload = in.take(length);
        if (sizeClass & 1) {
            uint32_t x = sizeClass * 2654435761u;
            const size_t large = (64u << 10) + (sizeClass >> 1) * 4096u;
            while (payload.size() < large) {
                x = x * 1103515245u + 12345u;
                payload.push_back(static_cast<char>(x >> 16));
            }
        }
        body += id;
        body += version == 4 ? Syncsafe(static_cast<uint32_t>(payload.size()))
                             : BigEndian(static_cast<uint32_t>(payload.size()));
        body.push_back(static_cast<char>(status));
        body.push_back(static_cast<char>(format));
        body += payload;
    }
    body.append(1024, '\0');
    std::string tag = "ID3";
    tag.push_back(static_cast<char>(version));
    tag.push_back(0);
    // The tag's unsynchronisation flag: bytes as written here (no false syncs made) read alike.
    tag.push_back(head & 2 ? '\x80' : '\0');
    tag += Syncsafe(static_cast<uint32_t>(body.size()));
    return tag + body;
}

// Reads the file through a reader whose stamp tells when settled (the file taken as last
// changed long ago), edits the title and writes. Answers whether the write answered true.
bool Retitle(const std::string& path, bool settled)
{
    sv::TId3V2Tag tag;
    const sv::WideString name(path.begin(), path.end());
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) __builtin_trap();
    sv::TagFileStamp stamp = sv::TakeTagFileStamp(handle);
    stamp.telling = settled && stamp.size >= 0;
    {
        sv::TagFileReader reader(handle, stamp.size, {}, stamp);
        tag.ReadFromFile(name, reader);
    }
    ::close(handle);
    tag.Lines().SetValue(u"TITLE", u"Fuzzed \u65E5");
    try {
        return tag.WriteToFile();
    } catch (...) {
        __builtin_trap(); // nobody changed the file
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    Input in(data, size);
    int version = 3;
    const std::string tag = Generate(in, version);
    const std::string audio(2000, '\x55');
    const std::string original = tag + audio;
    const std::string lazyPath = fuzz::WrittenFilePath("id3v2_rewrite_fuzz_a.mp3"),
                      wholePath = fuzz::WrittenFilePath("id3v2_rewrite_fuzz_b.mp3");
    fuzz::Spill(lazyPath, original);
    fuzz::Spill(wholePath, original);
    const bool lazyWritten = Retitle(lazyPath, true);
    const bool wholeWritten = Retitle(wholePath, false);
    const std::string lazy = fuzz::Slurp(lazyPath), whole = fuzz::Slurp(wholePath);
    std::remove(lazyPath.c_str());
    std::remove(wholePath.c_str());

    // The read that leaves parts unread changes nothing of what is written.
    if (lazyWritten != wholeWritten || lazy != whole) __builtin_trap();
    const std::vector<Walked> before = Walk(tag);
    bool carriable = true;
    if (version == 4)
        for (const auto& f : before)
            carriable = carriable && Carriable24(f);
    if (!lazyWritten) {
        if (lazy != original) __builtin_trap();
        // Refused: a frame without a 2.3 form, or a tag that does not parse (a frame that runs
        // past the tag once its unsynchronisation is undone).
        const auto header = sv::ParseId3v2Header(tag);
        if (carriable &&
            sv::ParseId3v2Body(*header, std::string_view(tag).substr(sv::kId3v2HeaderSize)).consistent)
            __builtin_trap();
        return 0;
    }
    if (!carriable) __builtin_trap();
    auto header = sv::ParseId3v2Header(lazy);
    if (!header || std::string_view(lazy).substr(static_cast<size_t>(header->totalSize())) != audio)
        __builtin_trap();
    std::vector<Walked> after =
        Walk(std::string_view(lazy).substr(0, static_cast<size_t>(header->totalSize())));
    for (const auto& f : before) {
        if (!Untouched(f)) continue;
        // Version 2.3 frames come back as they were, header included; 2.4 ones in 2.3 form.
        auto found = std::find_if(after.begin(), after.end(), [&](const Walked& a) {
            return version == 3 ? a.whole == f.whole : a == f;
        });
        if (found == after.end()) __builtin_trap();
        after.erase(found);
    }
    return 0;
}
