/*
 * Builds MPEG audio test data by hand: a header word from its fields, frames that start with that
 * word, and ID3v2.3 tag headers and text frames. Layer II files come from ffmpeg, encoded from a
 * generated WAV.
 */
#include "support/mpeg_fixtures.h"

#include "support/tools.h"

namespace sv::test {

uint32_t mpegHeaderWord(const MpegHeaderFields& f)
{
    // The field stores the layer inverted: layer 3 is written as 1 and layer 1 as 3.
    const uint32_t layerBits = static_cast<uint32_t>(4 - f.layer) & 3;
    // The defaults give 0xFFFB9040. The protection bit is 1 when there is no CRC.
    return (0x7FFu << 21) | (static_cast<uint32_t>(f.version) << 19) | (layerBits << 17) |
           ((f.crc ? 0u : 1u) << 16) | (f.bitrateIndex << 12) | (f.rateIndex << 10) | (f.padding << 9) |
           (f.mode << 6);
}

std::string mpegFrame(uint32_t headerWord, size_t length, char filler)
{
    std::string frame(length, filler);
    // Writes the header big-endian. A length under 4 keeps only the leading bytes.
    for (int i = 0; i < 4 && static_cast<size_t>(i) < length; ++i)
        frame[static_cast<size_t>(i)] = static_cast<char>((headerWord >> (24 - 8 * i)) & 0xFF);
    return frame;
}

std::string id3v2Header(uint32_t bodySize, bool footer)
{
    std::string header = "ID3";
    header += '\x03';
    header += '\x00';
    header += static_cast<char>(footer ? 0x10 : 0x00);
    // The size is syncsafe, four 7-bit groups with the most significant first: 1000 is written as
    // 00 00 07 68.
    for (int shift = 21; shift >= 0; shift -= 7)
        header += static_cast<char>((bodySize >> shift) & 0x7F);
    return header;
}

std::string id3v23TextFrame(const char* id, const std::string& text)
{
    // The size counts the encoding byte plus the text.
    const auto size = static_cast<uint32_t>(text.size() + 1);
    std::string frame(id, 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += static_cast<char>((size >> shift) & 0xFF);
    frame += std::string(2, '\0'); // flags
    frame += '\0';                 // Latin-1
    return frame + text;
}

bool makeMp2(const std::filesystem::path& out, double seconds, int rate, int channels, int kbps)
{
    auto wav = out;
    // Appends rather than replaces: "a.mp2" becomes "a.mp2.src.wav". The error_code form keeps a
    // failed removal from throwing.
    wav += ".src.wav";
    if (!makeWav(wav, seconds, rate, channels)) return false;
    const bool ok = runTool({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "mp2", "-b:a",
                             std::to_string(kbps) + "k", "-f", "mp2", out.string()})
                        .ok();
    std::error_code ec;
    std::filesystem::remove(wav, ec);
    return ok;
}

} // namespace sv::test
