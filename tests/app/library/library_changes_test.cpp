// The notes of changes the library file has not learnt yet: what a line says, where a moved
// song went, and when a save may remove the notes.
#include "app/library/library_changes.h"

#include "app/desktop/log_sink.h"
#include "app/library/library_file.h"
#include "app/library/library_jobs.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>

namespace sv {
namespace {

using namespace std::string_view_literals;

// The log lines as "level message".
struct Lines : LogSink
{
    void Add(std::string_view message, std::int32_t level) override
    {
        lines.push_back(std::to_string(level) + " " + std::string(message));
    }
    std::vector<std::string> lines;
};

TEST(ChangeNotes, LinesTable)
{
    struct Case
    {
        std::string_view content;
        std::map<std::string, std::string> moves;
        std::set<std::string> rewritten;
    };
    const Case cases[] = {
        {"M\t/a/x.mp3\t/b/y.mp3\r\nT\t/b/y.mp3\r\n", {{"/a/x.mp3", "/b/y.mp3"}}, {"/b/y.mp3"}},
        // A line without its end was cut by a kill: its change was never made.
        {"T\t/a.mp3\r\nM\t/a.mp3\t/b", {}, {"/a.mp3"}},
        // Later moves of one path win; lines of another form are skipped.
        {"M\t/a.mp3\t/b.mp3\r\nM\t/a.mp3\t/c.mp3\r\nX\t/d.mp3\r\nM\t/e.mp3\r\nM\t\t/f.mp3\r\nT\t\r\n"
         "M\t/g.mp3\t/h.mp3\t/i.mp3\r\n",
         {{"/a.mp3", "/c.mp3"}},
         {}},
        // A path that a library line could not hold is no path of the library.
        {"T\t/a\nb.mp3\r\nM\t/c\rd.mp3\t/e.mp3\r\nT\t/f.mp3\r\n", {}, {"/f.mp3"}},
        {"", {}, {}},
        // A note written by an older version right after one cut short by a kill, on the same
        // line, and one after the zeros a power loss left: each is read.
        {"T\t/m/a.mp3M\t/m/x.mp3\t/m/y.mp3\r\n", {{"/m/x.mp3", "/m/y.mp3"}}, {}},
        {"M\t/m/x.mp3\t/m/y.mp3\r\nT\t/m/b.mp3\r\n"
         "M\t/m/y.mp3\t/m/z.m\0\0\0\0T\t/m/c.flac\r\n"
         "T\t/m/d\0\0M\t/m/e.ogg\t/m/f.ogg\r\n"sv,
         {{"/m/x.mp3", "/m/y.mp3"}, {"/m/e.ogg", "/m/f.ogg"}},
         {"/m/b.mp3", "/m/c.flac"}},
        // Only what a scan could have put into the library is followed: an absolute path,
        // without "." or "..", with a library extension.
        {"M\t/m/a.mp3\tm/b.mp3\r\nM\t/m/c.mp3\t/m/../d.mp3\r\nM\t/m/./e.mp3\t/m/e2.mp3\r\n"
         "M\t/m/f.mp3\t/etc/passwd\r\nT\t/m/g.txt\r\nT\t/m/..\r\nT\t/m/h..mp3\r\nM\t/m/i.MP3\t/m/j.Flac\r\n",
         {{"/m/i.MP3", "/m/j.Flac"}},
         {"/m/h..mp3"}},
    };
    using Moves = std::map<std::string, std::string>;
    using Paths = std::set<std::string>;
    for (const Case& c : cases) {
        const ChangeNotes notes = ParseChangeNotes(c.content);
        EXPECT_EQ(Moves(notes.moves.begin(), notes.moves.end()), c.moves) << EscapeControlChars(c.content);
        EXPECT_EQ(Paths(notes.rewritten.begin(), notes.rewritten.end()), c.rewritten)
            << EscapeControlChars(c.content);
    }
}

// A new song's note names the path a file is placed at for the library: each path once, in
// the order noted, and only one a scan could have put there.
TEST(ChangeNotes, NewSongsAreReadOnceEachInTheirOrder)
{
    const ChangeNotes notes = ParseChangeNotes("N\t/m/b.mp3\r\nN\t/m/a.flac\r\nN\t/m/b.mp3\r\nN\t/m/c.txt\r\n"
                                               "N\tm/d.mp3\r\nT\t/m/e.mp3N\t/m/f.ogg\r\nN\t/m/g.mp");
    EXPECT_EQ(notes.newSongs, (std::vector<std::string>{"/m/b.mp3", "/m/a.flac", "/m/f.ogg"}));
    EXPECT_TRUE(notes.moves.empty());
    EXPECT_TRUE(notes.rewritten.empty());
    EXPECT_FALSE(notes.empty());
}

TEST(ChangeNotes, MovedToFollowsTheChainToAFileThatExists)
{
    const ChangeNotes notes =
        ParseChangeNotes("M\t/a.mp3\t/b.mp3\r\nM\t/b.mp3\t/c.mp3\r\nM\t/x.mp3\t/y.mp3\r\n"
                         "M\t/p.mp3\t/q.mp3\r\nM\t/q.mp3\t/p.mp3\r\n");
    const std::set<std::string> existing{"/c.mp3", "/q.mp3"};
    const auto exists = [&](const std::string& path) { return existing.count(path) != 0; };
    EXPECT_EQ(notes.MovedTo("/a.mp3", exists), "/c.mp3");
    EXPECT_EQ(notes.MovedTo("/b.mp3", exists), "/c.mp3");
    EXPECT_EQ(notes.MovedTo("/x.mp3", exists), ""); // its move never happened: the file is lost
    EXPECT_EQ(notes.MovedTo("/none.mp3", exists), "");
    EXPECT_EQ(notes.MovedTo("/p.mp3", exists), "/q.mp3"); // a circle ends
}

TEST(LibraryChanges, NotesReachTheFileAndASaveRemovesThemWhenNoRunIsOpen)
{
    test::TempDir dir;
    const std::string file = (dir / "sv.sel.changes").string();
    LibraryChanges changes(file);
    EXPECT_TRUE(changes.NoteMove("/a.mp3", "/b.mp3"));
    EXPECT_TRUE(changes.NoteTagWrite("/b.mp3"));
    EXPECT_FALSE(changes.NoteMove("/bad\tname.mp3", "/c.mp3")); // the library never holds such a path
    EXPECT_EQ(test::readFile(file), "M\t/a.mp3\t/b.mp3\r\nT\t/b.mp3\r\n");

    // A run is open: the library does not know of its moves yet.
    changes.BeginRun();
    changes.ClearIfSaved(changes.Mark());
    EXPECT_TRUE(std::filesystem::exists(file));
    changes.EndRun();
    // A note written while the save built its file is not in it.
    const auto mark = changes.Mark();
    EXPECT_TRUE(changes.NoteTagWrite("/d.mp3"));
    changes.ClearIfSaved(mark);
    EXPECT_TRUE(std::filesystem::exists(file));
    changes.ClearIfSaved(changes.Mark());
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A save removes the notes of the songs the library read and keeps those of songs it has not
// read: a new song until a load read it, a song a stopped load left unread, every note when the
// notes of an earlier session were not applied.
TEST(LibraryChanges, ASaveKeepsTheNotesOfSongsNotReadYet)
{
    test::TempDir dir;
    const std::string file = (dir / "sv.sel.changes").string();
    LibraryChanges changes(file);
    EXPECT_TRUE(changes.NoteNewSong("/n1.mp3"));
    EXPECT_TRUE(changes.NoteNewSong("/n2.mp3"));
    EXPECT_TRUE(changes.NoteTagWrite("/t.mp3"));
    EXPECT_TRUE(changes.NoteMove("/a.mp3", "/b.mp3"));
    EXPECT_TRUE(changes.Owes("/n1.mp3"));
    EXPECT_FALSE(changes.Owes("/t.mp3"));
    changes.ClearIfSaved(changes.Mark());
    EXPECT_EQ(test::readFile(file), "N\t/n1.mp3\r\nN\t/n2.mp3\r\n");

    changes.Read({"/n1.mp3", "/other.mp3"});
    changes.LeftUnread("/b.mp3", false);
    changes.ClearIfSaved(changes.Mark());
    EXPECT_EQ(test::readFile(file), "N\t/n2.mp3\r\nT\t/b.mp3\r\n");
    EXPECT_EQ(changes.Unread(), (std::vector<UnreadSong>{{"/n2.mp3", true}, {"/b.mp3", false}}));

    changes.Read({"/b.mp3", "/n2.mp3"});
    changes.ClearIfSaved(changes.Mark());
    EXPECT_FALSE(std::filesystem::exists(file));

    EXPECT_TRUE(changes.NoteTagWrite("/t.mp3"));
    changes.KeepEveryNote();
    changes.ClearIfSaved(changes.Mark());
    EXPECT_EQ(test::readFile(file), "T\t/t.mp3\r\n");
}

// A note whose song stalled a start's reading is kept with its mark, which the next start
// reads; the note itself reads as ever (an older version finds it at the end of its line).
TEST(LibraryChanges, ANoteThatStalledAStartKeepsItsMark)
{
    test::TempDir dir;
    const std::string file = (dir / "sv.sel.changes").string();
    LibraryChanges changes(file);
    changes.LeftUnread("/m/a.mp3", true, true);
    changes.LeftUnread("/m/b.mp3", false);
    changes.LeftUnread("/m/b.mp3", false, true); // its reading stalled later
    changes.LeftUnread("/m/c.mp3", true);
    changes.ClearIfSaved(changes.Mark());
    const std::string kept = "S\tN\t/m/a.mp3\r\nS\tT\t/m/b.mp3\r\nN\t/m/c.mp3\r\n";
    EXPECT_EQ(test::readFile(file), kept);
    const ChangeNotes notes = ParseChangeNotes(kept);
    EXPECT_EQ(notes.newSongs, (std::vector<std::string>{"/m/a.mp3", "/m/c.mp3"}));
    EXPECT_EQ(notes.rewritten, (std::unordered_set<std::string>{"/m/b.mp3"}));
    EXPECT_EQ(notes.stalled, (std::unordered_set<std::string>{"/m/a.mp3", "/m/b.mp3"}));
    // Only that exact mark counts: the remains of a note cut short do not.
    EXPECT_TRUE(ParseChangeNotes("N\t/m/x.mN\t/m/d.mp3\r\nXS\tN\t/m/e.mp3\r\n").stalled.empty());
}

TEST(LibraryChanges, ANoteThatCannotBeWrittenRaises)
{
    test::TempDir dir;
    LibraryChanges changes((dir / "missing-folder" / "sv.sel.changes").string());
    EXPECT_ANY_THROW((void)changes.NoteMove("/a.mp3", "/b.mp3"));
}

// A note written after one cut short (a kill in the middle of its write, or the zeros a power
// loss leaves where its bytes were) begins a line of its own: the remains go, the whole notes
// before them stay, and the new note is read.
TEST(LibraryChanges, ANoteAfterOneCutShortStartsALineOfItsOwn)
{
    struct Case
    {
        std::string before;
        std::string kept; // what stays of it
    };
    const std::string whole = "T\t/m/a.mp3\r\nM\t/m/b.mp3\t/m/c.mp3\r\n";
    const std::string longTorn = "T\t/m/" + std::string(10000, 'x');
    const Case cases[] = {
        {"", ""},
        {whole, whole},
        {"T\t/m/a.mp3", ""},
        {"T\t/m/a.mp3\r", ""},
        {std::string("\0\0\0\0"sv), ""},
        {whole + "M\t/m/d.mp3\t/m/e", whole},
        {whole + std::string(5000, '\0'), whole},
        {whole + longTorn, whole},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string name = (dir / "sv.sel.changes").string();
        if (!c.before.empty()) test::writeFile(name, c.before);
        LibraryChanges changes(name);
        ASSERT_TRUE(changes.NoteMove("/m/x.mp3", "/m/y.mp3"));
        EXPECT_EQ(test::readFile(name), c.kept + "M\t/m/x.mp3\t/m/y.mp3\r\n")
            << EscapeControlChars(c.before.substr(0, 100));
        const ChangeNotes notes = ParseChangeNotes(test::readFile(name));
        ASSERT_EQ(notes.moves.count("/m/x.mp3"), 1u);
        EXPECT_EQ(notes.moves.at("/m/x.mp3"), "/m/y.mp3");
    }
}

// A path that the next start would not follow is never noted, and the change is not made: the
// caller is told, and the log says which file and why.
TEST(LibraryChanges, APathTheNotesCannotHoldIsRefusedAndLogged)
{
    test::TempDir dir;
    const std::string name = (dir / "sv.sel.changes").string();
    LibraryChanges changes(name);
    for (const char* path : {"m/a.mp3", "/m/../a.mp3", "/m/./a.mp3", "/m/a.txt", "/m/a", "", "/m/a\r.mp3"}) {
        EXPECT_FALSE(IsNotablePath(path)) << path;
        Lines log;
        EXPECT_FALSE(NoteTagWriteOrLog(&changes, path, log)) << path;
        EXPECT_FALSE(NoteMoveOrLog(&changes, "/m/b.mp3", path, log)) << path;
        const std::string line =
            "2 Not changed, a change of this file could not be noted : " + EscapeControlChars(path);
        EXPECT_EQ(log.lines, (std::vector<std::string>{line, line}));
    }
    EXPECT_FALSE(std::filesystem::exists(name));
    for (const char* path : {"/m/a.mp3", "/m/h..mp3", "/.m/a.FLAC", "/a b/c d.ogg"})
        EXPECT_TRUE(IsNotablePath(path)) << path;
}

// A data folder that is full (here: a file-size limit) takes no note: the change is not made,
// and the notes file is as it was, or, when the note would have made it, not there at all.
TEST(LibraryChanges, ANoteThatCannotBeWrittenLeavesTheNotesAsTheyWere)
{
    test::TempDir dir;
    const std::string name = (dir / "sv.sel.changes").string();
    const std::string whole = "T\t/m/a.mp3\r\n";
    struct Case
    {
        std::string before; // empty: no notes file yet
        rlim_t limit;
        std::string after;
    };
    const Case cases[] = {
        {"", 0, ""},
        {whole, whole.size(), whole},
        {whole + "M\t/m/cut", whole.size() + 9, whole},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(name);
        if (!c.before.empty()) test::writeFile(name, c.before);
        LibraryChanges changes(name);
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        limited.rlim_cur = c.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        Lines log;
        const bool noted = NoteMoveOrLog(&changes, "/m/x.mp3", "/m/y.mp3", log);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(noted) << c.before;
        EXPECT_EQ(std::filesystem::exists(name), !c.before.empty()) << c.before;
        EXPECT_EQ(test::readFile(name), c.after);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("2 Unable to note a library change in " + name, 0), 0u) << log.lines[0];
    }
}

// The next start applies the notes to the library file: a table of the library file, the notes
// and the files on disk, and the library that start keeps. "@" stands for the music folder.
// Every song found through a note is read again (its title is its file name here).
class NameTagReader : public SongTagReader
{
public:
    bool Read(const std::string& path, LogSink&, SongTexts& out) override
    {
        out.title = std::filesystem::path(path).stem().string();
        out.album = "Read";
        out.artist = "Ar";
        return true;
    }
};

TEST(ChangeNotes, ReplayTable)
{
    struct Case
    {
        const char* name;
        std::string_view library;
        std::string_view notes;
        std::vector<std::string> files;
        std::string_view kept; // the library file after the start
    };
    const Case cases[] = {
        {"MoveFollowed",
         "@/a.mp3\tA\tAl\tAr\r\n",
         "M\t@/a.mp3\t@/b.mp3\r\n",
         {"b.mp3"},
         "@/b.mp3\tb\tRead\tAr\r\n"},
        {"TagWriteReadAgain",
         "@/a.mp3\tStale\tAl\tAr\r\n",
         "T\t@/a.mp3\r\n",
         {"a.mp3"},
         "@/a.mp3\ta\tRead\tAr\r\n"},
        // A move noted by an older version after a note cut short, on the same line.
        {"MoveAfterANoteCutShort",
         "@/a.mp3\tA\tAl\tAr\r\n@/x.mp3\tX\tAl\tAr\r\n",
         "T\t@/a.mp3M\t@/x.mp3\t@/y.mp3\r\n",
         {"a.mp3", "y.mp3"},
         "@/a.mp3\tA\tAl\tAr\r\n@/y.mp3\ty\tRead\tAr\r\n"},
        {"MoveAfterZeros",
         "@/x.mp3\tX\tAl\tAr\r\n",
         "T\t@/q.mp3\0\0\0\0M\t@/x.mp3\t@/y.mp3\r\n"sv,
         {"y.mp3"},
         "@/y.mp3\ty\tRead\tAr\r\n"},
        // The move's own note was cut short: it was never made.
        {"MoveCutShort",
         "@/a.mp3\tA\tAl\tAr\r\n",
         "M\t@/a.mp3\t@/b.m",
         {"a.mp3", "b.mp3"},
         "@/a.mp3\tA\tAl\tAr\r\n"},
        // Paths that no scan puts into the library are not followed, whatever is on disk.
        {"DotDotNotFollowed",
         "@/a.mp3\tA\tAl\tAr\r\n@/c.mp3\tC\tAl\tAr\r\n",
         "M\t@/a.mp3\t@/sub/../b.mp3\r\n",
         {"b.mp3", "c.mp3", "sub/"},
         "@/c.mp3\tC\tAl\tAr\r\n"},
        {"OtherExtensionNotFollowed",
         "@/a.mp3\tA\tAl\tAr\r\n@/c.mp3\tC\tAl\tAr\r\n",
         "M\t@/a.mp3\t@/b.txt\r\n",
         {"b.txt", "c.mp3"},
         "@/c.mp3\tC\tAl\tAr\r\n"},
        {"DotNotFollowed",
         "@/a.mp3\tA\tAl\tAr\r\n@/c.mp3\tC\tAl\tAr\r\n",
         "M\t@/a.mp3\t@/./b.mp3\r\n",
         {"b.mp3", "c.mp3"},
         "@/c.mp3\tC\tAl\tAr\r\n"},
        // A file placed for the library (the USB transfer's copies) joins it, read; one the
        // kill came before, or whose note was cut short, does not; one the library holds
        // already is read again.
        {"NewSongJoins",
         "@/a.mp3\tA\tAl\tAr\r\n@/gone.mp3\tG\tAl\tAr\r\n",
         "N\t@/n.mp3\r\nN\t@/never.mp3\r\nN\t@/cut.mp",
         {"a.mp3", "n.mp3", "cut.mp3"},
         "@/a.mp3\tA\tAl\tAr\r\n@/n.mp3\tn\tRead\tAr\r\n"},
        {"NewSongHeldReadAgain",
         "@/n.mp3\tStale\tAl\tAr\r\n",
         "N\t@/n.mp3\r\n",
         {"n.mp3"},
         "@/n.mp3\tn\tRead\tAr\r\n"},
        // A noted path that is no regular file (here FIFOs, "|") is never read: a read could
        // wait for good. A song whose line names one keeps it as it was; nothing moves there,
        // and nothing new joins from there.
        {"FifosAreNotRead",
         "@/a.mp3\tA\tAl\tAr\r\n@/pipe.mp3\tP\tAl\tAr\r\n@/old.mp3\tO\tAl\tAr\r\n",
         "T\t@/pipe.mp3\r\nN\t@/newpipe.mp3\r\nM\t@/old.mp3\t@/movedpipe.mp3\r\nT\t@/a.mp3\r\n",
         {"a.mp3", "pipe.mp3|", "newpipe.mp3|", "movedpipe.mp3|"},
         "@/pipe.mp3\tP\tAl\tAr\r\n@/a.mp3\ta\tRead\tAr\r\n"},
        // One file is one song whatever its names ("x>y": a link to y): a noted link to a song
        // the library holds, or its path with "//", adds nothing; of a new file noted through
        // a link, a "//" and its own name, the library takes it once, by its own name.
        {"OneFileOnceWhateverItsNames",
         "@/a.mp3\tA\tAl\tAr\r\n",
         "N\t@/la.mp3\r\nN\t@//a.mp3\r\nN\t@/lb.mp3\r\nN\t@//b.mp3\r\nN\t@/b.mp3\r\n",
         {"a.mp3", "b.mp3", "la.mp3>a.mp3", "lb.mp3>b.mp3"},
         "@/a.mp3\tA\tAl\tAr\r\n@/b.mp3\tb\tRead\tAr\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string music = (dir / "music").string();
        const auto place = [&](std::string_view text) {
            std::string out;
            for (char ch : text)
                out += ch == '@' ? music : std::string(1, ch);
            return out;
        };
        std::filesystem::create_directories(music);
        for (const std::string& file : c.files) {
            if (file.back() == '/')
                std::filesystem::create_directories(music + "/" + file);
            else if (const auto arrow = file.find('>'); arrow != std::string::npos)
                std::filesystem::create_symlink(music + "/" + file.substr(arrow + 1),
                                                music + "/" + file.substr(0, arrow));
            else if (file.back() == '|')
                ASSERT_EQ(::mkfifo((music + "/" + file.substr(0, file.size() - 1)).c_str(), 0600), 0);
            else
                test::writeFile(music + "/" + file, "");
        }
        const std::string library = (dir / "sv.sel").string();
        test::writeFile(library, place(c.library));
        test::writeFile(library + kChangesFileSuffix, place(c.notes));
        const auto job = TRestoreThd::ForFile(library);
        job->FixFile(library, std::make_unique<NameTagReader>());
        job->Execute();
        ASSERT_TRUE(job->Ok());
        EXPECT_EQ(EscapeControlChars(test::readFile(library)), EscapeControlChars(place(c.kept)));
        EXPECT_FALSE(std::filesystem::exists(library + kChangesFileSuffix));
    }
}

} // namespace
} // namespace sv
