// RIFF chunk headers and the PCM WAV format.
#include "audio/wav/wav_file.h"

#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/standard_tags.h"
#include "audio/tags/tag_file.h"
#include "audio/tags/trailing_tags.h"
#include "common/safe_file.h"
#include "components/core/memory_stream.h"
#include "components/core/path_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace sv {

namespace {

constexpr std::array<const char*, 7> kKnownIds = {"RIFF", "LIST", "fmt", "data", "fact", "DISP", "PAD "};
constexpr std::size_t kFormatRecordSize = 18;
// The stage behind the format takes its source a block of 4,096 bytes at a time, as 16-bit
// samples, and keeps only whole sample frames: a frame of more channels than fit one block
// never plays. A header that claims more is refused at open, before that stage sizes its
// buffers by the claim (a block for every channel).
constexpr std::uint16_t kMaxWavChannels = 2048;

std::uint32_t WavLe32(const unsigned char* b)
{
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

std::uint16_t WavLe16(const unsigned char* b)
{
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::string Le32Bytes(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// The chunk that WAV readers take an ID3v2 tag from; both spellings are in use.
bool IsId3ChunkId(const char* id)
{
    return std::memcmp(id, "id3 ", 4) == 0 || std::memcmp(id, "ID3 ", 4) == 0;
}

// Real files hold a handful of chunks; a file of tiny chunks must not cost a read for each
// of its bytes' worth. A form of more is walked no further: its id3 chunk, if any, is not
// found there, and it does not change size.
constexpr int kMostChunksWalked = 1024;
// No ID3v2 tag is larger (its header, the largest body a syncsafe size states, a footer):
// a larger id3 chunk holds more than a tag, and is neither read into memory nor rewritten.
constexpr std::int64_t kMostId3ChunkBytes = 2 * std::int64_t{kId3v2HeaderSize} + kId3v2MaxBodySize;

// The RIFF form as its sizes describe it, checked against the file.
struct RiffForm
{
    bool found = false; // "RIFF" where the form was looked for
    std::int64_t start = 0;
    std::uint32_t size = 0; // as stated
    std::int64_t end = 0;   // where the stated size ends it
    // Its chunks, the audio data among them, follow one another up to exactly its end, which
    // lies inside the file: only then is it known where a chunk may be added, and that no
    // byte behind it belongs to it.
    bool tiled = false;
    // The first id3 chunk: its header (-1: none), its stated size, and where what follows
    // it begins (its pad byte included, when the form counts it).
    std::int64_t id3At = -1;
    std::uint32_t id3Size = 0;
    std::int64_t id3Next = 0;
    // Every id3 chunk that ends inside the form: its header, and where what follows it begins.
    std::vector<std::pair<std::int64_t, std::int64_t>> id3Chunks;
};

// The form that begins at start. The chunk headers are small reads, most of them near the
// file's ends, which the reader serves from the block it reads there once.
RiffForm WalkRiffForm(TagFileReader& file, std::int64_t start)
{
    RiffForm form;
    std::string bytes;
    auto read = [&](std::int64_t offset, std::size_t n) {
        file.readAt(offset, n, bytes);
        return bytes.size() == n;
    };
    if (!read(start, 12) || bytes.compare(0, 4, "RIFF") != 0) return form;
    form.found = true;
    form.start = start;
    form.size = WavLe32(reinterpret_cast<const unsigned char*>(bytes.data() + 4));
    form.end = start + 8 + std::int64_t{form.size};
    const std::int64_t end = std::min(form.end, file.size());
    std::int64_t at = start + 12;
    bool audio = false;
    for (int walked = 0; at + 8 <= end; ++walked) {
        if (walked == kMostChunksWalked || !read(at, 8)) return form;
        const char* chunk = bytes.data();
        const std::uint32_t size = WavLe32(reinterpret_cast<const unsigned char*>(chunk + 4));
        const std::int64_t dataEnd = at + 8 + std::int64_t{size};
        // Writers disagree on whether the form counts the pad byte of its last chunk.
        const std::int64_t next = std::min(dataEnd + (size & 1), form.end);
        if (form.id3At < 0 && IsId3ChunkId(chunk)) {
            form.id3At = at;
            form.id3Size = size;
            form.id3Next = next;
        }
        if (dataEnd > form.end) return form;
        if (IsId3ChunkId(chunk)) form.id3Chunks.emplace_back(at, next);
        audio = audio || std::memcmp(chunk, "data", 4) == 0;
        at = next;
    }
    form.tiled = audio && at == form.end && form.end <= file.size();
    return form;
}

// A form whose chunks end where it says, at an odd offset, has left out its last chunk's pad
// byte, as some writers do. The byte the file holds there is that pad (unless a tag found from
// the file's end begins there): it goes with the last chunk, and a chunk added behind it
// follows it.
bool PadByteBehindForm(TagFileReader& file, const RiffForm& form)
{
    return form.tiled && ((form.end - form.start) & 1) && form.end < file.size() &&
           FindTrailingTags(file, form.end).start != form.end;
}

// A part of a stream seen as a whole stream: the ID3v2 reader bounds every size it reads by
// what remains of its stream, here the chunk's data.
class TStreamWindow : public TStream
{
public:
    TStreamWindow(TStream& whole, std::int64_t start, std::int64_t size)
        : whole_(whole), start_(start), size_(std::max<std::int64_t>(0, size))
    {
    }

    std::int64_t GetSize() override { return size_; }
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        count = std::clamp<std::int64_t>(count, 0, size_ - position_);
        if (count == 0) return 0;
        whole_.SetPosition(start_ + position_);
        const std::int64_t got = whole_.Read(buffer, count);
        if (got > 0) position_ += got;
        return got;
    }
    std::int64_t Write(const void*, std::int64_t) override { return -1; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                                  : origin == TSeekOrigin::soCurrent ? position_
                                                                     : size_;
        if (base + offset < 0) return -1;
        position_ = base + offset;
        return position_;
    }

private:
    TStream& whole_;
    std::int64_t start_;
    std::int64_t size_;
    std::int64_t position_ = 0;
};

// Where the RIFF form begins: behind an ID3v2 tag that another program put in front.
std::int64_t FormStart(TagFileReader& file)
{
    const auto header = ParseId3v2Header(file.readAt(0, kId3v2HeaderSize));
    return header && header->sizeValid && header->totalSize() <= file.size() ? header->totalSize() : 0;
}

RiffForm WalkRiffForm(TagFileReader& file)
{
    return WalkRiffForm(file, FormStart(file));
}

} // namespace

// One change of the RIFF form: the bytes of each region, [at, at + old.size()), become its
// bytes, and the form's size the new one.
struct TWavAudioFile::TFormEdit
{
    struct Region
    {
        std::int64_t at = 0;
        std::string old;
        std::string bytes;
    };
    std::int64_t fileSize = 0;
    TagFileStamp stamp; // the file as it was read
    std::int64_t riffSizeAt = 0;
    std::uint32_t riffSize = 0;
    std::uint32_t newRiffSize = 0;
    std::vector<Region> regions; // in file order, apart
};

bool TWaveChunk::IdentifyKind()
{
    Kind = wckUnknown;
    for (std::size_t i = 0; i < kKnownIds.size(); ++i) {
        const std::size_t n = std::strlen(kKnownIds[i]);
        if (std::memcmp(Id, kKnownIds[i], n) == 0) {
            Kind = static_cast<std::int32_t>(i);
            break;
        }
    }
    return Kind != wckUnknown;
}

bool TWaveChunk::ReadHeader(TStream& stream)
{
    Level = 0;
    HeaderStart_ = stream.Position();
    unsigned char header[8] = {};
    Complete = stream.Read(header, 8) == 8;
    std::memcpy(Id, header, 4);
    Size = WavLe32(header + 4);
    const bool known = Complete && IdentifyKind();
    if (!Complete) Kind = wckUnknown;
    if (known && HasFormType()) Complete = stream.Read(FormType, 4) == 4;
    DataStart_ = stream.Position();
    return known;
}

TWavAudioFile::TWavAudioFile(const WideString& fileName) : TAbstractAudioFile(fileName)
{
    Stream = std::make_unique<TWFileStream>(fileName, fmOpenRead | fmShareDenyNone);
    StreamSize = Stream->Size();
    // The tags around the RIFF form: an ID3v2 tag that another program put in front of
    // "RIFF", APEv2 and ID3v1 tags behind the form. The id3 chunk inside it is read below.
    const TStandardTags tags = ReadStandardTags(*Stream, fileName, Tags());
    const std::int64_t start = tags.leadingBytes;
    leadingId3v2_ = (tags.present & tkId3v2) != 0;
    Stream->SetPosition(start);

    TWaveChunk chunk;
    if (!chunk.ReadHeader(*Stream)) throw EWavError("Bad .wav format. RIFF chunk not found");
    if (chunk.Kind != wckRiff) throw EWavError("Bad .wav format. 1st chunk is not an RIFF chunk");

    bool haveData = false;
    while (Stream->Position() < StreamSize) {
        chunk.ReadHeader(*Stream);
        if (!chunk.Complete) break;
        if (chunk.Kind == wckFmt) {
            unsigned char record[kFormatRecordSize] = {};
            const auto n = std::min<std::size_t>(chunk.Size, kFormatRecordSize);
            Stream->Read(record, static_cast<std::int64_t>(n));
            Fmt.formatTag = WavLe16(record);
            Fmt.channels = WavLe16(record + 2);
            Fmt.samplesPerSec = WavLe32(record + 4);
            Fmt.avgBytesPerSec = WavLe32(record + 8);
            Fmt.blockAlign = WavLe16(record + 12);
            Fmt.bitsPerSample = WavLe16(record + 14);
            Fmt.extraSize = WavLe16(record + 16);
        } else if (chunk.Kind == wckData) {
            haveData = true;
            DataStart_ = chunk.DataStart();
            // Streaming writers leave the size at its maximum; the file tells the truth.
            DataSize = std::min<std::int64_t>(chunk.Size, StreamSize - DataStart_);
            break;
        }
        // Skip from the header, not from where reading stopped: "LIST" has read its form
        // type already, "fmt " may be longer than the record.
        Stream->SetPosition(chunk.NextChunk());
    }
    if (Fmt.formatTag == 0) throw EWavError("Bad .wav format. Can't find FMT chunk");
    if (Fmt.formatTag != 1) throw EWavError("Bad .wav format. Only PCM data is supported");
    if (!haveData) throw EWavError("Bad .wav format. Can't find audio data");
    if (Fmt.channels > kMaxWavChannels)
        throw EWavError("Bad .wav format. " + std::to_string(Fmt.channels) + " channels, at most " +
                        std::to_string(kMaxWavChannels) + " can be played");

    // The tags WAV readers know are in the id3 chunk; the precedence stays that of the other
    // formats without tags of their own (APEv2, then ID3v2, then ID3v1), so that the files
    // earlier versions tagged behind the RIFF form show what they showed, and a write, which
    // adds an id3 chunk to them, does not change which kind is shown.
    std::uint32_t present = tags.present;
    std::uint32_t linesFrom = tags.linesFrom;
    TagFileReader file(Stream->Handle(), StreamSize);
    RiffForm form;
    try {
        form = WalkRiffForm(file, start);
    } catch (const Exception&) {
        // A read error: no id3 chunk is found, and the leading part ends where the audio begins.
    }
    // The leading part ends with the chunk headers up to the audio data, which the open has just
    // walked (the whole form when the file bears out its sizes): what the readers found from the
    // end and begins inside it lies inside a chunk, bytes of it, no tag. A write of such a "tag"
    // would overwrite the headers the next open walks to its audio.
    const std::int64_t leadingEnd = form.tiled ? std::max(form.end, DataStart_) : DataStart_;
    if (present & (tkId3v1 | tkApeV2)) {
        Stream->SetPosition(0);
        const TStandardTags behindForm = ReadStandardTags(*Stream, fileName, Tags(), tkAll, leadingEnd);
        present = behindForm.present;
        linesFrom = behindForm.linesFrom;
    }
    if (!leadingId3v2_ && form.id3At >= 0) {
        const std::int64_t data = form.id3At + 8;
        TStreamWindow window(*Stream, data, std::min<std::int64_t>(data + form.id3Size, StreamSize) - data);
        TId3V2Tag id3v2;
        try {
            if (id3v2.ReadFromStream(window) && id3v2.Exists()) {
                present |= tkId3v2;
                if (linesFrom != tkApeV2) {
                    Tags().Assign(id3v2.Lines());
                    linesFrom = tkId3v2;
                }
            }
        } catch (const Exception&) {
        }
    }
    SetTagsPresent(present);
    SetTagsReadFrom(linesFrom);
    Stream->SetPosition(DataStart_);
}

std::int32_t TWavAudioFile::GetBitrate()
{
    const std::int64_t rate = std::int64_t(Fmt.channels) * Fmt.samplesPerSec * Fmt.bitsPerSample;
    return static_cast<std::int32_t>(std::min<std::int64_t>(rate, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t TWavAudioFile::GetChannels()
{
    return Fmt.channels;
}

std::int64_t TWavAudioFile::GetFileSize()
{
    return StreamSize;
}

std::int64_t TWavAudioFile::GetPosition()
{
    return Stream->Position() - DataStart_;
}

std::int64_t TWavAudioFile::GetPcmSize()
{
    return DataSize;
}

std::int32_t TWavAudioFile::GetSampleRate()
{
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(Fmt.samplesPerSec, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t TWavAudioFile::GetBitsPerSample()
{
    return Fmt.bitsPerSample;
}

std::uint8_t TWavAudioFile::GetFileType()
{
    return aftWav;
}

void TWavAudioFile::Seek(std::int64_t pcmPosition)
{
    const std::int64_t frame = std::max<std::int64_t>(1, std::int64_t(Fmt.channels) * Fmt.bitsPerSample / 8);
    const std::int64_t p = std::clamp<std::int64_t>(pcmPosition, 0, DataSize);
    Stream->SetPosition(DataStart_ + (p / frame) * frame);
}

bool TWavAudioFile::WriteTags(std::uint8_t mask)
{
    const auto behind = static_cast<std::uint8_t>(mask & (tkId3v1 | tkApeV2));
    const auto keptBehind = static_cast<std::uint8_t>(behind & TagsPresent());
    if (behind && !keptBehind && !(mask & tkId3v2)) return Refuse(kNoNewTagBehindRiff);
    mask = static_cast<std::uint8_t>((mask & ~behind) | keptBehind);
    if (!(mask & tkId3v2) || leadingId3v2_) return TAbstractAudioFile::WriteTags(mask);
    // Whole or nothing: the id3 chunk's write is decided before the tags behind the form are
    // written, and decided again from the file they leave (they lie behind the form: what it
    // decides stays the same).
    TFormEdit edit;
    if (!planId3Chunk(edit)) return false;
    if (keptBehind) {
        if (!TAbstractAudioFile::WriteTags(keptBehind)) return false;
        if (!planId3Chunk(edit)) return false;
    }
    rewriteForm(edit);
    return true;
}

bool TWavAudioFile::RemoveTags(std::uint8_t mask)
{
    // The tags behind the form are those the open found there; others the readers of one kind
    // would find from the end lie inside a chunk, and are never removed.
    const auto notHeld = static_cast<std::uint8_t>((tkId3v1 | tkApeV2) & ~TagsPresent());
    mask = static_cast<std::uint8_t>(mask & ~notHeld);
    if (!(mask & tkId3v2)) return TAbstractAudioFile::RemoveTags(mask);
    if (removalRefused(static_cast<std::uint8_t>(mask & (tkId3v1 | tkApeV2)))) return false;
    // As for a write: the id3 chunks' removal is decided before any other tag goes.
    TFormEdit edit;
    if (!planId3ChunkRemoval(edit)) return false;
    if (!TAbstractAudioFile::RemoveTags(mask)) return false;
    if (!planId3ChunkRemoval(edit)) return false;
    rewriteForm(edit);
    return true;
}

bool TWavAudioFile::planId3Chunk(TFormEdit& edit)
{
    TagFileReader file(FileName());
    const RiffForm form = WalkRiffForm(file);
    if (!form.found) return refuseKind("ID3v2");
    edit = TFormEdit{};
    edit.fileSize = file.size();
    edit.riffSizeAt = form.start + 4;
    edit.riffSize = form.size;
    edit.newRiffSize = form.size;
    TId3V2Tag tag;
    TFormEdit::Region region;
    bool padBehind = false; // region.old ends with the pad byte the form leaves out
    if (form.id3At >= 0) {
        // A form whose sizes lie has its chunk rewritten only in its own bytes, which must lie
        // in front of the tags behind the audio.
        std::int64_t bound = form.end;
        if (!form.tiled) bound = std::min(file.size(), FindTrailingTags(file, LeadingId3v2End(file)).start);
        if (form.id3At + 8 + std::int64_t{form.id3Size} > form.id3Next || form.id3Next > bound ||
            form.id3Size > kMostId3ChunkBytes)
            return refuseKind("ID3v2");
        region.at = form.id3At;
        // The last chunk's pad byte behind the form goes with the chunk.
        padBehind = form.id3Next == form.end && PadByteBehindForm(file, form);
        const std::int64_t oldEnd = form.id3Next + (padBehind ? 1 : 0);
        file.readAt(form.id3At, static_cast<std::size_t>(oldEnd - form.id3At), region.old);
        if (region.old.size() != static_cast<std::size_t>(oldEnd - form.id3At)) return refuseKind("ID3v2");
        TCustomMemoryStream data(region.old.data() + 8, form.id3Size);
        tag.ReadFromStream(data);
        // A chunk of that name without a tag holds what another program put there.
        if (!tag.Exists()) return refuseKind("ID3v2");
    } else {
        if (!form.tiled) return Refuse(kRiffSizesUntrue);
        region.at = form.end;
        // The last chunk's pad byte behind the form: the new chunk follows it.
        if (PadByteBehindForm(file, form)) file.readAt(form.end, 1, region.old);
    }
    GiveTagLines(tkId3v2, tag.Exists(), tag.Lines());
    edit.stamp = file.stampAsRead();
    if (!tag.Exists() && tag.Lines().Count() == 0) return true; // no tag to add
    TagBuffer buffer;
    std::string& built = buffer.bytes();
    if (!tag.BuildTag(form.id3Size, built)) return refuseKind("ID3v2");
    std::string& chunk = region.bytes;
    if (built.size() == form.id3Size) {
        // The chunk keeps its bytes' layout, its pad byte where it lay.
        chunk = region.old.substr(0, 8) + built + region.old.substr(8 + built.size());
    } else {
        // A last chunk of odd size whose pad byte the form left out gets it now (the byte the
        // file holds there, else a new one): chunks begin at even offsets.
        if (form.id3At < 0 && ((form.end - form.start) & 1))
            chunk = region.old.empty() ? std::string(1, '\0') : region.old;
        chunk += form.id3At >= 0 ? region.old.substr(0, 4) : std::string("id3 ");
        chunk += Le32Bytes(static_cast<std::uint32_t>(built.size()));
        chunk += built;
        if (built.size() & 1) chunk.push_back('\0');
    }
    // A new chunk grows the form by all its bytes, the pad byte in front of it included, which
    // lay behind the form; a chunk rebuilt, by what it grows beyond its bytes inside the form
    // (its pad byte behind the form, replaced too, was not counted); one rewritten in its bytes,
    // not at all.
    std::int64_t grown = static_cast<std::int64_t>(chunk.size());
    if (form.id3At >= 0)
        grown = built.size() == form.id3Size
                    ? 0
                    : grown - static_cast<std::int64_t>(region.old.size()) + (padBehind ? 1 : 0);
    if (grown != 0 && !form.tiled) return Refuse(kRiffSizesUntrue);
    if (std::int64_t{form.size} + grown > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
        return Refuse(kRiffFormFull);
    edit.newRiffSize = static_cast<std::uint32_t>(std::int64_t{form.size} + grown);
    edit.regions.push_back(std::move(region));
    return true;
}

bool TWavAudioFile::planId3ChunkRemoval(TFormEdit& edit)
{
    TagFileReader file(FileName());
    const RiffForm form = WalkRiffForm(file);
    edit = TFormEdit{};
    edit.fileSize = file.size();
    edit.riffSizeAt = form.start + 4;
    edit.riffSize = form.size;
    edit.newRiffSize = form.size;
    if (!form.found || form.id3At < 0) return true;
    if (!form.tiled) return Refuse(kRiffSizesUntrue);
    // Every id3 chunk goes: a second one would otherwise be the tag the next open shows.
    std::int64_t removed = 0;
    for (const auto& [at, next] : form.id3Chunks) {
        if (next - at > 8 + kMostId3ChunkBytes + 1) return refuseKind("ID3v2"); // header, data, pad byte
        TFormEdit::Region& region = edit.regions.emplace_back();
        region.at = at;
        // The last chunk's pad byte behind the form goes with the chunk.
        const std::int64_t padBehind = next == form.end && PadByteBehindForm(file, form) ? 1 : 0;
        file.readAt(at, static_cast<std::size_t>(next + padBehind - at), region.old);
        removed += next - at;
    }
    edit.newRiffSize = static_cast<std::uint32_t>(form.size - removed);
    edit.stamp = file.stampAsRead();
    return true;
}

void TWavAudioFile::rewriteForm(const TFormEdit& edit)
{
    if (edit.regions.empty()) return;
    if (edit.newRiffSize == edit.riffSize && edit.regions.size() == 1) {
        const TFormEdit::Region& region = edit.regions.front();
        if (region.bytes == region.old) return;
        RewriteFileRegion(FileName(), edit.fileSize, region.at, static_cast<std::int64_t>(region.old.size()),
                          region.bytes, region.old, &edit.stamp);
        return;
    }
    // The form's size changes with its chunks: the file is rebuilt beside itself, from the file
    // as it was read.
    const std::string path = WidePathToUtf8(FileName());
    if (!UnchangedSince(path, edit.stamp)) {
        TagFileReader file(FileName());
        bool same =
            file.size() == edit.fileSize && file.readAt(edit.riffSizeAt, 4) == Le32Bytes(edit.riffSize);
        for (const TFormEdit::Region& region : edit.regions)
            same = same && file.holds(region.at, region.old);
        if (!same) throw EStreamError("The file changed since its tags were read: " + path);
    }
    std::vector<FilePiece> pieces = {FilePiece::OldRange(0, edit.riffSizeAt),
                                     FilePiece::Bytes(Le32Bytes(edit.newRiffSize))};
    std::int64_t from = edit.riffSizeAt + 4;
    for (const TFormEdit::Region& region : edit.regions) {
        pieces.push_back(FilePiece::OldRange(from, region.at - from));
        if (!region.bytes.empty()) pieces.push_back(FilePiece::Bytes(region.bytes));
        from = region.at + static_cast<std::int64_t>(region.old.size());
    }
    pieces.push_back(FilePiece::OldRange(from, -1));
    ReplaceFileFromPieces(path, pieces);
}

bool TWavAudioFile::CanDecode()
{
    return true;
}

bool TWavAudioFile::Read(std::int16_t* buffer, std::int32_t& byteCount)
{
    const std::int32_t wanted = std::max(0, byteCount);
    const std::int64_t left = std::max<std::int64_t>(0, DataStart_ + DataSize - Stream->Position());
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(wanted, left));
    std::int64_t got = n > 0 ? Stream->Read(buffer, n) : 0;
    if (got < 0) got = 0;
    std::memset(reinterpret_cast<char*>(buffer) + got, 0, static_cast<std::size_t>(wanted - got));
    byteCount = static_cast<std::int32_t>(got);
    return got > 0;
}

} // namespace sv
