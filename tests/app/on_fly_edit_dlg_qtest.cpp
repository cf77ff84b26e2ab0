// Rename-to-tags' worker on its own: it writes the field of the node's level into real files
// and logs the files it cannot tag, needing nothing of the library or the tree.
#include "app/on_fly_edit_dlg.h"

#include "app/library/library_tree.h"
#include "common/klog.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <QtTest>

#include <thread>

namespace sv {

class OnFlyEditDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // Each tree level names one tag field; a level outside them, such as -1, gives an empty name.
    void fieldByLevel()
    {
        QVERIFY(FieldOfLevel(kArtistLevel) == u"artist");
        QVERIFY(FieldOfLevel(kAlbumLevel) == u"album");
        QVERIFY(FieldOfLevel(kSongLevel) == u"title");
        QVERIFY(FieldOfLevel(-1).empty());
    }

    void workerWritesTheTitleAndLogsWhatItCannotTag()
    {
        if (!test::haveTool("lame"))
            QSKIP("lame not installed");
        test::TempDir dir;
        const auto song = dir / "song.mp3";
        QVERIFY(test::makeMp3(song, {}, 0.2));
        const std::string missing = (dir / "missing.mp3").string();
        // Two paths at the song level: the real song gets "New Title" as its title, while
        // missing.mp3 is never created, so its tagging has to fail.
        auto job = std::make_shared<TOnFlyEditThd>(std::vector<std::string>{song.string(), missing}, kSongLevel,
                                                   "New Title");
        // The work runs to its end on a thread of its own and is joined before any check, so
        // Finished and Written are read only after it.
        std::thread worker([job] { job->RunToEnd(); });
        worker.join();
        QVERIFY(job->Finished());
        // One of the two paths was written; the missing file is not counted.
        QCOMPARE(job->Written(), 1);
        const auto tags = test::mutagenTags(song, "id3");
        QVERIFY(tags.count("TIT2") == 1);
        QCOMPARE(tags.find("TIT2")->second, std::string("New Title"));
        QVERIFY(tags.count("TALB") == 0); // only the title was written

        TKLog log((dir / "log.txt").string(), false, 100, true);
        // The job's own log is forwarded into a file log, whose lines can then be searched.
        job->Log().ForwardTo(&log);
        const auto lines = log.Lines();
        // A line counts when it holds text anywhere, not only when it equals it.
        auto has = [&](const std::string& text) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        QVERIFY(has("Tagging file : " + song.string()));
        QVERIFY(has("Unable to tag file : " + missing));
        QVERIFY(log.HasErrors());
    }
};

} // namespace sv

QTEST_MAIN(sv::OnFlyEditDlgTest)
#include "on_fly_edit_dlg_qtest.moc"
