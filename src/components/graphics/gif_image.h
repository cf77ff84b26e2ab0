// GIF87a/GIF89a pictures: the shared image and frame records, reading a GIF stream and
// LZW-decoding frames into palette-index rows. Drawing and the clipboard live in the Qt layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/core/exceptions.h"
#include "components/core/stream.h"
#include "components/graphics/bitmap32.h"

namespace sv {

// Progress of decoding or encoding a frame: starting (0 %), running, ending (100 %, or 0 % with
// the message of the error that is passing).
enum class TProgressStage : std::uint8_t { psStarting, psRunning, psEnding };
using TGIFProgressEvent = std::function<void(TProgressStage stage, int percent, const std::string& message)>;

// Raised by a progress handler to stop decoding or encoding without an error message.
class EAbort : public Exception
{
public:
    EAbort() : Exception("Operation aborted") {}
};

// The class library's system colour of window backgrounds (a reference, resolved when drawn).
inline constexpr std::uint32_t clWindow = 0xFF000005;

// When true, data that ends early or breaks the LZW rules marks the frame corrupted instead
// of raising.
extern bool AcceptCorruptGIF;

struct TGIFColorTable
{
    std::int32_t Count = 0;
    std::uint8_t Entries[256][3] = {};
    // The entry as a class-library colour value (0x00BBGGRR).
    std::uint32_t Color(int index) const;
};

// The image-wide part, shared between images assigned from one another.
struct TGIFData
{
    std::vector<std::string> Comment;
    std::uint8_t AspectRatio = 0;
    std::uint8_t BitsPerPixel = 1;
    std::uint8_t ColorResolution = 1;
    TGIFColorTable GlobalTable;
};

// One frame's pixel data as stored: code-size byte, sub-blocks and terminator.
struct TGIFItem
{
    std::vector<std::uint8_t> Encoded;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint8_t Packed = 0;
    std::uint8_t BitsPerPixel = 1;
    TGIFColorTable Table;
};

enum class TExtensionKind : std::uint8_t { GraphicControl = 0, PlainText = 1, Application = 2, Comment = 3 };

class TExtension
{
public:
    TExtensionKind Kind = TExtensionKind::Comment;
    std::vector<std::string> Data;    // one string per data sub-block
    std::uint8_t Fixed[13] = {};      // the fixed bytes of the block as read
    void Assign(const TExtension& source) { *this = source; }
};

// A frame decoded to one palette index per pixel, rows top-down.
struct TGIFIndexedBitmap
{
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint8_t> Indices;
    bool Empty() const { return Indices.empty(); }
};

class TVcGIFImage;

class TVcGIFFrame
{
public:
    explicit TVcGIFFrame(TVcGIFImage* owner);

    TVcGIFImage* Owner = nullptr;
    std::shared_ptr<TGIFItem> Item;
    std::vector<TExtension> Extensions;
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    bool Interlaced = false;
    bool Corrupted = false;
    bool LocalTable = false;
    bool Grayscale = false;
    std::uint32_t KeyColor = clNone;
    std::uint16_t Delay = 0;          // milliseconds
    std::uint8_t Disposal = 0;

    // Decoded on first demand; raises on undecodable data (the bitmap stays empty).
    const TGIFIndexedBitmap& Bitmap();
    bool HasBitmap() const { return !bitmap_.Empty(); }
    std::int32_t Width();
    std::int32_t Height();
    // Comment lines of the frame (a comment extension made on first access).
    std::vector<std::string>& Comment();
    void SetComment(const std::vector<std::string>& lines) { Comment() = lines; }
    // The pixel at (x, y) as 0xAARRGGBB, transparent black for the key colour's index.
    std::uint32_t PixelArgb(int x, int y);
    // Replaces the picture: one palette index per pixel, rows top-down; drops the encoded data.
    void SetIndexedBitmap(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> indices,
                          const TGIFColorTable& table);
    // Encodes the bitmap when there is no encoded data yet.
    void Encode();
    // Brings the graphic control extension in step with delay, key colour and disposal.
    void SyncControlExtension();

    // Shares the source's stored data and copies its placement, flags, extensions and bitmap.
    void Assign(const TVcGIFFrame& source);
    // A true-colour picture reduced to 256 colours (most frequent first); pixels with alpha
    // below 128 become the key colour when an entry is left over for it.
    void AssignPicture(const TRawPicture& picture);
    // The frame as 32-bit pixels, the key colour's pixels transparent black.
    TRawPicture ToPicture();
    void AssignTo(TRawPicture& destination) { destination = ToPicture(); }
    // Back to the state of a new frame: fresh item, no key colour, origin (0, 0), no delay.
    void ResetToNew();

private:
    friend class TVcGIFImage;
    void Load(class GifReader& reader);
    TGIFIndexedBitmap bitmap_;
    int keyIndex_ = -1;
};

class TVcGIFImage
{
public:
    TVcGIFImage();

    std::shared_ptr<TGIFData> Data;
    std::uint8_t Version = 0;          // 0 none, 1 "87a", 2 "89a"
    std::vector<std::unique_ptr<TVcGIFFrame>> Frames;
    std::int32_t CurrentIndex = -1;
    std::uint16_t ScreenWidth = 0;
    std::uint16_t ScreenHeight = 0;
    std::uint32_t BackgroundColor = clNone;
    bool Looping = false;
    bool Corrupted = false;
    std::uint16_t RepeatCount = 1;
    bool PaletteModified = false;

    void Reset();
    // Reads count bytes of the stream as a GIF; frame 0 is decoded at once when asked.
    void ReadGIF(std::int64_t count, TStream& stream, bool decodeFirst);
    // From the current position to the end.
    void LoadFromStream(TStream& stream);
    // A 32-bit little-endian byte count, then the GIF.
    void ReadData(TStream& stream);

    int FrameCount() const { return static_cast<int>(Frames.size()); }
    TVcGIFFrame& Frame(int index) { return *Frames.at(static_cast<std::size_t>(index)); }
    bool Empty();
    std::int32_t Width();
    std::int32_t Height();
    void SetWidth(std::int32_t);
    void SetHeight(std::int32_t);
    // A new frame with the picture, made current.
    int AppendFrame(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> indices,
                    const TGIFColorTable& table);
    void EncodeAllFrames();
    // The GIF bytes, with a 32-bit little-endian length first when asked.
    void WriteGIF(TStream& stream, bool withLength);
    void SaveToStream(TStream& stream) { WriteGIF(stream, false); }
    void WriteData(TStream& stream) { WriteGIF(stream, true); }
    bool Equals(const TVcGIFImage& other) const { return Data == other.Data; }

    // Told while frames are decoded and encoded; may raise EAbort.
    TGIFProgressEvent OnProgress;
    // The graphic's transparent property (true from construction).
    bool TransparentProperty = true;
    // True when the property is set and at least one frame has a key colour.
    bool Transparent() const;
    // The current frame's table (frame 0 when the index is out of range); nullptr without frames.
    const TGIFColorTable* Palette();

    // Shares the source's data and rebuilds the frame list from its frames.
    void Assign(const TVcGIFImage& source);
    // Resets and takes one frame (and the global part of its owner).
    void Assign(const TVcGIFFrame& source);
    // Resets and takes the picture as its only frame.
    void Assign(const TRawPicture& picture);
    // A new current frame holding the picture reduced to 256 colours.
    int AppendFrame(const TRawPicture& picture);
    // The current frame as 32-bit pixels; empty without frames.
    TRawPicture ToPicture();
    void AssignTo(TRawPicture& destination) { destination = ToPicture(); }
};

// A GIF file as a 32-bit picture (its first frame); the "gif" picture format's loader.
TRawPicture ReadGifPicture(TStream& stream);
// What the picture-format list calls the "gif" format.
inline constexpr const char* SGifImage = "CompuServe GIF Image";

// LZW decoding of one frame's stored data into top-down index rows (one byte per pixel).
// Answers true when the data was corrupt and tolerated.
bool DecodeLZW(const std::vector<std::uint8_t>& encoded, std::int32_t width, std::int32_t height,
               bool interlaced, std::vector<std::uint8_t>& pixels, bool tolerate,
               const TGIFProgressEvent* progress = nullptr);

// LZW encoding of top-down index rows at 1, 4 or 8 bits per pixel into stored GIF data
// (code-size byte, sub-blocks, terminator).
void EncodeLZW(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& pixels, std::int32_t width,
               std::int32_t height, int bitCount, bool interlaced, const TGIFProgressEvent* progress = nullptr);

// 2, 4, ..., 256 -> 1..8; anything else raises.
int BitsForColorCount(int count);

// Next row of the interlace order, or height when the frame is done.
std::int32_t NextInterlacedRow(std::int32_t row, std::int32_t height);

} // namespace sv
