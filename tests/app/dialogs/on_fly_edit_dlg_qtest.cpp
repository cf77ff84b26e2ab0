// Rename-to-tags' worker on its own: it writes the field of the node's level into real files
// and logs the files it cannot tag, needing nothing of the library or the tree.
#include "app/dialogs/on_fly_edit_dlg.h"

#include "app/desktop/log_sink.h"
#include "app/library/library_jobs.h"
#include "app/library/library_tree.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/meta_tag.h"
#include "common/klog.h"
#include "components/core/path_text.h"
#include "support/qtest_main.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <QtTest>

#include <thread>

namespace sv {

class OnFlyEditDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void fieldByLevel()
    {
        QVERIFY(FieldOfLevel(kArtistLevel) == u"artist");
        QVERIFY(FieldOfLevel(kAlbumLevel) == u"album");
        QVERIFY(FieldOfLevel(kSongLevel) == u"title");
        QVERIFY(FieldOfLevel(-1).empty());
    }

    void workerWritesTheTitleAndLogsWhatItCannotTag()
    {
        if (!test::haveTool("lame") || !test::haveTool("oggenc") || !test::haveTool("vorbiscomment"))
            QSKIP("lame or vorbis-tools not installed");
        test::TempDir dir;
        const auto song = dir / "song.mp3";
        QVERIFY(test::makeMp3(song, {}, 0.2));
        const std::string missing = (dir / "missing.mp3").string();
        // A header page with a wrong checksum: the rewrite refuses the file.
        const auto refused = dir / "refused.ogg";
        QVERIFY(test::makeOggWithComments(refused, {"TITLE=Old"}) && test::breakOggPageChecksum(refused, 1));
        const std::string refusedBytes = test::readFile(refused);
        auto job = std::make_shared<TOnFlyEditThd>(
            std::vector<std::string>{song.string(), missing, refused.string()}, kSongLevel, "New Title");
        std::thread worker([job] { job->RunToEnd(); });
        worker.join();
        QVERIFY(job->Finished());
        QCOMPARE(job->Written(), 1);
        const auto tags = test::mutagenTags(song, "id3");
        QVERIFY(tags.count("TIT2") == 1);
        QCOMPARE(tags.find("TIT2")->second, std::string("New Title"));
        QVERIFY(tags.count("TALB") == 0); // only the title was written

        TKLog log((dir / "log.txt").string(), false, 100, true);
        job->Log().ForwardTo(&log);
        const auto lines = log.Lines();
        auto has = [&](const std::string& text) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        QVERIFY(has("Tagging file : " + song.string()));
        QVERIFY(has("Unable to tag file : " + missing));
        QVERIFY(has("Unable to tag file : " + refused.string()));
        QCOMPARE(test::readFile(refused), refusedBytes);
        QVERIFY(log.HasErrors());
    }

    // A rename gives the field one value, once, however the file held several; the other
    // fields keep theirs, and the next read shows the new text.
    void aRenameLeavesTheFieldOneValue()
    {
        for (const char* tool : {"lame", "flac", "metaflac", "oggenc", "vorbiscomment"})
            if (!test::haveTool(tool)) QSKIP("lame, flac or vorbis-tools not installed");
        test::TempDir dir;
        const test::ValuesHolder holders[] = {test::ValuesHolder::Flac, test::ValuesHolder::Ogg,
                                              test::ValuesHolder::Ape, test::ValuesHolder::Id3v24};
        std::vector<std::string> paths;
        for (const test::ValuesHolder holder : holders) {
            const std::filesystem::path file =
                dir / (std::to_string(paths.size()) + test::holderExtension(holder));
            QVERIFY(test::makeWithValues(
                holder, file,
                {{"ARTIST", {"Anna Berg", "Carl Dahl"}}, {"TITLE", {"Song"}}, {"GENRE", {"Folk", "Jazz"}}}));
            paths.push_back(file.string());
        }
        auto job = std::make_shared<TOnFlyEditThd>(paths, kArtistLevel, "New Artist");
        std::thread worker([job] { job->RunToEnd(); });
        worker.join();
        QCOMPARE(job->Written(), 4);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const char* name = test::holderName(holders[i]);
            QVERIFY2(test::valuesIn(holders[i], paths[i], "ARTIST") == std::vector<std::string>{"New Artist"},
                     name);
            QVERIFY2(test::valuesIn(holders[i], paths[i], "TITLE") == std::vector<std::string>{"Song"}, name);
            QVERIFY2(test::valuesIn(holders[i], paths[i], "GENRE") ==
                         (std::vector<std::string>{"Folk", "Jazz"}),
                     name);
            TAudioFile file;
            file.SetFileName(Utf8PathToWide(paths[i]));
            QVERIFY2(file.Open(), name);
            const TWideStrings& lines = file.Decoder()->Tags();
            int artists = 0;
            for (int line = 0; line < lines.Count(); ++line)
                if (SameFieldName(lines.GetName(line), u"artist")) ++artists;
            QVERIFY2(artists == 1, name);
            QVERIFY2(lines.GetValue(u"artist") == u"New Artist", name);
        }
    }

    // The tree's artist node says every value of the artist, before a title edit and after it,
    // whichever kind the file shows then (a write of every kind builds the APEv2 tag that an MP3
    // shows from then on, whose item holds the values NUL-separated). Files made by lame, flac
    // and oggenc, their values set and read back by mutagen, metaflac and vorbiscomment; the
    // tree's own read of the songs.
    void theArtistNodeKeepsItsValuesAfterATitleEdit()
    {
        for (const char* tool : {"lame", "flac", "metaflac", "oggenc", "vorbiscomment"})
            if (!test::haveTool(tool)) QSKIP("lame, flac or vorbis-tools not installed");
        test::TempDir dir;
        const test::ValuesHolder holders[] = {test::ValuesHolder::Id3v24, test::ValuesHolder::Ape,
                                              test::ValuesHolder::Flac, test::ValuesHolder::Ogg};
        std::vector<std::string> paths;
        for (const test::ValuesHolder holder : holders) {
            const std::filesystem::path file =
                dir / ("node" + std::to_string(paths.size()) + test::holderExtension(holder));
            QVERIFY(test::makeWithValues(holder, file, {{"ARTIST", {"Anna", "Bert"}}, {"TITLE", {"Song"}}}));
            paths.push_back(file.string());
        }
        const auto read = [](const std::string& path) {
            BufferedLogSink log;
            SongTexts texts;
            MakeAudioSongTagReader()->Read(path, log, texts);
            return texts;
        };
        for (std::size_t i = 0; i < paths.size(); ++i)
            QVERIFY2(read(paths[i]).artist == "Anna; Bert", test::holderName(holders[i]));

        auto job = std::make_shared<TOnFlyEditThd>(paths, kSongLevel, "New Title");
        std::thread worker([job] { job->RunToEnd(); });
        worker.join();
        QCOMPARE(job->Written(), 4);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const char* name = test::holderName(holders[i]);
            QVERIFY2(test::valuesIn(holders[i], paths[i], "ARTIST") ==
                         (std::vector<std::string>{"Anna", "Bert"}),
                     name);
            const SongTexts after = read(paths[i]);
            QVERIFY2(after.title == "New Title", name);
            QVERIFY2(after.artist == "Anna; Bert", (std::string(name) + ": " + after.artist).c_str());
        }
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::OnFlyEditDlgTest)
#include "on_fly_edit_dlg_qtest.moc"
