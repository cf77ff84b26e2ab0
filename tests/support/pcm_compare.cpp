// Reference decoding and PCM comparison for the decoder tests.
#include "support/pcm_compare.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "support/tools.h"

namespace sv::test {

// The arguments ask sox for signed 16-bit samples at the given rate and channel count, with a 200
// to 5000 Hz sine sweep, pink noise, a 3 Hz tremolo at depth 80 and volume 0.7.
bool makeVariedWav(const std::filesystem::path& out, double seconds, int rate, int channels)
{
    std::vector<std::string> argv = {"sox", "-n", "-r", std::to_string(rate), "-b", "16", "-c",
                                     std::to_string(channels), out.string(), "synth", std::to_string(seconds),
                                     "sine", "200-5000", "pinknoise", "tremolo", "3", "80", "vol", "0.7"};
    // For mono the argument list is rebuilt with one channel and the sweep alone, without the pink
    // noise.
    if (channels == 1) argv = {"sox", "-n", "-r", std::to_string(rate), "-b", "16", "-c", "1", out.string(),
                               "synth", std::to_string(seconds), "sine", "200-5000", "tremolo", "3", "80",
                               "vol", "0.7"};
    return runTool(argv).ok();
}

std::vector<int16_t> ffmpegPcm(const std::filesystem::path& file)
{
    // ffmpeg writes raw signed 16-bit little-endian samples to standard output, interleaved as the
    // file's channels are.
    const ToolResult r = runTool({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", "-"});
    std::vector<int16_t> pcm;
    if (!r.ok()) return pcm;
    // An odd trailing byte is dropped by the division, and the bytes are copied unchanged, so the
    // samples read correctly on a little-endian host.
    pcm.resize(r.out.size() / 2);
    std::memcpy(pcm.data(), r.out.data(), pcm.size() * 2);
    return pcm;
}

std::string PcmDifference::describe() const
{
    std::ostringstream s;
    s << "lag " << lag << ", " << compared << " samples, RMS error " << rmsError << " LSB, max error "
      << maxAbsError << " LSB, SNR " << snrDb << " dB";
    return s.str();
}

PcmDifference comparePcm(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, int channels,
                         long maxLag)
{
    PcmDifference d;
    const long n = static_cast<long>(reference.size());
    const long m = static_cast<long>(ours.size());
    // Alignment on a window from the reference's middle.
    const long window = std::min<long>(8192, n / 2);
    const long start = std::max<long>(0, n / 2 - window / 2);
    double best = std::numeric_limits<double>::max();
    // The lag steps by channels so that channels stay paired, and a lag that would read outside
    // ours is skipped.
    for (long lag = -maxLag; lag <= maxLag; lag += channels) {
        if (start + lag < 0 || start + window + lag > m) continue;
        double sum = 0.0;
        // The sum stops growing once it reaches the best so far, since that lag can no longer win;
        // on a tie the earlier, more negative lag is kept.
        for (long i = start; i < start + window && sum < best; ++i) {
            const double e = double(ours[size_t(i + lag)]) - double(reference[size_t(i)]);
            sum += e * e;
        }
        if (sum < best) {
            best = sum;
            d.lag = lag;
        }
    }
    double errorPower = 0.0;
    double signalPower = 0.0;
    // Every reference sample whose partner i + lag lies inside ours is compared, not just the
    // window.
    for (long i = 0; i < n; ++i) {
        const long j = i + d.lag;
        if (j < 0 || j >= m) continue;
        const double r = reference[size_t(i)];
        const double e = double(ours[size_t(j)]) - r;
        errorPower += e * e;
        signalPower += r * r;
        d.maxAbsError = std::max(d.maxAbsError, static_cast<int>(std::fabs(e)));
        ++d.compared;
    }
    if (d.compared > 0) d.rmsError = std::sqrt(errorPower / double(d.compared));
    // With zero error power, from an exact match or from nothing compared, the SNR is reported as
    // 200 dB.
    d.snrDb = errorPower > 0.0 ? 10.0 * std::log10(signalPower / errorPower) : 200.0;
    return d;
}

} // namespace sv::test
