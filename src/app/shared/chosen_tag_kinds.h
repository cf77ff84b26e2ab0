// Which tag kinds take a tool's data when the user chose the kinds, and which kinds the file
// holds outside the choice may go afterwards. Every tool that writes with a user's choice of
// kinds asks here, so that the data is never written nowhere and then removed everywhere.
#pragma once

#include "app/desktop/log_sink.h"
#include "audio/audio_file_facade.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// The tag kinds a write can put into a file of this type: an Ogg file takes Vorbis comments, a
// FLAC file its comment block and an ID3v2 tag already in front (never added), any other
// ID3v1, ID3v2 and APEv2.
std::uint8_t WritableTagKinds(std::uint8_t fileType);
// The same for an opened file: with the ID3v2 tag of a FLAC file only when it holds one, and
// ID3v1 and APEv2 tags behind a WAV file's RIFF form only when it holds them (kept in step,
// never added).
std::uint8_t WritableTagKinds(TAbstractAudioFile& reader);

struct TagKindsOfChoice
{
    // The kinds written; each takes every field the tool writes (SetChosenKinds). 0: the file
    // can take none of them (failure says why).
    std::uint8_t take = 0;
    // Kinds the file holds outside take, to remove once take holds the data.
    std::uint8_t remove = 0;
    // Why the kinds written differ from those chosen, or a kind outside the choice stays: Info
    // lines for the log, without the file's name.
    std::vector<std::string> notes;
    std::string failure;
};

// The kinds of an opened file that take a tool's data when the user chose `chosen`, and those
// outside the choice that go once they have it (none unless othersGo). A chosen kind the file
// type cannot hold is left out; when none is left, a file whose own kind is Vorbis comments
// takes its own kind instead. A FLAC file's comment block, where other programs read its tags,
// always takes the data and is never removed. A kind outside the choice whose removal would be
// refused (an ID3v1 tag that closes a Lyrics3v2 block) stays, and takes the data too where the
// file type can write it, so that the file's kinds agree.
TagKindsOfChoice KindsOfChoice(TAbstractAudioFile& reader, std::uint8_t chosen, bool othersGo);

// Writes the common fields into the kinds KindsOfChoice gives (each taking every field), and
// only once they took them removes the kinds outside the choice (othersGo); logs the notes and
// why kinds stay. True when the data was written. The fields are as for WriteBasicTags.
bool WriteBasicTagsToChosenKinds(TAudioFile& file, LogSink& log, const WideString& artist,
                                 const WideString& title, const WideString& album, const WideString& year,
                                 const WideString& genre, const WideString& track, const WideString& comments,
                                 std::uint8_t chosen, bool othersGo);

} // namespace sv
