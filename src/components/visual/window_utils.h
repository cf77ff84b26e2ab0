// Small window helpers shared by the visual components: fitting a path into a width, and
// choosing the window that owns a dialog.
#pragma once

#include <QString>

class QFontMetrics;
class QObject;
class QWidget;

namespace sv {

// The text fitted into width pixels. A path keeps its start and its last part with an ellipsis
// between ("/home/ann/…/Covers"); text that fits comes back unchanged.
QString MinimizeText(const QString& text, const QFontMetrics& metrics, int width);

// The window a dialog belongs to: the window of the owner when the owner is a widget, else the
// active window, else none (the dialog then stands on its own).
QWidget* DialogOwnerWindow(const QObject* owner);

} // namespace sv
