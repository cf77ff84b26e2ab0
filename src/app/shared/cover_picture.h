// Reading cover pictures ("folder.jpg") for the album tools: bounded file reads and JPEG
// decoding into a QImage. Nothing here touches a widget, so workers may call it.
#pragma once

#include <QImage>

#include <cstdint>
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
// or declares more pixels than a picture may have (kJpegBombPixels).
QImage DecodeJpegImage(const std::string& bytes, QSize box = {}, QSize* fullSize = nullptr);

} // namespace sv
