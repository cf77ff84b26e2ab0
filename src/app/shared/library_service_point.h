// What every dialog and worker of the application reaches through the main window: the log,
// the library model and tree, the translated message texts, the error prompt and the step that
// loads the pending paths and saves the library file. The main window implements it (most of
// it by handing on to its TLibraryController) and registers itself as the one service point.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace sv {

class LibraryChanges;
class LibraryTree;
class TFDB;
class TKLog;

class TLibraryServicePoint
{
public:
    virtual ~TLibraryServicePoint() = default;

    virtual TKLog* Log() = 0;
    virtual TFDB& FDB() = 0;
    virtual LibraryTree& Tree() = 0;
    // Owner of the dialogs and message boxes.
    virtual QWidget* Window() = 0;
    // A message in the program's English text, translated by the main window's text storage.
    virtual std::string Text(std::string_view english) = 0;
    // "An error has been detected. Open log file ?" when Error lines were logged since last asked.
    virtual void CheckErrors() = 0;
    virtual void LoadPendingAndSave() = 0;
    // A copy of every path of the library, taken a slice at a time with the event loop turning
    // between the slices and the library busy: the one way a dialog or a job gets the whole
    // library (200,000 paths of fresh memory would hold the window if taken in one go).
    virtual std::vector<std::string> CopyPathsBetweenTurns() = 0;
    // Where a tool notes each move or tag write before it makes it (library_changes.h); none
    // where no library file is kept.
    virtual std::shared_ptr<LibraryChanges> Changes() { return nullptr; }
    // A close request has arrived (a logout, the tray's Close, the close box): the dialogs
    // still open end as cancelled, and nothing new is fetched from the network.
    virtual bool Closing() const { return false; }
};

// A dialog that has more to do than Cancel when the program closes under it: it ends as
// cancelled, writes nothing, and logs what it drops.
class TCancelOnClose
{
public:
    virtual void CancelForClose() = 0;

protected:
    ~TCancelOnClose() = default;
};

// The registered service point (nullptr before the main window exists).
TLibraryServicePoint* ServicePoint();
void SetServicePoint(TLibraryServicePoint* servicePoint);

} // namespace sv
