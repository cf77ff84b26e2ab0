// Running the independent tools that tests generate fixtures with and check our output
// against (lame, oggenc, flac, sox, ffmpeg, ffprobe, python3-mutagen, ...).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sv::test {

struct ToolResult
{
    int exitCode = -1;        // -1 when the program could not be started
    std::string out;          // standard output
    std::string err;          // standard error
    bool ok() const { return exitCode == 0; }
};

// Runs argv[0] (searched in PATH) with the arguments, no shell, optional standard input.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = {});

// True when the program is found in PATH.
bool haveTool(const std::string& name);

// The Debian interpreter, which has the python3-* packages (the PATH one may not).
std::string systemPython();

// Runs a python3 snippet with the arguments in sys.argv[1:].
ToolResult runPython(const std::string& code, const std::vector<std::string>& args = {});

// The seed of a kill loop's random moments: SV_KILL_SEED from the environment when set, else
// fallback. Printed on standard output, so that a failing loop can be run again with the
// same moments (SV_KILL_SEED=<seed>).
unsigned killSeed(unsigned fallback);

// Skips the current test (GTEST_SKIP) unless every tool is present; use as
//   SV_REQUIRE_TOOLS("lame", "ffprobe");
#define SV_REQUIRE_TOOLS(...)                                                                         \
    do {                                                                                               \
        for (const char* tool_ : {__VA_ARGS__})                                                        \
            if (!::sv::test::haveTool(tool_)) GTEST_SKIP() << "tool not installed: " << tool_;        \
    } while (0)

// Tags as an independent reader sees them: mutagen's keys (upper-cased for Vorbis/APE,
// frame ids for ID3, e.g. "TIT2") to their text values. Empty map when mutagen cannot read.
// kind: "id3", "ape", "vorbis", "flac" or "auto".
std::multimap<std::string, std::string> mutagenTags(const std::filesystem::path& file,
                                                    const std::string& kind = "auto");

// MD5 of the decoded audio (ffmpeg -f md5); empty on failure. Unchanged by any tag edit.
std::string decodedAudioMd5(const std::filesystem::path& file);

// Stream values reported by ffprobe for the first audio stream and the format
// (keys like "sample_rate", "channels", "duration", "bit_rate", "nb_frames").
std::map<std::string, std::string> ffprobeValues(const std::filesystem::path& file, bool countFrames = false);

// Generates a sine-wave WAV with sox (seconds long, rate, channels); returns false on failure.
bool makeWav(const std::filesystem::path& out, double seconds = 1.0, int rate = 44100, int channels = 2);

// Encodes a generated tone to MP3 with lame; extraArgs go to lame (e.g. {"-b","128"}).
bool makeMp3(const std::filesystem::path& out, const std::vector<std::string>& extraArgs = {},
             double seconds = 1.0, int rate = 44100, int channels = 2);

// Encodes a generated tone to Ogg Vorbis with oggenc.
bool makeOgg(const std::filesystem::path& out, double seconds = 1.0, int rate = 44100, int channels = 2);

// Encodes a generated tone to FLAC with flac.
bool makeFlac(const std::filesystem::path& out, double seconds = 1.0, int rate = 44100, int channels = 2);

} // namespace sv::test
