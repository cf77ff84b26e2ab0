/*
 * Places dialogs on screen, fits hint text into a box, and chooses the folder a picker opens in.
 * PlaceDialogOverOwner drives placement: VisibleOwnerWindow finds the shown window above the
 * dialog, that window's screen supplies the work area, PlaceOverOwner computes the frame, and the
 * dialog is then resized only if needed and moved. RememberFileFolder stores the folder of a
 * picked file under kLastFileFolderSetting.
 */
#include "app/shared/window_placement.h"

#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "components/visual/prompt_service.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>

namespace sv {

namespace {

const QString kMore = QStringLiteral("\u2026");

bool isFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace

QRect PlaceOverOwner(QSize frameSize, const QRect& owner, const QRect& workArea)
{
    // Without a valid work area the frame keeps its size, at the owner's top left or at the
    // origin.
    if (!workArea.isValid()) return QRect(owner.isValid() ? owner.topLeft() : QPoint(), frameSize);
    // Bounding the size first keeps the clamp limits below in order.
    const QSize size = frameSize.boundedTo(workArea.size());
    const auto centred =
        dialogPosition(owner.isValid() ? DialogPlacement::OwnerCentre : DialogPlacement::ScreenCentre, size,
                       workArea, owner);
    QPoint topLeft = centred.value_or(workArea.topLeft());
    // QRect::right() is left+width−1, hence the +1: a work area 0..1919 and width 800 allow x up
    // to 1120.
    topLeft.setX(std::clamp(topLeft.x(), workArea.left(), workArea.right() + 1 - size.width()));
    topLeft.setY(std::clamp(topLeft.y(), workArea.top(), workArea.bottom() + 1 - size.height()));
    return QRect(topLeft, size);
}

QWidget* VisibleOwnerWindow(const QWidget* dialog)
{
    // Walks upward through the parent of each window, returning the first window that is shown.
    for (QWidget* above = dialog != nullptr ? dialog->parentWidget() : nullptr; above != nullptr;
         above = above->window()->parentWidget()) {
        if (above->window()->isVisible()) return above->window();
    }
    TLibraryServicePoint* sp = ServicePoint();
    QWidget* main = sp != nullptr ? sp->Window() : nullptr;
    // The main window counts only when it is not the dialog itself.
    return main != nullptr && main != dialog && main->isVisible() ? main : nullptr;
}

void PlaceDialogOverOwner(QWidget* dialog)
{
    if (dialog == nullptr) return;
    const QWidget* owner = VisibleOwnerWindow(dialog);
    const QScreen* screen = owner != nullptr ? owner->screen() : dialog->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect workArea = screen != nullptr ? screen->availableGeometry() : QRect();
    const QSize frame = dialog->frameGeometry().size();
    const QRect placed = PlaceOverOwner(frame, owner != nullptr ? owner->frameGeometry() : QRect(), workArea);
    if (placed.size() != frame) {
        // The frame's border stays around the smaller client area.
        const QSize border = frame - dialog->size();
        dialog->resize(placed.size() - border);
    }
    dialog->move(placed.topLeft());
}

QStringList FitLinesInto(const QStringList& lines, const QFontMetrics& metrics, QSize room)
{
    // At least one row: height 50 with spacing 16 gives 3 rows.
    const int rows = std::max(1, room.height() / std::max(1, metrics.lineSpacing()));
    QStringList fitted;
    for (const QString& line : lines) {
        // When lines overflow, rows−1 lines are kept and the last row becomes "…"; with one row,
        // only "…" appears.
        if (fitted.size() == rows - 1 && lines.size() > rows) {
            fitted << kMore;
            break;
        }
        fitted << metrics.elidedText(line, Qt::ElideRight, room.width());
    }
    return fitted;
}

QString StartFolder(const std::string& remembered)
{
    const QString folder = pathToQt(remembered);
    if (isFolder(folder)) return folder;
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (isFolder(music)) return music;
    return QDir::homePath();
}

void RememberFileFolder(const std::string& pickedFile)
{
    const auto slash = pickedFile.rfind('/');
    if (slash == std::string::npos) return;
    // A file at the root, such as "/x", stores "/"; a name without "/" stores nothing.
    WriteSetting(kLastFileFolderSetting, slash == 0 ? std::string("/") : pickedFile.substr(0, slash));
}

} // namespace sv
