#include "support/jpeg_fixtures.h"

#include <initializer_list>

namespace sv::test {

namespace {

void putWord(std::string& out, int value)
{
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

// A marker segment: the marker, its length (which counts itself), the body.
void putSegment(std::string& out, unsigned char marker, const std::string& body)
{
    out += '\xFF';
    out += static_cast<char>(marker);
    putWord(out, static_cast<int>(body.size()) + 2);
    out += body;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out;
}

} // namespace

std::string HeadersOnlyProgressiveJpeg(int width, int height, int components, int scans)
{
    std::string jpeg = "\xFF\xD8";
    putSegment(jpeg, 0xDB, '\0' + std::string(64, '\x01')); // table 0: every step 1
    std::string frame = bytes({8});
    putWord(frame, height);
    putWord(frame, width);
    frame += static_cast<char>(components);
    for (int c = 1; c <= components; ++c)
        frame += bytes({c, components > 1 && c == 1 ? 0x22 : 0x11, 0});
    putSegment(jpeg, 0xC2, frame);
    // One code of one bit in each table: a difference of 0 (DC), the end of the block (AC).
    const std::string oneCode = bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    putSegment(jpeg, 0xC4, '\x00' + oneCode + '\x10' + oneCode);
    std::string dc = bytes({components});
    for (int c = 1; c <= components; ++c)
        dc += bytes({c, 0x00});
    putSegment(jpeg, 0xDA, dc + bytes({0, 0, 0}));
    for (int scan = 1; scan < scans; ++scan)
        putSegment(jpeg, 0xDA, bytes({1, 1 + (scan - 1) % components, 0x00, 1, 63, 0}));
    return jpeg + "\xFF\xD9";
}

} // namespace sv::test
