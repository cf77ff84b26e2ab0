// A worker still inside a codec library when the program ends (a detached loader, a restore
// re-reading a song) finds neither the library unloaded nor a static object destroyed under
// it. Checked in a copy of this executable that ends, as the program does, while its workers
// decode an Ogg Vorbis file (libvorbisfile) and an AC-3 file (FFmpeg's libraries); a use after
// free there fails a sanitized build (and a report that hangs is cut short by the time limit).
#include "audio/ac3/ac3_file.h"
#include "audio/ogg/ogg_file.h"
#include "components/core/path_text.h"
#include "components/core/process_end.h"
#include "support/codec_fixtures.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_programs.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sv {
namespace {

constexpr const char* kOggVariable = "SV_CODEC_EXIT_OGG";
constexpr const char* kAc3Variable = "SV_CODEC_EXIT_AC3";
constexpr int kExitRounds = 3;
// Far above the moment a copy takes to end; only a copy that hangs reaches it.
constexpr const char* kCopyTimeLimit = "300";

// Decodes the file again and again for as long as the process lives; started counts the first
// block decoded.
template <class Format> void decodeForever(std::string path, std::atomic<int>& started)
{
    std::vector<std::int16_t> buffer(4096);
    bool counted = false;
    for (;;) {
        Format file(Utf8PathToWide(path));
        std::int32_t n = static_cast<std::int32_t>(buffer.size() * 2);
        while (file.Read(buffer.data(), n)) {
            if (!counted) {
                counted = true;
                ++started;
            }
            n = static_cast<std::int32_t>(buffer.size() * 2);
        }
    }
}

// The copy: workers inside the codec libraries, then the end of the process as when the
// program's window closes.
std::optional<int> endWhileDecoding()
{
    const char* ogg = std::getenv(kOggVariable);
    const char* ac3 = std::getenv(kAc3Variable);
    if (ogg == nullptr || ac3 == nullptr) return std::nullopt;
    std::atomic<int> started{0};
    std::thread(decodeForever<TOggFile>, std::string(ogg), std::ref(started)).detach();
    std::thread(decodeForever<TAc3File>, std::string(ac3), std::ref(started)).detach();
    while (started < 2)
        std::this_thread::yield();
    EndProcess(0);
}

[[maybe_unused]] const bool hooked = test::AtProgramStart(endWhileDecoding);

TEST(CodecLibrary, TheProcessEndsCleanlyWhileWorkersAreInsideTheLibraries)
{
    SV_REQUIRE_TOOLS("oggenc", "sox", "ffmpeg");
    test::TempDir dir;
    const auto ogg = dir / "song.ogg";
    const auto ac3 = dir / "song.ac3";
    ASSERT_TRUE(test::makeOgg(ogg, 2.0));
    ASSERT_TRUE(test::makeWithFfmpeg(ac3, "ac3", 2.0, 48000, 2));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (int round = 0; round < kExitRounds; ++round) {
        std::vector<std::string> command{"timeout", "-s", "KILL", kCopyTimeLimit, "env"};
        command.push_back(std::string(kOggVariable) + "=" + ogg.string());
        command.push_back(std::string(kAc3Variable) + "=" + ac3.string());
        for (std::string& option : test::sanitizerEnvironment())
            command.push_back(std::move(option));
        command.push_back(self);
        const test::ToolResult copy = test::runTool(command);
        EXPECT_EQ(copy.exitCode, 0) << "round " << round << ": " << copy.err;
        EXPECT_FALSE(test::hasSanitizerReport(copy.err)) << copy.err;
    }
}

} // namespace
} // namespace sv
