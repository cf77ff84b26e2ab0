// The MPEG decoder base: picks the layer decoder for a stream, forwards frame decoding to it
// and prepares decoding after a seek.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace sv {

class TFrameLoader;

// Eight bytes as a big-endian number: the bit readers' one load per read.
inline uint64_t LoadBigEndian64(const uint8_t* bytes)
{
#if defined(__GNUC__)
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        return __builtin_bswap64(word);
    }
#endif
    uint64_t word = 0;
    for (int b = 0; b < 8; ++b)
        word = (word << 8) | bytes[b];
    return word;
}

// Reads a loaded frame's bits, most significant first, as TFrameLoader::GetBits does (the same
// bits, and zeros past the buffer's end, where the position stops), but inline and with one
// 64-bit load per read: the layer decoders read a frame's samples a few bits at a time.
class TFrameBitReader
{
public:
    // `data` holds limitBits / 8 bytes followed by four zero bytes (the loader's frame buffer).
    TFrameBitReader(const uint8_t* data, uint32_t limitBits, uint32_t position)
        : Data(data), Limit(limitBits), FastLimit(limitBits > 64 ? limitBits - 64 : 0), Position_(position)
    {
    }

    // The next n bits, n from 1 to 25.
    uint32_t Get(int n)
    {
        if (Position_ >= FastLimit) return GetNearEnd(n);
        // Eight bytes from the current one all lie in the buffer, and n more bits do too.
        const uint64_t window = LoadBigEndian64(Data + (Position_ >> 3));
        const uint32_t value = static_cast<uint32_t>((window << (Position_ & 7)) >> (64 - n));
        Position_ += static_cast<uint32_t>(n);
        return value;
    }

    uint32_t Position() const { return Position_; }

private:
    uint32_t GetNearEnd(int n)
    {
        uint32_t value = 0;
        if (Position_ < Limit) {
            const uint8_t* p = Data + (Position_ >> 3);
            const uint32_t window =
                (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
            value = (window << (Position_ & 7)) >> (32 - n);
        }
        Position_ =
            Position_ + static_cast<uint32_t>(n) < Limit ? Position_ + static_cast<uint32_t>(n) : Limit;
        return value;
    }

    const uint8_t* Data;
    uint32_t Limit;
    uint32_t FastLimit;
    uint32_t Position_;
};

// What the decoder base asks of a layer decoder (Layer I, II or III).
class TMpegLayerDecoder
{
public:
    virtual ~TMpegLayerDecoder() = default;
    // reduction 0..2 halves the output rate per step; convertCode bits 0..1 select the channel
    // conversion, bit 3 8-bit output.
    virtual bool Init(int reduction, int frequencyLimit, int convertCode) = 0;
    // Decodes the loader's current frame into buffer (FrameBytes() bytes). Without a buffer a
    // Layer III decoder only takes the frame's main data into its reservoir.
    virtual void DecodeFrame(uint8_t* buffer) = 0;
    virtual bool Seek() = 0;
    virtual int32_t FrameBytes() const = 0;
};

// The layer decoder for a layer index (0 = Layer I .. 2 = Layer III), or none while that
// layer has no decoder in this build.
std::unique_ptr<TMpegLayerDecoder> CreateLayerDecoder(uint32_t layerIndex, TFrameLoader& loader);

// Where TMpDec gets its layer decoders; tests put a stand-in here (nullptr restores
// CreateLayerDecoder).
using LayerDecoderFactory = std::unique_ptr<TMpegLayerDecoder> (*)(uint32_t layerIndex, TFrameLoader& loader);
void SetLayerDecoderFactory(LayerDecoderFactory factory);

class TMpDec
{
public:
    static constexpr uint32_t kNoLayer = 3;
    static constexpr int kDefaultFrequencyLimit = 24000;
    static constexpr int kLayer3PrimingFrames = 9; // frames the bit reservoir may reach back

    TMpDec() = default;

    // Takes the loader (not owned) and the decoder for its first frame's layer; false without
    // a loader or for the reserved layer.
    bool Open(TFrameLoader* loader);
    // Decodes the loader's current frame; false while a seek is prepared or with no decoder.
    bool DecodeFrame(uint8_t* buffer);
    // PCM bytes one frame decodes to (16-bit, channels kept).
    int32_t FrameBytes() const;
    // Prepares decoding at frame n; the caller then loads and decodes frame n.
    bool SeekFrame(int64_t n);

    uint32_t Layer() const { return Layer_; }
    bool HasDecoder() const { return Decoder != nullptr; }

private:
    uint32_t Layer_ = kNoLayer;
    std::unique_ptr<TMpegLayerDecoder> Decoder;
    TFrameLoader* Loader = nullptr;
    int32_t NominalFrameBytes = 0;
    bool Busy = false;
};

} // namespace sv
