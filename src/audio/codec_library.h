// TCodecLibrary: one codec library loaded at run time by its soname, with its table of entry
// points looked up by name and its Loaded flag. A library that is missing, or that lacks one
// of the entry points, is left unloaded and the problem is logged; start-up goes on and the
// formats that need it report their "not found" message when a file is opened.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class TCodecLibrary
{
public:
    // A binding's library for the whole process: made on first use and never destroyed, so
    // that no exit handler unloads it, or clears its entry points, under a worker that is still
    // inside it when the program ends (a detached loader blocked on a stalled file, a restore
    // re-reading a song). The operating system takes it back with the process.
    static TCodecLibrary& ForTheProcess(std::string displayName, std::vector<std::string> entryPointNames);

    // names: every entry point the binding needs, in the order of its table.
    TCodecLibrary(std::string displayName, std::vector<std::string> entryPointNames);
    ~TCodecLibrary();
    TCodecLibrary(const TCodecLibrary&) = delete;
    TCodecLibrary& operator=(const TCodecLibrary&) = delete;

    // Loads soname and looks every entry point up; answers Loaded(). A library already
    // loaded is released first, so a test can bind another file in its place.
    bool Load(const std::string& soname);
    void Unload();

    // Keeps the library mapped when it is released (RTLD_NODELETE): for libraries that pull in
    // dependencies with global state of their own, which unloading at exit would only strand.
    // Takes effect at the next Load.
    void SetKeepMapped(bool keep) { keepMapped_ = keep; }

    bool Loaded() const { return loaded_; }
    const std::string& DisplayName() const { return displayName_; }
    const std::string& SoName() const { return soname_; }
    // Why the last Load failed; empty after a success.
    const std::string& LoadError() const { return loadError_; }

    // The address of the entry point at index (the order of the names); null when not loaded.
    void* EntryPoint(std::size_t index) const { return loaded_ ? entries_[index] : nullptr; }
    std::size_t EntryPointCount() const { return names_.size(); }
    const std::string& EntryPointName(std::size_t index) const { return names_[index]; }

private:
    const std::string displayName_;
    const std::vector<std::string> names_;
    std::vector<void*> entries_;
    std::string soname_;
    std::string loadError_;
    void* handle_ = nullptr;
    bool loaded_ = false;
    bool keepMapped_ = false;
};

// Problems met while loading codec libraries. The libraries load before the program's log
// exists, so their messages are kept here and handed to the log sink once one is set; after
// that they go to it at once.
using TCodecLogSink = std::function<void(std::string_view message)>;
void SetCodecLogSink(TCodecLogSink sink);
void LogCodecProblem(std::string message);
std::vector<std::string> CodecProblems();

} // namespace sv
