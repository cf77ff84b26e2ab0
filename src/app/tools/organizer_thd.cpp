// Moving and copying files to tag-built paths.
#include "app/tools/organizer_thd.h"

#include "app/desktop/app_utils.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/meta_tag.h"
#include "common/klog.h"
#include "components/core/path_text.h"
#include "components/core/safe_file.h"
#include "components/core/string_conversions.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <unordered_set>

namespace sv {

namespace {

bool LinkOrFileExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why an existing target is not replaced although "Overwrite" is on.
constexpr const char* kPlacedByThisRun = " was placed there by this run";
constexpr const char* kLibrarySong = " is a library song";

std::string ExtensionOf(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

} // namespace

bool ReadSongFields(const std::string& path, LogSink& log, SongFields& out)
{
    TAudioFile file;
    file.SetFileName(Utf8PathToWide(path));
    SafeOpenAudioFile(file, log);
    if (!file.IsOpened()) return false;
    TAbstractAudioFile& reader = *file.Decoder();
    TMetaTag tag;
    tag.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
    tag.SetLines(&reader.Tags());
    out.artist = WideToUtf8Text(tag.GetValue(u"artist"));
    out.album = WideToUtf8Text(tag.GetValue(u"album"));
    out.track = WideToUtf8Text(tag.GetValue(u"track"));
    out.title = WideToUtf8Text(tag.GetValue(u"title"));
    out.year = WideToUtf8Text(tag.GetValue(u"year"));
    out.genre = WideToUtf8Text(tag.GetValue(u"genre"));
    tag.SetLines(nullptr);
    file.Close();
    return true;
}

void TOrganizerThd::Execute()
{
    const std::unordered_set<std::string> library(LibraryPaths.begin(), LibraryPaths.end());
    // The songs of this run where they are now: a source not yet moved, or a file it placed.
    std::unordered_set<std::string> runSongs(FileList.begin(), FileList.end());
    // The same songs as the file system knows them, whatever path reaches them (a base folder
    // given through a symbolic link names a library song by another path): looked up the
    // first time an existing target would be replaced, then kept up to date with the files
    // the run places. Each one says why it is spared.
    std::optional<std::map<FileIdentity, const char*>> songFiles;
    const auto sparedFile = [&](const std::string& target) -> const char* {
        if (!songFiles) {
            songFiles.emplace();
            for (const std::string& path : FileList)
                if (const auto id = IdentityOfFile(path)) songFiles->emplace(*id, kPlacedByThisRun);
            for (const std::string& path : LibraryPaths)
                if (const auto id = IdentityOfFile(path)) (*songFiles)[*id] = kLibrarySong;
        }
        const auto id = IdentityOfFile(target);
        const auto found = id ? songFiles->find(*id) : songFiles->end();
        return found == songFiles->end() ? nullptr : found->second;
    };
    for (std::size_t i = 0; i < FileList.size(); ++i) {
        SetCurrentIndex(static_cast<int>(i));
        const std::string source = FileList[i];
        SetCurrentPath(source);
        SongFields fields;
        if (!ReadSongFields(source, Log(), fields)) continue;
        std::string folder = FolderOf(source);
        std::string name = NameOf(source);
        try {
            if (EnRestruct) folder = OrganizerFolder(BaseDir, SubFolderPattern, fields);
            if (EnRename) name = OrganizerName(RenamePattern, ExtensionOf(name), fields);
        } catch (const std::exception& e) {
            Log().Add("Unable to organize file : " + source + " [" + MoveFailureReason(&e) + "]", llError);
            continue;
        }
        const std::string target = folder + name;
        if (target == source) continue;
        const bool exists = LinkOrFileExists(target);
        // The same file under another name (a link): replacing it would lose the file itself.
        const bool sameFile = exists && IsSameFile(source, target);
        if (exists && Overwrite && !sameFile) {
            // Overwrite is for a file that was there before: another song would be lost.
            const char* song = runSongs.count(target) != 0  ? kPlacedByThisRun
                               : library.count(target) != 0 ? kLibrarySong
                                                            : sparedFile(target);
            if (song != nullptr) {
                Log().Add("Unable to organize file : " + source + " [" + target + song + "]", llError);
                blocked_.emplace_back(source, target);
                continue;
            }
            Log().Add("File overwritten : " + target, llError);
        } else if (exists) {
            Log().Add("File already exists : " + target, llInfo);
            blocked_.emplace_back(source, target);
            continue;
        }
        ForceFolderPrefixes(folder);
        // A move the notes cannot hold is not made: a kill after it would lose the song. The
        // refusal has its line in the log already. A copy into the library is noted as well:
        // the file would be left out of it.
        const bool noted = NewSongs    ? NoteNewSongOrLog(Changes.get(), target, Log())
                           : CopyFiles ? true
                                       : NoteMoveOrLog(Changes.get(), source, target, Log());
        bool ok = false;
        std::string reason;
        try {
            if (noted)
                ok = CopyFiles ? CopyFile(source, target, Overwrite) : MoveFile(source, target, Overwrite);
            if (!ok) reason = MoveFailureReason(nullptr);
        } catch (const std::exception& e) {
            ok = false;
            reason = MoveFailureReason(&e);
        }
        if (ok) {
            renamed_.emplace_back(source, target);
            FileList[i] = target;
            runSongs.insert(target);
            if (const auto id = songFiles ? IdentityOfFile(target) : std::nullopt)
                songFiles->emplace(*id, kPlacedByThisRun);
        } else if (noted) {
            Log().Add("Unable to organize file : " + source + " [" + reason + "]", llError);
        }
        const std::string cover = FolderOf(source) + "folder.jpg";
        if (folder != FolderOf(source) && LinkOrFileExists(cover)) {
            try {
                if (CopyFiles)
                    CopyFile(cover, folder + "folder.jpg", false);
                else
                    MoveFile(cover, folder + "folder.jpg", false);
            } catch (const std::exception&) {
                // The cover is a courtesy: its outcome is not checked.
            }
        }
    }
    SetCurrentIndex(static_cast<int>(FileList.size()));
    SetOk(true);
}

} // namespace sv
