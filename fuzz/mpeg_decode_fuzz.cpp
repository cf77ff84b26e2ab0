// Decodes random frame bodies behind valid MPEG headers (every layer, version, channel
// mode and bit rate the first input bytes pick) through the MPEG file class, with reads
// and seeks, so that the layer decoders meet arbitrary side information, allocations,
// scale factors, Huffman data and reservoir references.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/mpeg/mpeg_file.h"
#include "audio/mpeg/mpeg_header.h"
#include "components/core/exceptions.h"
#include "components/core/string_conversions.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    // Byte 0: layer (bits 0..1), version (2..3), protection (4), mode (5..6);
    // byte 1: bit-rate index (low nibble) and sample-rate index (bits 4..5); byte 2: mode extension.
    const uint32_t layerBits = 3 - (data[0] & 3) % 3;          // 3 = Layer I .. 1 = Layer III
    static constexpr uint32_t kVersions[3] = {3, 2, 0};         // MPEG-1, MPEG-2, MPEG-2.5
    const uint32_t version = kVersions[((data[0] >> 2) & 3) % 3];
    const uint32_t protection = (data[0] >> 4) & 1;
    const uint32_t mode = (data[0] >> 5) & 3;
    const uint32_t bitrate = 1 + (data[1] & 15) % 14;
    const uint32_t rate = ((data[1] >> 4) & 3) % 3;
    const uint32_t extension = data[2] & 3;
    std::string stream;
    size_t pos = 3;
    for (int frame = 0; frame < 64 && pos < size; ++frame) {
        const uint32_t padding = frame & 1;
        const uint32_t word = 0xFFE00000u | (version << 19) | (layerBits << 17) | (protection << 16) |
                              (bitrate << 12) | (rate << 10) | (padding << 9) | (mode << 6) | (extension << 4);
        sv::TMpegHeader header;
        header.Decode(word);
        if (header.FrameLength <= 4) return 0;
        for (int b = 0; b < 4; ++b)
            stream.push_back(static_cast<char>(word >> (24 - 8 * b)));
        const size_t body = static_cast<size_t>(header.FrameLength) - 4;
        for (size_t i = 0; i < body; ++i)
            stream.push_back(static_cast<char>(pos < size ? data[pos++] : 0));
    }
    fuzz::MemoryFile file(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    try {
        sv::TMpegAudioFile mpeg(sv::Utf8ToWideText(file.path()));
        std::vector<int16_t> pcm(4096);
        for (int i = 0; i < 200; ++i) {
            int32_t bytes = static_cast<int32_t>(pcm.size() * 2);
            if (!mpeg.Read(pcm.data(), bytes)) break;
        }
        mpeg.Seek(mpeg.GetPcmSize() / 2);
        int32_t bytes = static_cast<int32_t>(pcm.size() * 2);
        mpeg.Read(pcm.data(), bytes);
    } catch (const sv::Exception&) {
    }
    return 0;
}
