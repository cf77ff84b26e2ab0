// The tag remover's worker on real files: a removal is decided whole before any byte changes,
// whichever format holds the tags, and a refused removal is logged as a removal.
#include "app/tools/tag_remover_dlg.h"

#include "audio/audio_file.h"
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
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

// python code that closes the file with a Lyrics3v2 block and an ID3v1 tag behind it, as a
// lyrics tool leaves it: readers find the block only through the tag.
constexpr const char* kLyricsAndId3v1 =
    "lyr = b'Words of the song'\n"
    "body = b'LYRICSBEGIN' + b'IND0000211' + b'LYR' + b'%05d' % len(lyr) + lyr\n"
    "import mutagen.id3\n"
    "v1 = mutagen.id3.MakeID3v1({'TIT2': TIT2(text='Old'), 'TPE1': TPE1(text='Band')})\n"
    "open(path, 'ab').write(body + b'%06d' % len(body) + b'LYRICS200' + v1)\n";

// A FLAC file made by flac with its comment block (metaflac) and, behind its frames, a
// Lyrics3v2 block closed by an ID3v1 tag; an MP3 made by lame with an ID3v2 tag in front and the
// same end. A removal that takes the ID3v1 tag along is refused and leaves every byte, the comment
// block or ID3v2 tag included; the log names the removal and says why. Without the ID3v1 tag the
// removal goes through.
TEST(TagRemoveThd, ARefusedRemovalChangesNothingInAnyFormat)
{
    SV_REQUIRE_TOOLS("flac", "metaflac", "lame");
    const struct
    {
        const char* what;
        const char* name;
        std::uint8_t mask;
        bool removed;
    } cases[] = {
        {"FLAC: comment block and ID3v1", "song.flac", tkVorbis | tkId3v1, false},
        {"FLAC: every kind", "song.flac", tkAll, false},
        {"FLAC: comment block alone", "song.flac", tkVorbis, true},
        {"MP3: ID3v2 and ID3v1", "song.mp3", tkId3v2 | tkId3v1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path file = dir / c.name;
        const bool flac = file.extension() == ".flac";
        if (flac) {
            ASSERT_TRUE(test::makeFlacWithComments(file, {"TITLE=Old", "ARTIST=Band"}));
        } else {
            ASSERT_TRUE(test::makeMp3(file, {}, 0.5));
            ASSERT_TRUE(test::mutagenEdit(file, "t = ID3()\nt.add(TIT2(encoding=1, text='Old'))\n"
                                                "t.save(path, v2_version=3, v1=0)\n"));
        }
        ASSERT_TRUE(test::mutagenEdit(file, kLyricsAndId3v1));
        const std::string before = test::readFile(file);
        ASSERT_EQ(test::mutagenId3v1(file).count("TIT2"), 1u);

        TTagRemoveThd job({file.string()}, c.mask);
        job.RunToEnd();
        TKLog log{(dir / "Sonovault.log").string(), false, 10000, true};
        job.Log().ForwardTo(&log);
        const auto lines = log.Lines();
        const bool refusedLogged = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("Unable to remove Tags from file : " + file.string() + " [" +
                             kLyricsBlockNeedsId3v1 + "]") != std::string::npos;
        });
        const bool writeLogged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Unable to write Tags") != std::string::npos;
        });
        EXPECT_FALSE(writeLogged);
        const std::string after = test::readFile(file);
        if (!c.removed) {
            EXPECT_TRUE(refusedLogged);
            EXPECT_TRUE(after == before) << "the file changed";
        } else {
            EXPECT_FALSE(refusedLogged);
            EXPECT_TRUE(test::flacCommentLines(file).empty());
            EXPECT_EQ(test::mutagenId3v1(file).count("TIT2"), 1u);
            EXPECT_NE(after.find("LYRICSBEGIN"), std::string::npos);
        }
        if (flac && !c.removed) {
            EXPECT_EQ(test::flacCommentLines(file), (std::vector<std::string>{"TITLE=Old", "ARTIST=Band"}));
        }
        // The next open shows what the file holds.
        TAudioFile next;
        next.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(next.Open());
        EXPECT_EQ(next.Decoder()->GetTag(u"TITLE"), u"Old");
    }
}

} // namespace
} // namespace sv
