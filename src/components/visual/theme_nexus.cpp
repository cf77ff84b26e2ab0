// Watching the application's style and palette.
#include "components/visual/theme_nexus.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyle>
#include <QTimer>

namespace sv {

TThemeNexus::TThemeNexus(QObject* parent) : QObject(parent)
{
    // The first read fills StyleName and Palette; it is neither counted nor signalled.
    refresh();
    // A filter on the application object sees events sent to every object, so a change reaching
    // any widget reaches eventFilter.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TThemeNexus::~TThemeNexus()
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool TThemeNexus::ThemesAvailable() const
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
           QApplication::style() != nullptr;
}

bool TThemeNexus::refresh()
{
    QString style;
    QPalette palette;
    // Without a QApplication the style name stays empty; with only a QGuiApplication the palette
    // is still read; with neither the default QPalette is kept.
    if (ThemesAvailable()) {
        style = QApplication::style()->name();
        palette = QApplication::palette();
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        palette = QGuiApplication::palette();
    }
    const bool changed = style != styleName_ || !(palette == palette_);
    styleName_ = style;
    palette_ = palette;
    return changed;
}

bool TThemeNexus::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // One change reaches every widget; look once, after they have all been told.
        if (!checkQueued_) {
            checkQueued_ = true;
            // The zero-delay timer runs after the pending events, so the whole burst gives one
            // refresh; ThemeChanged fires and changes_ grows only when something really differs.
            QTimer::singleShot(0, this, [this] {
                checkQueued_ = false;
                if (refresh()) {
                    ++changes_;
                    emit ThemeChanged();
                }
            });
        }
        break;
    default:
        break;
    }
    // Events are only watched, never consumed.
    return QObject::eventFilter(watched, event);
}

TThemeNexus* ThemeNexus()
{
    // Made once and parented to the application object; before that object exists the result is
    // nullptr.
    static TThemeNexus* nexus = nullptr;
    if (nexus == nullptr && QCoreApplication::instance() != nullptr)
        nexus = new TThemeNexus(QCoreApplication::instance());
    return nexus;
}

} // namespace sv
