// Open and save dialog components.
#include "components/visual/open_dialog.h"

#include <QFileInfo>

namespace sv {

namespace {

// The masks of a classic filter use ";" between patterns, Qt uses blanks.
QString qtPatterns(const QString& masks)
{
    // Blank masks are skipped, and an empty result becomes "*". So "*.txt; *.log" gives "*.txt
    // *.log", and "" gives "*".
    QStringList patterns;
    for (const QString& mask : masks.split(';', Qt::SkipEmptyParts)) {
        const QString pattern = mask.trimmed();
        if (pattern.isEmpty()) continue;
        patterns << (pattern == "*.*" ? QStringLiteral("*") : pattern);
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    return patterns.join(' ');
}

} // namespace

QStringList ConvertFilter(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split('|');
    // Parts come in description/mask pairs; the i + 1 bound drops a trailing description that has
    // no masks.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        const QString patterns = qtPatterns(parts[i + 1]);
        // "Text files (*.txt)|*.txt" already shows its masks: do not show them twice.
        const QString shown = "(" + parts[i + 1].trimmed() + ")";
        const QString shownQt = "(" + patterns + ")";
        // Either form of the masks at the end of the description is stripped before the Qt form is
        // appended. "Text files (*.txt)|*.txt" yields "Text files (*.txt)", and "(*.txt)|*.txt"
        // yields "(*.txt)".
        if (description.endsWith(shown) || description.endsWith(shownQt)) {
            const QString bare = description.left(description.lastIndexOf('(')).trimmed();
            result << (bare.isEmpty() ? shownQt : bare + " " + shownQt);
        } else if (description.isEmpty()) {
            result << shownQt;
        } else {
            result << description + " " + shownQt;
        }
    }
    return result;
}

TVcOpenDialog::TVcOpenDialog(QObject* owner) : TVcCommonDialog(owner) {}

FileRequest TVcOpenDialog::BuildRequest(QWidget* ownerWindow) const
{
    FileRequest request;
    request.parent = ownerWindow;
    request.caption = Title;
    request.directory = pathToQt(InitialDir);
    if (!FileName.empty()) {
        const QString name = pathToQt(FileName);
        const QFileInfo info(name);
        // A file name with a folder in it starts the dialog in that folder.
        if (name.contains('/')) {
            if (request.directory.isEmpty()) request.directory = info.absolutePath();
            request.fileName = info.fileName();
        } else {
            request.fileName = name;
        }
    }
    request.filters = ConvertFilter(Filter);
    // FilterIndex is 1-based; a value of 0 or less selects the first filter.
    request.filterIndex = std::max(0, FilterIndex - 1);
    request.defaultSuffix = pathToQt(DefaultExt);
    request.multiSelect = Options.testFlag(ofAllowMultiSelect);
    request.mustExist = Options.testFlag(ofFileMustExist);
    request.confirmOverwrite = Options.testFlag(ofOverwritePrompt);
    request.showHidden = Options.testFlag(ofForceShowHidden);
    request.resolveSymlinks = !Options.testFlag(ofNoDereferenceLinks);
    request.acceptCaption = DefBtnCaption;
    request.fileTypeCaption = FilterLabelCaption;
    request.detailView = ActiveStyle == asReport;
    request.focusFileList = ActiveControl == acListView;
    // A user size also places the dialog centred across the screen, in its upper third.
    if (UseUserSize) {
        request.size = QSize(Width, Height);
        request.placement = DialogPlacement::ScreenUpperThird;
    }
    return request;
}

bool TVcOpenDialog::Run(QWidget* ownerWindow)
{
    const FileAnswer answer = TaskModalDialog(BuildRequest(ownerWindow));
    // Width and Height only grow, to at least the size the dialog first showed with, so a later
    // run asks for no less.
    if (answer.shownSize.isValid()) {
        Width = std::max(Width, answer.shownSize.width());
        Height = std::max(Height, answer.shownSize.height());
    }
    // A cancelled or empty answer leaves Files, FileName and FilterIndex unchanged and reports
    // error code 0.
    if (!answer.accepted || answer.files.isEmpty()) {
        if (OnError) OnError(this, 0);
        return false;
    }
    Files.clear();
    for (const QString& file : answer.files)
        Files.push_back(pathFromQt(file));
    FileName = Files.front();
    // Converted back to 1-based from the answer's 0-based index.
    FilterIndex = answer.filterIndex + 1;
    const QString suffix = QFileInfo(answer.files.front()).suffix();
    // Set or cleared on every accepted run, from the first file's suffix compared
    // case-insensitively. With no DefaultExt it is always cleared.
    const bool different =
        !DefaultExt.empty() && suffix.compare(pathToQt(DefaultExt), Qt::CaseInsensitive) != 0;
    Options.setFlag(ofExtensionDifferent, different);
    return true;
}

FileAnswer TVcOpenDialog::TaskModalDialog(FileRequest request)
{
    // The request is taken by value, so setting the mode changes only this copy; the save dialog
    // overrides just this step.
    request.mode = FileRequest::Mode::Open;
    return prompts().chooseFile(request);
}

TVcSaveDialog::TVcSaveDialog(QObject* owner) : TVcOpenDialog(owner) {}

FileAnswer TVcSaveDialog::TaskModalDialog(FileRequest request)
{
    request.mode = FileRequest::Mode::Save;
    return prompts().chooseFile(request);
}

} // namespace sv
