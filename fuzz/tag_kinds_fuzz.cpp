// A tool's write of several tag kinds at once, on arbitrary files opened as MP3 or WAV: the
// first byte picks the format, the kinds written and the fields the tool says it sets (those
// the editor changed, the title alone, the genre alone); the rest is the file. The tool edits
// the title and the genre. Whatever the bytes, the write is whole or nothing: when it answers
// false (or raises), the file is byte for byte as it was. When it answers true, the bytes
// between its tags are unchanged (a WAV file's RIFF form but for its id3 chunk), a WAV file
// that began with its RIFF header still does, and each kind the file held keeps what the write
// does not set: the APEv2 items, the ID3v2 lines and the ID3v1 fields other than the title and
// genre; a kind other than the one shown gains no field it lacked, and with no kind built the
// next open of an MP3 shows the kind it showed. A new APEv2 tag holds only APEv2 names of the
// shared fields, and a write of every kind that set the title shows the new title.
#include "memory_file.h"
#include "wav_form.h"

#include "audio/audio_file.h"
#include "audio/mpeg/mpeg_file.h"
#include "audio/tags/ape_tag.h"
#include "audio/tags/field_names.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/meta_tag.h"
#include "audio/tags/tag_file.h"
#include "audio/tags/trailing_tags.h"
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

// Where the audio lies between a leading ID3v2 tag and the tags behind it (APEv2, ID3v1,
// Lyrics3v2, an appended ID3v2 tag), as the program finds them: FindTrailingTags behind the
// leading tag as the MPEG reader takes it. Blocks found from the end that begin inside the
// leading tag are bytes of it, no tags to any writer (a write of a kind behind the audio
// refuses such a file): every byte behind the leading tag is the audio's then.
struct Layout
{
    std::int64_t audioStart = 0;
    std::int64_t audioEnd = 0;
    bool id3v1InsideLeading = false; // the ID3v1 tag found from the end is bytes of the leading tag
};

Layout LayoutOf(const std::string& path, std::int64_t size)
{
    const sv::WideString name = sv::Utf8ToWideText(path);
    Layout layout;
    layout.audioEnd = size;
    try {
        sv::TId3V2Tag id3v2;
        id3v2.ReadFromFile(name);
        if (id3v2.Exists()) layout.audioStart = id3v2.TagSize();
    } catch (const sv::Exception&) {
    }
    try {
        // A leading tag that cannot be read stays in front of the one a write puts there.
        sv::TagFileReader file(name);
        const std::int64_t leadingEnd = layout.audioStart > 0 ? layout.audioStart : sv::LeadingId3v2End(file);
        const sv::TrailingTags found = sv::FindTrailingTags(file, leadingEnd);
        if (!found.overlapsLeading) layout.audioEnd = found.start;
        layout.id3v1InsideLeading = found.hasId3v1() && found.id3v1At < leadingEnd;
    } catch (const sv::Exception&) {
    }
    return layout;
}

// The bytes of the audio: what no tag write may change. (The frame count is no measure: the
// frame search also meets false syncs inside tags.)
std::string AudioBytes(const std::string& path, const std::string& bytes)
{
    const Layout layout = LayoutOf(path, static_cast<std::int64_t>(bytes.size()));
    if (layout.audioStart > layout.audioEnd) return {};
    return bytes.substr(static_cast<std::size_t>(layout.audioStart),
                        static_cast<std::size_t>(layout.audioEnd - layout.audioStart));
}

using Lines = std::vector<sv::WideString>;

bool NamedAny(const sv::WideString& line, const std::vector<std::u16string_view>& names)
{
    const sv::WideString name = line.substr(0, line.find(u'='));
    return std::any_of(names.begin(), names.end(),
                       [&](std::u16string_view one) { return sv::SameFieldName(name, one); });
}

// lines without those named by names, sorted: a rewrite writes the frames in an order of its
// own.
Lines Without(Lines lines, const std::vector<std::u16string_view>& names)
{
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const sv::WideString& l) { return NamedAny(l, names); }),
                lines.end());
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool HoldsAny(const Lines& lines, const std::vector<std::u16string_view>& names)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const sv::WideString& l) { return NamedAny(l, names); });
}

// What each kind of the file holds, as our readers find it; nothing of a kind it lacks or
// cannot be read.
struct Kinds
{
    // The APEv2 items a write keeps: those other readers take (an item whose key is not one,
    // and later items of one name, are left out by the writer by design).
    std::optional<Lines> ape;
    std::optional<Lines> id3v2;
    std::optional<Lines> id3v1;
};

Kinds ReadKinds(const std::string& path)
{
    const sv::WideString name = sv::Utf8ToWideText(path);
    Kinds kinds;
    try {
        sv::TAPEV2Tag ape;
        ape.ReadFromFile(name);
        if (ape.Exists()) {
            Lines items;
            std::vector<sv::WideString> names;
            for (int i = 0; i < ape.Lines().Count(); ++i) {
                const sv::WideString key = ape.Lines().GetName(i);
                if (!sv::IsValidApeKey(sv::WideToUtf8Text(key))) continue;
                const auto same = [&](const sv::WideString& other) { return sv::SameFieldName(key, other); };
                if (std::any_of(names.begin(), names.end(), same)) continue;
                names.push_back(key);
                items.push_back(ape.Lines().Strings(i));
            }
            kinds.ape = items;
        }
    } catch (const sv::Exception&) {
    }
    try {
        sv::TId3V2Tag id3v2;
        id3v2.ReadFromFile(name);
        if (id3v2.Exists()) {
            Lines lines;
            for (int i = 0; i < id3v2.Lines().Count(); ++i)
                lines.push_back(id3v2.Lines().Strings(i));
            kinds.id3v2 = lines;
        }
    } catch (const sv::Exception&) {
    }
    sv::TId3V1Tag id3v1;
    const bool inLeading = LayoutOf(path, 0).id3v1InsideLeading;
    if (!inLeading && id3v1.ReadFromFile(name) && id3v1.Exists()) {
        Lines fields;
        for (int i = 0; i < id3v1.Lines().Count(); ++i)
            fields.push_back(id3v1.Lines().Strings(i));
        kinds.id3v1 = fields;
    }
    return kinds;
}

// The names of the title and genre in each kind's lines.
const std::vector<std::u16string_view> kEdited = {u"title", u"genre"};
// The ID3v2 lines a rewrite may give in another form: a 2.4 date or list of people goes into
// the 2.3 frames that hold it.
const std::vector<std::u16string_view> kConverted = {u"YEAR",        u"RECORDTIME",   u"RELEASETIME",
                                                     u"TAGGINGTIME", u"ENCODINGTIME", u"INVOLVEDPEOPLE",
                                                     u"CREDITS",     u"DATE",         u"TIME"};

// ID3v1 fields whose text a rewrite gives back as it was: plain printable ASCII (other bytes
// go through the code page both ways).
Lines PlainFields(const Lines& fields)
{
    Lines plain;
    for (const auto& field : fields) {
        const std::u16string_view value = std::u16string_view(field).substr(field.find(u'=') + 1);
        if (std::all_of(value.begin(), value.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; }))
            plain.push_back(field);
    }
    return plain;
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
    const int fields = (selector >> 4) % 3; // those the editor changed, the title alone, the genre alone
    // A WAV file's ID3v2 kind is its id3 chunk, inside its RIFF form.
    const bool wavForm = wav && original.compare(0, 4, "RIFF") == 0;
    const std::string audio = wavForm
                                  ? fuzz::WavForm(original, fuzz::TagsBehind(path), fuzz::EndsWithId3v1(path))
                                  : AudioBytes(path, original);
    // Tags found from the end inside a WAV file's RIFF form are bytes of a chunk to the writer.
    const bool tagsInForm = wavForm && fuzz::TagsInsideForm(original, fuzz::TagsBehind(path));
    const Kinds before = tagsInForm ? Kinds{} : ReadKinds(path);
    bool written = false;
    std::uint32_t shown = 0;
    std::uint32_t present = 0;
    {
        const auto file = Open(wav, path);
        if (!file) return;
        shown = file->TagsReadFrom();
        present = file->TagsPresent();
        sv::TMetaTag tag;
        tag.SetOptions(static_cast<std::uint8_t>(present));
        tag.SetLines(&file->Tags());
        std::vector<sv::WideString> changed;
        if (tag.EditValue(u"title", u"Fuzzed")) changed.emplace_back(u"title");
        if (tag.EditValue(u"genre", u"Fuzz")) changed.emplace_back(u"genre");
        if (fields == 1) changed = {u"title"};
        if (fields == 2) changed = {u"genre"};
        file->SetWrittenFields(changed);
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

    const Kinds now = tagsInForm ? Kinds{} : ReadKinds(path);
    // A kind not written is as it was; a kind written keeps all but the title and genre, and,
    // when it is not the kind shown, gains no field it lacked.
    const auto check = [&](const std::optional<Lines>& was, const std::optional<Lines>& is, std::uint8_t kind,
                           const std::vector<std::u16string_view>& alsoChanged, const char* why) {
        if (!was) return;
        if (!(mask & kind)) {
            if (is != was) Broken(why);
            return;
        }
        if (!is) Broken(why);
        std::vector<std::u16string_view> left = kEdited;
        left.insert(left.end(), alsoChanged.begin(), alsoChanged.end());
        if (Without(*is, left) != Without(*was, left)) Broken(why);
        if (shown == kind) return;
        for (const std::u16string_view field : kEdited)
            if (HoldsAny(*is, {field}) && !HoldsAny(*was, {field})) Broken(why);
    };
    check(before.ape, now.ape, sv::tkApeV2, {},
          "the APEv2 tag lost, changed or gained an item the write does not set");
    check(before.id3v2, now.id3v2, sv::tkId3v2, kConverted,
          "the ID3v2 tag lost, changed or gained a line the write does not set");
    if (before.id3v1) {
        if (!(mask & sv::tkId3v1)) {
            if (now.id3v1 != before.id3v1) Broken("the ID3v1 tag changed though it was not written");
        } else {
            for (const auto& field : Without(PlainFields(*before.id3v1), kEdited))
                if (!now.id3v1 || std::find(now.id3v1->begin(), now.id3v1->end(), field) == now.id3v1->end())
                    Broken("the ID3v1 tag lost or changed a field the write does not set");
        }
    }
    // A new APEv2 tag names each item as APEv2 readers name that field.
    if (!before.ape && now.ape && (mask & sv::tkApeV2)) {
        for (const auto& item : *now.ape) {
            const sv::WideString key = item.substr(0, item.find(u'='));
            const auto fields = sv::SharedFields();
            if (std::none_of(fields.begin(), fields.end(),
                             [&](const sv::SharedFieldNames& f) { return f.ape == key; }))
                Broken("a new APEv2 tag holds an item under a name of another kind");
        }
    }
    // A file of no real frames may have opened only because a marker of a tag confirmed its one
    // "frame" (the "TAG" of an APEv2 header the write leaves out): with its bytes between the
    // tags as they were, it is as good as before.
    const auto again = Open(wav, path);
    if (!again) return;
    const bool built = (mask & ~present & (sv::tkId3v1 | sv::tkId3v2 | sv::tkApeV2)) != 0;
    if (!wav && !built && again->TagsReadFrom() != shown) Broken("the write changed which kind is shown");
    if (mask == sv::tkAll && fields != 2) {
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
