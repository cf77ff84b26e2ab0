// Tables and arithmetic of the MPEG audio frame header.
#include "audio/mpeg/mpeg_header.h"

namespace sv {

namespace {

constexpr int32_t kMinFrameLength = 1;
constexpr int32_t kMaxFrameLength = 10000;

} // namespace

void TMpegHeader::Decode(uint32_t word)
{
    HeaderWord = word;
    FrameLength = 0;
    PayloadSize = 0;
    if (!IsValid()) {
        HeaderWord = 0;
        return;
    }
    // At most 448000 * 144: 32-bit arithmetic is enough.
    const int32_t bitrate = Bitrate();
    const int32_t rate = SampleRate();
    const int32_t padding = static_cast<int32_t>(Padding());
    int32_t length = 0;
    switch (LayerIndex()) {
    case 0:
        length = (12 * bitrate / rate + padding) * 4;
        break;
    case 1:
        length = 144 * bitrate / rate + padding;
        break;
    default:
        length = (IsMpeg1() ? 144 : 72) * bitrate / rate + padding;
        break;
    }
    if (length < kMinFrameLength || length > kMaxFrameLength) {
        HeaderWord = 0;
        return;
    }
    FrameLength = length;
    int32_t payload = FrameLength - 4;
    if (IsProtected()) payload -= 2;
    if (LayerIndex() == 2) {
        // Layer III side information precedes the main data.
        if (VersionBit() == 1)
            payload -= IsStereo() ? 32 : 17;
        else
            payload -= IsStereo() ? 17 : 9;
    }
    PayloadSize = payload;
}

} // namespace sv
