// Animated cursors and icons: RIFF files of form type "ACON" holding an "anih" header,
// optional "rate" and "seq " arrays, a "LIST fram" of icon-file images and an optional
// "LIST INFO" with title and author. The frames stay in their icon-file layout here; the Qt
// layer turns them into pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sv {

struct TAniHeader
{
    uint32_t headerSize = 36;
    uint32_t frameCount = 0;
    uint32_t stepCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitCount = 0;
    uint32_t planes = 0;
    uint32_t displayRate = 0; // jiffies of 1/60 s
    uint32_t flags = 0;       // bit 0: frames are icon or cursor images; bit 1: a sequence follows
};

constexpr uint32_t kAniFlagIcon = 1;
constexpr uint32_t kAniFlagSequence = 2;

// One frame as stored: an icon file (type 1) or cursor file (type 2).
struct TAniIconImage
{
    std::vector<uint8_t> bytes;
    bool isIcon = true;
    // A cursor's hot spot, from its last directory entry; 0 for an icon.
    int32_t hotSpotX = 0;
    int32_t hotSpotY = 0;
    // 2, 16 or 256 for 1, 4 or 8 bits per pixel, the largest over the images; else 0.
    uint16_t colorCount = 0;
};

struct TAniFile
{
    TAniHeader header;
    std::string title;
    std::string author;
    std::vector<TAniIconImage> frames;
    std::vector<uint32_t> rates;
    std::vector<uint32_t> sequence;
    uint32_t stepCount = 0;
    uint16_t colorCount = 0; // the largest of the frames'
};

// Most frames and steps a file may hold: far above any real cursor, small enough that a
// hostile count cannot exhaust memory.
constexpr uint32_t kMaxAniFrames = 4096;
constexpr uint32_t kMaxAniSteps = 65536;

// Parses an icon-file image; false when it is not one (bad head, no entries, an entry
// outside the data).
bool ParseIconImage(const uint8_t* data, size_t size, TAniIconImage& image);

// Reads a whole ANI file; raises EReadError ("Erreur de lecture du flux") when it is not one
// or holds no frames. Every chunk size is checked against the bytes that remain.
TAniFile ReadAniFile(const uint8_t* data, size_t size);

// The file's bytes: "anih", "rate" and "seq " when present, "LIST INFO" when there is a
// title or author, and "LIST fram"; frame count and step count come from the arrays.
std::vector<uint8_t> WriteAniFile(const TAniFile& file);

} // namespace sv
