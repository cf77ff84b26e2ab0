// Reading cover pictures ("folder.jpg") for the album tools: bounded file reads and JPEG
// decoding into a QImage. Nothing here touches a widget, so workers may call it.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sv {

inline constexpr const char* kCoverFileName = "folder.jpg";
// Far above any cover picture; a bigger "folder.jpg" is not read.
inline constexpr std::int64_t kMaxCoverFileBytes = 64 << 20;

// The whole file when it can be read and holds at most limit bytes.
std::optional<std::string> ReadFileBounded(const std::string& path, std::int64_t limit);
// The JPEG picture of bytes, opaque ARGB32, decoded at the size it is shown at: no smaller than
// it appears fitted inside box with its aspect kept (the decoder's own scaling: a large picture
// costs the memory and time of a small one); an empty box decodes the full size. fullSize,
// when given, receives the size the picture declares. A null image when it is no readable JPEG
// or asks for more than a picture may (kJpegBombPixels, kMaxJpegCoefficientBytes,
// kMaxJpegPixelScans); error, when given, then receives why.
QImage DecodeJpegImage(const std::string& bytes, QSize box = {}, QSize* fullSize = nullptr,
                       std::string* error = nullptr);

// A downloaded cover as the cover search shows it: decoded as above and, when larger than box,
// scaled down to fit it. A large picture can take a second or more to decode, too long to hold
// the window: the work runs on a thread of its own while betweenTurns turns the caller's event
// loop (it must change nothing the work reads); bytes must stay as they are until it returns.
struct ShownCover
{
    QImage image; // null when the picture cannot be shown
    QSize fullSize;
    std::string error;
};
ShownCover DecodeCoverBesideEventLoop(const std::string& bytes, QSize box,
                                      const std::function<void()>& betweenTurns);

} // namespace sv
