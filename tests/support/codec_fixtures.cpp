// Fixtures of the formats decoded through the FFmpeg layer.
#include "support/codec_fixtures.h"

#include "support/tools.h"

namespace sv::test {

namespace {

// Writes the value little-endian, low byte first: 0x1234 appends 0x34 then 0x12. Only the low 16
// bits of v are written.
void Put16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t v)
{
    // The low half goes first, so the whole 32-bit value is little-endian.
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

constexpr std::uint32_t kDescriptorBytes = 52;
constexpr std::uint32_t kHeaderBytes = 24;
// A frame: the CRC word with its top bit set (frame flags follow), the flags, and room for
// the range decoder's first reads.
constexpr std::uint32_t kFrameBytes = 16;
constexpr std::uint32_t kFlagCreateWavHeader = 32;
constexpr std::uint32_t kFrameMonoSilence = 1;
constexpr std::uint32_t kFrameStereoSilence = 3;

} // namespace

std::string apeFileBytes(const ApeLayout& layout)
{
    // Rounds up: with the defaults, 44100 blocks at 73728 per frame make 1 frame, and 100000
    // blocks would make 2.
    const std::uint32_t frames =
        static_cast<std::uint32_t>((layout.blocks + layout.blocksPerFrame - 1) / layout.blocksPerFrame);
    // The last frame holds the remainder. With 1 frame and the defaults this is 44100; with 100000
    // blocks it is 100000 - 73728 = 26272.
    const std::uint32_t finalBlocks =
        static_cast<std::uint32_t>(layout.blocks - std::int64_t(frames - 1) * layout.blocksPerFrame);
    // The seek table holds one 32-bit offset per frame.
    const std::uint32_t seekBytes = 4 * frames;
    // Frame data begins after the descriptor, the header and the seek table. For one frame that is
    // 52 + 24 + 4 = 80.
    const std::uint32_t firstFrame = kDescriptorBytes + kHeaderBytes + seekBytes;
    std::string out = "MAC ";
    Put16(out, 3990);
    Put16(out, 0);
    Put32(out, kDescriptorBytes);
    Put32(out, kHeaderBytes);
    Put32(out, seekBytes);
    Put32(out, 0); // no stored WAV header
    // Every frame is kFrameBytes long, so the frame data takes 16 bytes per frame.
    Put32(out, frames * kFrameBytes);
    Put32(out, 0);
    Put32(out, 0);
    out.append(16, '\0'); // MD5, not checked by readers
    Put16(out, 2000);     // compression level "normal"
    Put16(out, kFlagCreateWavHeader);
    Put32(out, layout.blocksPerFrame);
    Put32(out, finalBlocks);
    Put32(out, frames);
    Put16(out, static_cast<std::uint32_t>(layout.bits));
    Put16(out, static_cast<std::uint32_t>(layout.channels));
    Put32(out, static_cast<std::uint32_t>(layout.rate));
    // Entry i is frame i's byte offset. With one frame the table holds 80; with two frames it
    // holds 80 and 96.
    for (std::uint32_t i = 0; i < frames; ++i)
        Put32(out, firstFrame + i * kFrameBytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        Put32(out, 0x80000000u);
        // One channel takes the mono flag, and any other channel count takes the stereo one.
        Put32(out, layout.channels == 1 ? kFrameMonoSilence : kFrameStereoSilence);
        // Zero-fills the frame after its 8 bytes of CRC word and flags.
        out.append(kFrameBytes - 8, '\0');
    }
    return out;
}

bool makeMpc(const std::filesystem::path& out, double seconds, int rate, int channels,
             const std::vector<std::string>& extra)
{
    // The source WAV goes beside the output with its extension replaced ("a.mpc" becomes
    // "a.src.wav"). It is removed whether or not encoding succeeded.
    auto wav = out;
    wav.replace_extension(".src.wav");
    if (!makeWav(wav, seconds, rate, channels)) return false;
    std::vector<std::string> argv = {"mpcenc", "--silent", "--overwrite"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(wav.string());
    argv.push_back(out.string());
    const bool ok = runTool(argv).ok();
    std::filesystem::remove(wav);
    return ok;
}

bool makeWithFfmpeg(const std::filesystem::path& out, const std::string& codec, double seconds, int rate,
                    int channels, const std::vector<std::string>& extra)
{
    auto wav = out;
    wav.replace_extension(".src.wav");
    if (!makeWav(wav, seconds, rate, channels)) return false;
    // The extra options go after the codec and before the output path, so ffmpeg applies them to
    // the output.
    std::vector<std::string> argv = {"ffmpeg", "-y", "-v", "error", "-i", wav.string(), "-c:a", codec};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out.string());
    const bool ok = runTool(argv).ok();
    std::filesystem::remove(wav);
    return ok;
}

std::string ffmpegS16(const std::filesystem::path& file)
{
    const ToolResult result =
        runTool({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    // A failed decode gives an empty string, the same as a file with no samples.
    return result.ok() ? result.out : std::string();
}

} // namespace sv::test
