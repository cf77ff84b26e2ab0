/*
 * Carries out the cover file steps that the album tools share. Each step asks through the prompt
 * service and reports a failure both in a message box and in the service point's log.
 * ChooseCoverFile reads the picked file only up to kMaxCoverFileBytes, so a huge file never enters
 * memory. WriteCoverFile and DeleteCoverFile confirm before changing an existing file and answer
 * whether the disk changed.
 */
#include "app/shared/cover_file_steps.h"

#include "app/shared/cover_picture.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "app/shared/window_placement.h"
#include "common/klog.h"
#include "components/core/safe_file.h"
#include "components/core/shell.h"
#include "components/visual/prompt_service.h"

#include <unistd.h>

namespace sv {

std::optional<TChosenCoverFile> ChooseCoverFile(QWidget* parent, TLibraryServicePoint& sp)
{
    FileRequest request;
    request.mode = FileRequest::Mode::Open;
    request.parent = parent;
    request.filters = {QStringLiteral("JPEG (*.jpg *.jpeg)")};
    request.mustExist = true;
    // The dialog starts in the folder read from the last file folder setting, and
    // RememberFileFolder stores the folder of this choice.
    request.directory = StartFolder(ReadSetting(kLastFileFolderSetting));
    const FileAnswer answer = prompts().chooseFile(request);
    if (!answer.accepted || answer.files.isEmpty()) return std::nullopt;
    const std::string picked = pathFromQt(answer.files.front());
    RememberFileFolder(picked);
    // Both a file above kMaxCoverFileBytes and one that cannot be read give nothing here, and both
    // are logged as unopenable before CheckErrors runs.
    auto bytes = ReadFileBounded(picked, kMaxCoverFileBytes);
    if (!bytes) {
        TKLog::Add(sp.Log(), "Unable to open file : " + picked, llError);
        sp.CheckErrors();
        return std::nullopt;
    }
    return TChosenCoverFile{picked, std::move(*bytes)};
}

bool WriteCoverFile(QWidget* parent, TLibraryServicePoint& sp, const TCoverText& text,
                    const std::string& path, const std::string& bytes)
{
    if (FileExists(path) && WarnYesNo(parent, text("File already exists. Overwrite ?")) == kIdNo)
        return false;
    try {
        // The old cover is replaced in one step, never deleted before the new one is complete.
        ReplaceFileContent(path, bytes);
    } catch (const std::exception& e) {
        ShowMsgBox(parent, text("Unable to save file"), 0, 2);
        TKLog::Add(sp.Log(), "Unable to save file : " + path + " [" + e.what() + "]", llError);
        return false;
    }
    return true;
}

bool DeleteCoverFile(QWidget* parent, TLibraryServicePoint& sp, const TCoverText& text,
                     const std::string& path)
{
    if (!FileExists(path)) return false;
    if (WarnYesNo(parent, text("This will delete cover file (folder.jpg). Do you confirm ?")) == kIdNo)
        return false;
    ::unlink(path.c_str());
    // Success is judged by the file being gone afterwards, not by the result of unlink.
    if (!FileExists(path)) return true;
    ShowMsgBox(parent, text("Unable to delete file"), 0, 2);
    TKLog::Add(sp.Log(), "Unable to delete file : " + path, llError);
    return false;
}

} // namespace sv
