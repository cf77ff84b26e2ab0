// Comparing decoded PCM with an independent decoder's: test signals, reference decoding by
// ffmpeg, our decoding through TMpegAudioFile, and the error figures of the two aligned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sv::test {

// A WAV with varied content (a sweep on one channel, pink noise with tremolo on the other;
// mono: both mixed) so that encoders use short blocks and stereo tools.
bool makeVariedWav(const std::filesystem::path& out, double seconds, int rate, int channels);

// 16-bit interleaved PCM of a file as ffmpeg decodes it (empty on failure).
std::vector<int16_t> ffmpegPcm(const std::filesystem::path& file);

struct PcmDifference
{
    long lag = 0;            // ours[i + lag] matches reference[i]
    size_t compared = 0;     // samples compared
    double rmsError = 0.0;   // in LSB
    int maxAbsError = 0;     // in LSB
    double snrDb = 0.0;      // reference power over error power
    std::string describe() const;
};

// Aligns ours to the reference within +-maxLag interleaved samples (multiples of channels)
// and measures the difference over the overlap.
PcmDifference comparePcm(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, int channels,
                         long maxLag = 8000);

} // namespace sv::test
