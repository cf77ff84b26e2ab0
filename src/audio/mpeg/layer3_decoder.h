// TL3Dec: the Layer III frame decoder (MPEG-1, MPEG-2 and the MPEG-2.5 rates): side
// information, main-data reservoir, scale factors, Huffman data, requantization, stereo
// processing, alias reduction and the hybrid filter bank ahead of the polyphase synthesis.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/mpeg/mpeg_decoder_base.h"
#include "audio/mpeg/polyphase_synth.h"

namespace sv {

class TFrameLoader;

class TL3Dec : public TMpegLayerDecoder
{
public:
    static constexpr int kReservoirSize = 8192;
    static constexpr int kCompactAbove = 6692;

    explicit TL3Dec(TFrameLoader& loader);

    bool Init(int reduction, int frequencyLimit, int convertCode) override;
    void DecodeFrame(uint8_t* buffer) override;
    bool Seek() override;
    int32_t FrameBytes() const override { return FrameBytes_; }

    // The message of the last bad frame (decoding goes on regardless).
    const std::string& LastError() const { return LastError_; }
    int SubbandLimit() const { return SubbandLimit_; }

private:
    struct Granule
    {
        int part23Length = 0;
        int bigValues = 0;
        int globalGain = 0;
        int scalefacCompress = 0;
        bool windowSwitching = false;
        int blockType = 0;
        bool mixed = false;
        int tableSelect[3] = {};
        int subblockGain[3] = {};
        int region0 = 0;
        int region1 = 0;
        int preflag = 0;
        int scalefacScale = 0;
        int count1Table = 0;
    };
    // Scale factors of one channel's granule: long bands 0..21, short [band][window].
    struct ScaleFactors
    {
        int l[23] = {};
        int s[13][3] = {};
        // MPEG-2 intensity: the value that marks a band as not intensity-coded.
        int illegalL[23] = {};
        int illegalS[13] = {};
    };

    class BitReader;

    bool ReadSideInfo();
    void DecodeGranule(int gr, uint8_t* out);
    void ReadScaleFactorsMpeg1(BitReader& bits, int gr, int ch);
    void ReadScaleFactorsMpeg2(BitReader& bits, int ch);
    // Returns the count of coefficients decoded (the rest are zero); false on overrun.
    bool ReadHuffman(BitReader& stream, int gr, int ch, int endBit, int& nonZero);
    void Requantize(int gr, int ch, int nonZero);
    void Stereo(int gr);
    void AliasReduce(int gr, int ch);
    void Hybrid(int gr, int ch, float* subbands);
    void Fail(const char* format, ...);
    void FillSilence(uint8_t* buffer, int bytes) const;

    TFrameLoader& Loader;
    TAudioSynth Synth;
    int Channels = 2;
    int OutputChannels = 2;
    int Conversion = 0;
    bool Mpeg1 = true;
    int BandRow = 1;
    int RateIndex = 0;
    int SubbandLimit_ = 31;
    int BandLimit = 576;
    int BandLimit21 = 576;
    int BandLimit12 = 576;
    int32_t FrameBytes_ = 0;
    int GranuleSamples = 576; // PCM samples per channel and granule at the chosen rate
    int GranuleBytes = 0;     // PCM bytes of one granule, all output channels
    bool EightBit = false;

    // Side information of the current frame.
    int MainDataBegin = 0;
    int Scfsi[2][4] = {};
    Granule Info[2][2];
    uint32_t ModeExtension = 0;
    bool JointStereo = false;

    std::vector<uint8_t> Reservoir = std::vector<uint8_t>(kReservoirSize + 8, 0);
    int WritePos = 0;
    int MainDataBit = 0;

    // One channel's Huffman values of the granule being read, until Requantize scales them.
    std::array<int32_t, 576> Quantized{};
    std::array<std::array<float, 576>, 2> Xr{};
    std::array<std::array<float, 576>, 2> Overlap{};
    int NonZero[2] = {};
    ScaleFactors Scales[2];
    int Mpeg2Granule = 0;
    std::string LastError_;
};

} // namespace sv
