// Building blocks for MPEG audio test files: header words and frames written by hand, ID3v2
// headers, and Layer II files encoded with ffmpeg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sv::test {

// MPEG version field as written in the header (bits 20..19).
enum class MpegVersion : uint32_t
{
    Mpeg25 = 0,
    Mpeg2 = 2,
    Mpeg1 = 3
};

struct MpegHeaderFields
{
    MpegVersion version = MpegVersion::Mpeg1;
    int layer = 3;             // 1..3
    bool crc = false;          // protection bit 0
    uint32_t bitrateIndex = 9; // 128 kbit/s for MPEG-1 Layer III
    uint32_t rateIndex = 0;    // 44100 Hz for MPEG-1
    uint32_t padding = 0;
    uint32_t mode = 1; // joint stereo; 3 = mono
};

uint32_t mpegHeaderWord(const MpegHeaderFields& fields);

// A frame of length bytes: the header word, then filler that never looks like a sync or "TAG".
std::string mpegFrame(uint32_t headerWord, size_t length, char filler = 0x55);

// The 10-byte header of an ID3v2.3 tag whose body is bodySize bytes.
std::string id3v2Header(uint32_t bodySize, bool footer = false);

// An ID3v2.3 text frame (e.g. "TIT2") holding text in Latin-1.
std::string id3v23TextFrame(const char* id, const std::string& text);

// Encodes a generated tone to MPEG-1/2 Layer II with ffmpeg's mp2 encoder.
bool makeMp2(const std::filesystem::path& out, double seconds, int rate, int channels, int kbps);

} // namespace sv::test
