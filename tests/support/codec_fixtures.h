// Fixtures of the formats decoded through the FFmpeg layer: Musepack from mpcenc, AC-3 and
// Windows Media from ffmpeg, and Monkey's Audio built here from the format's documented layout
// (no encoder of it exists on the system): descriptor, header, seek table and frames that
// each say "silence" in their frame flags, which every decoder turns into zero samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sv::test {

struct ApeLayout
{
    std::int64_t blocks = 44100; // samples per channel
    std::int32_t rate = 44100;
    std::int32_t channels = 2;
    std::int32_t bits = 16;
    std::uint32_t blocksPerFrame = 73728; // the encoder's value for its normal level
};

// The bytes of a Monkey's Audio file (version 3.99) of silence shaped as layout says.
std::string apeFileBytes(const ApeLayout& layout);

// Encodes a generated tone with mpcenc (stream version 8); extra: mpcenc options such as
// {"--artist", "A"}.
bool makeMpc(const std::filesystem::path& out, double seconds = 1.0, int rate = 44100, int channels = 2,
             const std::vector<std::string>& extra = {});

// Encodes a generated tone with ffmpeg: codec "ac3", "wmav1" or "wmav2"; extra: more ffmpeg
// output options (e.g. {"-metadata", "title=T"}).
bool makeWithFfmpeg(const std::filesystem::path& out, const std::string& codec, double seconds = 1.0,
                    int rate = 44100, int channels = 2, const std::vector<std::string>& extra = {});

// Raw 16-bit little-endian interleaved PCM as `ffmpeg -f s16le` decodes the file.
std::string ffmpegS16(const std::filesystem::path& file);

} // namespace sv::test
