// The pictures of the main window: the program's icon, the sixteen tools' icons, the tree's
// level images and the library buttons' icons. They are drawn at run time from the style's
// standard pictures so that the program needs no picture files beside it.
#pragma once

#include <QIcon>

namespace sv {

QIcon ProgramIcon();
// Tool item 0 to 15 of the tools list (32 x 32).
QIcon ToolIcon(int item);
// 0 artist, 1 album, 2 song.
QIcon LevelIcon(int level);
// 0 Scan, 1 Files, 2 Statistics.
QIcon ToolButtonIcon(int button);

} // namespace sv
