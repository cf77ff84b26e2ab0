// Base of the program's own dialog components: Execute finds the window that owns the dialog
// and runs it modally through the prompt service.
#pragma once

#include <QObject>

class QWidget;

namespace sv {

class TVcCommonDialog : public QObject
{
public:
    explicit TVcCommonDialog(QObject* owner = nullptr);

    // Owner window: the owner's window when the owner is a widget, else the active window,
    // else none. True when the user confirmed the dialog.
    bool Execute();

protected:
    virtual bool Run(QWidget* ownerWindow) = 0;
};

} // namespace sv
