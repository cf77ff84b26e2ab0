// The Ogg Vorbis format over the Vorbis file library and the comment reader.
#include "audio/ogg/ogg_file.h"

#include "audio/ogg/ogg_pages.h"
#include "audio/ogg/vorbis_comment.h"
#include "components/core/path_text.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace sv {

namespace {

// The seven bytes that open the wanted stream's first packet; among the streams' beginning pages,
// ReadOggStreamHeaderPackets chooses the one whose first packet starts with them.
constexpr std::string_view kVorbisSignature("\x01vorbis", 7);
constexpr const char* kNoVorbisFile =
    "File VORBISFILE.DLL not found in the path. This file is needed to activate the ogg vorbis support";
// Chained or multiplexed streams, or headers that are not Vorbis ones.
constexpr const char* kCommentsRefused = "its Vorbis comments cannot be rewritten without damage";

} // namespace

TOggFile::TOggFile(const WideString& fileName) : TAbstractAudioFile(fileName)
{
    // Checked before the file is opened, so a missing library fails without touching the file.
    if (!VorbisFileLibrary().Loaded()) throw EOggError(kNoVorbisFile);
    const std::string notOgg = "\"" + WidePathToUtf8(fileName) + "\" is not a Ogg bitstream";
    Stream = std::make_unique<TWFileStream>(fileName, fmOpenRead | fmShareDenyNone);
    StreamSize = Stream->Size();

    // The Vorbis stream, also beside a video stream: reading it needs nothing of the others.
    const auto headers = ReadOggStreamHeaderPackets(*Stream, kVorbisSignature, 3, kMaxVorbisHeaderPacket);
    if (!headers || !IsVorbisHeaderTriple(headers->packets)) {
        Stream.reset();
        throw EOggError(notOgg);
    }
    // The identification header: version, channels, rate, then the three bit rates.
    const std::string& id = headers->packets[0];
    // Reads a little-endian 32-bit field of the identification header: bytes 44 AC 00 00 at offset
    // 12 give a rate of 44100.
    auto le32 = [&id](std::size_t at) {
        return std::uint32_t(std::uint8_t(id[at])) | (std::uint32_t(std::uint8_t(id[at + 1])) << 8) |
               (std::uint32_t(std::uint8_t(id[at + 2])) << 16) |
               (std::uint32_t(std::uint8_t(id[at + 3])) << 24);
    };
    Channels = std::uint8_t(id[11]);
    Rate = static_cast<std::int32_t>(le32(12));
    NominalBitrate = static_cast<std::int32_t>(le32(20));
    // Version bytes 7..10 must be zero, there must be a channel and a positive rate, and the low
    // bit of byte 29 must be set; a rate above 2^31-1 turns negative in the cast and is refused
    // too.
    if (le32(7) != 0 || Channels == 0 || Rate <= 0 || !(id[29] & 1)) {
        Stream.reset();
        throw EOggError(notOgg);
    }

    // When the file's last page that ends a packet belongs to the Vorbis stream, its granule
    // position is the stream's length in sample frames; a negative one clamps to 0.
    if (const auto last = FindLastOggGranulePage(*Stream, StreamSize, headers->serial)) {
        TotalSamples = std::max<std::int64_t>(0, last->granule);
    } else {
        // Several logical streams, chained or multiplexed: the library adds the lengths of
        // the Vorbis ones up.
        if (!OpenDecoder()) {
            Stream.reset();
            throw EOggError(notOgg);
        }
        // Link -1 asks for the whole file; the nominal rate the library reports replaces the one
        // from the first header.
        if (const VorbisInfo* info = vorbisfile::Info(&VorbisFile, -1))
            NominalBitrate = static_cast<std::int32_t>(info->bitrate_nominal);
        TotalSamples = std::max<std::int64_t>(0, vorbisfile::PcmTotal(&VorbisFile, -1));
    }
    // A stream that names no nominal rate still has a true average one.
    if (NominalBitrate <= 0 && TotalSamples > 0)
        NominalBitrate =
            static_cast<std::int32_t>(std::llround(StreamSize * 8.0 * Rate / double(TotalSamples)));

    // A comment packet that does not parse leaves the file without Vorbis tags; it does not refuse
    // the file.
    if (const auto comment = ParseVorbisCommentPacket(headers->packets[1])) {
        SetTagsPresent(tkVorbis);
        VorbisCommentToLines(*comment, Tags());
    }
}

TOggFile::~TOggFile()
{
    // Clear must run while Stream exists, since the library closes its source through OggClose;
    // the reset below covers a decoder never opened.
    if (VorbisFileOpen) vorbisfile::Clear(&VorbisFile); // frees the stream through OggClose
    Stream.reset();
}

bool TOggFile::OpenDecoder()
{
    if (VorbisFileOpen) return true;
    // DecoderFailed makes a refusal final, so later Read and Seek calls neither retry the library
    // nor repeat the message.
    if (DecoderFailed || !Stream) return false;
    // Header reading and the tail search have moved the stream, and the library reads the file
    // from its start through the callbacks.
    Stream->SetPosition(0);
    const OvCallbacks callbacks{&TOggFile::OggRead, &TOggFile::OggSeek, &TOggFile::OggClose,
                                &TOggFile::OggTell};
    if (vorbisfile::OpenCallbacks(this, &VorbisFile, nullptr, 0, callbacks) < 0) {
        DecoderFailed = true;
        Messages().Add(u"The Vorbis decoder refused the stream");
        return false;
    }
    VorbisFileOpen = true;
    return true;
}

std::size_t TOggFile::OggRead(void* buffer, std::size_t size, std::size_t count, void* source)
{
    auto* self = static_cast<TOggFile*>(source);
    // size 0 would divide by zero below; a null Stream means OggClose has already run.
    if (!self->Stream || size == 0) return 0;
    try {
        const std::int64_t got = self->Stream->Read(buffer, static_cast<std::int64_t>(size * count));
        // Answers whole items as fread does: 10 bytes read with size 4 answer 2.
        return got > 0 ? static_cast<std::size_t>(got) / size : 0;
    } catch (const std::exception& error) {
        self->Messages().Add(Utf8ToWideText(error.what()));
        return 0;
    }
}

int TOggFile::OggSeek(void* source, std::int64_t offset, int whence)
{
    auto* self = static_cast<TOggFile*>(source);
    if (!self->Stream) return -1;
    // The C origins 0, 1 and 2 go on as the TSeekOrigin values of the same numbers; any other
    // origin is refused.
    if (whence < 0 || whence > 2) {
        self->Messages().Add(u"Bad file origin");
        return -1;
    }
    try {
        const std::int64_t pos = self->Stream->Seek(offset, static_cast<TSeekOrigin>(whence));
        return pos < 0 ? -1 : 0;
    } catch (const std::exception& error) {
        self->Messages().Add(Utf8ToWideText(error.what()));
        return -1;
    }
}

int TOggFile::OggClose(void* source)
{
    auto* self = static_cast<TOggFile*>(source);
    self->Stream.reset();
    return 0;
}

long TOggFile::OggTell(void* source)
{
    auto* self = static_cast<TOggFile*>(source);
    if (!self->Stream) return -1;
    try {
        return static_cast<long>(self->Stream->Position());
    } catch (const std::exception&) {
        return -1;
    }
}

std::int32_t TOggFile::GetBitrate()
{
    return NominalBitrate;
}

std::int32_t TOggFile::GetChannels()
{
    return Channels;
}

std::int64_t TOggFile::GetFileSize()
{
    return StreamSize;
}

std::int64_t TOggFile::GetPosition()
{
    if (!VorbisFileOpen) return 0;
    // PcmTell counts frames; at 2 bytes per sample per channel, frame 44100 in stereo is byte
    // 176400.
    return std::max<std::int64_t>(0, vorbisfile::PcmTell(&VorbisFile)) * 2 * Channels;
}

std::int64_t TOggFile::GetPcmSize()
{
    return TotalSamples * 2 * Channels;
}

std::int32_t TOggFile::GetSampleRate()
{
    return Rate;
}

std::int32_t TOggFile::GetBitsPerSample()
{
    // Matches Read, which asks the library for 2-byte signed words.
    return 16;
}

std::uint8_t TOggFile::GetFileType()
{
    return aftOgg;
}

void TOggFile::Seek(std::int64_t pcmPosition)
{
    if (Channels <= 0 || !OpenDecoder()) return;
    // Bytes back to frames: byte 176400 in stereo is frame 44100; a position inside a frame rounds
    // down.
    vorbisfile::PcmSeek(&VorbisFile, std::max<std::int64_t>(0, pcmPosition) / (2 * Channels));
}

bool TOggFile::CanDecode()
{
    return true;
}

bool TOggFile::Read(std::int16_t* buffer, std::int32_t& byteCount)
{
    auto* bytes = reinterpret_cast<char*>(buffer);
    const std::int32_t wanted = std::max(0, byteCount);
    std::int32_t got = 0;
    // The library may return fewer bytes than asked, so the loop repeats until the buffer is full,
    // the stream ends (0) or an error comes (negative); the condition also opens the decoder on
    // first use.
    while (got < wanted && OpenDecoder()) {
        // Little-endian (0), 2-byte words, signed (1); CurrentSection receives the logical stream
        // the bytes came from.
        const long n = vorbisfile::Read(&VorbisFile, bytes + got, wanted - got, 0, 2, 1, &CurrentSection);
        if (n <= 0) break;
        got += static_cast<std::int32_t>(n);
    }
    // The rest of the buffer is zeroed, while byteCount reports only the decoded bytes.
    std::memset(bytes + got, 0, static_cast<std::size_t>(wanted - got));
    byteCount = got;
    return got > 0;
}

bool TOggFile::RemoveTags(std::uint8_t mask)
{
    if (!(mask & tkVorbis)) return true;
    TOggTag tag;
    tag.ReadFromFile(FileName());
    // The rewrite goes through TOggTag reading the file by name, apart from the open decoder; when
    // it fails, Refuse with kCommentsRefused answers instead.
    return tag.RemoveFromFile() || Refuse(kCommentsRefused);
}

bool TOggFile::WriteTags(std::uint8_t mask)
{
    if (!(mask & tkVorbis)) return true;
    TOggTag tag;
    tag.ReadFromFile(FileName());
    tag.TakeLines(Tags());
    return tag.WriteToFile() || Refuse(kCommentsRefused);
}

} // namespace sv
