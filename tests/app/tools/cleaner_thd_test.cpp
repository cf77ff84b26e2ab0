// The cleaner's worker on real files: its Fields Remover takes a field out of every tag kind
// that holds it, also when the kind the file shows does not.
#include "app/tools/cleaner_dlg.h"

#include "audio/audio_file_facade.h"
#include "common/klog.h"
#include "components/core/string_conversions.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace sv {
namespace {

namespace fs = std::filesystem;

// The field is held only by the ID3v2 tag, which the file does not show: an MP3 made by lame
// whose APEv2 tag names the song (mutagen), and a FLAC file made by flac whose comment block
// does (metaflac), each with an ID3v2 tag in front that holds an encoder frame (mutagen). The
// frame goes; every other frame and item stays, and the next open still shows the song.
TEST(CleanerThd, TheFieldsRemoverReachesKindsThatAreNotShown)
{
    SV_REQUIRE_TOOLS("lame", "flac", "metaflac", "ffmpeg");
    constexpr const char* kId3v2 = "t = ID3()\n"
                                   "t.add(TIT2(encoding=1, text='Song'))\n"
                                   "t.add(TPE1(encoding=1, text='Band'))\n"
                                   "t.add(TENC(encoding=1, text='Some Encoder'))\n"
                                   "t.save(path, v2_version=3, v1=0)\n";
    const struct
    {
        const char* what;
        const char* name;
    } cases[] = {
        {"MP3 showing its APEv2 tag", "song.mp3"},
        {"FLAC showing its comment block", "song.flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path file = dir / c.name;
        const bool flac = file.extension() == ".flac";
        if (flac) {
            ASSERT_TRUE(test::makeFlacWithComments(file, {"TITLE=Song", "ARTIST=Band"}));
            ASSERT_TRUE(test::mutagenEdit(file, kId3v2));
        } else {
            ASSERT_TRUE(test::makeMp3(file, {}, 0.5));
            ASSERT_TRUE(test::mutagenEdit(file, std::string(kId3v2) +
                                                    "a = APEv2()\na['Title'] = 'Song'\na['Artist'] = 'Band'\n"
                                                    "a.save(path)\n"));
        }
        ASSERT_EQ(test::mutagenId3v2Tags(file).count("TENC"), 1u);
        const auto apeBefore = test::mutagenTags(file, "ape");
        const auto commentsBefore = test::flacCommentLines(file);
        const std::string md5 = test::decodedAudioMd5(file);

        TCleanerThd job;
        job.FileList = {file.string()};
        job.FieldsToRemove = {u"ENCODER"};
        job.RunToEnd();
        TKLog log{(dir / "Sonovault.log").string(), false, 10000, true};
        job.Log().ForwardTo(&log);
        const auto lines = log.Lines();
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.find("Unable") != std::string::npos; }));

        const auto id3v2 = test::mutagenId3v2Tags(file);
        EXPECT_EQ(id3v2.count("TENC"), 0u);
        ASSERT_EQ(id3v2.count("TIT2"), 1u);
        EXPECT_EQ(id3v2.find("TIT2")->second, "Song");
        EXPECT_EQ(id3v2.find("TPE1")->second, "Band");
        if (flac) {
            EXPECT_EQ(test::flacCommentLines(file), commentsBefore);
        } else {
            EXPECT_EQ(test::mutagenTags(file, "ape"), apeBefore);
        }
        EXPECT_EQ(test::decodedAudioMd5(file), md5);
        EXPECT_EQ(job.Rewritten(), std::vector<std::string>{file.string()});
        TAudioFile next;
        next.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(next.Open());
        EXPECT_EQ(next.Decoder()->GetTag(u"TITLE"), u"Song");
    }
}

} // namespace
} // namespace sv
