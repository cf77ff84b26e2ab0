// The FFmpeg reading path as the formats use it: our own file stream behind the library's I/O
// callbacks, the demuxer's header, the decoder, our PCM conversion and our seeking. The first
// byte picks the demuxer (Monkey's Audio, Musepack 7 or 8, AC-3, Windows Media) and the output
// shape; the rest is the file. One allocation of the libraries is capped, and so is the PCM
// taken from one input, so the target explores instead of waiting on a huge or endless stream.
#include "ffmpeg_limits.h"
#include "memory_file.h"

#include "audio/ffmpeg/ffmpeg_decoder.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::int64_t kMaxPcmBytes = 256 * 1024;

std::int64_t ReadPcm(sv::TFfmpegDecoder& decoder, std::int64_t budget)
{
    std::vector<std::uint8_t> buffer(16 * 1024);
    std::int64_t total = 0;
    while (total < budget) {
        const std::int64_t asked = std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), budget - total);
        const std::int64_t got = decoder.Read(buffer.data(), asked);
        if (got < 0 || got > asked || got % decoder.BytesPerSampleFrame() != 0) std::abort();
        if (got == 0) break;
        total += got;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool loaded = fuzz::CapFfmpegAllocations();
    if (!loaded || size < 1) return 0;
    static constexpr const char* kFormats[8] = {"ape", "mpc", "mpc8", "ac3", "asf", "ape", "mpc8", "asf"};
    const char* format = kFormats[data[0] & 7];
    const bool eightBit = (data[0] & 8) != 0;
    fuzz::MemoryFile file(data + 1, size - 1);
    sv::TFfmpegDecoder decoder(sv::Utf8ToWideText(file.path()), format);
    if (!decoder.OpenHeader()) {
        if (decoder.Error().empty()) std::abort(); // a refusal says why
        return 0;
    }
    if (decoder.FileSize() != static_cast<std::int64_t>(size - 1)) std::abort();
    decoder.SetOutput(decoder.Channels(), eightBit);
    const std::int64_t before = decoder.Position();
    const std::int64_t got = ReadPcm(decoder, kMaxPcmBytes / 2);
    if (decoder.Position() != before + got / decoder.BytesPerSampleFrame()) std::abort();
    // A seek into what was read, or past it, then on from there.
    const std::int64_t target = (data[0] >> 4) * 1024;
    if (decoder.Seek(target) && decoder.Position() != target) std::abort();
    ReadPcm(decoder, kMaxPcmBytes / 2);
    return 0;
}
