// The incomplete-tags finder on real files tagged by an independent writer.
#include "app/tools/incomplete_find_dlg.h"

#include "app/main_window_fixture.h"
#include "support/qtest_main.h"
#include "support/tools.h"

#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

namespace sv {

namespace {

// Builds an ID3v2 tag from the key=value arguments with mutagen's EasyID3. v1=0 makes the save
// write no ID3v1 tag, so only the ID3v2 fields are seen.
const char* kIncompleteTagScript = "import sys\nfrom mutagen.easyid3 import EasyID3\n"
                                   "t = EasyID3()\n"
                                   "for kv in sys.argv[2:]:\n"
                                   "    k, v = kv.split('=', 1)\n"
                                   "    t[k] = v\n"
                                   "t.save(sys.argv[1], v1=0)\n";

// The file names shown in the result list, read from the path in column 0 of each top-level row.
QStringList results(const TIncompleteFindDlg& dlg)
{
    QStringList out;
    for (int i = 0; i < dlg.res_lst->topLevelItemCount(); ++i)
        out << QString::fromStdString(fs::path(dlg.res_lst->topLevelItem(i)->text(0).toStdString()).filename());
    return out;
}

} // namespace

class IncompleteFindDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void listsFilesWithAnEmptyCheckedField()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f;
        f.dlg->AppEvtActivate();
        struct Song
        {
            const char* name;
            std::vector<std::string> tags;
        };
        // Each song lacks a different field. "album= " holds a blank, which the search must not
        // take for an empty field.
        const std::vector<Song> songs = {
            {"full.mp3", {"artist=A", "title=T", "album=L", "date=1999"}},
            {"noyear.mp3", {"artist=A", "title=T", "album=L"}},
            {"blankalbum.mp3", {"artist=A", "title=T", "album= ", "date=2000"}},
            {"notitle.mp3", {"artist=A", "album=L", "date=2001"}},
        };
        std::vector<std::string> paths;
        for (const Song& song : songs) {
            const fs::path p = f.dir / song.name;
            QVERIFY(test::makeMp3(p, {}, 0.2));
            std::vector<std::string> args{p.string()};
            args.insert(args.end(), song.tags.begin(), song.tags.end());
            const auto r = test::runPython(kIncompleteTagScript, args);
            QVERIFY2(r.ok(), r.err.c_str());
            paths.push_back(p.string());
        }
        // A path with no file behind it; opening fails, so it is never listed.
        paths.push_back((f.dir / "missing.mp3").string()); // does not open: never listed

        TIncompleteFindDlg dlg;
        dlg.Paths = paths;
        std::vector<std::string> edited;
        int editedIndex = -1;
        // Replaces the tag editor, so the files and index it would receive can be checked.
        dlg.OpenTagEditor = [&](std::vector<std::string>& files, int index) {
            edited = files;
            editedIndex = index;
        };
        QStringList onlyYear;
        QStringList defaults;
        bool buttonsOn = false;
        // Scripted replies for the prompts of the searches started below, one Ok-then-No pair
        // each. The first message must end up being "Done !".
        f.script.answerMessage(MessageAnswer::Ok).answerMessage(MessageAnswer::No);
        f.script.answerMessage(MessageAnswer::Ok).answerMessage(MessageAnswer::No);
        f.script.answerMessage(MessageAnswer::Ok).answerMessage(MessageAnswer::No);
        // Drives the modal dialog from a 10 ms timer. Each tick waits until no search is running,
        // then takes the next step. The step counter lives in a shared_ptr so that every copy of
        // the slot shares it.
        whenModal<TIncompleteFindDlg>([&](TIncompleteFindDlg* d) {
            auto step = std::make_shared<int>(0);
            auto* timer = new QTimer;
            timer->setInterval(10);
            QObject::connect(timer, &QTimer::timeout, [&, d, timer, step] {
                if (d->Running()) return;
                switch ((*step)++) {
                case 0: // Artist, Title and Album are checked at opening
                    d->search_btnClick();
                    break;
                case 1:
                    defaults = results(*d);
                    buttonsOn = d->edit_btn->isEnabled() && d->rem_btn->isEnabled();
                    for (int i = 0; i < d->crit_lst->count(); ++i)
                        d->crit_lst->item(i)->setCheckState(i == 3 ? Qt::Checked : Qt::Unchecked);
                    d->search_btnClick();
                    break;
                case 2:
                    onlyYear = results(*d);
                    d->res_lst->setCurrentItem(d->res_lst->topLevelItem(1));
                    d->edit_btnClick(); // searches again afterwards
                    break;
                default:
                    // Stops and frees the timer before rejecting, so no tick reaches the closed
                    // dialog. Execute still returns true.
                    timer->stop();
                    timer->deleteLater();
                    d->reject();
                }
            });
            timer->start();
        });
        QVERIFY(dlg.Execute());
        // A field of blanks is not empty.
        QCOMPARE(defaults, QStringList({"notitle.mp3"}));
        QVERIFY(buttonsOn);
        QCOMPARE(onlyYear, QStringList({"noyear.mp3"}));
        QCOMPARE(edited, std::vector<std::string>{paths[1]});
        QCOMPARE(editedIndex, 0);
        QCOMPARE(f.script.messages().front().text, QString("Done !"));
    }

    void removeFromSelectionDropsTheFound()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        f.dlg->FDB().Add("/m/a.mp3");
        f.dlg->FDB().Add("/m/b.mp3");
        TIncompleteFindDlg dlg;
        dlg.Paths = {"/m/a.mp3", "/m/b.mp3"};
        dlg.Found = {"/m/a.mp3"};
        // The files in Found are removed from the library, and the result list is emptied.
        dlg.rem_btnClick();
        QCOMPARE(f.dlg->FDB().IndexOf("/m/a.mp3"), -1);
        QVERIFY(f.dlg->FDB().IndexOf("/m/b.mp3") >= 0);
        QCOMPARE(dlg.res_lst->topLevelItemCount(), 0);
        dlg.Paths.clear();
        // Execute refuses to open with no paths.
        QVERIFY(!dlg.Execute());
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::IncompleteFindDlgTest)
#include "incomplete_find_dlg_qtest.moc"
