// TAudioSynth: the polyphase synthesis filter bank that turns 32 sub-band samples per slot
// and channel into 16-bit signed or 8-bit unsigned PCM at full, half or quarter rate.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sv {

class TAudioSynth
{
public:
    // Output modes of the Layer I/II routines.
    enum : int
    {
        kMono = 0,
        kDual = 1,
        kDualToMono = 2,
        kLeftOnly = 3,
        kRightOnly = 4
    };

    TAudioSynth();

    // Selects the output routine when all three numbers are >= 0 (modeOrChannels: the Layer
    // I/II output mode, or output channels - 1 for Layer III) and always clears the filter
    // state; (-1, -1, -1) only resets.
    void Setup(bool layer3, int eightBit, int modeOrChannels, int reduction);

    // Layers I and II: `slots` slots of sub-band samples laid out [slot][channel 0..1][32]
    // (the second channel is read only by the two-channel modes); writes
    // slots * (32 >> reduction) * OutputChannels() samples.
    void SynthSlots(const float* samples, int slots, uint8_t* out);
    // The same from one plane per channel, laid out [sub-band][slots]: the layout the
    // synthesis works in, so nothing is rearranged on the way.
    void SynthPlanes(const float* left, const float* right, int slots, uint8_t* out);
    // Layer III: one granule of one channel, laid out [sub-band][18]; writes 18 * (32 >>
    // reduction) samples into output channel `channel` of interleaved PCM.
    void SynthGranule(const float* granule, int channel, uint8_t* out);

    int OutputChannels() const { return OutputChannels_; }
    int SamplesPerSlot() const { return 32 >> Reduction; }
    bool EightBit() const { return EightBit_; }

    // The window coefficient n (0..511) of the standard's synthesis window.
    static float Window(int n);

private:
    // Slots transformed together before their windows run (one per lane of the widest
    // vectors).
    static constexpr int kBlockSlots = 8;

    // Slots first .. first + count - 1 (count <= kBlockSlots) of a plane laid out
    // [sub-band][stride] through the 32-point transform into the front of History[filter].
    void Transform(int filter, const float* plane, int stride, int first, int count);
    // The 32 filter outputs of the slot `back` slots behind the newest in History[filter].
    void WindowSlot(int filter, int back, float* sums) const;
    // `slots` slots of one plane through filter `filter` into output channel `channel` of
    // `channels` interleaved ones.
    void SynthFilter(int filter, const float* plane, int stride, int slots, uint8_t* out, int channels,
                     int channel);
    // Writes `count` filter outputs as PCM samples `stride` samples apart.
    void Store(const float* values, int count, uint8_t* out, int stride) const;
    // Writes `count` filter outputs into channel `channel` of `channels` interleaved ones,
    // leaving the others' samples as they are.
    void StoreChannel(const float* values, int count, uint8_t* out, int channels, int channel) const;
    // Writes two channels' `count` filter outputs as interleaved PCM.
    void StorePair(const float* left, const float* right, int count, uint8_t* out) const;

    const float* WindowTable; // the window's 512 taps
    // Per channel, 48 slots of 64 transformed values, the newest first from block Newest on
    // (see the source).
    alignas(32) std::array<std::array<float, 48 * 64>, 2> History{};
    std::array<int, 2> Newest{};
    std::vector<float> Planes; // SynthSlots' input rearranged
    std::vector<float> Mixed;  // the two channels' mean for kDualToMono
    bool Layer3 = false;
    bool EightBit_ = false;
    int Mode = kDual;
    int OutputChannels_ = 2;
    int Reduction = 0;
};

// Rounds to the nearest integer and clips to 16 bits.
int16_t ClipToPcm16(float value);

// Whether the synthesis window and the Layer III inverse transform run on 256-bit vectors.
// Chosen once where the processor has AVX2; both routes give the same samples bit for bit.
bool MpegWideVectors();
// Turns the 256-bit routines off, or back on where the processor has them (for tests that
// compare both routes); returns the state now in force.
bool SetMpegWideVectors(bool on);

} // namespace sv
