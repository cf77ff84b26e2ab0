// Where the program's own windows go and where its pickers start: a dialog over the window it
// belongs to and inside the screen, a hint no larger than the screen, a file or folder picker in
// the folder last used (else the user's music folder), never at the top of the file system.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <string>

class QFontMetrics;
class QWidget;

namespace sv {

// The frame of a window of frameSize that belongs to owner: centred over the owner when there
// is one, else centred in the work area (the screen without its panels); never larger than the
// work area and never reaching outside it.
QRect PlaceOverOwner(QSize frameSize, const QRect& owner, const QRect& workArea);

// The window on screen a dialog belongs to: its parent's window when that is shown, else the
// nearest shown window above it, else the program's main window when shown; nullptr for none.
// (A dialog that a form opens before the form itself appears belongs to what is on screen.)
QWidget* VisibleOwnerWindow(const QWidget* dialog);

// Puts a top-level widget where PlaceOverOwner says, over VisibleOwnerWindow, on the owner's
// screen (or the widget's own). Meant for the first showing of a dialog.
void PlaceDialogOverOwner(QWidget* dialog);

// Lines of a hint fitted into room: a line wider than the room ends in "…", and when there are
// more lines than the room holds, the last one that fits says "…" in place of the rest.
QStringList FitLinesInto(const QStringList& lines, const QFontMetrics& metrics, QSize room);

// The folder a file or folder picker starts in: the remembered one while it is a folder, else
// the user's music folder when it exists, else the home folder.
QString StartFolder(const std::string& remembered);

// The setting that remembers the folder of the last file picked in a file picker.
inline constexpr const char* kLastFileFolderSetting = "LastFileFolder";
// Remembers the folder of a picked file for the next file picker.
void RememberFileFolder(const std::string& pickedFile);

} // namespace sv
