// The audio classes that decode through FFmpeg, as the player and the tools use them: a Monkey's
// Audio, Musepack, AC-3 or Windows Media file (the first byte picks the class and the seek
// target; the rest is the file) is opened, its values read, its PCM read in pieces, then it is
// sought and read again. Whatever the file holds, a read never reports more than was asked for
// or a negative count, and nothing is read outside the file. The libraries' allocations and the
// PCM taken from one input are capped (ffmpeg_limits.h), so the target explores instead of
// waiting on a huge or endless stream.
#include "ffmpeg_limits.h"
#include "memory_file.h"

#include "audio/ac3/ac3_file.h"
#include "audio/monkey/ape_file.h"
#include "audio/mpc/mpc_file.h"
#include "audio/wma/wma_file.h"
#include "components/core/string_conversions.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::int64_t kMaxPcmBytes = 128 * 1024;

std::unique_ptr<sv::TAbstractAudioFile> open(int kind, const sv::WideString& path)
{
    switch (kind) {
    case 0:
        return std::make_unique<sv::TApeFile>(path);
    case 1:
        return std::make_unique<sv::TMpcFile>(path);
    case 2:
        return std::make_unique<sv::TAc3File>(path);
    default:
        return std::make_unique<sv::TWMAAudioFile>(path);
    }
}

void readPcm(sv::TAbstractAudioFile& file, std::int64_t budget)
{
    std::vector<std::int16_t> buffer(4096);
    for (std::int64_t total = 0; total < budget;) {
        const std::int32_t asked = static_cast<std::int32_t>(buffer.size() * sizeof(std::int16_t));
        std::int32_t count = asked;
        const bool more = file.Read(buffer.data(), count);
        if (count < 0 || count > asked || more != (count > 0)) std::abort();
        if (!more) break;
        total += count;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool loaded = fuzz::CapFfmpegAllocations();
    if (!loaded || size < 1) return 0;
    fuzz::MemoryFile file(data + 1, size - 1);
    try {
        const auto audio = open(data[0] & 3, sv::Utf8ToWideText(file.path()));
        (void)audio->GetChannels();
        (void)audio->GetSampleRate();
        (void)audio->GetBitrate();
        (void)audio->GetPcmSize();
        (void)audio->Duration();
        if (!audio->CanDecode()) return 0;
        readPcm(*audio, kMaxPcmBytes / 2);
        // A seek into what was read, or past it, or before the start, then on from there.
        audio->Seek((static_cast<std::int64_t>(data[0] >> 2) - 8) * 4096);
        if (audio->GetPosition() < 0) std::abort();
        readPcm(*audio, kMaxPcmBytes / 2);
    } catch (const sv::Exception&) {
    }
    return 0;
}
