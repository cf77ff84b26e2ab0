// The album wizard's worker: tags, renames, moves.
#include "app/dialogs/freedb_thd.h"

#include "app/dialogs/freedb_wizard_rules.h"
#include "app/shared/organizer_naming.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "common/klog.h"
#include "components/core/path_text.h"
#include "components/core/safe_file.h"
#include "components/core/string_conversions.h"

#include <sys/stat.h>

namespace sv {

namespace {

// Mask is intersected with these four kinds, so no other tag kind is written.
constexpr std::uint8_t kKnownTagKinds = tkId3v1 | tkId3v2 | tkApeV2 | tkVorbis;

bool exists(const std::string& path)
{
    struct stat st
    {
    };
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // missing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string folderWithSlashOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // The slash is kept: "a/b/c.mp3" gives "a/b/". A bare name gives an empty folder, so folder
    // plus name is the name again.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string& name)
{
    const auto dot = name.rfind('.');
    // A dot at the start means no extension: ".hidden" gives an empty string, while "song.mp3"
    // gives ".mp3".
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// A value as it may enter one path component; the characters other systems refuse become "_"
// as well, so a library stays usable on the user's other disks.
std::string componentValue(const std::string& value)
{
    return SanitizeFileName(CleanPathComponent(value), "");
}

std::string trackText(int index)
{
    // Tracks are numbered from 1: index 0 gives "1".
    return std::to_string(index + 1);
}

void logMoveFailure(LogSink& log, const std::string& from, const std::exception* failure)
{
    log.Add("Unable to move file : " + from + " [" + MoveFailureReason(failure) + "]", llError);
}

// Moves without ever replacing a file; a refusal or failure is one Error line with its reason.
bool moveSafely(const std::string& from, const std::string& to, LogSink& log)
{
    try {
        // A false answer is logged with no exception, so MoveFailureReason gets a null failure.
        if (MoveFile(from, to, false)) return true;
        logMoveFailure(log, from, nullptr);
    } catch (const std::exception& e) {
        logMoveFailure(log, from, &e);
    }
    return false;
}

// The playlist path without its ".m3u": its name fitted so that the extension still fits.
std::string fitPlaylistPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    // The name is fitted together with ".m3u", then the last four characters are cut off again, so
    // the caller can add the extension to a name that already leaves room for it.
    const std::string name = FitEntryName(path.substr(slash + 1), ".m3u");
    return path.substr(0, slash + 1) + name.substr(0, name.size() - 4);
}

} // namespace

std::string WizardMoveFolder(const std::string& base, const std::string& pattern, const SongFields& fields)
{
    std::string typed = pattern;
    // Backslashes typed in the pattern become folder separators.
    for (char& c : typed)
        if (c == '\\') c = '/';
    std::string root = base;
    // Trailing slashes are dropped, but a lone "/" is kept: "/music//" becomes "/music".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // Each field goes through componentValue before it can become part of the folder.
    std::string folder = ExpandPatternToPath(root, typed, "%2%6", componentValue(fields.artist), "",
                                             componentValue(fields.album), componentValue(fields.year),
                                             componentValue(fields.genre), "0");
    // The folder always ends with "/", so moveFile can append the file name.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

bool TFreeDBThd::noteChange(const std::string& path, const std::string& to)
{
    // An empty destination notes a tag write; any other notes a move. Callers go ahead only when
    // this answers true.
    if (to.empty()) return NoteTagWriteOrLog(Changes.get(), path, Log());
    return NoteMoveOrLog(Changes.get(), path, to, Log());
}

void TFreeDBThd::moveFile(std::size_t index, const SongFields& fields, bool firstOpened)
{
    const std::string oldPath = FileList[index];
    const std::string oldFolder = folderWithSlashOf(oldPath);
    std::string folder = oldFolder;
    std::string name = nameOf(oldPath);
    try {
        // If either pattern throws, the failure is logged and the file stays where it is, with no
        // cover move.
        if (Move) folder = WizardMoveFolder(MoveBaseDir, MovePattern, fields);
        if (Rename) name = OrganizerName(RenamePattern, extensionOf(name), fields);
    } catch (const std::exception& e) {
        logMoveFailure(Log(), oldPath, &e);
        return;
    }
    const std::string newPath = folder + name;
    // When the path is unchanged, there is no note, no move and no cover move.
    if (newPath == oldPath) return;
    ForceFolderPrefixes(folder);
    if (noteChange(oldPath, newPath) && moveSafely(oldPath, newPath, Log())) {
        // FileList and renamed_ change only when both the note and the move succeeded; otherwise
        // FileList keeps the old path.
        FileList[index] = newPath;
        renamed_.emplace_back(oldPath, newPath);
    }
    const std::string cover = oldFolder + "folder.jpg";
    // folder.jpg follows only the first file that opened, and only when the folder changes. A
    // failed file move still lets it go.
    if (firstOpened && folder != oldFolder && exists(cover)) moveSafely(cover, folder + "folder.jpg", Log());
}

void TFreeDBThd::Execute()
{
    bool firstOpened = true;
    // Terminated is checked before each file. Files after a stop stay untouched, yet the loop's
    // end still sets the final index and Ok.
    for (std::size_t i = 0; i < FileList.size() && !Terminated(); ++i) {
        SetCurrentIndex(static_cast<int>(i));
        SetCurrentPath(FileList[i]);
        const std::string path = FileList[i];
        // Fillers stand for tracks the album lacks: no file behind them.
        if (path == kFakeTrack) continue;
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(path));
        SafeOpenAudioFile(file, Log());
        // A file that does not open is skipped, and firstOpened stays true, so the cover follows
        // the next file that opens.
        if (!file.IsOpened()) continue;
        std::string artist = Artist;
        // When Titles is shorter than FileList, the remaining files get an empty title.
        std::string title = i < Titles.size() ? Titles[i] : std::string();
        // With either various-artists option on, artist and title are split using Separator before
        // they are written or used in names.
        if (VaArtist || VaTitle) ExtractVariousArtists(Separator, VaArtist, VaTitle, artist, title);
        // The chosen kinds take the disc's data; the others go only once they have it.
        if (Mask > 0 && noteChange(path, {}) &&
            WriteBasicTagsToChosenKinds(file, Log(), Utf8ToWideText(artist), Utf8ToWideText(title),
                                        Utf8ToWideText(Album), Utf8ToWideText(Year), Utf8ToWideText(Genre),
                                        Utf8ToWideText(trackText(static_cast<int>(i))), WideString(),
                                        static_cast<std::uint8_t>(Mask & kKnownTagKinds), true))
            refreshed_.push_back(path);
        // The file is closed before moveFile, so it is not held open while it is renamed or moved.
        file.Close();
        // The playlist path is computed from the first opened file whose pattern gives a usable
        // path; later files keep that path.
        if (PlaylistPath.empty()) {
            std::string root = PlaylistFolder;
            while (root.size() > 1 && root.back() == '/')
                root.pop_back();
            try {
                PlaylistPath = ExpandPatternToPath(root, PlaylistPattern, "%2%6", componentValue(artist),
                                                   "Song Name", componentValue(Album), componentValue(Year),
                                                   componentValue(Genre), "1");
                // A pattern that adds nothing to the root leaves the path empty, so the next file
                // tries again.
                if (PlaylistPath == root)
                    PlaylistPath.clear();
                else
                    PlaylistPath = fitPlaylistPath(PlaylistPath);
            } catch (const std::exception&) {
                // A pattern that throws also leaves the path empty, to be tried again with the
                // next file.
                PlaylistPath.clear();
            }
        }
        if (Rename || Move) {
            // The track number comes from the file's position in FileList, not from its tags.
            const SongFields fields{artist, title, Album, Year, Genre, trackText(static_cast<int>(i))};
            moveFile(i, fields, firstOpened);
        }
        firstOpened = false;
        // Reports the file's path after any rename or move.
        SetCurrentPath(FileList[i]);
    }
    // An index equal to the count marks the end. SetOk(true) follows even when Terminated cut the
    // loop short.
    SetCurrentIndex(static_cast<int>(FileList.size()));
    SetOk(true);
}

} // namespace sv
