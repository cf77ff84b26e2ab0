// Lines of the library file.
#include "app/library/library_file.h"

#include "app/desktop/log_sink.h"
#include "app/library/fdb.h"
#include "app/library/library_tree.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

// Collects each log entry as its level number, a blank and the message, so a test can compare the
// whole log as a list of strings.
class LogLines : public LogSink
{
public:
    void Add(std::string_view message, std::int32_t level) override
    {
        lines.push_back(std::to_string(level) + " " + std::string(message));
    }
    std::vector<std::string> lines;
};

TEST(LibraryFile, ParseTable)
{
    struct Case
    {
        const char* line;
        bool valid;
        const char* artist;
    };
    // A line is valid only with at least three TABs after a non-empty path. The first three TABs
    // split the fields, so in "/a.mp3\tT\tAl\tAr\tx\ty" the artist keeps the rest, "Ar\tx\ty".
    const Case cases[] = {
        {"/a.mp3\tT\tAl\tAr", true, "Ar"},
        {"/a.mp3\tT\tAl", false, ""},                  // two TABs
        {"\t/a.mp3\tT\tAl\tAr", false, ""},            // begins with a TAB
        {"/a.mp3\tT\tAl\tAr\tx\ty", true, "Ar\tx\ty"}, // five TABs: the rest is the artist
        {"/a.mp3\t\t\t", true, ""},                    // empty texts are texts
        {"", false, ""},
    };
    for (const Case& c : cases) {
        LibraryLine line;
        // The input line is streamed so that a failing case names itself.
        EXPECT_EQ(ParseLibraryLine(c.line, line), c.valid) << c.line;
        // Only valid parses have their artist checked; what a failed parse leaves in line is not
        // asserted.
        if (c.valid) {
            EXPECT_EQ(line.artist, c.artist);
        }
    }
    LibraryLine line;
    ASSERT_TRUE(ParseLibraryLine("/m/a.mp3\tTitle\tAlbum\tArtist", line));
    EXPECT_EQ(line.path, "/m/a.mp3");
    EXPECT_EQ(line.title, "Title");
    EXPECT_EQ(line.album, "Album");
}

TEST(LibraryFile, FieldSeparatorsInTagsBecomeBlanks)
{
    // Each TAB, CR or LF in a text becomes one blank, so "Al\r\nbum" turns into "Al  bum" with two
    // blanks and the line still parses into four fields.
    const std::string line = FormatLibraryLine("/m/a.mp3", "Ti\ttle", "Al\r\nbum", "Art\nist");
    EXPECT_EQ(line, "/m/a.mp3\tTi tle\tAl  bum\tArt ist");
    LibraryLine back;
    ASSERT_TRUE(ParseLibraryLine(line, back));
    EXPECT_EQ(back.artist, "Art ist");
}

TEST(LibraryFile, LineEnds)
{
    EXPECT_EQ(SplitLibraryLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLibraryLines("a\r\n"), std::vector<std::string>{"a"});
    EXPECT_EQ(SplitLibraryLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitLibraryLines("").empty());
}

TEST(LibraryFile, BuildWritesPreOrderAndSkipsMissingFiles)
{
    TFDB fdb;
    LibraryTree tree;
    // The song nodes' data values 0, 1 and 2 refer to these paths in the order they were added.
    fdb.AddLoaded({"/m/1.mp3", "/m/gone.mp3", "/m/2.mp3"});
    LibraryNode* album = tree.AppendNode(tree.AppendNode(nullptr, "Ar"), "Al");
    tree.AppendNode(album, "One")->data = 0;
    tree.AppendNode(album, "Gone")->data = 1;
    tree.AppendNode(album, "Two")->data = 2;
    LogLines log;
    int written = 0;
    const std::string content =
        BuildLibraryFile(tree, fdb, log, written, [](const std::string& p) { return p != "/m/gone.mp3"; });
    EXPECT_EQ(content, "/m/1.mp3\tOne\tAl\tAr\r\n/m/2.mp3\tTwo\tAl\tAr\r\n");
    EXPECT_EQ(written, 2);
    EXPECT_EQ(log.lines, std::vector<std::string>{"2 File not found : /m/gone.mp3"});
}

// Written in slices (the event loop turning between them), the file and the log are those of
// one uninterrupted pass.
TEST(LibraryFile, SlicedBuildEqualsTheWholeBuild)
{
    TFDB fdb;
    LibraryTree tree;
    std::vector<std::string> paths;
    // Indexes 3, 8, 13, 18 and 22 carry "gone" and fail the existence check, and index 7 is then
    // given a TAB, so only the lines of the 17 other songs reach the file.
    for (int i = 0; i < 23; ++i)
        paths.push_back(i % 5 == 3 ? "/m/gone " + std::to_string(i) + ".mp3"
                                   : "/m/" + std::to_string(i) + ".mp3");
    paths[7] = "/m/t\tab.mp3";
    fdb.AddLoaded(paths);
    LibraryNode* artist = tree.AppendNode(nullptr, "Ar");
    LibraryNode* album = nullptr;
    for (int i = 0; i < 23; ++i) {
        // A new album starts every four songs, under "Ar" when i is 0, 8 or 16 and otherwise under
        // a new root "B". Pre-order is then 0–3, 8–11, 16–19, 4–7, 12–15, 20–22 rather than index
        // order, so the slices must follow the tree and not the indexes.
        if (i % 4 == 0) album = tree.AppendNode(i % 8 == 0 ? artist : tree.AppendNode(nullptr, "B"), "Al");
        tree.AppendNode(album, "S" + std::to_string(i))->data = i;
    }
    const auto exists = [](const std::string& p) { return p.find("gone") == std::string::npos; };
    LogLines wholeLog;
    int wholeWritten = 0;
    const std::string whole = BuildLibraryFile(tree, fdb, wholeLog, wholeWritten, exists);
    // The slice sizes cover one song, a few songs, one short of all 23, exactly 23, and more than
    // 23.
    for (const std::size_t slice : {1, 4, 22, 23, 24}) {
        LogLines log;
        int written = 0;
        int turns = 0;
        const std::string content = BuildLibraryFile(
            tree, fdb, log, written, exists, [&] { ++turns; }, slice);
        EXPECT_EQ(content, whole) << slice;
        EXPECT_EQ(written, wholeWritten) << slice;
        EXPECT_EQ(log.lines, wholeLog.lines) << slice;
        // No turn follows the last slice, so 23 songs give (23-1)/slice turns: 22 for slice 1, 5
        // for slice 4, 1 for slice 22, and 0 for slices 23 and 24.
        EXPECT_EQ(turns, static_cast<int>((23 - 1) / slice)) << slice;
    }
}

// A save takes the songs' paths and texts from the tree first, every song as it stands there,
// and looks at the files and formats the lines from that copy.
TEST(LibraryFile, CollectedLinesCopyEverySongInPreOrder)
{
    TFDB fdb;
    LibraryTree tree;
    fdb.AddLoaded({"/m/1.mp3", "/m/gone.mp3", "/m/t\tab.mp3"});
    LibraryNode* first = tree.AppendNode(tree.AppendNode(nullptr, "Ar"), "Al");
    tree.AppendNode(first, "S0")->data = 0;
    tree.AppendNode(first, "S1")->data = 1;
    // The title holding a TAB is copied as it stands; only the formatting step turns it into a
    // blank.
    tree.AppendNode(tree.AppendNode(tree.AppendNode(nullptr, "Br"), "Bl"), "T\t2")->data = 2;
    int turns = 0;
    const std::vector<LibraryLine> lines = CollectLibraryLines(
        tree, fdb, [&] { ++turns; }, 2);
    ASSERT_EQ(lines.size(), 3u);
    const auto fields = [](const LibraryLine& l) {
        return std::vector<std::string>{l.path, l.title, l.album, l.artist};
    };
    EXPECT_EQ(fields(lines[0]), (std::vector<std::string>{"/m/1.mp3", "S0", "Al", "Ar"}));
    EXPECT_EQ(fields(lines[1]), (std::vector<std::string>{"/m/gone.mp3", "S1", "Al", "Ar"}));
    EXPECT_EQ(fields(lines[2]), (std::vector<std::string>{"/m/t\tab.mp3", "T\t2", "Bl", "Br"}));
    // Three songs in slices of two give one turn between them.
    EXPECT_EQ(turns, 1);

    // Clearing the tree shows that the overload taking collected lines reads nothing from the tree
    // or the database.
    tree.Clear(); // the copy stands on its own
    LogLines log;
    int written = 0;
    const std::string content =
        BuildLibraryFile(lines, log, written, [](const std::string& p) { return p != "/m/gone.mp3"; });
    // Only the first song survives. The log follows pre-order: the missing file first, then the
    // path with a TAB.
    EXPECT_EQ(content, "/m/1.mp3\tS0\tAl\tAr\r\n");
    EXPECT_EQ(written, 1);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"2 File not found : /m/gone.mp3",
                                        "2 Not saved, file name holds a TAB, CR or LF : /m/t\\tab.mp3"}));
}

// A path with a TAB, CR or LF would come back as another path (or two lines): the library file
// leaves it out, and the log shows the name with its control characters escaped.
TEST(LibraryFile, BuildLeavesOutPathsWithLineBreaks)
{
    TFDB fdb;
    LibraryTree tree;
    fdb.AddLoaded({"/m/1.mp3", "/m/t\tab.mp3", "/m/l\nf.mp3", "/m/c\rr.mp3"});
    LibraryNode* album = tree.AppendNode(tree.AppendNode(nullptr, "Ar"), "Al");
    for (int i = 0; i < 4; ++i)
        tree.AppendNode(album, "S" + std::to_string(i))->data = i;
    LogLines log;
    int written = 0;
    const std::string content =
        BuildLibraryFile(tree, fdb, log, written, [](const std::string&) { return true; });
    EXPECT_EQ(content, "/m/1.mp3\tS0\tAl\tAr\r\n");
    EXPECT_EQ(written, 1);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "2 Not saved, file name holds a TAB, CR or LF : /m/t\\tab.mp3",
                             "2 Not saved, file name holds a TAB, CR or LF : /m/l\\nf.mp3",
                             "2 Not saved, file name holds a TAB, CR or LF : /m/c\\rr.mp3",
                         }));
}

TEST(LibraryFile, PathsThatBreakALineAndTheirEscapes)
{
    struct Case
    {
        std::string path;
        bool breaks;
        std::string escaped;
    };
    // Only TAB, CR and LF break a line. Other control bytes are escaped as \x with two uppercase
    // hex digits, a backslash is doubled so that escapes stay unambiguous, and bytes above 0x7F
    // pass unchanged.
    const Case cases[] = {
        {"/m/plain name.mp3", false, "/m/plain name.mp3"},
        {"/m/a\tb.mp3", true, "/m/a\\tb.mp3"},
        {"/m/a\rb.mp3", true, "/m/a\\rb.mp3"},
        {"/m/a\nb.mp3", true, "/m/a\\nb.mp3"},
        {"/m/a\x01"
         "b\x7f.mp3",
         false, "/m/a\\x01b\\x7F.mp3"},
        {"/m/back\\slash.mp3", false, "/m/back\\\\slash.mp3"},
        {"/m/\xE6\x97\xA5\xE6\x9C\xAC.mp3", false, "/m/\xE6\x97\xA5\xE6\x9C\xAC.mp3"},
    };
    for (const Case& c : cases) {
        // The escaped form is streamed so that a failing case prints a readable name.
        EXPECT_EQ(PathBreaksLine(c.path), c.breaks) << c.escaped;
        EXPECT_EQ(EscapeControlChars(c.path), c.escaped);
    }
}

} // namespace
} // namespace sv
