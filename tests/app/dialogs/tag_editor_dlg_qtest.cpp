// Tag editor on real MP3, Ogg and FLAC files made at test time, read back with mutagen.
#include "app/dialogs/tag_editor_dlg.h"

#include "app/dialogs/expert_tag_dlg.h"
#include "app/library/library_controller.h"
#include "audio/audio_file_facade.h"
#include "common/klog.h"
#include "components/core/string_conversions.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/codec_fixtures.h"
#include "support/qtest_main.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace sv;
namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary directory, log, scripted prompts, library controller and
// editor dialog. Members are built in declaration order, so dir exists before the log path and the
// controller options are formed from it, scoped comes after the script it installs, and dlg is
// built last over the finished controller.
struct EditorFixture
{
    // The body runs only after every member has been built. It makes the data and config folders
    // and points XDG_CONFIG_HOME at the config folder, overwriting any inherited value, so
    // settings read from then on come from the test's own directory.
    EditorFixture()
    {
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "config");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }

    // Adds the files to the library as the main window would.
    void addToLibrary(const std::vector<std::string>& paths)
    {
        // Each path is only queued in the file database here; nothing is read until
        // LoadPendingAndSave, and the tests later check that state through PendingCount and
        // IsPending.
        for (const auto& path : paths)
            controller.FDB().Add(path);
        // Loads the queued files and saves the library, so the tree holds their artists before the
        // editor opens.
        controller.LoadPendingAndSave();
    }

    // Collects the artist names the library tree shows, in tree order; tests compare them with
    // what was written to learn whether the library re-read a file after an edit.
    std::vector<std::string> treeArtists() const
    {
        std::vector<std::string> out;
        // Tree() is reached through a const_cast so that this const helper can call it on the
        // controller.
        for (const auto& artist : const_cast<TLibraryController&>(controller).Tree().Artists())
            out.push_back(artist->text);
        return out;
    }

    test::TempDir dir;
    // The log file sits in the temporary directory; tests read it back through Lines and HasErrors
    // to count failure lines.
    TKLog log{(dir / "Sonovault.log").string(), false, 10000, true};
    // The script answers message boxes and file pickers in the order answers were queued, and
    // records every message shown. It must be declared before scoped, which installs it as the
    // prompt service for the fixture's lifetime.
    ScriptedPromptService script;
    ScopedPromptService scoped{script};
    // The controller keeps its data under dir/data and writes to log; the dialog saves through it,
    // so the tests can inspect the library after an edit.
    TLibraryController controller{
        TLibraryController::Options{(dir / "data").string(), &log, nullptr, {}, {}, 20000}};
    // Built with no parent over the fixture's controller, so tag writes reach the same library the
    // test checks.
    TTagEditorDlg dlg{nullptr, controller};
};

// Runs body while the editor is shown on queue at index, then closes it.
void runShown(TTagEditorDlg& dlg, const std::vector<std::string>& queue, int index,
              const std::function<void()>& body)
{
    // The body is posted with a zero-delay timer so that it runs from inside the modal loop
    // Execute starts. Called before Execute, it would find no file loaded into the fields.
    QTimer::singleShot(0, &dlg, [&] {
        // Closer rejects the dialog in its destructor, so the modal loop ends even when a QVERIFY
        // or QCOMPARE in body fails and returns early from the lambda. Without it a failed check
        // would leave Execute blocking.
        struct Closer
        {
            TTagEditorDlg& dlg;
            ~Closer() { dlg.reject(); }
        } closer{dlg};
        body();
    });
    // Each run through this helper ends in a reject, after which Execute returns false.
    QVERIFY(!dlg.Execute(queue, index));
}

std::string value(const std::multimap<std::string, std::string>& tags, const std::string& key)
{
    const auto it = tags.find(key);
    return it == tags.end() ? std::string("<none>") : it->second;
}

bool hasId3v1(const fs::path& file)
{
    // Reads the whole file. An ID3v1 tag is the last 128 bytes and begins with "TAG", so a file
    // shorter than 128 bytes reports none.
    const std::string bytes = test::readFile(file);
    return bytes.size() >= 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0;
}

// Without the capabilities that let root write anywhere, for the life of the guard (this
// thread only, which is the one that writes).
class WithoutRootOverride
{
public:
    // Acts only for an effective user id of 0 and only when the current capability sets can be
    // read; otherwise nothing changes and the destructor restores nothing. Version 3 of the header
    // carries two data words, hence the arrays of two.
    WithoutRootOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Each capability number picks its 32-bit word by cap / 32 and its bit by cap % 32; a
        // capability numbered 33, for example, would clear bit 1 of word 1. Only the effective set
        // is cleared, so the permitted set still allows the destructor to raise them again.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        // active_ records whether the reduced sets took effect, so the destructor writes the saved
        // sets back only after a successful reduction.
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutRootOverride()
    {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }

private:
    // The header and the two saved data words hold the thread's capability sets as read at
    // construction; the destructor writes them back unchanged.
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// Draws a 64 by 48 JPEG of one colour with Python's PIL. The output path and the colour are passed
// as script arguments, not spliced into the script text.
void writeJpeg(const fs::path& out, const char* colour)
{
    const auto r = test::runPython(
        "import sys\nfrom PIL import Image\nImage.new('RGB',(64,48),sys.argv[2]).save(sys.argv[1],'JPEG')",
        {out.string(), colour});
    QVERIFY2(r.ok(), r.err.c_str());
}

using Items = std::multimap<std::string, std::string>;

// What each tag kind holds, as mutagen reads it: the ID3v2 frames as stored, the APEv2 items,
// the ID3v1 fields.
struct KindItems
{
    // One multimap per tag kind, keyed by the names mutagen gives, so a kind may hold several
    // values under one key.
    Items id3v2, ape, id3v1;
};

// Reads the three kinds through mutagen. An empty map for a kind is what the comparison test
// treats as the file not holding that kind.
KindItems readKinds(const fs::path& file)
{
    KindItems kinds;
    kinds.id3v2 = test::mutagenId3v2Tags(file, true);
    kinds.ape = test::mutagenTags(file, "ape");
    // The ID3v1 fields are copied pair by pair into a multimap, so all three kinds share one type
    // and can be compared the same way.
    for (const auto& [key, field] : test::mutagenId3v1(file))
        kinds.id3v1.emplace(key, field);
    return kinds;
}

// items with the values of some keys replaced ("<none>": the key removed).
using Changes = std::vector<std::pair<std::string, std::string>>;
Items changed(Items items, const Changes& changes)
{
    for (const auto& [key, to] : changes) {
        items.erase(key);
        if (to != "<none>") items.emplace(key, to);
    }
    return items;
}

// Flattens a map into "key=value; " pairs in key order, for QVERIFY2 failure messages.
std::string describe(const Items& items)
{
    std::string text;
    for (const auto& [key, field] : items)
        text += key + "=" + field + "; ";
    return text;
}

// The keys of the file's APEv2 items as the file spells them, and the names of its FLAC
// comments as metaflac lists them.
std::vector<std::string> storedApeKeys(const fs::path& file)
{
    // The script exits quietly with status 0 when the file has no readable APEv2 tag. That leaves
    // no output and so an empty key list, which the no-APEv2 cases expect.
    const auto r = test::runPython("import sys\nfrom mutagen.apev2 import APEv2\n"
                                   "try:\n    t = APEv2(sys.argv[1])\nexcept Exception:\n    sys.exit(0)\n"
                                   "for k in t.keys(): print(k)\n",
                                   {file.string()});
    std::vector<std::string> keys;
    std::size_t from = 0;
    // Splits the output on newlines. A trailing newline moves from to the end and stops the loop
    // without adding an empty key. A last line with no newline is taken up to the end, because
    // find gives npos.
    while (from < r.out.size()) {
        const std::size_t end = r.out.find('\n', from);
        keys.push_back(r.out.substr(from, end - from));
        from = end == std::string::npos ? r.out.size() : end + 1;
    }
    // Sorted so that the comparison with the expected list does not depend on the order in which
    // the tag stores its items.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<std::string> storedVorbisNames(const fs::path& file)
{
    // metaflac writes the comments as NAME=value lines to standard output.
    const auto r = test::runTool({"metaflac", "--export-tags-to=-", file.string()});
    std::vector<std::string> names;
    std::size_t from = 0;
    while (from < r.out.size()) {
        const std::size_t end = r.out.find('\n', from);
        const std::string line = r.out.substr(from, end - from);
        // Keeps the part before the first '=', the comment's name; a line with no '=' is kept
        // whole.
        names.push_back(line.substr(0, line.find('=')));
        from = end == std::string::npos ? r.out.size() : end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Space-separated names, appended to failure messages.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += name + " ";
    return text;
}

// An ID3v1 tag (version 1.1) appended to the file: title, artist, album, year, comment,
// track 3, genre byte. (mutagen puts an APEv2 tag behind one already there: it comes last.)
std::string appendId3v1(int genre)
{
    // Returns a Python snippet meant to be appended to a mutagenEdit script; it relies on that
    // script's path variable. The record is 3 + 30 + 30 + 30 + 4 + 28 + 2 + 1 = 128 bytes: "TAG",
    // then title, artist and album padded with zero bytes, the year, a 28-byte comment, a zero
    // byte with track 3, and the genre byte given as genre.
    return "f = lambda s, n: s.encode().ljust(n, b'\\0')\n"
           "open(path, 'ab').write(b'TAG' + f('Old', 30) + f('Artist', 30) + f('Album', 30) + b'1998'\n"
           "                       + f('V1 comment', 28) + b'\\0\\x03' + bytes([" +
           std::to_string(genre) + "]))\n";
}

} // namespace

// Each slot builds its own EditorFixture, so no state carries over between tests. Every audio file
// is encoded at run time by external tools and read back through mutagen or metaflac.
class TagEditorDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every test needs these encoders. Checking them once here makes a missing tool fail the
        // run at the start, instead of failing inside each file maker.
        QVERIFY(test::haveTool("lame") && test::haveTool("oggenc") && test::haveTool("flac"));
    }

    void thousandsRoundHalfToEven()
    {
        // Each pair is an input and its expected result; halves go to the even neighbour. 112500
        // is 112.5 thousands and gives 112, 113500 gives 114, 500 gives 0 and 1500 gives 2, while
        // 999 rounds up to 1.
        const std::pair<std::int64_t, std::int64_t> cases[] = {
            {128000, 128}, {112500, 112}, {113500, 114}, {44100, 44}, {22050, 22},  {48000, 48},
            {500, 0},      {1500, 2},     {999, 1},      {0, 0},      {320000, 320}};
        for (const auto& [in, out] : cases)
            QCOMPARE(ThousandsRounded(in), out);
    }

    void editAndSaveEachFormat_data()
    {
        QTest::addColumn<QString>("name");
        // One row per container, so the same edit is checked against ID3 and against Vorbis
        // comments.
        QTest::newRow("mp3") << "song.mp3";
        QTest::newRow("ogg") << "song.ogg";
        QTest::newRow("flac") << "song.flac";
    }

    void editAndSaveEachFormat()
    {
        QFETCH(QString, name);
        EditorFixture f;
        const fs::path file = f.dir / name.toStdString();
        // The MP3 starts with an old title and artist so that the edit replaces existing values;
        // the Ogg and FLAC files start as their makers produce them.
        const bool made = name.endsWith("mp3")   ? test::makeMp3(file, {"--tt", "Old", "--ta", "Old Artist"})
                          : name.endsWith("ogg") ? test::makeOgg(file)
                                                 : test::makeFlac(file);
        QVERIFY(made);
        // The MD5 of the decoded audio is taken before editing and compared at the end, so a tag
        // write that altered the audio stream would show up.
        const std::string audio = test::decodedAudioMd5(file);
        QVERIFY(!audio.empty());
        // The file is added to the library before the edit, so the test can check afterwards that
        // the tree shows the new artist.
        f.addToLibrary({file.string()});

        runShown(f.dlg, {file.string()}, 0, [&] {
            QCOMPARE(f.dlg.sngedpath_txt->text(), QString::fromStdString(file.string()));
            // Filling the fields when the file loads must not count as an edit; the first setText
            // is what turns Modified on.
            QVERIFY(!f.dlg.Modified);
            f.dlg.sngedtitle_txt->setText("Título nuevo");
            QVERIFY(f.dlg.Modified);
            f.dlg.sngedartist_txt->setEditText("The Band");
            f.dlg.sngedalbum_txt->setEditText("First Album");
            f.dlg.sngedyear_txt->setText("1999");
            f.dlg.sngedtracknum_txt->setText("7");
            f.dlg.sngedgenre_txt->setEditText("Jazz");
            f.dlg.sngedcomments_mmo->setPlainText("line one\nline two");
            // Update writes every field. Afterwards Modified is clear and the title field still
            // holds the text with its non-ASCII character.
            f.dlg.sngedupdate_btn->click();
            QVERIFY(!f.dlg.Modified);
            QCOMPARE(f.dlg.sngedtitle_txt->text(), QString("Título nuevo"));
        });

        // MP3 files carry ID3 tags; Ogg and FLAC files their Vorbis comments, where every
        // other player reads them.
        const bool id3 = name.endsWith("mp3");
        // With "auto", mutagen reads the native tag of the Ogg or FLAC file.
        const auto tags = test::mutagenTags(file, id3 ? "id3" : "auto");
        if (id3) {
            QCOMPARE(value(tags, "TIT2"), std::string("Título nuevo"));
            QCOMPARE(value(tags, "TPE1"), std::string("The Band"));
            QCOMPARE(value(tags, "TALB"), std::string("First Album"));
            QCOMPARE(value(tags, "TRCK"), std::string("7"));
            QCOMPARE(value(tags, "TCON"), std::string("Jazz"));
            // The two-line comment typed with "\n" comes back with "\r\n" line breaks.
            QCOMPARE(value(tags, "COMM:Comments:eng"), std::string("line one\r\nline two"));
        } else {
            QCOMPARE(value(tags, "TITLE"), std::string("Título nuevo"));
            QCOMPARE(value(tags, "ARTIST"), std::string("The Band"));
            QCOMPARE(value(tags, "ALBUM"), std::string("First Album"));
            QCOMPARE(value(tags, "GENRE"), std::string("Jazz"));
            // The concatenation checks both keys at once: TRACKNUMBER must be 7 and no TRACK item
            // may exist.
            QCOMPARE(value(tags, "TRACKNUMBER") + value(tags, "TRACK"), std::string("7<none>"));
            // The standard field, which every other player shows.
            QCOMPARE(value(tags, "COMMENT"), std::string("line one\r\nline two"));
            QCOMPARE(value(tags, "COMMENTS"), std::string("<none>"));
        }
        QCOMPARE(test::decodedAudioMd5(file), audio);
        // The library re-read the file at once.
        QCOMPARE(f.treeArtists(), std::vector<std::string>{"The Band"});
        // No file is left pending, so the library took the new tags at once instead of at its next
        // load.
        QCOMPARE(f.controller.FDB().PendingCount(), 0);
    }

    void fileInformationLabels()
    {
        EditorFixture f;
        const fs::path file = f.dir / "low.mp3";
        // The lame options ask for 128 kbps and a 22.05 kHz output rate, so the labels have known
        // values: the 22050 Hz rate shows as 22 KHz, the same figure ThousandsRounded gives for
        // 22050.
        QVERIFY(test::makeMp3(file, {"-b", "128", "--resample", "22.05"}, 2.0, 22050, 2));
        runShown(f.dlg, {file.string()}, 0, [&] {
            QCOMPARE(f.dlg.sngedbitrate_lbl->text(), QString("BitRate : 128 Kbps"));
            QCOMPARE(f.dlg.sngedsamplerate_lbl->text(), QString("Sample Rate : 22 KHz"));
            // Size and duration are checked only by their prefixes, plus a digit in the duration,
            // because their exact text depends on the encoder.
            QVERIFY(f.dlg.sngedsize_lbl->text().startsWith("Size : "));
            QVERIFY(f.dlg.sngedduration_lbl->text().startsWith("Duration : "));
            QVERIFY(f.dlg.sngedduration_lbl->text().contains("2"));
            QCOMPARE(f.dlg.sngedid3v2_lbl->text(), QString("Not Found"));
            QCOMPARE(f.dlg.sngedvorbis_lbl->text(), QString("Not Found"));
        });
    }

    void queueNavigationAndBounds()
    {
        EditorFixture f;
        std::vector<std::string> queue;
        for (const char* n : {"a.ogg", "b.ogg", "c.ogg"}) {
            // Three short Ogg files make a queue with a first, a middle and a last position.
            QVERIFY(test::makeOgg(f.dir / n, 0.3));
            queue.push_back((f.dir / n).string());
        }
        // Index 9 lies past the three-file queue. The dialog falls back to the first file, and
        // both the position label and the progress bar count from 1.
        runShown(f.dlg, queue, 9, [&] {
            QCOMPARE(f.dlg.QueueIndex, 0); // beyond the end starts at the first file
            QVERIFY(!f.dlg.sngedqueueprev_btn->isEnabled());
            QVERIFY(f.dlg.sngedqueuenext_btn->isEnabled());
            QCOMPARE(f.dlg.sngedqueuepos_lbl->text(), QString("1 / 3"));
            QCOMPARE(f.dlg.snged_prg->value(), 1);
            // Two Next clicks reach the last file, where Next turns off and Previous turns on.
            f.dlg.sngedqueuenext_btn->click();
            f.dlg.sngedqueuenext_btn->click();
            QCOMPARE(f.dlg.sngedqueuepos_lbl->text(), QString("3 / 3"));
            QVERIFY(!f.dlg.sngedqueuenext_btn->isEnabled());
            QVERIFY(f.dlg.sngedqueueprev_btn->isEnabled());
            // The wheel steps back, unless a combo box has the focus.
            QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&f.dlg, &down);
            QCOMPARE(f.dlg.QueueIndex, 1);
            QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
            // Sent to the album combo while it lacks focus, the upward step passes on to the
            // dialog and moves forward, from 1 to 2.
            QApplication::sendEvent(f.dlg.sngedalbum_txt, &up); // an unfocused combo passes it on
            QCOMPARE(f.dlg.QueueIndex, 2);
            f.dlg.activateWindow();
            f.dlg.sngedartist_txt->setFocus();
            // The check runs only when the artist combo really took the focus, which depends on
            // the window becoming active on the platform in use.
            if (f.dlg.sngedartist_txt->hasFocus()) {
                QApplication::sendEvent(f.dlg.sngedartist_txt, &down);
                QCOMPARE(f.dlg.QueueIndex, 2); // the focused combo keeps the wheel
            }
            // Typing limits are two characters for the track and four for the year. The genre list
            // holds 148 entries, index 147 being the last.
            QCOMPARE(f.dlg.sngedtracknum_txt->maxLength(), 2);
            QCOMPARE(f.dlg.sngedyear_txt->maxLength(), 4);
            QCOMPARE(f.dlg.sngedgenre_txt->count(), 148);
            QCOMPARE(f.dlg.sngedgenre_txt->itemText(147), QString("Synthpop"));
        });
        // After the close, QueueIndex reads 0. No message was shown during the run because no
        // field was edited.
        QCOMPARE(f.dlg.QueueIndex, 0);
        QVERIFY(f.script.messages().empty());

        // A one-file queue leaves both navigation buttons off.
        runShown(f.dlg, {queue[0]}, 0, [&] {
            QVERIFY(!f.dlg.sngedqueueprev_btn->isEnabled());
            QVERIFY(!f.dlg.sngedqueuenext_btn->isEnabled());
        });
        // An empty queue makes Execute return false without showing the dialog, so no runShown
        // wrapper and no closing timer are needed.
        QVERIFY(!f.dlg.Execute({}, 0)); // an empty queue shows nothing
    }

    void saveChangesQuestion()
    {
        EditorFixture f;
        const fs::path a = f.dir / "a.flac";
        const fs::path b = f.dir / "b.flac";
        QVERIFY(test::makeFlac(a, 0.3) && test::makeFlac(b, 0.3));
        runShown(f.dlg, {a.string(), b.string()}, 0, [&] {
            // Cancel: stays on the file with the edits kept.
            f.dlg.sngedtitle_txt->setText("Kept");
            // Answers are queued before the click that triggers the question. Cancel keeps the
            // dialog on file 0 with the typed title and Modified unchanged, and the question
            // offers Yes, No and Cancel.
            f.script.answerMessage(MessageAnswer::Cancel);
            f.dlg.sngedqueuenext_btn->click();
            QCOMPARE(f.dlg.QueueIndex, 0);
            QCOMPARE(f.dlg.sngedtitle_txt->text(), QString("Kept"));
            QVERIFY(f.dlg.Modified);
            QCOMPARE(f.script.messages().back().text, QString("Save changes ?"));
            QVERIFY(f.script.messages().back().buttons == MessageButtons::YesNoCancel);
            // No: moves on, the edit is dropped.
            f.script.answerMessage(MessageAnswer::No);
            f.dlg.sngedqueuenext_btn->click();
            QCOMPARE(f.dlg.QueueIndex, 1);
            QCOMPARE(f.dlg.sngedtitle_txt->text(), QString());
            // Yes: written into the file that was shown, then moves on.
            f.dlg.sngedtitle_txt->setText("Second");
            // Yes saves "Second" into b.flac, the file being shown, before Previous moves to index
            // 0.
            f.script.answerMessage(MessageAnswer::Yes);
            f.dlg.sngedqueueprev_btn->click();
            QCOMPARE(f.dlg.QueueIndex, 0);
        });
        QCOMPARE(value(test::mutagenTags(a, "flac"), "TITLE"), std::string("<none>"));
        QCOMPARE(value(test::mutagenTags(b, "flac"), "TITLE"), std::string("Second"));
        // Zero unanswered means each queued answer was taken by a prompt, so every click above did
        // ask its question.
        QCOMPARE(f.script.unanswered(), 0);
    }

    // An Add that would write nothing is not offered: FLAC and Ogg Vorbis files keep their tags
    // in their Vorbis comments (a FLAC file never gets an ID3 tag added), and an MP3 file none.
    void addOnlyTheKindsTheFileTypeHolds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("id3");
        QTest::newRow("flac") << "song.flac" << false;
        QTest::newRow("ogg") << "song.ogg" << false;
        QTest::newRow("mp3") << "song.mp3" << true;
    }

    // For each container, the ID3v1, ID3v2 and APEv2 Add buttons are enabled only for the MP3 and
    // carry a tooltip only when disabled. The Vorbis Add button is the reverse, with the "cannot
    // hold" tooltip only on the MP3.
    void addOnlyTheKindsTheFileTypeHolds()
    {
        QFETCH(QString, name);
        QFETCH(bool, id3);
        EditorFixture f;
        const fs::path file = f.dir / name.toStdString();
        // --id3v2-only makes lame write an ID3v2 tag and no ID3v1 tag.
        QVERIFY(name.endsWith("mp3")   ? test::makeMp3(file, {"--tt", "T", "--id3v2-only"})
                : name.endsWith("ogg") ? test::makeOgg(file, 0.3)
                                       : test::makeFlac(file, 0.3));
        runShown(f.dlg, {file.string()}, 0, [&] {
            const QPushButton* add[] = {f.dlg.sngedid3v1add_btn, f.dlg.sngedid3v2add_btn,
                                        f.dlg.sngedapev2add_btn};
            for (const QPushButton* button : add) {
                QCOMPARE(button->isEnabled(), id3);
                QCOMPARE(button->toolTip().isEmpty(), id3);
            }
            QCOMPARE(f.dlg.sngedvorbisadd_btn->isEnabled(), !id3);
            QCOMPARE(f.dlg.sngedvorbisadd_btn->toolTip(),
                     id3 ? QString("This file type cannot hold this tag kind") : QString());
        });
    }

    // TagKinds behaves as a bit set in these checks. It is 2 with ID3v2 alone, 3 after adding
    // ID3v1 and 7 after adding APEv2. Removing ID3v2 gives 5 and removing ID3v1 then gives 4, so
    // ID3v1 is 1, ID3v2 is 2 and APEv2 is 4.
    void perKindAddAndRemove()
    {
        EditorFixture f;
        const fs::path file = f.dir / "kinds.mp3";
        // An MP3 with only an ID3v2 tag, so the first Add gives a second kind.
        QVERIFY(test::makeMp3(file, {"--tt", "T", "--id3v2-only"}));
        const std::string audio = test::decodedAudioMd5(file);
        runShown(f.dlg, {file.string()}, 0, [&] {
            QCOMPARE(f.dlg.TagKinds, std::uint8_t{2});
            QCOMPARE(f.dlg.sngedid3v2_lbl->text(), QString("Found"));
            f.dlg.sngedid3v1add_btn->click();
            QCOMPARE(f.dlg.TagKinds, std::uint8_t{3});
            QCOMPARE(f.dlg.sngedid3v1_lbl->text(), QString("Found"));
            f.dlg.sngedapev2add_btn->click();
            QCOMPARE(f.dlg.TagKinds, std::uint8_t{7});
            // Adding kinds asks no question.
            QVERIFY(f.script.messages().empty());
            // One of several kinds goes without a question.
            f.dlg.sngedid3v2del_btn->click();
            QCOMPARE(f.dlg.TagKinds, std::uint8_t{5});
            f.dlg.sngedid3v1del_btn->click();
            QCOMPARE(f.dlg.TagKinds, std::uint8_t{4});
            QVERIFY(f.script.messages().empty());
            // The only kind left: asked first; No keeps it.
            f.script.answerMessage(MessageAnswer::No);
            f.dlg.sngedapev2del_btn->click();
            QCOMPARE(f.dlg.TagKinds, std::uint8_t{4});
            QCOMPARE(f.script.messages().back().text,
                     QString("This will remove all tags for this file. Continue ?"));
            QVERIFY(f.script.messages().back().kind == MessageKind::Warning);
            f.script.answerMessage(MessageAnswer::Yes);
            f.dlg.sngedapev2del_btn->click();
            QCOMPARE(f.dlg.TagKinds, std::uint8_t{0});
        });
        // After the close the file holds no ID3v1, APEv2 or ID3v2 tag and its audio decodes the
        // same. It is marked pending, so here the library re-reads it at its next load rather than
        // at once.
        QVERIFY(!hasId3v1(file));
        QVERIFY(test::mutagenTags(file, "ape").empty());
        QVERIFY(test::mutagenTags(file, "id3").empty());
        QCOMPARE(test::decodedAudioMd5(file), audio);
        QVERIFY(f.controller.FDB().IsPending(file.string())); // re-read by the next library load
    }

    void expertDeletesALine()
    {
        EditorFixture f;
        const fs::path file = f.dir / "x.ogg";
        QVERIFY(test::makeOgg(file, 0.3));
        // The tags are written with vorbiscomment when that tool succeeds, and through mutagen
        // otherwise, so the test runs with either installed.
        QVERIFY(test::runTool({"vorbiscomment", "-w", "-t", "TITLE=Keep", "-t", "ARTIST=Gone", file.string()})
                    .ok() ||
                test::runPython(
                    "import sys\nfrom mutagen.oggvorbis import "
                    "OggVorbis\nf=OggVorbis(sys.argv[1]);f['TITLE']='Keep';f['ARTIST']='Gone';f.save()",
                    {file.string()})
                    .ok());
        runShown(f.dlg, {file.string()}, 0, [&] {
            QCOMPARE(f.dlg.sngedartist_txt->currentText(), QString("Gone"));
            // expert_btn runs the expert list modally, so its actions are posted first with a
            // zero-delay timer and run once that dialog's loop has started.
            QTimer::singleShot(0, &f.dlg, [&] {
                TExpertTagDlg& expert = f.dlg.ExpertDlg();
                // Finds the ARTIST line by its whole text, without regard to case, and selects it
                // only when found, before Delete and Close.
                const auto items = expert.lst->findItems("ARTIST=Gone", Qt::MatchFixedString);
                if (!items.isEmpty()) expert.lst->setCurrentItem(items.front());
                expert.delete_btn->click();
                expert.close_btn->click();
            });
            f.dlg.expert_btn->click();
            // Closing the expert list carries its edit back into the main fields: the artist
            // empties, the title stays, and both dialogs are marked modified.
            QCOMPARE(f.dlg.sngedartist_txt->currentText(), QString());
            QCOMPARE(f.dlg.sngedtitle_txt->text(), QString("Keep"));
            QVERIFY(f.dlg.Modified);
            QVERIFY(f.dlg.ExpertDlg().Modified);
        });
        // Not written by the expert list itself.
        QCOMPARE(value(test::mutagenTags(file), "ARTIST"), std::string("Gone"));
    }

    void failedWriteKeepsTheEditAndOffersLog()
    {
        EditorFixture f;
        // The file sits in its own folder so that both the folder and the file can be made
        // read-only.
        const fs::path folder = f.dir / "ro";
        fs::create_directories(folder);
        const fs::path file = folder / "locked.mp3";
        const fs::path other = f.dir / "other.mp3";
        QVERIFY(test::makeMp3(file, {"--tt", "Before", "--ta", "Artist"}));
        QVERIFY(test::makeMp3(other, {"--tt", "Other"}));
        f.addToLibrary({file.string()});
        // The bytes are saved before the permissions change. Folder 0555 and file 0444 allow
        // neither writing the file in place nor creating a new file beside it.
        const std::string before = test::readFile(file);
        ::chmod(file.c_str(), 0444);
        ::chmod(folder.c_str(), 0555);
        runShown(f.dlg, {file.string(), other.string()}, 0, [&] {
            f.dlg.sngedtitle_txt->setText("After");
            // The queued No answers the offer to open the log that follows the failed save.
            f.script.answerMessage(MessageAnswer::No); // "open the log?"
            {
                // The guard drops root's override capabilities only for the click, so the write
                // fails even when tests run as root, and it restores them at the closing brace.
                WithoutRootOverride guard;
                f.dlg.sngedupdate_btn->click();
            }
            // The edit stays, still marked as not saved.
            QVERIFY(f.dlg.Modified);
            QCOMPARE(f.dlg.sngedtitle_txt->text(), QString("After"));
            // Exactly one message so far, the log offer after the failed Update.
            QCOMPARE(f.script.messages().size(), std::size_t{1});
            QCOMPARE(f.script.messages().back().text, QString("An error has been detected. Open log file ?"));
            // A failed add of one kind keeps it as well.
            f.script.answerMessage(MessageAnswer::No);
            {
                WithoutRootOverride guard;
                f.dlg.sngedapev2add_btn->click();
            }
            QCOMPARE(f.dlg.sngedtitle_txt->text(), QString("After"));
            QVERIFY(f.dlg.Modified);
            QCOMPARE(f.script.messages().size(), std::size_t{2});
            // Moving on asks; a save that fails stays on the file, the edit in the fields.
            f.script.answerMessage(MessageAnswer::Yes).answerMessage(MessageAnswer::No);
            {
                WithoutRootOverride guard;
                f.dlg.sngedqueuenext_btn->click();
            }
            QCOMPARE(f.dlg.QueueIndex, 0);
            QCOMPARE(f.dlg.sngedpath_txt->text(), QString::fromStdString(file.string()));
            QCOMPARE(f.dlg.sngedtitle_txt->text(), QString("After"));
            QVERIFY(f.dlg.Modified);
            QVERIFY(f.dlg.sngedqueuenext_btn->isEnabled());
            QCOMPARE(f.script.messages().size(), std::size_t{4});
            QCOMPARE(f.script.messages()[2].text, QString("Save changes ?"));
            QCOMPARE(f.script.messages()[3].text, QString("An error has been detected. Open log file ?"));
            // No drops it and moves on.
            f.script.answerMessage(MessageAnswer::No);
            f.dlg.sngedqueuenext_btn->click();
            QCOMPARE(f.dlg.QueueIndex, 1);
            QCOMPARE(f.dlg.sngedtitle_txt->text(), QString("Other"));
        });
        ::chmod(folder.c_str(), 0755);
        ::chmod(file.c_str(), 0644);
        // Permissions are restored first. The file is byte-for-byte as before and was not marked
        // pending, and the library still lists it at index 0 under its old artist.
        QCOMPARE(test::readFile(file), before);
        QVERIFY(!f.controller.FDB().IsPending(file.string()));
        QCOMPARE(f.controller.FDB().IndexOf(file.string()), 0);
        QCOMPARE(f.treeArtists(), std::vector<std::string>{"Artist"});
        QCOMPARE(f.script.unanswered(), 0);
    }

    // A writer that answers false (it refuses the file) is a failure like any other: the Error
    // line, the prompt, the edit kept. The same for "Remove Tag".
    void refusedWriteIsAFailure_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ogg with a bad page checksum") << "bad.ogg";
        QTest::newRow("mp3 with a bogus extended header flag") << "bogus.mp3";
    }

    // Each row gives a writer a file it refuses. breakOggPageChecksum is applied to the Ogg file
    // with page argument 1, and setBogusId3v2ExtendedHeaderFlag is applied to the MP3's ID3v2 tag.
    void refusedWriteIsAFailure()
    {
        QFETCH(QString, name);
        EditorFixture f;
        const fs::path file = f.dir / name.toStdString();
        if (name.endsWith("ogg"))
            QVERIFY(test::makeOggWithComments(file, {"TITLE=Before"}) && test::breakOggPageChecksum(file, 1));
        else
            QVERIFY(test::makeMp3(file, {"--tt", "Before", "--add-id3v2"}, 0.5) &&
                    test::setBogusId3v2ExtendedHeaderFlag(file));
        const std::string failure = "Unable to write Tags to file : " + file.string();
        const std::string removal = "Unable to remove Tags from file : " + file.string();
        // Counts log lines containing what, so a duplicated entry is caught as well as a missing
        // one.
        auto logged = [&](const std::string& what) {
            int n = 0;
            for (const std::string& line : f.log.Lines())
                if (line.find(what) != std::string::npos) ++n;
            return n;
        };
        auto failuresLogged = [&] { return logged(failure); };
        const std::string bytes = test::readFile(file);
        runShown(f.dlg, {file.string()}, 0, [&] {
            f.dlg.sngedtitle_txt->setText("After");
            // The queued No answers the log offer after the refused Update.
            f.script.answerMessage(MessageAnswer::No);
            f.dlg.sngedupdate_btn->click();
            QVERIFY(f.dlg.Modified);
            QCOMPARE(f.dlg.sngedtitle_txt->text(), QString("After"));
            QCOMPARE(f.script.messages().size(), std::size_t{1});
            QCOMPARE(f.script.messages().back().text, QString("An error has been detected. Open log file ?"));
            // Exactly one write-failure line, so the refusal was logged once.
            QCOMPARE(failuresLogged(), 1);
            if (name.endsWith("ogg")) {
                // For the Ogg row, Yes answers the question Remove asks and No answers the log
                // offer after the removal fails. The write-failure count stays at 1, and one
                // removal line is added.
                f.script.answerMessage(MessageAnswer::Yes).answerMessage(MessageAnswer::No);
                f.dlg.sngedremove_btn->click();
                QCOMPARE(f.script.messages().back().text,
                         QString("An error has been detected. Open log file ?"));
                QCOMPARE(failuresLogged(), 1);
                QCOMPARE(logged(removal), 1);
                QCOMPARE(f.dlg.sngedtitle_txt->text(), QString("After"));
                QVERIFY(f.dlg.Modified);
            }
        });
        QCOMPARE(f.script.unanswered(), 0);
        // Only the Ogg file is compared byte for byte after both refused operations.
        if (name.endsWith("ogg")) QCOMPARE(test::readFile(file), bytes);
    }

    // The comment the editor shows is the one every tag kind written carries, whatever name
    // the tag it came from stores it under: APEv2 keys are compared ignoring case, and other
    // programs write the comment as "Comment" there.
    void updateWritesTheShownCommentIntoEveryKind_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("Comment") << "Comment";
        QTest::newRow("COMMENT") << "COMMENT";
        QTest::newRow("comment") << "comment";
    }

    // The file gets an APEv2 tag with the comment under the row's spelling. Update must write the
    // shown comment into ID3v2 as COMM:Comments:eng and into ID3v1, while the APEv2 item keeps its
    // own spelling. The closing Python assert checks that, reading the item by the exact key.
    void updateWritesTheShownCommentIntoEveryKind()
    {
        QFETCH(QString, key);
        EditorFixture f;
        const fs::path file = f.dir / "ape.mp3";
        QVERIFY(test::makeMp3(file, {}, 0.5));
        QVERIFY(
            test::mutagenEdit(file, "t = APEv2()\nt['Artist'] = 'Ape Artist'\nt['Title'] = 'Ape Title'\nt['" +
                                        key.toStdString() + "'] = 'Shown comment'\nt.save(path)\n"));
        runShown(f.dlg, {file.string()}, 0, [&] {
            QCOMPARE(f.dlg.sngedapev2_lbl->text(), QString("Found"));
            QCOMPARE(f.dlg.sngedcomments_mmo->toPlainText(), QString("Shown comment"));
            f.dlg.sngedupdate_btn->click();
            QVERIFY(!f.dlg.Modified);
            QCOMPARE(f.dlg.sngedcomments_mmo->toPlainText(), QString("Shown comment"));
        });
        QVERIFY(!f.log.HasErrors());
        const auto id3v2 = test::mutagenId3v2Tags(file);
        QCOMPARE(value(id3v2, "COMM:Comments:eng"), std::string("Shown comment"));
        QCOMPARE(value(id3v2, "TPE1"), std::string("Ape Artist"));
        const auto id3v1 = test::mutagenId3v1(file);
        // count first makes sure a single COMM field exists, because at would throw if it were
        // absent.
        QVERIFY(id3v1.count("COMM") == 1);
        QCOMPARE(id3v1.at("COMM"), std::string("Shown comment"));
        QVERIFY(test::mutagenEdit(file, "t = APEv2(path)\nassert str(t['" + key.toStdString() +
                                            "']) == 'Shown comment', str(t)\n"));
    }

    // An MP3 whose APEv2 tag takes precedence (it names an artist): a title edit writes the
    // title into the ID3v2 tag as well, and leaves every other frame there as it was, the
    // artist the ID3v2 tag names of its own included.
    void titleEditKeepsTheId3v2FramesTheApeTagLacks()
    {
        EditorFixture f;
        const fs::path file = f.dir / "both.mp3";
        QVERIFY(test::makeMp3(file, {}, 0.5));
        // The APIC data is bytes(range(256)) * 400, which is 102400 bytes. After the title edit
        // both the frame count and that byte size are checked again.
        QVERIFY(test::mutagenEdit(file, "t = ID3()\n"
                                        "t.add(TIT2(encoding=3, text='Id3 Title'))\n"
                                        "t.add(TPE1(encoding=3, text='Id3 Artist'))\n"
                                        "t.add(TPE2(encoding=3, text='The Band'))\n"
                                        "t.add(TCOM(encoding=1, text='Composer'))\n"
                                        "t.add(TBPM(encoding=0, text='120'))\n"
                                        "t.add(APIC(encoding=0, mime='image/png', type=3, desc='',\n"
                                        "           data=bytes(range(256)) * 400))\n"
                                        "t.save(path, v2_version=3)\n"
                                        "a = APEv2()\n"
                                        "a['Artist'] = 'Ape Artist'\n"
                                        "a['Title'] = 'Ape Title'\n"
                                        "a.save(path)\n"));
        runShown(f.dlg, {file.string()}, 0, [&] {
            QCOMPARE(f.dlg.sngedapev2_lbl->text(), QString("Found"));
            QCOMPARE(f.dlg.sngedid3v2_lbl->text(), QString("Found"));
            // The APEv2 title is what the field shows, so the APEv2 tag takes precedence in this
            // file.
            QCOMPARE(f.dlg.sngedtitle_txt->text(), QString("Ape Title"));
            f.dlg.sngedtitle_txt->setText("Edited");
            f.dlg.sngedupdate_btn->click();
            QVERIFY(!f.dlg.Modified);
        });
        QVERIFY(!f.log.HasErrors());
        const auto id3v2 = test::mutagenId3v2Tags(file);
        QCOMPARE(value(id3v2, "TIT2"), std::string("Edited"));
        // TPE1 keeps "Id3 Artist" rather than taking "Ape Artist": only the title, the changed
        // field, crosses into the ID3v2 tag.
        QCOMPARE(value(id3v2, "TPE1"), std::string("Id3 Artist"));
        QCOMPARE(value(id3v2, "TPE2"), std::string("The Band"));
        QCOMPARE(value(id3v2, "TCOM"), std::string("Composer"));
        QCOMPARE(value(id3v2, "TBPM"), std::string("120"));
        auto stats = test::mutagenFrameStats(file);
        QCOMPARE(stats["APIC"], std::string("1"));
        QCOMPARE(stats["APIC.bytes"], std::string("102400"));
        // APEv2 also takes the new title and keeps its own artist.
        const auto ape = test::mutagenTags(file, "ape");
        QCOMPARE(value(ape, "TITLE"), std::string("Edited"));
        QCOMPARE(value(ape, "ARTIST"), std::string("Ape Artist"));
    }

    // An Update writes into a tag of another kind than the one shown the fields the user
    // changed, and only those that tag holds already (ID3v1 holds all seven): a field the
    // shown kind lacks, shown empty, keeps its value there, a field the other tag lacks is not
    // added to it (it could make that tag the one shown next), and a field emptied on purpose
    // goes from every kind that held it. Files made by lame and mpcenc, tagged by mutagen,
    // read back by mutagen; the next open shows the same kind as before.
    void anEditReachesOtherKindsOnlyWhereTheyHoldTheField_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("mp3 ape shown") << 0;
        QTest::newRow("mp3 id3v2 shown, gain ape") << 1;
        QTest::newRow("mpc ape shown, id3v1") << 2;
        QTest::newRow("mp3 comment emptied") << 3;
    }

    void anEditReachesOtherKindsOnlyWhereTheyHoldTheField()
    {
        // mpcenc is needed for the Musepack row. It is checked in every row, so a missing tool
        // fails all four.
        QVERIFY(test::haveTool("mpcenc"));
        // v1=0 tells mutagen to write no ID3v1 tag, so only the rows that append one have it.
        const std::string id3v2 = "t = ID3()\n"
                                  "t.add(TIT2(encoding=1, text='Old'))\n"
                                  "t.add(TPE1(encoding=1, text='Artist'))\n"
                                  "t.add(TALB(encoding=1, text='Album'))\n"
                                  "t.add(TYER(encoding=0, text='1998'))\n"
                                  "t.add(TCON(encoding=0, text='Jazz'))\n"
                                  "t.add(TRCK(encoding=0, text='3'))\n"
                                  "t.add(COMM(encoding=1, lang='eng', desc='', text='Id3 comment'))\n"
                                  "t.add(TPE2(encoding=1, text='The Band'))\n"
                                  "t.add(TCOM(encoding=1, text='Composer'))\n"
                                  "t.add(TPOS(encoding=0, text='1/2'))\n"
                                  "t.save(path, v2_version=3, v1=0)\n";
        const std::string apeShown = "a = APEv2()\n"
                                     "a['Title'] = 'Old'\n"
                                     "a['Artist'] = 'Artist'\n"
                                     "a['Album'] = 'Album'\n"
                                     "a.save(path)\n";
        // An APEv2 tag with replay-gain items only, holding none of the seven shown fields, so the
        // title edit must not add a title to it.
        const std::string apeGain = "a = APEv2()\n"
                                    "a['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'\n"
                                    "a['REPLAYGAIN_TRACK_PEAK'] = '0.912000'\n"
                                    "a['MP3GAIN_UNDO'] = '+004,+004,N'\n"
                                    "a.save(path)\n";
        // Each case gives a file type, a mutagen script, the edit to make, and for each kind the
        // changes expected on the items read before. An empty Changes means that kind must come
        // back unchanged. In row 0 only TIT2 and TITLE change; in row 1 only TIT2; in row 2 APEv2
        // and ID3v1 take the title; row 3 drops the comment from all three.
        const struct
        {
            const char* name;
            const char* extension;
            std::string tags;
            bool clearComment; // else the title becomes "New"
            Changes id3v2, ape, id3v1;
            const char* shownKey; // a line only the kind shown before gives (nullptr: none)
        } cases[] = {
            {"MP3, APEv2 shown without year, genre, track and comment; ID3v2 with them",
             ".mp3",
             id3v2 + apeShown,
             false,
             {{"TIT2", "New"}},
             {{"TITLE", "New"}},
             {},
             nullptr},
            {"MP3, ID3v2 shown; APEv2 of gain items alone",
             ".mp3",
             id3v2 + apeGain,
             false,
             {{"TIT2", "New"}},
             {},
             {},
             "BAND"},
            {"Musepack, APEv2 shown; ID3v1 with year, comment, track and genre",
             ".mpc",
             apeShown + appendId3v1(8),
             false,
             {},
             {{"TITLE", "New"}},
             {{"TIT2", "New"}},
             nullptr},
            {"MP3, APEv2 shown with a comment; the comment emptied",
             ".mp3",
             id3v2 + apeShown + "a = APEv2(path)\na['Comment'] = 'Id3 comment'\na.save(path)\n" +
                 appendId3v1(8),
             true,
             {{"COMM::eng", "<none>"}},
             {{"COMMENT", "<none>"}},
             {{"COMM", "<none>"}},
             nullptr},
        };
        QFETCH(int, row);
        {
            const auto& c = cases[row];
            EditorFixture f;
            // The row number in the name keeps rows apart in failure output.
            const fs::path file = f.dir / ("song" + std::to_string(row) + c.extension);
            QVERIFY(std::string(c.extension) == ".mp3" ? test::makeMp3(file, {}, 0.5)
                                                       : test::makeMpc(file, 0.5));
            QVERIFY2(test::mutagenEdit(file, c.tags), c.name);
            // A snapshot of each kind, taken before the edit, is the base the expected result is
            // built on.
            const KindItems before = readKinds(file);
            runShown(f.dlg, {file.string()}, 0, [&] {
                // The comment is cleared or the title is set to "New", as the case says; nothing
                // else is touched.
                if (c.clearComment)
                    f.dlg.sngedcomments_mmo->setPlainText("");
                else
                    f.dlg.sngedtitle_txt->setText("New");
                f.dlg.sngedupdate_btn->click();
                QVERIFY2(!f.dlg.Modified, c.name);
            });
            QVERIFY2(!f.log.HasErrors(), c.name);
            // The kinds the file held (Update builds the others from the lines shown).
            const KindItems after = readKinds(file);
            const struct
            {
                const char* kind;
                const Items& before;
                const Items& after;
                const Changes& changes;
            } kinds[] = {{"ID3v2", before.id3v2, after.id3v2, c.id3v2},
                         {"APEv2", before.ape, after.ape, c.ape},
                         {"ID3v1", before.id3v1, after.id3v1, c.id3v1}};
            for (const auto& kind : kinds) {
                // A kind absent before must expect no change. Update may build it from the shown
                // lines, but its content is not compared here.
                QVERIFY2(!kind.before.empty() || kind.changes.empty(),
                         (std::string(c.name) + ", " + kind.kind).c_str());
                if (kind.before.empty()) continue;
                // Expected items are the items read before with the case's changes applied through
                // changed().
                const Items expected = changed(kind.before, kind.changes);
                QVERIFY2(kind.after == expected, (std::string(c.name) + ", " + kind.kind + ": " +
                                                  describe(kind.after) + " / " + describe(expected))
                                                     .c_str());
            }
            // The next open shows the kind it showed before, with the lines beyond the seven.
            if (c.shownKey) {
                // Reopens the file through TAudioFile and reads shownKey from its decoder. In row
                // 1 the key is BAND; finding its value after the edit means the APEv2 tag of gain
                // items did not become the one read.
                TAudioFile audio;
                audio.SetFileName(Utf8ToWideText(file.string()));
                QVERIFY(audio.Open());
                QVERIFY2(!audio.Decoder()->GetTag(Utf8ToWideText(c.shownKey)).empty(), c.name);
            }
        }
    }

    // A tag kind the file does not hold yet is built from the lines shown, each under the name
    // that kind gives the field, or left out where that kind has none of the same meaning:
    // no APEv2 "BAND", "PARTOF", "COMMENTS" or "USER" (a TXXX value without its name), no
    // lower-case "title" or "genre", no genre "255" from an ID3v1 byte that says "none".
    void aNewKindTakesEachLineUnderItsOwnName_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("mp3 id3v2 alone") << 0;
        QTest::newRow("mp3 id3v1 genre 255") << 1;
        QTest::newRow("mp3 without tags") << 2;
        QTest::newRow("mp3 ape without genre") << 3;
        QTest::newRow("flac id3v2 in front") << 4;
        QTest::newRow("flac block without genre") << 5;
    }

    void aNewKindTakesEachLineUnderItsOwnName()
    {
        // An ID3v2 tag with lines beyond the seven fields: album artist, disc, composer, a TXXX
        // named MOOD and a comment. v1=0 keeps ID3v1 out.
        const std::string id3v2 = "t = ID3()\n"
                                  "t.add(TIT2(encoding=1, text='Title'))\n"
                                  "t.add(TPE1(encoding=1, text='Artist'))\n"
                                  "t.add(TALB(encoding=1, text='Album'))\n"
                                  "t.add(TPE2(encoding=1, text='The Band'))\n"
                                  "t.add(TPOS(encoding=0, text='1/2'))\n"
                                  "t.add(TCOM(encoding=1, text='Composer'))\n"
                                  "t.add(TXXX(encoding=1, desc='MOOD', text='Calm'))\n"
                                  "t.add(COMM(encoding=1, lang='eng', desc='', text='A comment'))\n"
                                  "t.add(TCON(encoding=0, text='Jazz'))\n"
                                  "t.save(path, v2_version=3, v1=0)\n";
        // Per case: the title and genre typed, if any, the APEv2 keys or FLAC comment names
        // expected afterwards, and the TCON expected afterwards. For example, row 1 gives Track
        // and Year from the ID3v1 tag but no Genre and no TCON for genre byte 255, and row 2,
        // without tags, keeps only the typed Title and Genre.
        const struct
        {
            const char* name;
            const char* extension;
            std::string tags;
            const char* title; // typed (nullptr: none)
            const char* genre;
            std::vector<std::string> apeKeys;     // of the APEv2 tag after, sorted
            std::vector<std::string> vorbisNames; // of a FLAC comment block after, sorted
            const char* id3v2Genre;               // TCON after ("<none>": none)
        } cases[] = {
            {"MP3 with ID3v2 alone",
             ".mp3",
             id3v2,
             nullptr,
             nullptr,
             {"Album", "Album Artist", "Artist", "Comment", "Composer", "Disc", "Genre", "Title"},
             {},
             "Jazz"},
            {"MP3 with ID3v1 alone, genre byte 255",
             ".mp3",
             appendId3v1(255),
             "New",
             nullptr,
             {"Album", "Artist", "Comment", "Title", "Track", "Year"},
             {},
             "<none>"},
            {"MP3 without tags", ".mp3", "", "New", "Jazz", {"Genre", "Title"}, {}, "Jazz"},
            {"MP3, APEv2 shown without a genre",
             ".mp3",
             "a = APEv2()\na['Artist'] = 'Artist'\na['Title'] = 'Old'\na.save(path)\n",
             nullptr,
             "Jazz",
             {"Artist", "Genre", "Title"},
             {},
             "Jazz"},
            {"FLAC, ID3v2 in front, no comment block",
             ".flac",
             id3v2,
             nullptr,
             nullptr,
             {},
             {"ALBUM", "ALBUMARTIST", "ARTIST", "COMMENT", "COMPOSER", "DISCNUMBER", "GENRE", "TITLE"},
             "Jazz"},
            {"FLAC, comment block without a genre",
             ".flac",
             "",
             nullptr,
             "Jazz",
             {},
             {"GENRE", "TITLE"},
             "<none>"},
        };
        // metaflac is checked here because the FLAC setup and storedVorbisNames both run it.
        QVERIFY(test::haveTool("metaflac"));
        QFETCH(int, row);
        {
            const auto& c = cases[row];
            EditorFixture f;
            const fs::path file = f.dir / ("song" + std::to_string(row) + c.extension);
            const bool flac = std::string(c.extension) == ".flac";
            // In FLAC rows, an empty tag script means the file keeps a comment block holding
            // TITLE=Old. Otherwise the comment block is removed, so only the ID3v2 tag written by
            // the script remains.
            if (flac) {
                QVERIFY(test::makeFlac(file, 0.5));
                if (c.tags.empty())
                    QVERIFY(test::runTool({"metaflac", "--set-tag=TITLE=Old", file.string()}).ok());
                else
                    QVERIFY(
                        test::runTool({"metaflac", "--remove", "--block-type=VORBIS_COMMENT", file.string()})
                            .ok());
            } else {
                QVERIFY(test::makeMp3(file, {}, 0.5));
            }
            QVERIFY2(test::mutagenEdit(file, c.tags), c.name);
            runShown(f.dlg, {file.string()}, 0, [&] {
                if (c.title) f.dlg.sngedtitle_txt->setText(c.title);
                if (c.genre) f.dlg.sngedgenre_txt->setEditText(c.genre);
                f.dlg.sngedupdate_btn->click();
                QVERIFY2(!f.dlg.Modified, c.name);
            });
            QVERIFY2(!f.log.HasErrors(), c.name);
            // FLAC files are checked by comment names, others by APEv2 keys, each against its
            // sorted expected list.
            if (flac) {
                const auto names = storedVorbisNames(file);
                QVERIFY2(names == c.vorbisNames, (std::string(c.name) + ": " + joined(names)).c_str());
                // flac -t -s test-decodes the file silently and fails if the tag write damaged the
                // stream.
                QVERIFY(test::runTool({"flac", "-t", "-s", file.string()}).ok());
            } else {
                const auto keys = storedApeKeys(file);
                QVERIFY2(keys == c.apeKeys, (std::string(c.name) + ": " + joined(keys)).c_str());
            }
            QVERIFY2(value(test::mutagenId3v2Tags(file, true), "TCON") == c.id3v2Genre, c.name);
        }
    }

    // Values longer than the boxes' typing limits ("1/6", a full date) are shown and written
    // back whole; the limits hold for what is typed.
    void loadedTrackAndYearAreNeverCut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("mp3") << "song.mp3";
        QTest::newRow("ogg") << "song.ogg";
    }

    void loadedTrackAndYearAreNeverCut()
    {
        QFETCH(QString, name);
        EditorFixture f;
        const fs::path file = f.dir / name.toStdString();
        const fs::path empty = f.dir / "empty.ogg";
        const bool mp3 = name.endsWith("mp3");
        // The MP3 gets TRCK 1/6. The Ogg gets TRACKNUMBER 1/6 and DATE 2004-05-12. All are longer
        // than the two- and four-character typing limits.
        if (mp3) {
            QVERIFY(test::makeMp3(file, {}, 0.5));
            const auto r =
                test::runPython("import sys\nfrom mutagen.id3 import ID3, TIT2, TRCK\n"
                                "t = ID3()\nt.add(TIT2(encoding=3, text='Old'))\n"
                                "t.add(TRCK(encoding=3, text='1/6'))\nt.save(sys.argv[1], v2_version=3)\n",
                                {file.string()});
            QVERIFY2(r.ok(), r.err.c_str());
        } else {
            QVERIFY(test::makeOggWithComments(file, {"TITLE=Old", "TRACKNUMBER=1/6", "DATE=2004-05-12"}));
        }
        // A second Ogg without these tags, for the typing check after Next.
        QVERIFY(test::makeOgg(empty, 0.3));
        runShown(f.dlg, {file.string(), empty.string()}, 0, [&] {
            QCOMPARE(f.dlg.sngedtracknum_txt->text(), QString("1/6"));
            // Only the Ogg file carries a date to show.
            if (!mp3) QCOMPARE(f.dlg.sngedyear_txt->text(), QString("2004-05-12"));
            f.dlg.sngedtitle_txt->setText("New");
            f.dlg.sngedupdate_btn->click();
            QVERIFY(!f.dlg.Modified);
            // After Update the track field still holds the whole "1/6".
            QCOMPARE(f.dlg.sngedtracknum_txt->text(), QString("1/6"));
            // On a file without them, typing is held to two and four characters.
            f.dlg.sngedqueuenext_btn->click();
            QCOMPARE(f.dlg.sngedtracknum_txt->text(), QString());
            // keyClicks types one character at a time, so the limits cut "123" to "12" and
            // "199912" to "1999".
            QTest::keyClicks(f.dlg.sngedtracknum_txt, "123");
            QTest::keyClicks(f.dlg.sngedyear_txt, "199912");
            QCOMPARE(f.dlg.sngedtracknum_txt->text(), QString("12"));
            QCOMPARE(f.dlg.sngedyear_txt->text(), QString("1999"));
            // Clears the edit flag after the typing, so the close that follows finds no pending
            // edit on the second file.
            f.dlg.Modified = false;
        });
        const auto tags = test::mutagenTags(file, mp3 ? "id3" : "auto");
        if (mp3) {
            QCOMPARE(value(tags, "TIT2"), std::string("New"));
            QCOMPARE(value(tags, "TRCK"), std::string("1/6"));
        } else {
            // The Vorbis lines come back in their original order with the full track and date.
            QCOMPARE(test::vorbisCommentLines(file),
                     (std::vector<std::string>{"TITLE=New", "TRACKNUMBER=1/6", "DATE=2004-05-12"}));
        }
    }

    void coverPictureLocalAndDelete()
    {
        EditorFixture f;
        // The song sits in its own album folder, where the cover is saved as folder.jpg.
        const fs::path file = f.dir / "album" / "s.mp3";
        fs::create_directories(file.parent_path());
        QVERIFY(test::makeMp3(file));
        const fs::path coverFile = file.parent_path() / "folder.jpg";
        const fs::path red = f.dir / "red.jpg";
        const fs::path blue = f.dir / "blue.jpg";
        writeJpeg(red, "red");
        writeJpeg(blue, "blue");
        runShown(f.dlg, {file.string()}, 0, [&] {
            // No cover yet, so both the picture and its delete button are hidden.
            QVERIFY(!f.dlg.cover->isVisible());
            QVERIFY(!f.dlg.delete_jpg->isVisible());
            // A cancelled pick changes nothing.
            f.script.cancelFile();
            f.dlg.local_btn->click();
            QVERIFY(!fs::exists(coverFile));
            // No cover yet: saved at once.
            f.script.chooseFiles({QString::fromStdString(red.string())});
            f.dlg.local_btn->click();
            QCOMPARE(test::readFile(coverFile), test::readFile(red));
            QVERIFY(f.script.files().back().filters.front().contains("*.jpg"));
            // Reload shows the new cover and the delete button.
            f.dlg.sngedreload_btn->click();
            QVERIFY(f.dlg.cover->isVisible());
            QVERIFY(f.dlg.delete_jpg->isVisible());
            QVERIFY(!f.dlg.cover->pixmap().isNull());
            // Existing cover, answer No: unchanged.
            f.script.chooseFiles({QString::fromStdString(blue.string())}).answerMessage(MessageAnswer::No);
            f.dlg.local_btn->click();
            QCOMPARE(test::readFile(coverFile), test::readFile(red));
            QCOMPARE(f.script.messages().back().text, QString("File already exists. Overwrite ?"));
            // A file that is no JPEG picture is refused before any question: the log is offered.
            const fs::path fake = f.dir / "fake.jpg";
            // The fake has a .jpg name but GIF content, and is refused before any overwrite
            // question. The queued No answers the log offer.
            test::writeFile(fake, "GIF89a not a jpeg");
            f.script.chooseFiles({QString::fromStdString(fake.string())}).answerMessage(MessageAnswer::No);
            f.dlg.local_btn->click();
            QCOMPARE(test::readFile(coverFile), test::readFile(red));
            QCOMPARE(f.script.messages().back().text, QString("An error has been detected. Open log file ?"));
            // Yes: replaced.
            f.script.chooseFiles({QString::fromStdString(blue.string())}).answerMessage(MessageAnswer::Yes);
            f.dlg.local_btn->click();
            QCOMPARE(test::readFile(coverFile), test::readFile(blue));
            // Delete, No then Yes.
            f.script.answerMessage(MessageAnswer::No);
            f.dlg.delete_jpg->click();
            QVERIFY(fs::exists(coverFile));
            f.script.answerMessage(MessageAnswer::Yes);
            f.dlg.delete_jpg->click();
            QVERIFY(!fs::exists(coverFile));
            QVERIFY(!f.dlg.delete_jpg->isVisible());
            QCOMPARE(f.script.messages().back().text,
                     QString("This will delete cover file (folder.jpg). Do you confirm ?"));
        });
        QCOMPARE(f.script.unanswered(), 0);
    }

    void unavailableServicesChangeNothing()
    {
        EditorFixture f;
        const fs::path file = f.dir / "s.ogg";
        QVERIFY(test::makeOgg(file, 0.3));
        // ProgramFolder names a folder that does not exist, so no freedb.lst is found. With the
        // fixture's default services the three buttons change nothing and show no message.
        f.dlg.ProgramFolder = (f.dir / "no-such-folder").string(); // no "freedb.lst"
        runShown(f.dlg, {file.string()}, 0, [&] {
            f.dlg.ident_btn->click();
            f.dlg.download_btn->click();
            f.dlg.fastcleanr_btn->click();
            QVERIFY(!f.dlg.Modified);
        });
        QVERIFY(f.script.messages().empty());

        // With the look-up present: the request carries the list and the result fills the fields.
        test::writeFile(f.dir / "freedb.lst", "rock\r\njazz\r\n");
        TagLookupRequest seen;
        TagEditorServices services;
        // The identify service records the request, fills a title, an artist and a track index,
        // and returns true; the dialog then shows those values.
        services.identify = [&](QWidget*, const TagLookupRequest& request, TagLookupResult& result) {
            seen = request;
            result.title = "Found Title";
            result.artist = "Found Artist";
            result.trackIndex = 4;
            return true;
        };
        // A second dialog, built with these services over the same controller; the fixture's own
        // dialog is left unused.
        TTagEditorDlg dlg(nullptr, f.controller, services);
        dlg.ProgramFolder = f.dir.path().string();
        runShown(dlg, {file.string()}, 0, [&] {
            // The typed track 3 reaches the request as preselectedTrack 2, counted from zero, and
            // the result's trackIndex 4 shows as track "5", counted from one.
            dlg.sngedtracknum_txt->setText("3");
            dlg.ident_btn->click();
            QCOMPARE(dlg.sngedtitle_txt->text(), QString("Found Title"));
            QCOMPARE(dlg.sngedtracknum_txt->text(), QString("5"));
            QVERIFY(dlg.Modified);
        });
        QCOMPARE(seen.categories, (std::vector<std::string>{"rock", "jazz"}));
        QCOMPARE(seen.preselectedTrack, 2);
        QVERIFY(seen.singleTrack);
    }
};

SV_QTEST_MAIN(TagEditorDlgTest)
#include "tag_editor_dlg_qtest.moc"
