// The library file "sv.sel": one line per song, path TAB title TAB album TAB artist, CR LF
// after each, in the tree's pre-order so that one artist's and one album's songs follow each
// other. It lets a start rebuild the tree without opening any audio file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class LibraryTree;
class LogSink;
class TFDB;

inline constexpr const char* kLibraryFileName = "sv.sel";

struct LibraryLine
{
    std::string path;
    std::string title;
    std::string album;
    std::string artist;
};

// True when a path holds a TAB, CR or LF. The library file, playlists and listings keep one
// path a line (the library file TAB-separated), so such a path cannot be written and read back
// as itself: it is refused when a file is added, and skipped, with a logged reason, when a line
// file is written.
bool PathBreaksLine(std::string_view path);
// The path for a log line: TAB, CR and LF as "\t", "\r", "\n", other control characters as
// "\xNN", a backslash doubled, so the log line stays one line and shows what the name holds.
std::string EscapeControlChars(std::string_view path);
// The Error line for a path that a line file cannot hold: "<action>, file name holds a TAB, CR
// or LF : <escaped path>".
std::string LineBreakingPathMessage(std::string_view action, std::string_view path);

// The line for one song (without its CR LF). A TAB, CR or LF inside a text field would shift
// the fields when read back: such characters are written as a blank. The path is never given
// such characters (PathBreaksLine).
std::string FormatLibraryLine(std::string_view path, std::string_view title, std::string_view album,
                              std::string_view artist);

// False for a line with fewer than three TABs or beginning with a TAB. The artist is
// everything after the third TAB.
bool ParseLibraryLine(std::string_view line, LibraryLine& out);

// The whole library file at path; ok is false, and nothing is answered, for a file that is not
// a regular file, one far larger than any library, or one that cannot be read.
std::string ReadLibraryFile(const std::string& path, bool& ok);

// Gives the library file at file a second name beside it, "<file>.old" (or the first free
// "<file>_n.old"), before it is rewritten with fewer songs, and answers that name. The file
// keeps its own name until its replacement is complete, so a kill in between never leaves a
// start without one. Raises when no name could be made.
std::string KeepLibraryFileAside(const std::string& file);

// The lines of a text; CR, LF and CR LF each end a line. No line for a final line end.
std::vector<std::string> SplitLibraryLines(std::string_view content);
// The same lines as views into content, which must outlive them.
std::vector<std::string_view> SplitLibraryLineViews(std::string_view content);

// Every song of the tree in pre-order, with its path and texts, copied: a thread that builds
// the file from them reads nothing the GUI thread owns. betweenSlices, when set, runs after
// every sliceSongs songs (the GUI thread lets its event loop turn there); it must not touch
// the tree or fdb.
std::vector<LibraryLine> CollectLibraryLines(const LibraryTree& tree, const TFDB& fdb,
                                             const std::function<void()>& betweenSlices = {},
                                             std::size_t sliceSongs = 0);
// The file's content for lines: every song whose file exists (fileExists), in their order. A
// missing file is logged as "File not found : <path>" and left out; so is, with an Error line,
// a path that PathBreaksLine.
std::string BuildLibraryFile(const std::vector<LibraryLine>& lines, LogSink& log, int& written,
                             const std::function<bool(const std::string&)>& fileExists);
// Both: the file's content for the tree.
std::string BuildLibraryFile(const LibraryTree& tree, const TFDB& fdb, LogSink& log, int& written,
                             const std::function<bool(const std::string&)>& fileExists,
                             const std::function<void()>& betweenSlices = {}, std::size_t sliceSongs = 0);

} // namespace sv
