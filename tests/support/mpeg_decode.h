// Decoding a whole MPEG audio file through our file class (header-only so that the support
// library stays free of the audio library).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio/mpeg/mpeg_file.h"
#include "components/core/string_conversions.h"

namespace sv::test {

// Every sample TMpegAudioFile decodes, until Read reports the end.
inline std::vector<int16_t> ourMpegPcm(const std::filesystem::path& file)
{
    TMpegAudioFile mpeg(Utf8ToWideText(file.string()));
    std::vector<int16_t> pcm;
    std::vector<int16_t> chunk(32768);
    for (;;) {
        int32_t bytes = static_cast<int32_t>(chunk.size() * 2);
        const bool more = mpeg.Read(chunk.data(), bytes);
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + bytes / 2);
        if (!more || bytes == 0) break;
    }
    return pcm;
}

} // namespace sv::test
