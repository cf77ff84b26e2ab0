// Arbitrary bytes as an Ogg file: the page scanner, the header packets and comment parser,
// the Ogg Vorbis format over the Vorbis file library, and the comment rewrite, which must
// leave either the file as it was or a file whose comments read back as written.
#include "memory_file.h"

#include "audio/ogg/ogg_file.h"
#include "audio/ogg/ogg_pages.h"
#include "audio/ogg/vorbis_comment.h"
#include "components/core/memory_stream.h"
#include "components/core/string_conversions.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

// The system's Vorbis file library keeps 8 bytes of an open that fails, which no call of its
// frees: the leak check passes over what that library allocates and reports every other leak.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbisfile.so\n";
}

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        sv::TCustomMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        sv::OggPageScanner scanner(stream);
        std::size_t total = 0;
        for (auto item = scanner.Next(); item.kind != sv::OggPageScanner::Kind::End; item = scanner.Next()) {
            total += item.bytes.size();
            if (item.kind == sv::OggPageScanner::Kind::Page) (void)sv::OggPageCrcValid(item.bytes);
        }
        if (total != bytes.size()) std::abort(); // every byte is handed out once
    }
    {
        sv::TCustomMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        if (auto headers = sv::ReadOggHeaderPackets(stream, 3, 1 << 20, size % 2 == 0))
            for (const auto& packet : headers->packets)
                (void)sv::ParseVorbisCommentPacket(packet);
    }
    if (auto comment = sv::ParseVorbisCommentPacket(bytes)) {
        auto again = sv::ParseVorbisCommentPacket(sv::BuildVorbisCommentPacket(*comment));
        if (!again || again->comments != comment->comments || again->vendor != comment->vendor) std::abort();
    }

    fuzz::MemoryFile memory(data, size);
    try {
        sv::TOggFile ogg(sv::Utf8ToWideText(memory.path()));
        (void)ogg.GetBitrate();
        (void)ogg.Duration();
        std::int16_t buffer[2048];
        for (int i = 0; i < 8; ++i) {
            std::int32_t n = sizeof buffer;
            if (!ogg.Read(buffer, n)) break;
        }
        ogg.Seek(4);
    } catch (const sv::Exception&) {
    }

    sv::TOggTag probe;
    if (!probe.ReadFromFile(sv::Utf8ToWideText(memory.path()))) return 0;
    fuzz::TempFile file(data, size);
    sv::TOggTag tag;
    tag.ReadFromFile(sv::Utf8ToWideText(file.path()));
    tag.Lines().Add(u"TITLE=fuzzed");
    const bool written = tag.WriteToFile();
    if (!written) {
        if (ReadWhole(file.path()) != bytes) std::abort(); // refused: untouched
        return 0;
    }
    sv::TOggTag back;
    if (!back.ReadFromFile(sv::Utf8ToWideText(file.path())) || !back.Lines().Equals(tag.Lines()))
        std::abort();
    return 0;
}
