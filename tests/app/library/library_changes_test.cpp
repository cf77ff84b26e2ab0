// The notes of changes the library file has not learnt yet: what a line says, where a moved
// song went, and when a save may remove the notes.
#include "app/library/library_changes.h"

#include "app/library/library_file.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace sv {
namespace {

TEST(ChangeNotes, LinesTable)
{
    struct Case
    {
        const char* content;
        std::map<std::string, std::string> moves;
        std::set<std::string> rewritten;
    };
    const Case cases[] = {
        {"M\t/a/x.mp3\t/b/y.mp3\r\nT\t/b/y.mp3\r\n", {{"/a/x.mp3", "/b/y.mp3"}}, {"/b/y.mp3"}},
        // A line without its end was cut by a kill: its change was never made.
        {"T\t/a.mp3\r\nM\t/a.mp3\t/b", {}, {"/a.mp3"}},
        // Later moves of one path win; lines of another form are skipped.
        {"M\t/a\t/b\r\nM\t/a\t/c\r\nX\t/d\r\nM\t/e\r\nM\t\t/f\r\nT\t\r\nM\t/g\t/h\t/i\r\n",
         {{"/a", "/c"}},
         {}},
        // A path that a library line could not hold is no path of the library.
        {"T\t/a\nb.mp3\r\nM\t/c\rd\t/e\r\nT\t/f\r\n", {}, {"/f"}},
        {"", {}, {}},
    };
    using Moves = std::map<std::string, std::string>;
    using Paths = std::set<std::string>;
    for (const Case& c : cases) {
        const ChangeNotes notes = ParseChangeNotes(c.content);
        EXPECT_EQ(Moves(notes.moves.begin(), notes.moves.end()), c.moves) << c.content;
        EXPECT_EQ(Paths(notes.rewritten.begin(), notes.rewritten.end()), c.rewritten) << c.content;
    }
}

TEST(ChangeNotes, MovedToFollowsTheChainToAFileThatExists)
{
    const ChangeNotes notes =
        ParseChangeNotes("M\t/a\t/b\r\nM\t/b\t/c\r\nM\t/x\t/y\r\nM\t/p\t/q\r\nM\t/q\t/p\r\n");
    const std::set<std::string> existing{"/c", "/q"};
    const auto exists = [&](const std::string& path) { return existing.count(path) != 0; };
    EXPECT_EQ(notes.MovedTo("/a", exists), "/c");
    EXPECT_EQ(notes.MovedTo("/b", exists), "/c");
    EXPECT_EQ(notes.MovedTo("/x", exists), ""); // its move never happened: the file is lost
    EXPECT_EQ(notes.MovedTo("/none", exists), "");
    EXPECT_EQ(notes.MovedTo("/p", exists), "/q"); // a circle ends
}

TEST(LibraryChanges, NotesReachTheFileAndASaveRemovesThemWhenNoRunIsOpen)
{
    test::TempDir dir;
    const std::string file = (dir / "sv.sel.changes").string();
    LibraryChanges changes(file);
    changes.NoteMove("/a.mp3", "/b.mp3");
    changes.NoteTagWrite("/b.mp3");
    changes.NoteMove("/bad\tname.mp3", "/c.mp3"); // the library never holds such a path
    EXPECT_EQ(test::readFile(file), "M\t/a.mp3\t/b.mp3\r\nT\t/b.mp3\r\n");

    // A run is open: the library does not know of its moves yet.
    changes.BeginRun();
    changes.ClearIfSaved(changes.Mark());
    EXPECT_TRUE(std::filesystem::exists(file));
    changes.EndRun();
    // A note written while the save built its file is not in it.
    const auto mark = changes.Mark();
    changes.NoteTagWrite("/d.mp3");
    changes.ClearIfSaved(mark);
    EXPECT_TRUE(std::filesystem::exists(file));
    changes.ClearIfSaved(changes.Mark());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(LibraryChanges, ANoteThatCannotBeWrittenRaises)
{
    test::TempDir dir;
    LibraryChanges changes((dir / "missing-folder" / "sv.sel.changes").string());
    EXPECT_ANY_THROW(changes.NoteMove("/a", "/b"));
}

} // namespace
} // namespace sv
