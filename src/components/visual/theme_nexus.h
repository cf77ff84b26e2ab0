// Theme support: one object that keeps the desktop's current style and palette and tells its
// listeners when either changes (Qt's style, palette and theme change events).
#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

namespace sv {

class TThemeNexus : public QObject
{
    Q_OBJECT
public:
    explicit TThemeNexus(QObject* parent = nullptr);
    ~TThemeNexus() override;

    // True when an application object with a style exists (the counterpart of an active theme).
    bool ThemesAvailable() const;
    const QString& StyleName() const { return styleName_; }
    const QPalette& Palette() const { return palette_; }
    // Number of changes told so far.
    int ChangeCount() const { return changes_; }

signals:
    // The style or the palette changed; told once per change, after the new values are kept.
    void ThemeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Re-reads style and palette (the reopening of the theme handles); true when they differ.
    bool refresh();
    QString styleName_;
    QPalette palette_;
    int changes_ = 0;
    bool checkQueued_ = false;
};

// The process-wide nexus, made on first use once the application object exists.
TThemeNexus* ThemeNexus();

} // namespace sv
