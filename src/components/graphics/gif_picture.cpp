// GIF images and true-colour pictures: assignment both ways, the palette and transparency
// queries, and the "gif" picture-format loader.
#include <algorithm>

#include "components/graphics/gif_image.h"
#include "components/graphics/graphic_utils.h"
#include "components/graphics/picture_formats.h"
#include "components/graphics/px32_errors.h"

namespace sv {

namespace {

// Sets the logical screen to the bounding box of all frames, measured from (0, 0) to each frame's
// right and bottom edge. For example, a frame at Left 10 with width 100 and another at Left 0 with
// width 50 give ScreenWidth 110. Sizes are clamped to 65535 to fit the 16-bit fields, and an image
// without frames gets 0 by 0.
void recomputeScreen(TVcGIFImage& image)
{
    int width = 0, height = 0;
    for (const auto& f : image.Frames) {
        width = std::max(width, f->Left + f->Width());
        height = std::max(height, f->Top + f->Height());
    }
    image.ScreenWidth = static_cast<std::uint16_t>(std::min(width, 0xFFFF));
    image.ScreenHeight = static_cast<std::uint16_t>(std::min(height, 0xFFFF));
}

} // namespace

void TVcGIFFrame::Assign(const TVcGIFFrame& source)
{
    if (&source == this) return;
    // The stored item is shared with the source, not copied. A source without an item gets a fresh
    // one, so Item is never null afterwards.
    Item = source.Item ? source.Item : std::make_shared<TGIFItem>();
    Extensions = source.Extensions;
    Left = source.Left;
    Top = source.Top;
    Interlaced = source.Interlaced;
    Corrupted = source.Corrupted;
    LocalTable = source.LocalTable;
    Grayscale = source.Grayscale;
    KeyColor = source.KeyColor;
    Delay = source.Delay;
    Disposal = source.Disposal;
    bitmap_ = source.bitmap_;
    keyIndex_ = source.keyIndex_;
    // Only a frame moving into a different image changes that image's screen size. Frames without
    // an owner, such as temporary copies, skip this step.
    if (Owner != nullptr && Owner != source.Owner) recomputeScreen(*Owner);
}

void TVcGIFFrame::AssignPicture(const TRawPicture& picture)
{
    // The pixel count must match width times height, because reduced.indices is indexed by pixel
    // position below.
    if (!PictureSizeAcceptable(picture.width, picture.height) ||
        picture.pixels.size() !=
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        throw EInvalidGraphic(SInvalidBitmap);
    TIndexedPicture reduced = ReducePictureColors(picture, rmHistogram);
    // The key colour takes an entry that no opaque pixel uses.
    bool anyTransparent = false;
    std::vector<bool> usedByOpaque(256, false);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // Pixels whose alpha byte is below 128 count as transparent. Opaque pixels mark their
        // reduced index as in use.
        if ((picture.pixels[i] >> 24) < 128)
            anyTransparent = true;
        else
            usedByOpaque[reduced.indices[i]] = true;
    }
    int key = -1;
    if (anyTransparent) {
        // The key takes the first index that no opaque pixel uses. When all 256 are used, key
        // stays -1 and transparent pixels keep their reduced colour.
        const auto free = std::find(usedByOpaque.begin(), usedByOpaque.end(), false);
        if (free != usedByOpaque.end()) key = static_cast<int>(free - usedByOpaque.begin());
    }
    TGIFColorTable table;
    table.Count = 256;
    // Palette values are laid out as 0x..RRGGBB and split into red, green and blue bytes.
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t c = reduced.palette[static_cast<std::size_t>(i)];
        table.Entries[i][0] = static_cast<std::uint8_t>(c >> 16);
        table.Entries[i][1] = static_cast<std::uint8_t>(c >> 8);
        table.Entries[i][2] = static_cast<std::uint8_t>(c);
    }
    if (key >= 0) {
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            if ((picture.pixels[i] >> 24) < 128) reduced.indices[i] = static_cast<std::uint8_t>(key);
        // Unique among the entries, so the written transparent index is this one.
        auto taken = [&](std::uint8_t blue) {
            for (int i = 0; i < 256; ++i)
                if (i != key && table.Entries[i][0] == 0xFF && table.Entries[i][1] == 0x00 &&
                    table.Entries[i][2] == blue)
                    return true;
            return false;
        };
        // The key entry becomes red 0xFF, green 0 and a blue value that no other entry has. The
        // search starts at 0xFF and steps down: if some entry is FF00FF, the key gets FF00FE. With
        // at most 255 other entries, one of the 256 blue values is always free.
        std::uint8_t blue = 0xFF;
        while (taken(blue))
            --blue;
        table.Entries[key][0] = 0xFF;
        table.Entries[key][1] = 0x00;
        table.Entries[key][2] = blue;
    }
    // The frame is returned to a plain state before the new bitmap replaces the encoded data.
    Extensions.clear();
    Left = Top = 0;
    Interlaced = Corrupted = LocalTable = Grayscale = false;
    SetIndexedBitmap(picture.width, picture.height, std::move(reduced.indices), table);
    // This is set after SetIndexedBitmap, so the item records 8 bits for the full 256-entry table.
    Item->BitsPerPixel = 8;
    keyIndex_ = key;
    KeyColor = key >= 0 ? table.Color(key) : clNone;
    if (Owner != nullptr) recomputeScreen(*Owner);
}

TRawPicture TVcGIFFrame::ToPicture()
{
    TRawPicture out;
    const TGIFIndexedBitmap& b = Bitmap();
    out.width = b.Width;
    out.height = b.Height;
    // Bitmap() may raise on undecodable data before any output is filled. Each pixel then goes
    // through PixelArgb, so key-index pixels come out transparent black.
    out.pixels.resize(b.Indices.size());
    for (std::int32_t y = 0; y < b.Height; ++y)
        for (std::int32_t x = 0; x < b.Width; ++x)
            out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(b.Width) +
                       static_cast<std::size_t>(x)] = PixelArgb(x, y);
    return out;
}

void TVcGIFFrame::ResetToNew()
{
    Item = std::make_shared<TGIFItem>();
    Extensions.clear();
    bitmap_ = TGIFIndexedBitmap{};
    keyIndex_ = -1;
    KeyColor = clNone;
    Left = Top = 0;
    Delay = 0;
    Disposal = 0;
    Interlaced = Corrupted = LocalTable = Grayscale = false;
}

bool TVcGIFImage::Transparent() const
{
    if (!TransparentProperty) return false;
    // Both conditions must hold: the property is set and at least one frame has a key colour.
    return std::any_of(Frames.begin(), Frames.end(), [](const auto& f) { return f->KeyColor != clNone; });
}

const TGIFColorTable* TVcGIFImage::Palette()
{
    if (Frames.empty()) return nullptr;
    // An out-of-range current index falls back to frame 0. A local table with entries is preferred
    // over the global one.
    const int index = CurrentIndex >= 0 && CurrentIndex < FrameCount() ? CurrentIndex : 0;
    TVcGIFFrame& frame = Frame(index);
    if (frame.Item && frame.Item->Table.Count > 0) return &frame.Item->Table;
    return &Data->GlobalTable;
}

void TVcGIFImage::Assign(const TVcGIFImage& source)
{
    if (&source == this) return;
    // Data is shared, so Equals answers true afterwards.
    Data = source.Data;
    Version = source.Version;
    BackgroundColor = source.BackgroundColor;
    RepeatCount = source.RepeatCount;
    Looping = source.Looping;
    Corrupted = source.Corrupted;
    TransparentProperty = source.TransparentProperty;
    Frames.clear();
    for (const auto& f : source.Frames) {
        // Each frame's Assign recomputes the screen, but the source's screen size overwrites that
        // result at the end.
        auto frame = std::make_unique<TVcGIFFrame>(this);
        frame->Assign(*f);
        Frames.push_back(std::move(frame));
    }
    ScreenWidth = source.ScreenWidth;
    ScreenHeight = source.ScreenHeight;
    CurrentIndex = source.CurrentIndex;
}

void TVcGIFImage::Assign(const TVcGIFFrame& source)
{
    // Keep the source alive: it may belong to this image.
    auto item = source.Item;
    // ownerData and the null-owner copy are taken before Reset, because Reset may destroy the
    // source frame when it belongs to this image.
    auto ownerData = source.Owner ? source.Owner->Data : nullptr;
    TVcGIFFrame copy(nullptr);
    copy.Assign(source);
    Reset();
    // The owner's global fields are copied into this image's Data instead of sharing the owner's
    // record.
    if (ownerData) {
        Data->AspectRatio = ownerData->AspectRatio;
        Data->BitsPerPixel = ownerData->BitsPerPixel;
        Data->ColorResolution = ownerData->ColorResolution;
        Data->GlobalTable = ownerData->GlobalTable;
    }
    auto frame = std::make_unique<TVcGIFFrame>(this);
    frame->Assign(copy);
    Frames.push_back(std::move(frame));
    CurrentIndex = 0;
    // An image that had no version gets "87a".
    if (Version == 0) Version = 1;
    recomputeScreen(*this);
}

void TVcGIFImage::Assign(const TRawPicture& picture)
{
    Reset();
    AppendFrame(picture);
}

int TVcGIFImage::AppendFrame(const TRawPicture& picture)
{
    auto frame = std::make_unique<TVcGIFFrame>(this);
    frame->AssignPicture(picture);
    Frames.push_back(std::move(frame));
    CurrentIndex = FrameCount() - 1;
    if (Version == 0) Version = 1;
    // More than one frame needs "89a".
    if (FrameCount() > 1) Version = 2;
    recomputeScreen(*this);
    return CurrentIndex;
}

TRawPicture TVcGIFImage::ToPicture()
{
    if (Frames.empty()) return {};
    const int index = CurrentIndex >= 0 && CurrentIndex < FrameCount() ? CurrentIndex : 0;
    return Frame(index).ToPicture();
}

TRawPicture ReadGifPicture(TStream& stream)
{
    TVcGIFImage image;
    image.LoadFromStream(stream);
    // A stream with no frames is rejected, and so is a decoded picture whose size is not
    // acceptable.
    if (image.Frames.empty()) throw EInvalidGraphic(SInvalidBitmap);
    image.CurrentIndex = 0;
    TRawPicture picture = image.ToPicture();
    if (!PictureSizeAcceptable(picture.width, picture.height)) throw EInvalidGraphic(SInvalidBitmap);
    return picture;
}

} // namespace sv
