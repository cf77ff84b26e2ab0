// Arbitrary bytes as a WAV file: the chunk walk, every value, reads and seeks, which must
// never leave the audio data.
#include "memory_file.h"

#include "audio/wav/wav_file.h"
#include "components/core/string_conversions.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::MemoryFile file(data, size);
    try {
        sv::TWavAudioFile wav(sv::Utf8ToWideText(file.path()));
        (void)wav.GetBitrate();
        (void)wav.Duration();
        (void)wav.GetFileSize();
        const std::int64_t pcm = wav.GetPcmSize();
        if (pcm < 0 || wav.DataStart() + pcm > static_cast<std::int64_t>(size)) std::abort();
        std::int16_t buffer[512];
        std::int64_t total = 0;
        for (;;) {
            std::int32_t n = sizeof buffer;
            if (!wav.Read(buffer, n)) break;
            total += n;
        }
        if (total != pcm) std::abort();
        wav.Seek(pcm / 2 + 1);
        wav.Seek(-5);
        wav.Seek(pcm * 4);
    } catch (const sv::Exception&) {
    }
    return 0;
}
