// Reading and writing the lines of the library file.
#include "app/library/library_file.h"

#include "app/desktop/log_sink.h"
#include "app/library/fdb.h"
#include "app/library/library_tree.h"
#include "components/core/exceptions.h"
#include "components/core/safe_file.h"

#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>

namespace sv {

namespace {

// A library of a million songs is about 100 MB; anything far beyond is not a library file.
constexpr std::uintmax_t kMaxLibraryFileBytes = std::uintmax_t{1} << 30;
// Old library files kept beside the current one before the names run out.
constexpr unsigned kMaxAsideNames = 1000;

// Each TAB, CR or LF becomes one blank, so a field keeps its length and the reserve in
// FormatLibraryLine stays exact.
void appendField(std::string& out, std::string_view field)
{
    for (char c : field)
        out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
}

} // namespace

bool PathBreaksLine(std::string_view path)
{
    return path.find_first_of("\t\r\n") != std::string_view::npos;
}

std::string EscapeControlChars(std::string_view path)
{
    // Two digits per byte, high nibble first: a byte of 0x1B is written as "\x1B".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // Taken as unsigned so that bytes from 0x80 up, such as UTF-8 sequences, are not seen as
        // negative and escaped; they pass through as they are.
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is doubled first, so a name holding a real backslash followed by "t" reads
        // differently from one holding a TAB.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else
            out += c;
    }
    return out;
}

std::string LineBreakingPathMessage(std::string_view action, std::string_view path)
{
    return std::string(action) + ", file name holds a TAB, CR or LF : " + EscapeControlChars(path);
}

std::string FormatLibraryLine(std::string_view path, std::string_view title, std::string_view album,
                              std::string_view artist)
{
    std::string line;
    // Plus three for the TABs; the result never grows beyond this because appendField keeps every
    // field's length.
    line.reserve(path.size() + title.size() + album.size() + artist.size() + 3);
    appendField(line, path);
    line += '\t';
    appendField(line, title);
    line += '\t';
    appendField(line, album);
    line += '\t';
    appendField(line, artist);
    return line;
}

bool ParseLibraryLine(std::string_view line, LibraryLine& out)
{
    const auto a = line.find('\t');
    // An empty path is refused; empty title, album or artist fields are accepted. Example:
    // "a\tT\t\tX" gives path "a", title "T", an empty album and artist "X".
    if (a == std::string_view::npos || a == 0) return false;
    const auto b = line.find('\t', a + 1);
    if (b == std::string_view::npos) return false;
    const auto c = line.find('\t', b + 1);
    if (c == std::string_view::npos) return false;
    out.path.assign(line.substr(0, a));
    out.title.assign(line.substr(a + 1, b - a - 1));
    out.album.assign(line.substr(b + 1, c - b - 1));
    out.artist.assign(line.substr(c + 1));
    return true;
}

std::string ReadLibraryFile(const std::string& path, bool& ok)
{
    std::error_code error;
    // Asked before anything opens it: there is no size but a regular file's, and opening a
    // FIFO would wait for a writer.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The size check comes before the open, so an oversized file is refused without reading any of
    // it.
    ok = !error && size <= kMaxLibraryFileBytes;
    if (!ok) return {};
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) return {};
    // The file can change between the size query and the read: gcount trims the text if it shrank,
    // and anything added after the size was taken is not read.
    std::string content(static_cast<std::size_t>(size), '\0');
    in.read(content.data(), static_cast<std::streamsize>(size));
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

std::string KeepLibraryFileAside(const std::string& file)
{
    const std::string aside = file + ".old";
    for (unsigned n = 0; n < kMaxAsideNames; ++n) {
        // The first try uses the plain ".old" name; later tries use numbered names.
        const std::string candidate = n == 0 ? aside : NumberedFileName(aside, n);
        // A hard link gives the file a second name without copying its bytes.
        if (::link(file.c_str(), candidate.c_str()) == 0) return candidate;
        // A taken name moves on to the next number; any other link failure falls back to a copy
        // under the same name.
        if (errno == EEXIST) continue;
        // A file system without hard links gets a copy; a taken name is tried again.
        if (CopyFile(file, candidate, false)) return candidate;
    }
    // Reached when every one of the kMaxAsideNames names was taken or could not be made.
    throw EOSError(EEXIST, "No free name for the previous library file beside " + file);
}

std::vector<std::string> SplitLibraryLines(std::string_view content)
{
    const std::vector<std::string_view> views = SplitLibraryLineViews(content);
    // Each view is copied into its own string, so the result does not depend on content.
    return std::vector<std::string>(views.begin(), views.end());
}

std::vector<std::string_view> SplitLibraryLineViews(std::string_view content)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < content.size()) {
        const char c = content[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(content.substr(start, i - start));
            // CR LF counts as one line end. Example: "a\r\nb\n\nc" gives "a", "b", "" and "c".
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
            start = i + 1;
        }
        ++i;
    }
    // Only text after the last line end makes a final line; empty content gives no lines.
    if (start < content.size()) lines.emplace_back(content.substr(start));
    return lines;
}

std::vector<LibraryLine> CollectLibraryLines(const LibraryTree& tree, const TFDB& fdb,
                                             const std::function<void()>& betweenSlices,
                                             std::size_t sliceSongs)
{
    std::vector<LibraryLine> lines;
    lines.reserve(static_cast<std::size_t>(tree.CountAtLevel(kSongLevel)));
    std::size_t inSlice = 0;
    for (const auto& artist : tree.Artists())
        for (const auto& album : artist->children)
            for (const auto& song : album->children) {
                // With sliceSongs 2, inSlice reaches 2 on the third song, so betweenSlices runs
                // before songs 3, 5, 7 and so on, never before the first song or after the last.
                if (betweenSlices && sliceSongs > 0 && inSlice++ == sliceSongs) {
                    inSlice = 1;
                    betweenSlices();
                }
                // song->data is the song's index in fdb.
                lines.push_back({fdb.GetPath(song->data), song->text, album->text, artist->text});
            }
    return lines;
}

std::string BuildLibraryFile(const std::vector<LibraryLine>& lines, LogSink& log, int& written,
                             const std::function<bool(const std::string&)>& fileExists)
{
    std::string content;
    written = 0;
    for (const LibraryLine& line : lines) {
        // The line-breaking check comes first, so such a path is never passed to fileExists.
        if (PathBreaksLine(line.path)) {
            log.Add(LineBreakingPathMessage("Not saved", line.path), 2);
            continue;
        }
        if (!fileExists(line.path)) {
            log.Add("File not found : " + line.path, 2);
            continue;
        }
        content += FormatLibraryLine(line.path, line.title, line.album, line.artist);
        // Every line ends in CR LF, the last one too.
        content += "\r\n";
        ++written;
    }
    return content;
}

std::string BuildLibraryFile(const LibraryTree& tree, const TFDB& fdb, LogSink& log, int& written,
                             const std::function<bool(const std::string&)>& fileExists,
                             const std::function<void()>& betweenSlices, std::size_t sliceSongs)
{
    // The whole tree is copied before any line is built, so betweenSlices runs only during
    // collection and fileExists only afterwards.
    return BuildLibraryFile(CollectLibraryLines(tree, fdb, betweenSlices, sliceSongs), log, written,
                            fileExists);
}

} // namespace sv
