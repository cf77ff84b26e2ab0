// Arbitrary bytes as a FLAC file: the metadata block walk and the comment block reader on their
// own and through the format with its ID3 tags, and the comment block rewrite, which must leave
// either the file as it was or a file whose comments read back as written, with the same audio
// frames behind the metadata.
#include "memory_file.h"

#include "audio/flac/flac_file.h"
#include "audio/flac/flac_tag.h"
#include "components/core/memory_stream.h"
#include "components/core/string_conversions.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes behind the metadata of the FLAC stream in bytes; empty when they are not FLAC.
std::string Frames(const std::string& bytes)
{
    sv::TCustomMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    const auto info = sv::ReadFlacStreamInfo(stream, sv::FlacStreamStart(stream, size), size);
    return info ? bytes.substr(static_cast<std::size_t>(info->framesOffset)) : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    bool flacStream = false;
    {
        sv::TCustomMemoryStream stream(bytes.data(), static_cast<std::int64_t>(size));
        const std::int64_t start = sv::FlacStreamStart(stream, static_cast<std::int64_t>(size));
        if (auto info = sv::ReadFlacStreamInfo(stream, start, static_cast<std::int64_t>(size))) {
            flacStream = true;
            if (info->framesOffset > static_cast<std::int64_t>(size) || info->channels < 1 || info->channels > 8)
                std::abort();
            if (auto comments = sv::ReadFlacComments(stream, *info)) {
                auto again = sv::ParseVorbisComments(sv::BuildVorbisComments(*comments));
                if (!again || again->comments != comments->comments || again->vendor != comments->vendor)
                    std::abort();
            }
        }
    }
    fuzz::MemoryFile memory(data, size);
    try {
        sv::TFLACFile flac(sv::Utf8ToWideText(memory.path()));
        if (flac.GetBitrate() < 0) std::abort();
        (void)flac.Duration();
        (void)flac.GetPcmSize();
    } catch (const sv::Exception&) {
    }

    // Every FLAC stream is written to: one without a comment block receives one, one whose block
    // cannot be read is refused.
    if (!flacStream) return 0;
    fuzz::TempFile file(data, size);
    sv::TFlacTag tag;
    tag.ReadFromFile(sv::Utf8ToWideText(file.path()));
    tag.Lines().Add(size % 2 == 0 ? u"TITLE=fuzzed" : u"TITLE=" + std::u16string(size % 700, u'x'));
    bool written = false;
    try {
        written = tag.WriteToFile();
    } catch (const sv::Exception&) {
    }
    const std::string after = ReadWhole(file.path());
    if (!written) {
        if (after != bytes) std::abort(); // refused: untouched
        return 0;
    }
    sv::TWideStringList expected; // empty lines are not written
    for (int i = 0; i < tag.Lines().Count(); ++i)
        if (!tag.Lines().Strings(i).empty()) expected.Add(tag.Lines().Strings(i));
    sv::TFlacTag back;
    if (!back.ReadFromFile(sv::Utf8ToWideText(file.path())) || !back.Lines().Equals(expected) ||
        Frames(after) != Frames(bytes))
        std::abort();
    return 0;
}
