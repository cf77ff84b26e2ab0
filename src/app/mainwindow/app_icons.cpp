// Drawing the main window's icons.
#include "app/mainwindow/app_icons.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

#include <array>

namespace sv {

namespace {

// Edge length in pixels of every tool tile. tile() centres a 20-pixel glyph in it, which leaves
// (32 - 20) / 2 = 6 pixels of margin on each side.
constexpr int kToolIconSize = 32;

// Asks the application's current style for the picture, so the icon follows whatever style is
// active at the moment of the call. Every icon in this file except ProgramIcon starts from it.
QIcon standard(QStyle::StandardPixmap pixmap)
{
    return QApplication::style()->standardIcon(pixmap);
}

// A rounded tile in the tool's colour with the style's picture on it, so that the tools tell
// apart at a glance even where the style's pictures look alike.
QIcon tile(const QColor& colour, QStyle::StandardPixmap pixmap)
{
    // The canvas is cleared to transparent first, so the corners left outside the rounded
    // rectangle stay see-through instead of showing the pixmap's uninitialised contents.
    QPixmap canvas(kToolIconSize, kToolIconSize);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The rectangle is inset by one pixel on each side (30 x 30 at (1, 1)). This keeps the 1-pixel
    // outline drawn next from being clipped at the canvas edge. The corner radius is 7 in both
    // directions.
    shape.addRoundedRect(QRectF(1, 1, kToolIconSize - 2, kToolIconSize - 2), 7, 7);
    painter.fillPath(shape, colour);
    // The outline uses a darker shade of the fill colour, so the tile's edge stays visible against
    // a background close to that colour.
    painter.setPen(QPen(colour.darker(140), 1));
    painter.drawPath(shape);
    // The style picture is rasterised at 20 x 20 and placed at ((32 - 20) / 2, (32 - 20) / 2) =
    // (6, 6), which centres it on the tile.
    const QPixmap glyph = standard(pixmap).pixmap(20, 20);
    painter.drawPixmap((kToolIconSize - 20) / 2, (kToolIconSize - 20) / 2, glyph);
    return QIcon(canvas);
}

} // namespace

// Drawn on a 64 x 64 transparent canvas: a filled circle inset 2 pixels from each edge, then white
// shapes on top. Because the pen is NoPen, none of the shapes gets an outline.
QIcon ProgramIcon()
{
    QPixmap canvas(64, 64);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x2b, 0x6c, 0xb0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(2, 2, 60, 60));
    // A quaver: two stems joined by a beam over two note heads.
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(14, 38, 13, 10));
    painter.drawEllipse(QRectF(36, 34, 13, 10));
    painter.drawRect(QRectF(24, 16, 3, 28));
    painter.drawRect(QRectF(46, 12, 3, 28));
    QPolygonF beam;
    // The beam's corners run from the left stem's top (24, 16) to the right stem's outer top edge
    // (49, 12), 6 pixels deep. It therefore slopes up to the right and covers the tops of both
    // stems.
    beam << QPointF(24, 16) << QPointF(49, 12) << QPointF(49, 18) << QPointF(24, 22);
    painter.drawPolygon(beam);
    return QIcon(canvas);
}

QIcon ToolIcon(int item)
{
    struct Look
    {
        QColor colour;
        QStyle::StandardPixmap pixmap;
    };
    // Built once, on the first call. An entry's position in this table is the tool item number, so
    // reordering the entries changes which tool gets which colour and picture.
    static const std::array<Look, 16> looks{{
        {QColor(0x4c, 0xaf, 0x50), QStyle::SP_MediaPlay},              // Play
        {QColor(0x21, 0x96, 0xf3), QStyle::SP_FileDialogDetailedView}, // Tag Editor
        {QColor(0x9c, 0x27, 0xb0), QStyle::SP_DialogHelpButton},       // Auto-Identification
        {QColor(0xff, 0x98, 0x00), QStyle::SP_MediaVolume},            // Jukebox
        {QColor(0x00, 0x96, 0x88), QStyle::SP_FileDialogContentsView}, // Search
        {QColor(0x3f, 0x51, 0xb5), QStyle::SP_MessageBoxInformation},  // Quality Analysis
        {QColor(0xff, 0xc1, 0x07), QStyle::SP_MessageBoxWarning},      // Incomplete Tags
        {QColor(0x60, 0x7d, 0x8b), QStyle::SP_DriveHDIcon},            // USB 2 PC
        {QColor(0x8b, 0xc3, 0x4a), QStyle::SP_FileDialogListView},     // Playlists Maker
        {QColor(0xe9, 0x1e, 0x63), QStyle::SP_FileLinkIcon},           // Duplicate Finder
        {QColor(0x79, 0x55, 0x48), QStyle::SP_DriveCDIcon},            // CD Burner
        {QColor(0x00, 0xbc, 0xd4), QStyle::SP_DialogResetButton},      // Cleaner
        {QColor(0xf4, 0x43, 0x36), QStyle::SP_TrashIcon},              // Tag Remover
        {QColor(0xcd, 0xdc, 0x39), QStyle::SP_DirIcon},                // Organizer
        {QColor(0x67, 0x3a, 0xb7), QStyle::SP_FileIcon},               // Lister
        {QColor(0x9e, 0x9e, 0x9e), QStyle::SP_ComputerIcon},           // Settings
    }};
    // Any item outside 0 to 15 gives a null QIcon instead of reading past the table.
    if (item < 0 || item >= static_cast<int>(looks.size()))
        return {};
    const Look& look = looks[static_cast<std::size_t>(item)];
    return tile(look.colour, look.pixmap);
}

// Levels other than 0, 1 and 2 give a null QIcon. ToolButtonIcon below treats buttons other than
// 0, 1 and 2 the same way.
QIcon LevelIcon(int level)
{
    switch (level) {
    case 0:
        return standard(QStyle::SP_DirHomeIcon);
    case 1:
        return standard(QStyle::SP_DriveCDIcon);
    case 2:
        return standard(QStyle::SP_MediaVolume);
    default:
        return {};
    }
}

QIcon ToolButtonIcon(int button)
{
    switch (button) {
    case 0:
        return standard(QStyle::SP_FileDialogNewFolder);
    case 1:
        return standard(QStyle::SP_FileDialogDetailedView);
    case 2:
        return standard(QStyle::SP_FileDialogInfoView);
    default:
        return {};
    }
}

} // namespace sv
