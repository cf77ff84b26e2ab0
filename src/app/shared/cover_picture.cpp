/*
 * Reads cover pictures into memory and decodes them for display. ReadFileBounded gives a whole
 * file up to a byte limit. DecodeJpegImage turns JPEG bytes into an ARGB32 QImage through a
 * decoder sized to the box, and it reports failure as a null image plus an error text rather than
 * an exception. DecodeCoverBesideEventLoop runs that decode on a thread of its own through
 * RunBesideEventLoop and scales the result down to the box.
 */
#include "app/shared/cover_picture.h"

#include "app/shared/beside_event_loop.h"
#include "components/core/memory_stream.h"
#include "components/graphics/jpeg_reader.h"
#include "components/graphics/px32_errors.h"

#include <cstring>
#include <fstream>

namespace sv {

std::optional<std::string> ReadFileBounded(const std::string& path, std::int64_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    // The bound is checked after each 64 KiB read, so an oversized file is dropped after at most
    // limit plus one buffer of bytes. With limit 100, a 200-byte file exceeds it on the first
    // read.
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (static_cast<std::int64_t>(bytes.size()) > limit) return std::nullopt;
    }
    // End of file sets failbit as well, so only badbit marks a read error here.
    if (in.bad()) return std::nullopt;
    return bytes;
}

QImage DecodeJpegImage(const std::string& bytes, QSize box, QSize* fullSize, std::string* error)
{
    const auto failed = [error](const std::string& why) {
        if (error != nullptr) *error = why;
        return QImage();
    };
    if (bytes.empty()) return failed(SInvalidBitmap);
    try {
        TCustomMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        int width = 0, height = 0;
        const TRawPicture picture =
            ReadJpegPictureForBox(stream, box.width(), box.height(), false, &width, &height);
        if (fullSize != nullptr) *fullSize = QSize(width, height);
        QImage image(picture.width, picture.height, QImage::Format_ARGB32);
        // The size check guards the row copy below, which reads width times height pixels from
        // picture.pixels.
        if (image.isNull() ||
            picture.pixels.size() != std::size_t(picture.width) * std::size_t(picture.height))
            return failed(SInvalidBitmap);
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(image.scanLine(y),
                        picture.pixels.data() + static_cast<std::size_t>(y) * picture.width,
                        static_cast<std::size_t>(picture.width) * sizeof(TColor32));
        return image;
    } catch (const std::exception& e) { // std::bad_alloc included
        return failed(e.what());
    }
}

ShownCover DecodeCoverBesideEventLoop(const std::string& bytes, QSize box,
                                      const std::function<void()>& betweenTurns)
{
    ShownCover shown;
    // shown is filled on the worker thread and is read only after RunBesideEventLoop has joined
    // it.
    RunBesideEventLoop(
        [&] {
            const QImage picture = DecodeJpegImage(bytes, box, &shown.fullSize, &shown.error);
            // A large picture is shown smaller, a small one as it is: never stretched.
            shown.image = picture.width() > box.width() || picture.height() > box.height()
                              ? picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              : picture;
        },
        betweenTurns);
    return shown;
}

} // namespace sv
