// Tables and arithmetic of the MPEG audio frame header.
#include "audio/mpeg/mpeg_header.h"

namespace sv {

namespace {

// kbit/s by [version bit][layer index][bit-rate index]; index 0 (free format) and 15 are 0 so
// that such headers fail the validity test.
constexpr int32_t kBitrates[2][3][16] = {
    {   // version bit 0: MPEG-2 and MPEG-2.5
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
    {   // version bit 1: MPEG-1
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
};

// Hz by row and sample-rate index. The reserved index holds 1, not 0: such a header passes
// the validity test and is then rejected by the frame-length range.
constexpr int32_t kSampleRates[3][4] = {
    {22050, 24000, 16000, 1}, // MPEG-2
    {44100, 48000, 32000, 1}, // MPEG-1
    {11025, 12000, 8000, 1},  // MPEG-2.5
};

constexpr int32_t kMinFrameLength = 1;
constexpr int32_t kMaxFrameLength = 10000;

} // namespace

int32_t TMpegHeader::Bitrate() const
{
    const uint32_t layer = LayerIndex();
    if (layer > 2) return 0;
    return kBitrates[VersionBit()][layer][BitrateIndex()] * 1000;
}

int32_t TMpegHeader::SampleRate() const
{
    const int row = IsMpeg25() ? 2 : static_cast<int>(VersionBit());
    return kSampleRates[row][SampleRateIndex()];
}

int32_t TMpegHeader::SamplesPerFrame() const
{
    switch (LayerIndex()) {
    case 0: return 384;
    case 1: return 1152;
    case 2: return IsMpeg1() ? 1152 : 576; // the lower rates carry one granule per frame
    default: return 0;
    }
}

float TMpegHeader::FrameDurationMs() const
{
    if (SampleRateIndex() == 3) return 0.0f;
    return static_cast<float>(SamplesPerFrame() * 1000.0 / SampleRate());
}

bool TMpegHeader::IsValid() const
{
    return Sync() == 0x7FF && LayerIndex() != 3 && SampleRate() != 0 && Bitrate() != 0;
}

void TMpegHeader::Decode(uint32_t word)
{
    HeaderWord = word;
    FrameLength = 0;
    PayloadSize = 0;
    if (!IsValid()) {
        HeaderWord = 0;
        return;
    }
    const int64_t bitrate = Bitrate();
    const int64_t rate = SampleRate();
    const int64_t padding = Padding();
    int64_t length = 0;
    switch (LayerIndex()) {
    case 0: length = (12 * bitrate / rate + padding) * 4; break;
    case 1: length = 144 * bitrate / rate + padding; break;
    default: length = (IsMpeg1() ? 144 : 72) * bitrate / rate + padding; break;
    }
    if (length < kMinFrameLength || length > kMaxFrameLength) {
        HeaderWord = 0;
        return;
    }
    FrameLength = static_cast<int32_t>(length);
    int32_t payload = FrameLength - 4;
    if (IsProtected()) payload -= 2;
    if (LayerIndex() == 2) {
        // Layer III side information precedes the main data.
        if (VersionBit() == 1) payload -= IsStereo() ? 32 : 17;
        else payload -= IsStereo() ? 17 : 9;
    }
    PayloadSize = payload;
}

} // namespace sv
