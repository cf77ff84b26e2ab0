// Window helpers of the visual components.
#include "components/visual/window_utils.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

namespace sv {

namespace {
const QString kEllipsis = QStringLiteral("\u2026");
} // namespace

QString MinimizeText(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width) return text;
    const qsizetype lastSeparator = text.lastIndexOf('/');
    if (lastSeparator > 0) {
        // Keep the last part whole and as much of the start as still fits.
        const QString tail = kEllipsis + text.mid(lastSeparator);
        for (qsizetype keep = lastSeparator - 1; keep > 0; --keep) {
            const QString candidate = text.left(keep) + tail;
            if (metrics.horizontalAdvance(candidate) <= width) return candidate;
        }
        if (metrics.horizontalAdvance(tail) <= width) return tail;
    }
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

QWidget* DialogOwnerWindow(const QObject* owner)
{
    if (auto* widget = qobject_cast<const QWidget*>(owner)) return widget->window();
    return QApplication::activeWindow();
}

} // namespace sv
