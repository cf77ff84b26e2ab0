// The steps on a folder's cover file that the album tools share: choosing a picture file,
// writing it as the cover and deleting the cover, each asking and reporting alike.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace sv {

class TLibraryServicePoint;

// The caller's translation of an English text.
using TCoverText = std::function<std::string(const char*)>;

struct TChosenCoverFile
{
    std::string path;
    std::string bytes;
};
// Asks for a JPEG file and reads it; a file that cannot be read is logged and gives nothing.
std::optional<TChosenCoverFile> ChooseCoverFile(QWidget* parent, TLibraryServicePoint& sp);
// Writes bytes as the cover at path in one step, asking before an existing cover is replaced;
// false when nothing was written.
bool WriteCoverFile(QWidget* parent, TLibraryServicePoint& sp, const TCoverText& text,
                    const std::string& path, const std::string& bytes);
// Deletes the cover at path once the user confirms; false when it is (still) there or never was.
bool DeleteCoverFile(QWidget* parent, TLibraryServicePoint& sp, const TCoverText& text,
                     const std::string& path);

} // namespace sv
