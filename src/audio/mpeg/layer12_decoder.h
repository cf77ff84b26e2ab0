// TL1Dec and TL2Dec: the Layer I and Layer II frame decoders (MPEG-1, and the lower sample
// rates of MPEG-2 for Layer II) producing PCM through the polyphase synthesis.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio/mpeg/mpeg_decoder_base.h"
#include "audio/mpeg/polyphase_synth.h"

namespace sv {

class TFrameLoader;
class TMpegHeader;

// What Layers I and II share: the loader, the output format and the synthesis.
class TLayer12Decoder : public TMpegLayerDecoder
{
public:
    explicit TLayer12Decoder(TFrameLoader& loader) : Loader(loader) {}

    bool Seek() override { return true; }
    int32_t FrameBytes() const override { return FrameBytes_; }

    // Index of the Layer II allocation table a frame uses (0..3 for MPEG-1 by bit rate per
    // channel, 4 for the lower sample rates).
    static int AllocationTable(const TMpegHeader& header);

protected:
    // Common Init steps after the layer check; slotSamples is 384 or 1152.
    void SetUp(int reduction, int convertCode, int slotSamples);
    // Joint-stereo bound: sub-bands below it carry both channels.
    static int Bound(const TMpegHeader& header, int subbandCount);

    TFrameLoader& Loader;
    TAudioSynth Synth;
    int32_t FrameBytes_ = 0;
    int StreamChannels = 2;
    // One frame's sub-band samples, one plane per channel laid out [sub-band][slot] (12 slots
    // for Layer I, 36 for Layer II)
    std::vector<float> Samples = std::vector<float>(36 * 64, 0.0f);
};

class TL1Dec : public TLayer12Decoder
{
public:
    using TLayer12Decoder::TLayer12Decoder;
    bool Init(int reduction, int frequencyLimit, int convertCode) override;
    void DecodeFrame(uint8_t* buffer) override;
};

class TL2Dec : public TLayer12Decoder
{
public:
    using TLayer12Decoder::TLayer12Decoder;
    bool Init(int reduction, int frequencyLimit, int convertCode) override;
    void DecodeFrame(uint8_t* buffer) override;

private:
    // Per channel and sub-band, whether its row of Samples is all zeros already: the high
    // sub-bands go without allocation frame after frame.
    std::array<bool, 64> SilentRows{};
};

} // namespace sv
