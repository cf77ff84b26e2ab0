// TAbstractAudioFile: the base of every audio format and of the two processing stages. It
// reports the stream's shape, delivers PCM, and holds the file's tags as one list of
// NAME=value lines, which its default WriteTags / RemoveTags put into ID3v1, ID3v2 and APEv2.
#pragma once

#include "components/core/exceptions.h"
#include "components/core/types.h"
#include "components/core/wide_string_list.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class TId3V2Tag;

// Tag-kind mask bits; they may be combined, 31 selects every kind.
enum TTagKind : std::uint8_t
{
    tkId3v1 = 1,
    tkId3v2 = 2,
    tkApeV2 = 4,
    tkVorbis = 8, // Ogg and FLAC files only
    tkAll = 31,
};

// File-type codes (GetFileType); 0 = not recognised, 2 is not used.
enum TAudioFileType : std::uint8_t
{
    aftUnknown = 0,
    aftWav = 1,
    aftMpeg = 3,
    aftWma = 4,
    aftOgg = 5,
    aftApe = 6,
    aftAc3 = 7,
    aftMpc = 8,
    aftFlac = 9,
};

// A text that does not convert to the type asked for.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// Durations are date-time values in days.
constexpr double kSecondsPerDay = 86400.0;

class TAbstractAudioFile
{
public:
    // Constructed = opened: a format's constructor calls this one first, then reads its
    // header and tags, and raises when the file cannot be used.
    explicit TAbstractAudioFile(const WideString& fileName);
    virtual ~TAbstractAudioFile();
    TAbstractAudioFile(const TAbstractAudioFile&) = delete;
    TAbstractAudioFile& operator=(const TAbstractAudioFile&) = delete;

    // The operations, in slot order (the constructor is slot 10).
    virtual std::int32_t GetBitrate(); // bits per second
    virtual std::int32_t GetChannels();
    virtual std::int64_t GetFileSize();
    virtual std::int64_t GetPosition();   // PCM bytes delivered so far
    virtual std::int64_t GetPcmSize();    // PCM bytes of the whole stream
    virtual std::int32_t GetSampleRate(); // Hz
    virtual std::int32_t GetBitsPerSample();
    virtual std::uint8_t GetFileType();
    virtual void Seek(std::int64_t pcmPosition);
    virtual double Duration(); // days
    virtual bool CanDecode();
    // Fills buffer with up to byteCount bytes of 16-bit PCM; byteCount answers how many.
    virtual bool Read(std::int16_t* buffer, std::int32_t& byteCount) = 0;
    virtual WideString GetTag(std::u16string_view name);
    // 0 when the value is not a decimal number.
    virtual std::int32_t GetTagInt(std::u16string_view name);
    // The value read as a date (the locale's short date form, or yyyy-mm-dd), in days since
    // 1899-12-30; raises EConvertError when it is not a date.
    virtual double GetTagDate(std::u16string_view name);
    virtual bool RemoveTags(std::uint8_t mask);
    virtual bool WriteTags(std::uint8_t mask);

    const WideString& FileName() const { return fileName_; }
    TWideStringList& Tags() { return tags_; }
    const TWideStringList& Tags() const { return tags_; }
    // Byte offset at which the audio data begins (the size of a leading ID3v2 tag, else 0).
    std::int64_t AudioStart() const { return audioStart_; }
    // Texts a codec library reported while the file was in use.
    TWideStringList& Messages() { return messages_; }
    const TWideStringList& Messages() const { return messages_; }
    // Tag kinds the constructor found (tkId3v1 | tkId3v2 | tkApeV2; tkVorbis for Ogg and FLAC).
    std::uint32_t TagsPresent() const { return tagsPresent_; }
    // The tag kind Tags() was read from, the kind a tool shows (0: none, or the format does not
    // say).
    std::uint32_t TagsReadFrom() const { return tagsReadFrom_; }
    // Why the last WriteTags or RemoveTags that answered false refused the file, for the log
    // ("a tag kind this file type cannot hold", ...). A writer that raises says why itself.
    const std::string& TagWriteRefusal() const { return refusal_; }
    // The fields a tool changed, which a write sets in a tag the file holds of another kind
    // than the one Tags() was read from, named as TMetaTag names them ("title", "year",
    // "comments" ...; any other name is the line of that name in Tags()). Such a tag takes only
    // those of them it holds already (an ID3v1 tag holds each of the seven), each with every
    // value Tags() gives it, as that kind holds several (ValuesAsLine); an empty value removes
    // the field there; every other item of it stays as it was. Until told, the seven fields
    // every kind holds.
    void SetWrittenFields(std::vector<WideString> fields) { writtenFields_ = std::move(fields); }
    // The tag kinds the user chose in a tool, and the fields that tool writes (named as for
    // SetWrittenFields): a tag of a chosen kind takes each of them, whether it held the field or
    // not and whether the file shows that kind or another; the other kinds keep the rule above.
    void SetChosenKinds(std::uint8_t kinds, std::vector<WideString> fields)
    {
        chosenKinds_ = kinds;
        chosenFields_ = std::move(fields);
    }
    // Whether RemoveTags(mask) would go through; false, with TagWriteRefusal saying why, when it
    // would be refused. Reads the file; changes nothing.
    bool CanRemoveTags(std::uint8_t mask) { return !removalRefused(mask); }
    // The kinds among ID3v1, ID3v2 in front and APEv2 that the file holds besides the one
    // Tags() was read from and that hold the field named as for SetWrittenFields, with a value
    // (KindLinesHoldField): those a write of that field, or its removal, reaches beyond Tags().
    // Reads the file.
    std::uint32_t KindsNotShownHolding(std::u16string_view field);

protected:
    // WriteTags, with the ID3v2 tag that the format read when the file was opened (nullptr:
    // none): while the file is as it was then, that tag is written without reading it again.
    bool WriteTagKinds(std::uint8_t mask, TId3V2Tag* id3v2AsRead);
    void SetAudioStart(std::int64_t audioStart) { audioStart_ = audioStart; }
    void SetTagsPresent(std::uint32_t mask) { tagsPresent_ = mask; }
    // The tag kind Tags() was read from (0: none, the lines name no kind's fields). A tag of
    // another kind that the file holds takes from Tags() only the written fields
    // (SetWrittenFields); a kind the file does not hold is built from Tags() under its own names.
    // Not told, every kind written is rebuilt from Tags() as it stands.
    void SetTagsReadFrom(std::uint32_t kind)
    {
        tagsReadFrom_ = kind;
        tagsReadFromTold_ = true;
    }
    // Gives the lines of a tag of that kind, read from the file (exists: found there), the
    // lines it is to be written with, by the rule of SetTagsReadFrom.
    void GiveTagLines(std::uint32_t kind, bool exists, TWideStringList& lines);
    // Whole or nothing: before a write (or, removing, a removal) of the kinds in mask changes a
    // byte, the kind among them whose tag in the file cannot be written (nullptr: none). Each
    // kind answers for its own tag (Writable) when several are written: a single kind refuses
    // on its own before it writes. ID3v2 also when the tags found from the end of the file,
    // which an ID3v1 or APEv2 write or removal goes to, begin inside the ID3v2 tag in front.
    // tkVorbis counts as a kind that the format has checked itself. id3v2AsRead as for
    // WriteTagKinds.
    const char* kindRefused(std::uint8_t mask, TId3V2Tag* id3v2AsRead, bool removing = false);
    // Whole or nothing, for a removal: true, the refusal recorded, when the removal of the kinds
    // in mask would be refused for any of them (kindRefused, or an ID3v1 tag that closes a
    // Lyrics3v2 block). Every format asks it before its removal changes a byte.
    bool removalRefused(std::uint8_t mask);
    // Records why a write or removal refuses the file; answers false, the refusal.
    bool Refuse(std::string reason)
    {
        refusal_ = std::move(reason);
        return false;
    }

    // Refuse, for a kind whose tag in the file cannot be rewritten as it is.
    bool refuseKind(const char* kind);

private:
    WideString fileName_;
    // Field names are keys the formats define, not words of the user's language (a Turkish
    // user's "title" must still find TITLE): compared in the C locale.
    TWideStringList tags_{kLocaleInvariant};
    std::int64_t audioStart_ = 0;
    TWideStringList messages_;
    std::uint32_t tagsPresent_ = 0;
    std::uint32_t tagsReadFrom_ = 0;
    bool tagsReadFromTold_ = false;
    std::optional<std::vector<WideString>> writtenFields_;
    std::uint8_t chosenKinds_ = 0;
    std::vector<WideString> chosenFields_;
    std::string refusal_;
};

// Whether lines read from a tag of kind `kind` hold the field a tool names `field` (as
// SetWrittenFields names it; `shown`: the kind Tags() was read from), with a value: the field a
// write to that tag takes or removes. ID3v1 holds the seven common fields only.
bool KindLinesHoldField(const TWideStringList& lines, std::u16string_view field, std::uint32_t shown,
                        std::uint32_t kind);

// The refusal of an ID3v1 removal that would leave the Lyrics3v2 block in front of the tag last
// in the file, where no reader looks for it or for the tags in front of it: the block holds
// lyrics, which the user did not ask to remove.
inline constexpr const char* kLyricsBlockNeedsId3v1 =
    "its ID3v1 tag closes a Lyrics3v2 block, whose lyrics and the tags in front of them no reader "
    "would find without it";

// The refusal of a tag kind the format has no place for.
inline constexpr const char* kTagKindNotHeld = "a tag kind this file type cannot hold";

// No coded format spends more than this many bits on one sample of one channel: the widest is
// a FLAC frame of verbatim 32-bit samples with its headers.
inline constexpr std::int64_t kMaxCodedBitsPerSample = 64;

// The average bit rate (bit/s) of audioBytes that hold samples per channel of channels at
// rate, computed in a width that holds any product; 0, none, when a value is missing, or when
// the rate would exceed kMaxCodedBitsPerSample bits a sample or 32 bits: a header whose sample
// count is that small for the bytes behind it cannot be true.
std::int32_t AverageBitrate(std::int64_t audioBytes, std::int64_t samples, std::int32_t channels,
                            std::int32_t rate);

} // namespace sv
