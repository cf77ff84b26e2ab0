// Loading codec libraries by soname and logging what could not be loaded.
#include "audio/codec_library.h"

#include <dlfcn.h>

#include <utility>

namespace sv {

namespace {

struct CodecLog
{
    std::mutex mutex;
    std::vector<std::string> problems;
    TCodecLogSink sink;
};

// Never destroyed, as the libraries are: a worker may still report a problem as the process
// ends.
CodecLog& TheCodecLog()
{
    static CodecLog& log = *new CodecLog;
    return log;
}

} // namespace

void SetCodecLogSink(TCodecLogSink sink)
{
    CodecLog& log = TheCodecLog();
    std::vector<std::string> pending;
    {
        std::lock_guard lock(log.mutex);
        log.sink = std::move(sink);
        if (log.sink) pending = log.problems;
    }
    // Outside the lock: the sink may well log through something that calls back here.
    for (const std::string& message : pending)
        log.sink(message);
}

void LogCodecProblem(std::string message)
{
    CodecLog& log = TheCodecLog();
    TCodecLogSink sink;
    {
        std::lock_guard lock(log.mutex);
        log.problems.push_back(message);
        sink = log.sink;
    }
    if (sink) sink(message);
}

std::vector<std::string> CodecProblems()
{
    CodecLog& log = TheCodecLog();
    std::lock_guard lock(log.mutex);
    return log.problems;
}

TCodecLibrary& TCodecLibrary::ForTheProcess(std::string displayName, std::vector<std::string> entryPointNames)
{
    return *new TCodecLibrary(std::move(displayName), std::move(entryPointNames));
}

TCodecLibrary::TCodecLibrary(std::string displayName, std::vector<std::string> entryPointNames)
    : displayName_(std::move(displayName)), names_(std::move(entryPointNames)),
      entries_(names_.size(), nullptr)
{
}

TCodecLibrary::~TCodecLibrary()
{
    Unload();
}

bool TCodecLibrary::Load(const std::string& soname)
{
    Unload();
    soname_ = soname;
    loadError_.clear();
    // RTLD_LOCAL: the codec's symbols must not stand in for anything else of the process.
    handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL | (keepMapped_ ? RTLD_NODELETE : 0));
    if (!handle_) {
        const char* why = ::dlerror();
        loadError_ = displayName_ + " (" + soname + ") could not be loaded: " + (why ? why : "not found");
        LogCodecProblem(loadError_);
        return false;
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
        ::dlerror();
        entries_[i] = ::dlsym(handle_, names_[i].c_str());
        if (!entries_[i]) {
            loadError_ = displayName_ + " (" + soname + ") lacks the entry point " + names_[i];
            LogCodecProblem(loadError_);
            Unload();
            return false;
        }
    }
    loaded_ = true;
    return true;
}

void TCodecLibrary::Unload()
{
    loaded_ = false;
    for (void*& entry : entries_)
        entry = nullptr;
    if (handle_) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

} // namespace sv
