// Format choice by name and the readers available to the application.
#include "app/audio_access.h"

#include "audio/mpeg/mpeg_file.h"

namespace sv {

namespace {

// Lower-cases ASCII letters only; any other unit is returned as is.
char16_t lower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The extension after the last "." of the name part, lower-cased; empty when none.
std::u16string extensionOf(const WideString& fileName)
{
    const auto slash = fileName.find_last_of(u"/");
    const auto dot = fileName.rfind(u'.');
    // A dot before the last slash belongs to a folder name, so "music.d/track" has no extension,
    // and a trailing dot gives an empty one.
    if (dot == WideString::npos || (slash != WideString::npos && dot < slash))
        return {};
    std::u16string ext = fileName.substr(dot + 1);
    for (char16_t& c : ext)
        c = lower(c);
    return ext;
}

} // namespace

std::uint8_t AudioFileTypeOfName(const WideString& fileName)
{
    // Only exact extensions count: "Song.MP3" gives aftMpeg, while "song.mp4" gives aftUnknown.
    const std::u16string ext = extensionOf(fileName);
    if (ext == u"wav")
        return aftWav;
    if (ext == u"mp1" || ext == u"mp2" || ext == u"mp3")
        return aftMpeg;
    if (ext == u"wma" || ext == u"asf")
        return aftWma;
    if (ext == u"ogg")
        return aftOgg;
    if (ext == u"ape")
        return aftApe;
    if (ext == u"ac3")
        return aftAc3;
    if (ext == u"mpc")
        return aftMpc;
    if (ext == u"flac")
        return aftFlac;
    return aftUnknown;
}

void TAudioFileHandle::SetFileName(const WideString& fileName)
{
    // Name and type are kept while a decoder is open, so the reader keeps the name and type it was
    // opened with.
    if (Opened())
        return;
    fileName_ = fileName;
    fileType_ = AudioFileTypeOfName(fileName);
}

bool TAudioFileHandle::Open()
{
    if (Opened())
        return true;
    // Only the MPEG type gets a reader here; WAV, FLAC and the other known types answer false,
    // just as an unknown name does.
    switch (fileType_) {
    case aftMpeg:
        decoder_ = std::make_unique<TMpegAudioFile>(fileName_);
        return true;
    default:
        return false;
    }
}

bool TAudioFileHandle::Close()
{
    // Always answers true; the destructor calls it too, which releases any open reader.
    decoder_.reset();
    return true;
}

} // namespace sv
