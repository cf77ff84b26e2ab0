// Layer choice, frame decoding and seek preparation of the MPEG decoder base.
#include "audio/mpeg/mpeg_decoder_base.h"

#include <algorithm>
#include <atomic>

#include "audio/mpeg/frame_loader.h"
#include "audio/mpeg/layer12_decoder.h"
#include "audio/mpeg/layer3_decoder.h"

namespace sv {

// Picks the layer decoder by layer index (0, 1, 2 give TL1Dec, TL2Dec, TL3Dec), or asks a factory
// installed through SetLayerDecoderFactory instead. Open builds a decoder only when the layer
// changes and sets it up with Init(0, kDefaultFrequencyLimit, 0). DecodeFrame and SeekFrame refuse
// while Busy, which SeekFrame holds for its whole run. A Layer III seek feeds up to
// kLayer3PrimingFrames earlier frames through DecodeFrame with a null buffer before frame n.
std::unique_ptr<TMpegLayerDecoder> CreateLayerDecoder(uint32_t layerIndex, TFrameLoader& loader)
{
    switch (layerIndex) {
    case 0:
        return std::make_unique<TL1Dec>(loader);
    case 1:
        return std::make_unique<TL2Dec>(loader);
    case 2:
        return std::make_unique<TL3Dec>(loader);
    default:
        return nullptr;
    }
}

namespace {

// Atomic, so Open reads a whole factory pointer; null selects CreateLayerDecoder.
std::atomic<LayerDecoderFactory> g_factory{nullptr};

} // namespace

void SetLayerDecoderFactory(LayerDecoderFactory factory)
{
    g_factory = factory;
}

bool TMpDec::Open(TFrameLoader* loader)
{
    if (loader == nullptr) return false;
    Loader = loader;
    const TMpegHeader& first = loader->FirstHeader();
    const uint32_t layer = first.LayerIndex();
    // 16-bit samples, channels kept: what the layer decoders' Init sets up with no reduction.
    NominalFrameBytes = first.SamplesPerFrame() * first.Channels() * 2;
    // The same layer keeps the existing decoder and its state.
    if (layer == Layer_) return true;
    Decoder.reset();
    Layer_ = layer;
    if (layer == kNoLayer) return false;
    const LayerDecoderFactory factory = g_factory.load();
    Decoder = factory ? factory(layer, *loader) : CreateLayerDecoder(layer, *loader);
    if (Decoder) Decoder->Init(0, kDefaultFrequencyLimit, 0);
    return true;
}

bool TMpDec::DecodeFrame(uint8_t* buffer)
{
    if (Busy || !Decoder) return false;
    Decoder->DecodeFrame(buffer);
    return true;
}

int32_t TMpDec::FrameBytes() const
{
    if (Decoder) return Decoder->FrameBytes();
    // No decoder under a known layer reports the nominal size; no layer reports 0.
    return Layer_ == kNoLayer ? 0 : NominalFrameBytes;
}

bool TMpDec::SeekFrame(int64_t n)
{
    if (Busy || Loader == nullptr) return false;
    Busy = true;
    bool result = false;
    if (Layer_ == 0 || Layer_ == 1) {
        if (Decoder) Decoder->Seek();
        // Needs n > 0; the loader goes to frame n - 1.
        result = n > 0 && Loader->SeekFrame(n - 1);
    } else if (Layer_ == 2) {
        if (Decoder) Decoder->Seek();
        result = true;
        // Layer III frames take main data from up to nine frames before them.
        for (int64_t i = std::max<int64_t>(n - kLayer3PrimingFrames, 0); i < n; ++i) {
            if (!Loader->SeekFrame(i)) {
                result = false;
                break;
            }
            if (Decoder) Decoder->DecodeFrame(nullptr);
        }
    }
    // The loader's frame index becomes n - 1 after Layer III and n - 2 after the other layers.
    if (result) Loader->SetFrameIndex(Layer_ == 2 ? n - 1 : n - 2);
    Busy = false;
    return result;
}

} // namespace sv
