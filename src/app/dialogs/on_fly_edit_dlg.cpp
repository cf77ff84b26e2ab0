// Writing an edited node text into the songs' tags.
#include "app/dialogs/on_fly_edit_dlg.h"

#include "app/library/library_changes.h"
#include "app/library/library_tree.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/meta_tag.h"
#include "components/core/path_text.h"
#include "components/core/string_conversions.h"

#include <QPushButton>

namespace sv {

namespace {
constexpr std::uint8_t kEveryTagKind = 31;
}

std::u16string FieldOfLevel(int level)
{
    switch (level) {
    case kArtistLevel:
        return u"artist";
    case kAlbumLevel:
        return u"album";
    case kSongLevel:
        return u"title";
    default:
        return {};
    }
}

TOnFlyEditThd::TOnFlyEditThd(std::vector<std::string> paths, int level, std::string newText)
    : paths_(std::move(paths)), level_(level), newText_(std::move(newText))
{
}

void TOnFlyEditThd::Execute()
{
    const std::u16string field = FieldOfLevel(level_);
    const WideString value = Utf8ToWideText(newText_);
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        const std::string& path = paths_[i];
        SetCurrentIndex(static_cast<int>(i) + 1);
        SetCurrentPath(path);
        Log().Add("Tagging file : " + path, llVerbose);

        bool written = false;
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(path));
        SafeOpenAudioFile(file, Log());
        if (file.IsOpened() && !field.empty()) {
            // A write that could not be noted is not made (the note's Error line says why).
            if (NoteTagWriteOrLog(Changes.get(), path, Log())) {
                try {
                    TMetaTag meta;
                    meta.SetLines(&file.Decoder()->Tags());
                    // The new text is the field's one value: the lines of the old ones go.
                    meta.EditValue(field, value);
                    file.Decoder()->SetWrittenFields({WideString(field)});
                    written = file.Decoder()->WriteTags(kEveryTagKind);
                    if (!written)
                        Log().Add("Unable to tag file : " + path + " [" + file.Decoder()->TagWriteRefusal() +
                                      "]",
                                  llError);
                } catch (const std::exception& e) {
                    ReportTagWriteFailure(Log(), path, FailureReason(e));
                }
            }
        } else {
            Log().Add("Unable to tag file : " + path, llError);
        }
        file.Close();
        if (written) ++written_;
    }
    SetOk(true);
}

TOnFlyEditDlg::TOnFlyEditDlg(QWidget* parent)
    : TWorkerDlg(parent, QStringLiteral("Please Wait..."), QStringLiteral("tmDisplay"))
{
    setObjectName(QStringLiteral("TOnFlyEditDlg"));
    // Half-written tags are worse than a wait: the rename runs to its end.
    cancel_btn->hide();
}

void TOnFlyEditDlg::SetInput(std::vector<int> indexes, std::vector<std::string> paths, int level,
                             std::string newText)
{
    indexes_ = std::move(indexes);
    paths_ = std::move(paths);
    level_ = level;
    newText_ = std::move(newText);
    hasInput_ = true;
}

bool TOnFlyEditDlg::Execute(TKLog* log)
{
    if (!hasInput_) return false;
    hasInput_ = false;
    const int count = static_cast<int>(paths_.size());
    auto job = std::make_shared<TOnFlyEditThd>(std::move(paths_), level_, std::move(newText_));
    paths_.clear();
    newText_.clear();
    if (TLibraryServicePoint* sp = ServicePoint()) job->Changes = sp->Changes();
    // The notes stay while the worker runs: a save meanwhile does not know of its writes.
    const LibraryChangesRun run(job->Changes);
    // The error prompt follows the main window's own update, not the worker's end.
    SetErrorPrompt([](QWidget*, TKLog*) {});
    return RunJob(job, log, count, [](bool) {});
}

} // namespace sv
