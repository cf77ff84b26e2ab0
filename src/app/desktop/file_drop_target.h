// Files dropped on a window enter a list, and a handler runs once per drop. Qt's drag-and-drop
// events stand in for the system drop-target registration of other platforms.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QByteArray;
class QWidget;

namespace sv {

class LogSink;
class TKLog;

class TMyDropTarget : public QObject
{
    Q_OBJECT

public:
    // log: where a refused file is named (none: nowhere); it must outlive the target.
    TMyDropTarget(QWidget* window, std::vector<std::string>* list, std::function<void()> onDrop,
                  TKLog* log = nullptr);

    std::function<void()> OnDrop;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::string>* list_;
    TKLog* log_;
};

// The local paths of a "text/uri-list" (RFC 2483) as its sender wrote it, byte for byte: a
// name that is not UTF-8 keeps its bytes, whether they come percent-encoded or raw, where
// QMimeData::urls would make them U+FFFD. Comments, blank lines, other schemes and a name
// holding a NUL give nothing. A file URI whose host is neither empty nor "localhost" names
// another machine's file, which this program cannot open that way: it gives nothing either,
// and an Error line in log names it.
std::vector<std::string> LocalPathsOfUriList(const QByteArray& uriList, LogSink* log = nullptr);

// Makes window accept dropped files into list; nullptr when window or list is missing.
TMyDropTarget* RegisterFileDropTarget(QWidget* window, std::vector<std::string>* list,
                                      std::function<void()> onDrop, TKLog* log = nullptr);
// Stops the window's file drops; true when it had a drop target.
bool RevokeFileDropTarget(QWidget* window);

} // namespace sv
