// The tag kinds of a user's choice: which take a tool's data, which may go afterwards.
#include "app/shared/chosen_tag_kinds.h"

#include "app/shared/program_functions.h"
#include "components/core/path_text.h"

namespace sv {

namespace {

constexpr std::uint8_t kEveryKind = tkId3v1 | tkId3v2 | tkApeV2 | tkVorbis;

const char* kindName(std::uint8_t kind)
{
    switch (kind) {
    case tkId3v1:
        return "ID3v1";
    case tkId3v2:
        return "ID3v2";
    case tkApeV2:
        return "APEv2";
    default:
        return "Vorbis comments";
    }
}

} // namespace

std::uint8_t WritableTagKinds(std::uint8_t fileType)
{
    switch (fileType) {
    case aftOgg:
        return tkVorbis;
    case aftFlac:
        return tkVorbis | tkId3v2; // its comment block, and an ID3v2 tag already in front
    default:
        return tkId3v1 | tkId3v2 | tkApeV2;
    }
}

std::uint8_t WritableTagKinds(TAbstractAudioFile& reader)
{
    const std::uint8_t fileType = reader.GetFileType();
    const auto present = static_cast<std::uint8_t>(reader.TagsPresent());
    // The kinds a write adds, and those it keeps in step where the file holds them.
    return static_cast<std::uint8_t>(WritableTagKinds(fileType) & (AddableTagKinds(fileType) | present));
}

TagKindsOfChoice KindsOfChoice(TAbstractAudioFile& reader, std::uint8_t chosen, bool othersGo)
{
    TagKindsOfChoice result;
    const std::uint8_t fileType = reader.GetFileType();
    const std::uint8_t writable = WritableTagKinds(reader);
    auto kept = static_cast<std::uint8_t>(chosen & kEveryKind);
    result.take = kept & writable;
    if (result.take == 0) {
        // None of the chosen kinds fits the file: it takes the data in its own kind rather
        // than none, and keeps that kind afterwards.
        result.take = AddableTagKinds(fileType) & tkVorbis;
        if (result.take == 0) {
            result.failure = "this file type holds none of the chosen tag kinds";
            return result;
        }
        result.notes.emplace_back(
            "None of the chosen tag kinds fits this file, Vorbis comments written instead");
    }
    // A FLAC file's tags are in its comment block, where other programs read them: the block
    // takes the data whichever kinds are chosen, and is never emptied for one that is not.
    if (fileType == aftFlac) result.take |= tkVorbis;
    kept |= result.take;
    if (!othersGo) return result;
    const auto outside = static_cast<std::uint8_t>(reader.TagsPresent() & kEveryKind & ~kept);
    for (std::uint8_t kind = 1; kind <= tkVorbis; kind = static_cast<std::uint8_t>(kind << 1)) {
        if (!(outside & kind)) continue;
        if (reader.CanRemoveTags(kind)) {
            result.remove |= kind;
            continue;
        }
        // A kind that cannot go takes the data too, where it can, so that the file's kinds
        // agree; else it keeps what it held, and the log says so.
        const std::string why = reader.TagWriteRefusal();
        if (writable & kind) {
            result.take |= kind;
            result.notes.push_back(std::string("The ") + kindName(kind) + " tag cannot be removed (" + why +
                                   "), it takes the data too");
        } else {
            result.notes.push_back(std::string("The ") + kindName(kind) + " tag cannot be removed (" + why +
                                   "), it keeps what it held");
        }
    }
    return result;
}

bool WriteBasicTagsToChosenKinds(TAudioFile& file, LogSink& log, const WideString& artist,
                                 const WideString& title, const WideString& album, const WideString& year,
                                 const WideString& genre, const WideString& track, const WideString& comments,
                                 std::uint8_t chosen, bool othersGo)
{
    if (!file.IsOpened()) return false;
    const std::string path = WidePathToUtf8(file.FileName());
    TagKindsOfChoice kinds;
    try {
        kinds = KindsOfChoice(*file.Decoder(), chosen, othersGo);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        ReportTagWriteFailure(log, path, FailureReason(e));
        return false;
    }
    if (kinds.take == 0) {
        ReportTagWriteFailure(log, path, kinds.failure);
        return false;
    }
    for (const std::string& note : kinds.notes)
        log.Add(note + " : " + path, llInfo);
    if (!WriteBasicTags(file, log, artist, title, album, year, genre, track, comments, kinds.take,
                        kinds.take)) {
        // The data is nowhere new: the kinds outside the choice keep it.
        if (kinds.remove != 0)
            log.Add("Tags outside the chosen kinds kept, the chosen kinds took no data : " + path, llInfo);
        return false;
    }
    if (kinds.remove != 0) RemoveFileTags(&file, log, kinds.remove);
    return true;
}

} // namespace sv
