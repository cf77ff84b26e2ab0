// Read-then-write on arbitrary files: whatever the bytes, a tag write either refuses and
// leaves the file as it was, or changes only the tag's own region.
#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "memory_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Sets TITLE to text with a non-ASCII character and writes it. A refused write must leave the file
// as it was; a written file must start with a parseable ID3v2 header, and everything after that
// header's total size must equal the original after the old tag, or the whole original if there
// was no tag.
void Id3v2Round(const std::string& path, const std::string& original)
{
    sv::TId3V2Tag tag;
    tag.ReadFromFile(sv::WideString(path.begin(), path.end()));
    const bool exists = tag.Exists();
    const std::int64_t oldSize = tag.TagSize();
    tag.Lines().SetValue(u"TITLE", u"Fuzzed \u65E5");
    bool written = false;
    try {
        written = tag.WriteToFile();
    } catch (...) {
    }
    std::string after = fuzz::Slurp(path);
    if (!written) {
        if (after != original) __builtin_trap();
        return;
    }
    auto header = sv::ParseId3v2Header(after);
    if (!header) __builtin_trap();
    std::string_view rest = std::string_view(original).substr(exists ? static_cast<std::size_t>(oldSize) : 0);
    if (std::string_view(after).substr(static_cast<std::size_t>(header->totalSize())) != rest)
        __builtin_trap();
}

// Here a read that raises ends the round with no write, unlike the ID3v2 and ID3v1 rounds.
void ApeRound(const std::string& path, const std::string& original)
{
    sv::TAPEV2Tag tag;
    try {
        tag.ReadFromFile(sv::WideString(path.begin(), path.end()));
    } catch (...) {
        return;
    }
    const bool exists = tag.Exists();
    // A new tag goes in front of every block the reader found behind the audio (an ID3v1 tag,
    // a Lyrics3v2 block, an appended ID3v2 tag), not only in front of an ID3v1 tag.
    const std::int64_t start = tag.TrailingTagsStart();
    // The region a write may change runs from the trailing-tags start to the end of any existing
    // tag; with no tag it is empty, so the new tag goes in at start. For example, a 1000-byte file
    // with only an ID3v1 tag gives start 872 and end 872: its first 872 bytes and last 128 must
    // survive.
    const std::int64_t end = exists ? tag.TagStart() + tag.TagTotal() : start;
    tag.Lines().SetValue(u"Title", u"Fuzzed");
    bool written = false;
    try {
        written = tag.WriteToFile();
    } catch (...) {
    }
    std::string after = fuzz::Slurp(path);
    if (!written) {
        if (after != original) __builtin_trap();
        return;
    }
    std::size_t tail = original.size() - static_cast<std::size_t>(end);
    if (after.compare(0, static_cast<std::size_t>(start), original, 0, static_cast<std::size_t>(start)) != 0)
        __builtin_trap();
    if (after.compare(after.size() - tail, tail, original, static_cast<std::size_t>(end), tail) != 0)
        __builtin_trap();
}

// ID3v1 is a fixed 128-byte block at the end, so a written file must be keep + 128 bytes long and
// match the original in its first keep bytes.
void Id3v1Round(const std::string& path, const std::string& original)
{
    sv::TId3V1Tag tag;
    tag.ReadFromFile(sv::WideString(path.begin(), path.end()));
    tag.Lines().SetValue(u"TITLE", u"Fuzzed");
    bool written = false;
    try {
        written = tag.WriteToFile();
    } catch (...) {
    }
    std::string after = fuzz::Slurp(path);
    if (!written) {
        if (after != original) __builtin_trap();
        return;
    }
    std::size_t keep = original.size() - (tag.Exists() ? 128 : 0);
    if (after.size() != keep + 128 || after.compare(0, keep, original, 0, keep) != 0) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no selector byte.
    if (size == 0) return 0;
    static const std::string path = fuzz::WrittenFilePath("tag_rewrite_fuzz.mp3");
    const std::string original(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The first byte chooses the round and is not part of the file: a first byte of 4 gives 4 % 3
    // = 1, the APEv2 round.
    switch (data[0] % 3) {
    case 0:
        fuzz::Spill(path, original), Id3v2Round(path, original);
        break;
    case 1:
        fuzz::Spill(path, original), ApeRound(path, original);
        break;
    default:
        fuzz::Spill(path, original), Id3v1Round(path, original);
        break;
    }
    // Removed after every round, so each input is written to a new file.
    std::remove(path.c_str());
    return 0;
}
