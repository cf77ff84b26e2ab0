// File-open and file-save dialog components: the filter text of the form "Desc|*.a;*.b", the
// options of the classic open dialog, the caption and view settings of the extended dialog,
// run through the prompt service.
#pragma once

#include "components/visual/common_dialog.h"
#include "components/visual/prompt_service.h"

#include <QFlags>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sv {

// Options of the open and save dialogs, bit n = member n.
enum TOpenOption : std::uint32_t
{
    ofReadOnly = 1u << 0,
    ofOverwritePrompt = 1u << 1,
    ofHideReadOnly = 1u << 2,
    ofNoChangeDir = 1u << 3,
    ofShowHelp = 1u << 4,
    ofNoValidate = 1u << 5,
    ofAllowMultiSelect = 1u << 6,
    ofExtensionDifferent = 1u << 7, // set after a run when the chosen extension is not DefaultExt
    ofPathMustExist = 1u << 8,
    ofFileMustExist = 1u << 9,
    ofCreatePrompt = 1u << 10,
    ofShareAware = 1u << 11,
    ofNoReadOnlyReturn = 1u << 12,
    ofNoTestFileCreate = 1u << 13,
    ofNoNetworkButton = 1u << 14,
    ofNoLongNames = 1u << 15,
    ofOldStyleDialog = 1u << 16,
    ofNoDereferenceLinks = 1u << 17,
    ofEnableIncludeNotify = 1u << 18,
    ofEnableSizing = 1u << 19,
    ofDontAddToRecent = 1u << 20,
    ofForceShowHidden = 1u << 21,
};
using TOpenOptions = QFlags<TOpenOption>;

enum TVcOpenDialogAC
{
    acEdit,
    acListView
};
enum TVcOpenDialogAS
{
    asSmallIcon,
    asReport
};

// "Desc|*.a;*.b|Desc2|*.c" -> {"Desc (*.a *.b)", "Desc2 (*.c)"}. A description without its
// mask is dropped; "*.*" becomes "*" (Qt's "*.*" would skip names without a dot).
QStringList ConvertFilter(const QString& filter);

class TVcOpenDialog : public TVcCommonDialog
{
public:
    explicit TVcOpenDialog(QObject* owner = nullptr);

    // Classic open-dialog properties. Paths are bytes (UTF-8 here).
    std::string DefaultExt; // without the dot
    std::string FileName;
    std::vector<std::string> Files; // every chosen file; FileName is the first
    QString Filter;
    int FilterIndex = 1; // 1-based
    std::string InitialDir;
    TOpenOptions Options = TOpenOptions(ofHideReadOnly) | ofEnableSizing;
    QString Title;

    TVcOpenDialogAC ActiveControl = acEdit;
    TVcOpenDialogAS ActiveStyle = asSmallIcon;
    bool AutoSize = false; // kept for forms that store it; it changes nothing
    QString DefBtnCaption;
    QString FilterLabelCaption;
    int Height = 0;
    int Width = 0;
    bool UseUserSize = false;

    // Error code of a dialog that did not give a file; a cancelled dialog reports 0.
    std::function<void(QObject* sender, std::uint32_t errorCode)> OnError;
    // Never fired here: files are not locked against sharing on this system.
    std::function<void(QObject* sender, bool& allow)> OnShareViolation;

protected:
    bool Run(QWidget* ownerWindow) override;
    virtual FileAnswer TaskModalDialog(FileRequest request);

    FileRequest BuildRequest(QWidget* ownerWindow) const;
};

class TVcSaveDialog : public TVcOpenDialog
{
public:
    explicit TVcSaveDialog(QObject* owner = nullptr);

protected:
    FileAnswer TaskModalDialog(FileRequest request) override;
};

} // namespace sv

Q_DECLARE_OPERATORS_FOR_FLAGS(sv::TOpenOptions)
