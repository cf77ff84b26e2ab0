// The three workers of the library: restoring the tree from the library file, scanning
// files and folders for library files, and reading the pending files' tags. Each fills its
// own result; the GUI thread applies it (library_controller.h).
#pragma once

#include "app/library/library_file.h"
#include "app/library/worker_job.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sv {

// The ten library extensions, with or without the leading dot, any case.
bool IsSupportedExt(std::string_view ext);

// Restores the lines of the library file whose files exist.
class TRestoreThd : public WorkerJob
{
public:
    explicit TRestoreThd(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    void Execute() override;

    int LineCount() const { return static_cast<int>(lines_.size()); }
    // Valid lines of existing files, in file order. Read once Finished().
    std::vector<LibraryLine>& Restored() { return restored_; }

private:
    std::vector<std::string> lines_;
    std::vector<LibraryLine> restored_;
};

// Walks the given files and folders and keeps every file with a library extension.
class TLoadFilesThd : public WorkerJob
{
public:
    explicit TLoadFilesThd(std::vector<std::string> paths);
    ~TLoadFilesThd() override;
    void Execute() override;

    int PathCount() const { return static_cast<int>(paths_.size()); }
    // Library files found, in walk order. Read once Finished().
    std::vector<std::string>& Found() { return found_; }

private:
    void ScanPath(const std::string& path);
    void AddFile(const std::string& path);

    std::vector<std::string> paths_;
    std::vector<std::string> found_;
    struct Walk;
    std::unique_ptr<Walk> walk_;
};

struct SongTexts
{
    std::string artist;
    std::string album;
    std::string title;
};

// Reads a file's artist, album and title: false when the file did not open (errors logged);
// raises for any other failure.
class SongTagReader
{
public:
    virtual ~SongTagReader() = default;
    virtual bool Read(const std::string& path, LogSink& log, SongTexts& out) = 0;
};

// Through the audio-file layer, one file object and one tag view for a whole run.
std::unique_ptr<SongTagReader> MakeAudioSongTagReader();

// One pending file as the load worker left it.
struct LoadedSong
{
    std::string path;
    SongTexts texts;
    bool opened = false; // false: no node (the path stays in the library)
    bool failed = false; // an error other than opening: the path leaves the library
};

class TLoadLibThd : public WorkerJob
{
public:
    TLoadLibThd(std::vector<std::string> paths, std::unique_ptr<SongTagReader> reader);
    void Execute() override;

    int PathCount() const { return static_cast<int>(paths_.size()); }
    // What was read so far; safe at any time (the worker may still run when it was set aside).
    std::vector<LoadedSong> TakeResults();

private:
    std::vector<std::string> paths_;
    std::unique_ptr<SongTagReader> reader_;
    std::mutex resultsMutex_;
    std::vector<LoadedSong> results_;
};

} // namespace sv
