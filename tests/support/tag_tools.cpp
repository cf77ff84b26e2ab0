/*
 * Builds audio files with tags and reads the tags back through outside programs: mutagen snippets
 * run by runPython, and ffprobe, vorbiscomment and metaflac run by runTool. Readers turn a tool's
 * printed key-and-value lines into maps, and give an empty result when the tool fails.
 * makeWithValues and valuesIn pair up over ValuesHolder: one writes field values in a container's
 * own form, the other reads them back. Both map ARTIST, TITLE, ALBUM and GENRE to ID3v2 frames.
 * The remaining functions alter file bytes directly for tests of damaged input.
 */
#include "support/tag_tools.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace sv::test {

namespace {

// Splits at the first separator only, so a value may hold the separator. Lines without one are
// skipped. emplace keeps the first of duplicate keys, so "A=1\nA=2" gives A→1.
std::map<std::string, std::string> parseKeyValues(const std::string& out, char separator)
{
    std::map<std::string, std::string> values;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        auto at = line.find(separator);
        if (at == std::string::npos) continue;
        values.emplace(line.substr(0, at), line.substr(at + 1));
    }
    return values;
}

} // namespace

bool mutagenEdit(const std::filesystem::path& file, const std::string& code)
{
    // The imports put every public name of mutagen.id3 and then mutagen.apev2 into the snippet's
    // globals. The code can then use ID3, APEv2 and Frames directly, with the file's path in path.
    std::string program = "import sys\nimport mutagen.id3 as _id3, mutagen.apev2 as _ape\n"
                          "for _m in (_id3, _ape):\n    globals().update({k: getattr(_m, k) for k in dir(_m) "
                          "if not k.startswith('_')})\n"
                          "path = sys.argv[1]\n" +
                          code;
    auto result = runPython(program, {file.string()});
    if (!result.ok()) fprintf(stderr, "mutagen: %s\n", result.err.c_str());
    return result.ok();
}

std::map<std::string, std::string> mutagenId3v1(const std::filesystem::path& file)
{
    // Reads only the file's last 128 bytes. Keys are cut to four characters, TCON gives its first
    // parsed genre, and newlines become spaces so each frame stays on one line.
    static const char* code = R"PY(
import sys
from mutagen.id3._util import *
from mutagen.id3 import ParseID3v1
data = open(sys.argv[1], 'rb').read()[-128:]
frames = ParseID3v1(data)
if frames:
    for k, f in frames.items():
        text = f.genres[0] if k == 'TCON' else str(f)
        sys.stdout.write('%s\t%s\n' % (k[:4], text.replace('\n', ' ')))
)PY";
    auto result = runPython(code, {file.string()});
    return result.ok() ? parseKeyValues(result.out, '\t') : std::map<std::string, std::string>{};
}

std::string mutagenId3Version(const std::filesystem::path& file)
{
    // Prints only for a version-2 tag, so an ID3v1-only file, an untagged file and a read failure
    // all give an empty string; a v2.4 tag gives "2.4".
    static const char* code = R"PY(
import sys
from mutagen.id3 import ID3
try:
    t = ID3(sys.argv[1])
    if t.version[0] == 2:  # an ID3v1 tag alone reads as version 1.1
        print('%d.%d' % (t.version[0], t.version[1]))
except Exception:
    pass
)PY";
    auto result = runPython(code, {file.string()});
    std::string out = result.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::map<std::string, std::string> mutagenFrameStats(const std::filesystem::path& file)
{
    // translate=False keeps frames as stored. Each frame ID gets its count and, for frames with
    // data, ID.bytes gets the summed length: two APIC frames of 10 and 6 bytes give APIC→2 and
    // APIC.bytes→16.
    static const char* code = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
counts = {}
for key, f in t.items():
    counts[f.FrameID] = counts.get(f.FrameID, 0) + 1
    if hasattr(f, 'data'):
        counts[f.FrameID + '.bytes'] = counts.get(f.FrameID + '.bytes', 0) + len(f.data)
for k, v in sorted(counts.items()):
    print('%s\t%d' % (k, v))
)PY";
    auto result = runPython(code, {file.string()});
    return result.ok() ? parseKeyValues(result.out, '\t') : std::map<std::string, std::string>{};
}

std::multimap<std::string, std::string> mutagenId3v2Tags(const std::filesystem::path& file, bool asStored)
{
    // Frame IDs that can repeat are keyed by HashKey, so their frames stay distinct. Backslash,
    // tab and newline are escaped so each value fits one tab-separated line. A file that does not
    // load prints nothing.
    static const char* code = R"PY(
import sys
from mutagen.id3 import ID3
def esc(s): return str(s).replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')
try:
    t = ID3(sys.argv[1], load_v1=False, translate=sys.argv[2] != '1')
except Exception:
    sys.exit(0)
for f in t.values():
    key = f.HashKey if f.FrameID in ('TXXX', 'COMM', 'USLT', 'APIC', 'PRIV', 'WXXX') else f.FrameID
    if hasattr(f, 'text'):
        for v in ([f.text] if isinstance(f.text, str) else f.text):
            sys.stdout.write(esc(key) + '\t' + esc(v) + '\n')
)PY";
    std::multimap<std::string, std::string> tags;
    auto result = runPython(code, {file.string(), asStored ? "1" : "0"});
    std::stringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string value;
        // Undoes esc(): backslash-t becomes a tab and backslash-n a newline. Any other escaped
        // character, a backslash included, stands for itself.
        for (std::size_t i = tab + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                char c = line[++i];
                value += c == 't' ? '\t' : c == 'n' ? '\n' : c;
            } else {
                value += line[i];
            }
        }
        // The multimap keeps every value, so a frame with several texts gives several entries
        // under one key.
        tags.emplace(line.substr(0, tab), value);
    }
    return tags;
}

std::map<std::string, std::string> ffprobeTags(const std::filesystem::path& file)
{
    // With noprint_wrappers each tag prints as "TAG:name=value". The prefix is dropped and the
    // name lowercased, so "TAG:ARTIST=x" becomes artist→x.
    auto result = runTool({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                           "default=noprint_wrappers=1", file.string()});
    std::map<std::string, std::string> tags;
    if (!result.ok()) return tags;
    for (auto& [key, value] : parseKeyValues(result.out, '=')) {
        std::string k = key.rfind("TAG:", 0) == 0 ? key.substr(4) : key;
        for (char& c : k)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        tags.emplace(k, value);
    }
    return tags;
}

bool makeOggWithComments(const std::filesystem::path& out, const std::vector<std::string>& comments)
{
    // A 0.3 s Ogg is made first. vorbiscomment -w then replaces its comments with the ones given,
    // each passed after -t as "NAME=value".
    if (!makeOgg(out, 0.3)) return false;
    std::vector<std::string> argv = {"vorbiscomment", "-w", "-R"};
    for (const std::string& comment : comments) {
        argv.push_back("-t");
        argv.push_back(comment);
    }
    argv.push_back(out.string());
    return runTool(argv).ok();
}

namespace {

// The lines a tool prints, or none when it fails.
std::vector<std::string> printedLines(const std::vector<std::string>& argv)
{
    const ToolResult listed = runTool(argv);
    std::vector<std::string> lines;
    if (!listed.ok()) return lines;
    std::stringstream in(listed.out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace

std::vector<std::string> vorbisCommentLines(const std::filesystem::path& file)
{
    // -e lists values with escapes, so a value holding a newline stays on one line.
    return printedLines({"vorbiscomment", "-l", "-e", "-R", file.string()});
}

bool makeFlacWithComments(const std::filesystem::path& out, const std::vector<std::string>& comments)
{
    if (!makeFlac(out, 0.3)) return false;
    // --set-tag adds each value, so a name given twice keeps both.
    std::vector<std::string> argv = {"metaflac", "--no-utf8-convert"};
    for (const std::string& comment : comments)
        argv.push_back("--set-tag=" + comment);
    argv.push_back(out.string());
    return runTool(argv).ok();
}

std::vector<std::string> flacCommentLines(const std::filesystem::path& file)
{
    return printedLines({"metaflac", "--no-utf8-convert", "--export-tags-to=-", file.string()});
}

namespace {

// A Python list of the texts (quotes and backslashes escaped).
std::string pythonList(const std::vector<std::string>& texts)
{
    // Every item is followed by ", ", which Python accepts before the closing bracket: {"a", "b"}
    // gives ['a', 'b', ].
    std::string list = "[";
    for (const std::string& text : texts) {
        list += "'";
        for (char c : text) {
            if (c == '\\' || c == '\'') list += '\\';
            list += c;
        }
        list += "', ";
    }
    return list + "]";
}

// The ID3v2 frame of each field name.
std::string id3FrameOf(const std::string& field)
{
    // Other names pass through as frame IDs as they stand, so a caller can also give a frame ID
    // directly.
    static const std::map<std::string, std::string> frames = {
        {"ARTIST", "TPE1"}, {"TITLE", "TIT2"}, {"ALBUM", "TALB"}, {"GENRE", "TCON"}};
    const auto it = frames.find(field);
    return it == frames.end() ? field : it->second;
}

} // namespace

const char* holderName(ValuesHolder holder)
{
    switch (holder) {
    case ValuesHolder::Flac:
        return "FLAC comments";
    case ValuesHolder::Ogg:
        return "Ogg comments";
    case ValuesHolder::Ape:
        return "APEv2";
    case ValuesHolder::Id3v24:
        return "ID3v2.4";
    }
    return "";
}

std::string holderExtension(ValuesHolder holder)
{
    // Ape and Id3v24 both live in an MP3.
    return holder == ValuesHolder::Flac ? ".flac" : holder == ValuesHolder::Ogg ? ".ogg" : ".mp3";
}

bool makeWithValues(ValuesHolder holder, const std::filesystem::path& file, const FieldValues& fields)
{
    // Each value becomes its own NAME=value comment, so a field with two values gives two
    // comments.
    std::vector<std::string> lines;
    for (const auto& [name, values] : fields)
        for (const std::string& value : values)
            lines.push_back(name + "=" + value);
    switch (holder) {
    case ValuesHolder::Flac:
        return makeFlacWithComments(file, lines);
    case ValuesHolder::Ogg:
        return makeOggWithComments(file, lines);
    case ValuesHolder::Ape:
    case ValuesHolder::Id3v24: {
        // For MP3 a mutagen snippet writes the tag: an APEv2 key takes the list of values, and ID3
        // gets one text frame per field holding all its values.
        if (!makeMp3(file, {}, 0.2)) return false;
        std::string code = holder == ValuesHolder::Ape ? "t = APEv2()\n" : "t = ID3()\n";
        for (const auto& [name, values] : fields) {
            if (holder == ValuesHolder::Ape)
                code += "t['" + name + "'] = " + pythonList(values) + "\n";
            else
                code += "t.add(Frames['" + id3FrameOf(name) + "'](encoding=3, text=" + pythonList(values) +
                        "))\n";
        }
        code += holder == ValuesHolder::Ape ? "t.save(path)\n" : "t.save(path, v2_version=4)\n";
        return mutagenEdit(file, code);
    }
    }
    return false;
}

std::vector<std::string> valuesIn(ValuesHolder holder, const std::filesystem::path& file,
                                  const std::string& field)
{
    std::vector<std::string> values;
    // Names are uppercased before the comparison, so a stored "artist=x" is found for "ARTIST".
    // Lines without '=' are skipped.
    if (holder == ValuesHolder::Flac || holder == ValuesHolder::Ogg) {
        for (const std::string& line :
             holder == ValuesHolder::Flac ? flacCommentLines(file) : vorbisCommentLines(file)) {
            const auto eq = line.find('=');
            std::string name = line.substr(0, eq);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            if (eq != std::string::npos && name == field) values.push_back(line.substr(eq + 1));
        }
        return values;
    }
    // APE is looked up by the field as given, ID3 by its frame, read as stored.
    const auto tags = holder == ValuesHolder::Ape ? mutagenTags(file, "ape") : mutagenId3v2Tags(file, true);
    const std::string key = holder == ValuesHolder::Ape ? field : id3FrameOf(field);
    for (auto [it, end] = tags.equal_range(key); it != end; ++it)
        values.push_back(it->second);
    return values;
}

bool breakOggPageChecksum(const std::filesystem::path& file, int page)
{
    // Byte 22 of a page header is part of the page's CRC; flipping its bits with 0x5A makes that
    // page fail its checksum.
    constexpr std::size_t kChecksumAt = 22; // in the page header
    std::string bytes = readFile(file);
    std::size_t at = std::string::npos;
    // Finds the page-th "OggS", counted from 0, with each search starting 4 bytes past the last
    // one.
    for (int i = 0; i <= page; ++i) {
        at = bytes.find("OggS", at == std::string::npos ? 0 : at + 4);
        if (at == std::string::npos) return false;
    }
    // A header cut short before that byte leaves the file unchanged.
    if (at + kChecksumAt >= bytes.size()) return false;
    bytes[at + kChecksumAt] = static_cast<char>(bytes[at + kChecksumAt] ^ 0x5A);
    writeFile(file, bytes);
    return true;
}

namespace {

// The whole pages of an Ogg file, as their headers size them; empty when a page is broken off.
std::vector<std::string> oggPages(const std::string& bytes)
{
    // A page is its 27-byte fixed header, one lacing byte per segment and the sum of those bytes:
    // segments of 255 and 10 give 27 + 2 + 265 = 294 bytes.
    constexpr std::size_t kHeaderBytes = 27; // up to the segment count
    std::vector<std::string> pages;
    for (std::size_t at = 0; at < bytes.size();) {
        // Bytes that do not start a page, or a header, lacing table or body cut short, give an
        // empty list.
        if (bytes.compare(at, 4, "OggS") != 0 || at + kHeaderBytes > bytes.size()) return {};
        const std::size_t segments = static_cast<unsigned char>(bytes[at + kHeaderBytes - 1]);
        if (at + kHeaderBytes + segments > bytes.size()) return {};
        std::size_t size = kHeaderBytes + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += static_cast<unsigned char>(bytes[at + kHeaderBytes + i]);
        if (at + size > bytes.size()) return {};
        pages.push_back(bytes.substr(at, size));
        at += size;
    }
    return pages;
}

} // namespace

std::string interleaveOggPages(const std::string& first, const std::string& second)
{
    const std::vector<std::string> a = oggPages(first);
    const std::vector<std::string> b = oggPages(second);
    if (a.empty() || b.empty()) return {};
    std::string muxed;
    // Alternates a0, b0, a1, b1 and so on; once the shorter file runs out, the longer one's
    // remaining pages follow. Pages are copied unchanged, so their checksums still hold.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) muxed += a[i];
        if (i < b.size()) muxed += b[i];
    }
    return muxed;
}

bool setBogusId3v2ExtendedHeaderFlag(const std::filesystem::path& file)
{
    // In an ID3v2 header, byte 5 holds the flags and 0x40 announces an extended header; this sets
    // the flag without adding one.
    constexpr std::size_t kFlagsAt = 5;
    constexpr char kExtendedHeader = 0x40;
    std::string bytes = readFile(file);
    // Ten bytes is the ID3v2 header's length, so a shorter file, or one not starting with "ID3",
    // is left alone.
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return false;
    bytes[kFlagsAt] = static_cast<char>(bytes[kFlagsAt] | kExtendedHeader);
    writeFile(file, bytes);
    return true;
}

} // namespace sv::test
