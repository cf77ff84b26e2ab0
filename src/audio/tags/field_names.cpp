// The names of the fields the tag kinds share.
#include "audio/tags/field_names.h"

#include "audio/audio_file.h"
#include "audio/tags/meta_tag.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace sv {

namespace {

// The APEv2 keys are those of the format's own list where it has one ("Album Artist" and "Disc"
// are what APEv2 writers use beside it); the Vorbis names those of the Vorbis comment list and
// of the writers that extend it. TPE3 is the conductor, TEXT the lyricist. A field not listed
// here (an ID3v2 TXXX value without its description, a recording time, an encoder) has no
// name of the same meaning in the other kinds.
constexpr SharedFieldNames kFields[] = {
    {u"TITLE", u"Title", u"TITLE"},
    {u"ARTIST", u"Artist", u"ARTIST"},
    {u"ALBUM", u"Album", u"ALBUM"},
    {u"YEAR", u"Year", u"DATE"},
    {u"GENRE", u"Genre", u"GENRE"},
    {u"TRACK", u"Track", u"TRACKNUMBER"},
    {u"COMMENTS", u"Comment", u"COMMENT"},
    {u"COMPOSER", u"Composer", u"COMPOSER"},
    {u"BAND", u"Album Artist", u"ALBUMARTIST"},
    {u"PARTOF", u"Disc", u"DISCNUMBER"},
    {u"PERFORMER", u"Conductor", u"CONDUCTOR"},
    {u"WRITER", u"Lyricist", u"LYRICIST"},
    {u"PUBLISHER", u"Publisher", u"ORGANIZATION"},
    {u"COPYRIGHT", u"Copyright", u"COPYRIGHT"},
    {u"ISRC", u"ISRC", u"ISRC"},
    {u"SUBTITLE", u"Subtitle", u"SUBTITLE"},
    {u"LANGUAGE", u"Language", u"LANGUAGE"},
    {u"BPM", u"BPM", u"BPM"},
    {u"MEDIATYPE", u"Media", u"MEDIA"},
};

// The comment under the name APEv2 and Vorbis comments give it, which the common view mirrors
// into ID3 lines beside "COMMENTS" (and which an ID3 writer takes when "COMMENTS" is missing).
constexpr SharedFieldNames kMirroredComment{u"COMMENT", u"Comment", u"COMMENT"};

enum class Names
{
    Id3,
    Ape,
    Vorbis
};

Names NamesOf(std::uint32_t kind)
{
    if (kind == tkApeV2) return Names::Ape;
    if (kind == tkVorbis) return Names::Vorbis;
    return Names::Id3;
}

std::u16string_view NameIn(const SharedFieldNames& field, Names names)
{
    switch (names) {
    case Names::Ape:
        return field.ape;
    case Names::Vorbis:
        return field.vorbis;
    case Names::Id3:
        break;
    }
    return field.id3;
}

// The field that name names among names; nullptr when none.
const SharedFieldNames* FieldNamed(std::u16string_view name, Names names)
{
    for (const SharedFieldNames& field : kFields)
        if (SameFieldName(NameIn(field, names), name)) return &field;
    if (names == Names::Id3 && SameFieldName(kMirroredComment.id3, name)) return &kMirroredComment;
    return nullptr;
}

// ID3v1 stores a genre as a byte: 255 is the one for none, which its reader gives as "255".
constexpr std::u16string_view kId3v1NoGenre = u"255";

} // namespace

std::span<const SharedFieldNames> SharedFields()
{
    return kFields;
}

WideString FieldNameIn(std::u16string_view name, std::uint32_t from, std::uint32_t to)
{
    const Names fromNames = NamesOf(from);
    const Names toNames = NamesOf(to);
    if (const SharedFieldNames* field = FieldNamed(name, fromNames))
        return WideString(NameIn(*field, toNames));
    return fromNames == toNames ? WideString(name) : WideString();
}

void LinesForKind(const TWideStrings& lines, std::uint32_t from, std::uint32_t to, TWideStrings& out)
{
    struct Field
    {
        WideString nameInFrom;
        WideString name;
        std::vector<WideString> values;
    };
    std::vector<Field> fields;
    for (int i = 0; i < lines.Count(); ++i) {
        const WideString line = lines.Strings(i);
        const std::size_t equals = line.find(u'=');
        if (equals == WideString::npos) continue;
        const std::u16string_view nameInFrom = std::u16string_view(line).substr(0, equals);
        const WideString name = FieldNameIn(nameInFrom, from, to);
        if (name.empty()) continue;
        // A genre given by its number goes by its name: other kinds' readers show the text.
        std::vector<WideString> values = NamedFieldValues(name, ValuesOfLine(lines, i));
        if (from == tkId3v1 && SameFieldName(name, u"GENRE")) std::erase(values, WideString(kId3v1NoGenre));
        if (values.empty()) continue;
        auto field = std::find_if(fields.begin(), fields.end(),
                                  [&](const Field& seen) { return SameFieldName(seen.name, name); });
        if (field == fields.end())
            field = fields.insert(fields.end(), {WideString(nameInFrom), name, {}});
        else if (!SameFieldName(field->nameInFrom, nameInFrom))
            continue;
        field->values.insert(field->values.end(), values.begin(), values.end());
    }
    out.Clear();
    for (const Field& field : fields) {
        if (to == tkVorbis) {
            for (const WideString& value : field.values)
                out.Add(field.name + u"=" + value);
        } else {
            out.Add(field.name + u"=" + ValuesAsLine(field.values, field.name, to));
        }
    }
}

void SpellNewApeNames(TWideStrings& lines, const TWideStrings& read)
{
    std::vector<WideString> held;
    for (int i = 0; i < read.Count(); ++i)
        held.push_back(read.GetName(i));
    for (int i = 0; i < lines.Count(); ++i) {
        const WideString name = lines.GetName(i);
        if (name.empty() || std::find(held.begin(), held.end(), name) != held.end()) continue;
        const SharedFieldNames* field = FieldNamed(name, Names::Ape);
        if (!field) field = FieldNamed(name, Names::Id3);
        if (!field || field->ape == name) continue;
        const WideString line = lines.Strings(i);
        lines.SetStrings(i, WideString(field->ape) + line.substr(name.size()));
    }
}

} // namespace sv
