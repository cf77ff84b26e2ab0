// What the main window's source files share: message kinds, limits, the scope that marks a
// running command and the in-place editor of tree nodes.
#pragma once

#include <QKeyEvent>
#include <QLineEdit>

#include <functional>
#include <string>

namespace sv::main_dlg_parts {

constexpr int kMessageOk = 0;
constexpr int kMessageYesNo = 1;
constexpr int kKindWarning = 1;
constexpr int kKindError = 2;
constexpr int kKindQuestion = 3;
constexpr int kKindInformation = 4;
constexpr int kIdentificationConfirmLimit = 30; // more paths than this are unlikely to be one album
// The date serial the log prints counts days from 30 December 1899; this is 1 January 1970 in it.
constexpr int kDaySerialOf1970 = 25569;

// The line edit over a tree node while its text is edited in place; Escape gives the text up.
class InPlaceEditor : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && onEscape) {
            onEscape();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// Marks a command of the main window as running for its whole scope, so that a close arriving
// from inside one of its modal loops waits until it has returned.
class CommandScope
{
public:
    explicit CommandScope(int& depth) : depth_(depth) { ++depth_; }
    ~CommandScope() { --depth_; }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    int& depth_;
};

constexpr int kCloseRetryMs = 100; // how often a deferred close looks whether it may go on

inline std::string folderWithSlash(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace sv::main_dlg_parts
