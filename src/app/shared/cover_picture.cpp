#include "app/shared/cover_picture.h"

#include "components/core/memory_stream.h"
#include "components/graphics/jpeg_reader.h"

#include <cstring>
#include <fstream>

namespace sv {

std::optional<std::string> ReadFileBounded(const std::string& path, std::int64_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (static_cast<std::int64_t>(bytes.size()) > limit) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

QImage DecodeJpegImage(const std::string& bytes, QSize box, QSize* fullSize)
{
    if (bytes.empty()) return {};
    try {
        TMemoryStream stream;
        stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        stream.SetPosition(0);
        int width = 0, height = 0;
        const TRawPicture picture =
            ReadJpegPictureForBox(stream, box.width(), box.height(), false, &width, &height);
        if (fullSize != nullptr) *fullSize = QSize(width, height);
        QImage image(picture.width, picture.height, QImage::Format_ARGB32);
        if (image.isNull() ||
            picture.pixels.size() != std::size_t(picture.width) * std::size_t(picture.height))
            return {};
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(image.scanLine(y),
                        picture.pixels.data() + static_cast<std::size_t>(y) * picture.width,
                        static_cast<std::size_t>(picture.width) * sizeof(TColor32));
        return image;
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace sv
