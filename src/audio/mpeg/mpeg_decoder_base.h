// The MPEG decoder base: picks the layer decoder for a stream, forwards frame decoding to it
// and prepares decoding after a seek.
#pragma once

#include <cstdint>
#include <memory>

namespace sv {

class TFrameLoader;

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
