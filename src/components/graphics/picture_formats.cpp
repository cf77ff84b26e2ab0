// The picture-format list, with JPEG and GIF registered at start-up.
#include "components/graphics/picture_formats.h"

#include "components/core/ansi_strings.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "components/graphics/gif_image.h"
#include "components/graphics/jpeg_reader.h"

namespace sv {

namespace {

// Four JPEG extensions share one loader, and only gif gets a description. PictureFormatDescription
// therefore answers an empty string for the JPEG ones unless they are registered again.
struct FormatList
{
    FormatList()
    {
        for (const char* ext : {"jpg", "jpeg", "jpe", "jfif"})
            loaders[ext] = &ReadJpegPicture;
        loaders["gif"] = &ReadGifPicture;
        descriptions["gif"] = SGifImage;
    }
    std::mutex mutex;
    std::map<std::string, TPictureLoader> loaders;
    std::map<std::string, std::string> descriptions;
};

FormatList& formats()
{
    // Built on first use, so registrations made from other files' static initialisers still find
    // the built-ins in place.
    static FormatList list;
    return list;
}

} // namespace

void RegisterPictureFormat(const std::string& extension, TPictureLoader loader,
                           const std::string& description)
{
    FormatList& list = formats();
    std::lock_guard lock(list.mutex);
    // Keys are lower-cased both here and on lookup, so extensions match in any case. Registering
    // an extension again replaces both its loader and its description.
    const std::string key = LowerText(extension);
    list.loaders[key] = std::move(loader);
    list.descriptions[key] = description;
}

const TPictureLoader* FindPictureFormat(const std::string& extension)
{
    FormatList& list = formats();
    std::lock_guard lock(list.mutex);
    const auto it = list.loaders.find(LowerText(extension));
    // The pointer is to the map's own entry and is used after the lock is released. A later
    // registration of the same extension overwrites the loader it points to.
    return it == list.loaders.end() ? nullptr : &it->second;
}

std::string PictureFormatDescription(const std::string& extension)
{
    FormatList& list = formats();
    std::lock_guard lock(list.mutex);
    const auto it = list.descriptions.find(LowerText(extension));
    return it == list.descriptions.end() ? std::string() : it->second;
}

bool PictureSizeAcceptable(int64_t width, int64_t height)
{
    // The 64-bit product is computed only after both sides have passed the dimension limit.
    return width > 0 && height > 0 && width <= kMaxPictureDimension && height <= kMaxPictureDimension &&
           width * height <= kMaxPicturePixels;
}

} // namespace sv
