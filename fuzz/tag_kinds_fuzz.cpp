// A tool's write of several tag kinds at once, on arbitrary files opened as MP3 or WAV: the
// first byte picks the format, the kinds written and the fields the tool sets; the rest is the
// file. Whatever the bytes, the write is whole or nothing: when it answers false (or raises),
// the file is byte for byte as it was. When it answers true, the bytes between its tags are
// unchanged (a WAV file's RIFF form but for its id3 chunk), a WAV file that began with its RIFF
// header still does, the APEv2 items the write does not set are kept, and a write of every kind
// that set the title shows the new title.
#include "memory_file.h"
#include "wav_form.h"

#include "audio/audio_file.h"
#include "audio/mpeg/mpeg_file.h"
#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/meta_tag.h"
#include "audio/wav/wav_file.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::unique_ptr<sv::TAbstractAudioFile> Open(bool wav, const std::string& path)
{
    const sv::WideString name = sv::Utf8ToWideText(path);
    try {
        if (wav) return std::make_unique<sv::TWavAudioFile>(name);
        return std::make_unique<sv::TMpegAudioFile>(name);
    } catch (const sv::Exception&) {
        return nullptr;
    }
}

// Stops the run, saying which promise the input broke.
[[noreturn]] void Broken(const char* why)
{
    std::fprintf(stderr, "tag_kinds_fuzz: %s\n", why);
    __builtin_trap();
}

// The bytes between a leading ID3v2 tag and the tags behind the audio (APEv2, ID3v1, Lyrics3v2,
// an appended ID3v2 tag), as the tag readers find them: what no tag write may change. (The
// frame count is no measure: the frame search also meets false syncs inside tags.)
std::string AudioBytes(const std::string& path, const std::string& bytes)
{
    const sv::WideString name = sv::Utf8ToWideText(path);
    std::int64_t start = 0;
    std::int64_t end = static_cast<std::int64_t>(bytes.size());
    try {
        sv::TId3V2Tag id3v2;
        id3v2.ReadFromFile(name);
        if (id3v2.Exists()) start = id3v2.TagSize();
    } catch (const sv::Exception&) {
    }
    try {
        sv::TAPEV2Tag ape;
        ape.ReadFromFile(name);
        end = ape.TrailingTagsStart();
    } catch (const sv::Exception&) {
    }
    if (start > end) return {};
    return bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The items of the file's APEv2 tag (nothing when it has none or it cannot be read) that a
// write keeps, without the title and genre when they are to be left out: a tag that a write
// sets only those in keeps every other item, and a tag that is not written keeps them all.
// (Tags that give way to the shown tag, of the other kinds, are rebuilt from its lines only
// when it is theirs.) A write drops what other readers refuse the whole tag for, an item whose
// key is not one, and keeps the first of the items of one name.
std::optional<std::vector<sv::WideString>> ApeItems(const std::string& path, bool besidesTitleAndGenre)
{
    std::vector<sv::WideString> items;
    try {
        sv::TAPEV2Tag ape;
        ape.ReadFromFile(sv::Utf8ToWideText(path));
        if (!ape.Exists()) return std::nullopt;
        std::vector<sv::WideString> names;
        for (int i = 0; i < ape.Lines().Count(); ++i) {
            const sv::WideString name = ape.Lines().GetName(i);
            if (!sv::IsValidApeKey(sv::WideToUtf8Text(name))) continue;
            const auto same = [&](std::u16string_view other) { return sv::SameFieldName(name, other); };
            if (std::any_of(names.begin(), names.end(), same)) continue;
            names.push_back(name);
            if (besidesTitleAndGenre && (same(u"title") || same(u"genre"))) continue;
            items.push_back(ape.Lines().Strings(i));
        }
    } catch (const sv::Exception&) {
        return std::nullopt;
    }
    return items;
}

// The selector's kinds: every one, or one to three of ID3v1, ID3v2 and APEv2.
std::uint8_t Mask(std::uint8_t bits)
{
    return bits == 0 ? std::uint8_t{sv::tkAll} : bits;
}

void Round(std::uint8_t selector, const std::string& path, const std::string& original)
{
    const bool wav = (selector & 1) != 0;
    const std::uint8_t mask = Mask((selector >> 1) & 7);
    const int fields = (selector >> 4) % 3; // the editor's seven, the title alone, the genre alone
    // A WAV file's ID3v2 kind is its id3 chunk, inside its RIFF form.
    const bool wavForm = wav && original.compare(0, 4, "RIFF") == 0;
    const std::string audio = wavForm
                                  ? fuzz::WavForm(original, fuzz::TagsBehind(path), fuzz::EndsWithId3v1(path))
                                  : AudioBytes(path, original);
    const bool apeWritten = (mask & sv::tkApeV2) != 0;
    const auto apeItems = ApeItems(path, apeWritten);
    // An APEv2 tag found inside a WAV file's RIFF form is bytes of a chunk to the writer.
    const bool apeInForm = wavForm && fuzz::TagsInsideForm(original, fuzz::TagsBehind(path));
    bool titleSet = false;
    bool written = false;
    {
        const auto file = Open(wav, path);
        if (!file) return;
        sv::TMetaTag tag;
        tag.SetOptions(static_cast<std::uint8_t>(file->TagsPresent()));
        tag.SetLines(&file->Tags());
        tag.EditValue(u"title", u"Fuzzed");
        tag.EditValue(u"genre", u"Fuzz");
        if (fields == 1) file->SetWrittenFields({u"title"});
        if (fields == 2) file->SetWrittenFields({u"genre"});
        titleSet = fields != 2;
        try {
            written = file->WriteTags(mask);
        } catch (const sv::Exception&) {
        }
    }
    const std::string after = fuzz::Slurp(path);
    if (!written) {
        if (after != original) Broken("a write that answered false changed the file");
        return;
    }
    if (wav && original.compare(0, 4, "RIFF") == 0 && after.compare(0, 4, "RIFF") != 0)
        Broken("the WAV file no longer begins with RIFF");
    if ((wavForm ? fuzz::WavForm(after, fuzz::TagsBehind(path), fuzz::EndsWithId3v1(path))
                 : AudioBytes(path, after)) != audio)
        Broken("the audio between the tags changed");
    if (!apeInForm && (apeWritten ? apeItems && fields != 0 && ApeItems(path, true) != apeItems
                                  : ApeItems(path, false) != apeItems))
        Broken("the APEv2 tag lost or changed an item the write does not set");
    // A file of no real frames may have opened only because a marker of a tag confirmed its one
    // "frame" (the "TAG" of an APEv2 header the write leaves out): with its bytes between the
    // tags as they were, it is as good as before.
    const auto again = Open(wav, path);
    if (!again) return;
    if (mask == sv::tkAll && titleSet) {
        sv::TMetaTag tag;
        tag.SetOptions(static_cast<std::uint8_t>(again->TagsPresent()));
        tag.SetLines(&again->Tags());
        if (tag.GetValue(u"title") != u"Fuzzed") Broken("a write of every kind does not show the new title");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    static const std::string path = fuzz::WrittenFilePath("tag_kinds_fuzz");
    const std::string original(reinterpret_cast<const char*>(data) + 1, size - 1);
    fuzz::Spill(path, original);
    Round(data[0], path, original);
    std::remove(path.c_str());
    return 0;
}
