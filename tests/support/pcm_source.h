// An audio source over PCM bytes in memory, for testing the processing stages without files.
#pragma once

#include "audio/audio_file.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sv::test {

// Presents bytes in memory as a headerless audio file, so the file size, the PCM size and the
// position are all counted in bytes of Pcm.
class PcmSource : public TAbstractAudioFile
{
public:
    PcmSource(std::string pcm, int channels, int rate, int bits)
        : TAbstractAudioFile(u"memory.pcm"), Pcm(std::move(pcm)), Channels(channels), Rate(rate), Bits(bits)
    {
    }

    // The bitrate is channels times rate times bits, in bits per second: 2 channels at 44100 Hz
    // and 16 bits give 1411200.
    std::int32_t GetBitrate() override { return Channels * Rate * Bits; }
    std::int32_t GetChannels() override { return Channels; }
    std::int64_t GetFileSize() override { return static_cast<std::int64_t>(Pcm.size()); }
    std::int64_t GetPosition() override { return static_cast<std::int64_t>(Pos); }
    std::int64_t GetPcmSize() override { return static_cast<std::int64_t>(Pcm.size()); }
    std::int32_t GetSampleRate() override { return Rate; }
    std::int32_t GetBitsPerSample() override { return Bits; }
    std::uint8_t GetFileType() override { return aftWav; }
    void Seek(std::int64_t p) override
    {
        // A negative position clamps to 0, and one past the end clamps to the size.
        Pos = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(p, 0)), Pcm.size());
    }
    bool CanDecode() override { return true; }
    bool Read(std::int16_t* buffer, std::int32_t& byteCount) override
    {
        // At most byteCount bytes are copied, with a negative count treated as 0. The rest of the
        // requested buffer is zeroed, so a short read at the end leaves silence. byteCount becomes
        // the number of bytes copied, and the result is false once nothing is left.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(byteCount, 0)), Pcm.size() - Pos);
        std::memcpy(buffer, Pcm.data() + Pos, n);
        std::memset(reinterpret_cast<char*>(buffer) + n, 0,
                    static_cast<std::size_t>(std::max(byteCount, 0)) - n);
        Pos += n;
        byteCount = static_cast<std::int32_t>(n);
        return n > 0;
    }

    std::string Pcm;
    int Channels;
    int Rate;
    int Bits;
    std::size_t Pos = 0;
};

// Each value is truncated to 16 bits and appended as two bytes in host order: 70000 becomes 4464,
// and {1, -1} gives 01 00 FF FF on a little-endian host.
inline std::string Samples16(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) {
        const auto s = static_cast<std::int16_t>(v);
        out.append(reinterpret_cast<const char*>(&s), 2);
    }
    return out;
}

} // namespace sv::test
