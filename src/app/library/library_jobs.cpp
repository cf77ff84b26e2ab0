// Restore, scan and load workers.
#include "app/library/library_jobs.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/folder_walk.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/meta_tag.h"
#include "components/core/string_conversions.h"
#include "components/core/text_format.h"

#include <chrono>

namespace sv {

bool IsSupportedExt(std::string_view ext)
{
    if (ext.size() < 2) return false;
    std::string e(ext);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (e[0] == '.') e.erase(0, 1);
    static constexpr std::string_view kExtensions[] = {"mp3", "ogg",  "ape", "mpc", "mpp",
                                                       "mp+", "flac", "fla", "wv",  "wvc"};
    for (std::string_view known : kExtensions)
        if (e == known) return true;
    return false;
}

namespace {

// The extension of a path's file name with its dot; empty when there is none.
std::string_view extensionOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return path.substr(dot);
}

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

// --- Restore ----------------------------------------------------------------------------------

void TRestoreThd::Execute()
{
    restored_.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size() && !Terminated(); ++i) {
        LibraryLine entry;
        if (!ParseLibraryLine(lines_[i], entry)) {
            Log().Add("Invalid DB entry : " + lines_[i], llError);
            continue;
        }
        SetCurrentPath(entry.path);
        if (!IsFileNotFolder(entry.path)) {
            Log().Add("File not found : " + entry.path, llError);
            continue;
        }
        SetCurrentIndex(static_cast<int>(i));
        Log().Add("Restoring DB entry : " + entry.path, llVerbose);
        restored_.push_back(std::move(entry));
    }
    SetOk(!Terminated());
}

// --- Scan -------------------------------------------------------------------------------------

struct TLoadFilesThd::Walk
{
    explicit Walk(TLoadFilesThd& job) : walker([&job] { return job.Terminated(); }) {}
    FolderWalker walker;
};

TLoadFilesThd::TLoadFilesThd(std::vector<std::string> paths)
    : paths_(std::move(paths)), walk_(std::make_unique<Walk>(*this))
{
}

TLoadFilesThd::~TLoadFilesThd() = default;

void TLoadFilesThd::Execute()
{
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        SetCurrentIndex(static_cast<int>(i));
        SetCurrentPath(paths_[i]);
        ScanPath(paths_[i]);
        if (Terminated()) break;
    }
    if (Terminated()) Log().Add("Aborted by user", llInfo);
    SetOk(!Terminated());
}

void TLoadFilesThd::ScanPath(const std::string& path)
{
    if (Terminated()) return;
    SetCurrentPath(path);
    if (!IsFolder(path)) {
        AddFile(path);
        return;
    }
    walk_->walker.Walk(path, [this](const FolderEntry& entry) {
        if (entry.isFolder) {
            SetCurrentPath(entry.path);
            return true;
        }
        AddFile(entry.path);
        return false;
    });
}

void TLoadFilesThd::AddFile(const std::string& path)
{
    if (Terminated()) return;
    if (IsFileNotFolder(path)) {
        const bool supported = IsSupportedExt(extensionOf(path));
        // Refused now rather than lost at the next start: the library file could not hold it.
        if (supported && PathBreaksLine(path)) {
            Log().Add(LineBreakingPathMessage("Not added", path), llError);
            return;
        }
        Log().Add("Loading file : " + EscapeControlChars(path), llVerbose);
        if (supported) found_.push_back(path);
    } else if (!IsFolder(path)) {
        Log().Add("File does not exist : " + path, llError);
    }
}

// --- Load -------------------------------------------------------------------------------------

namespace {

class AudioSongTagReader : public SongTagReader
{
public:
    bool Read(const std::string& path, LogSink& log, SongTexts& out) override
    {
        file_.Close();
        file_.SetFileName(Utf8ToWideText(path));
        SafeOpenAudioFile(file_, log);
        if (!file_.IsOpened()) return false;
        TAbstractAudioFile& reader = *file_.Decoder();
        tag_.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
        tag_.SetLines(&reader.Tags());
        out.artist = WideToUtf8Text(tag_.GetValue(u"artist"));
        out.album = WideToUtf8Text(tag_.GetValue(u"album"));
        out.title = WideToUtf8Text(tag_.GetValue(u"title"));
        tag_.SetLines(nullptr);
        file_.Close();
        return true;
    }

private:
    TAudioFile file_;
    TMetaTag tag_;
};

} // namespace

std::unique_ptr<SongTagReader> MakeAudioSongTagReader()
{
    return std::make_unique<AudioSongTagReader>();
}

TLoadLibThd::TLoadLibThd(std::vector<std::string> paths, std::unique_ptr<SongTagReader> reader)
    : paths_(std::move(paths)), reader_(std::move(reader))
{
}

void TLoadLibThd::Execute()
{
    Log().Add(FormatText("Loading Library. Initilization : %d files to be loaded", PathCount()), llInfo);
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (std::size_t i = 0; i < paths_.size() && !Terminated(); ++i) {
        const std::string& path = paths_[i];
        SetCurrentIndex(static_cast<int>(i));
        SetCurrentPath(path);
        Log().Add("Loading library : " + path, llVerbose);
        LoadedSong song;
        try {
            song.opened = reader_->Read(path, Log(), song.texts);
            if (song.opened) {
                if (song.texts.artist.empty()) song.texts.artist = "Unknown";
                if (song.texts.album.empty()) song.texts.album = "Unknown";
                if (song.texts.title.empty()) song.texts.title = "Unknown <" + ExtractFileName(path) + ">";
            }
        } catch (const std::exception&) {
            song.opened = false;
            song.failed = true;
            ++failed;
            Log().Add("Loading library open failed : " + path, llError);
        }
        // The worker's own copy of the path is not read again: the result takes it, so the
        // list the GUI thread frees at the end holds no text.
        song.path = std::move(paths_[i]);
        std::lock_guard lock(resultsMutex_);
        results_.push_back(std::move(song));
    }
    if (Terminated()) {
        Log().Add("Aborted by user", llInfo);
        return;
    }
    Log().Add(
        FormatText("%d files loaded to library in %lldms", PathCount() - failed, millisecondsSince(start)),
        llInfo);
    SetOk(true);
}

std::vector<LoadedSong> TLoadLibThd::TakeResults()
{
    std::vector<LoadedSong> taken;
    std::lock_guard lock(resultsMutex_);
    taken.swap(results_);
    return taken;
}

} // namespace sv
