// Songs read from their paths, and the log's lines as tests compare them: for the library's
// tests, which need no audio files.
#pragma once

#include "app/library/library_jobs.h"
#include "common/klog.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace sv {

// Artist, album and title from ".../<artist>/<album>/<title>.mp3".
class PathTagReader : public SongTagReader
{
public:
    bool Read(const std::string& path, LogSink&, SongTexts& out) override
    {
        const std::filesystem::path p(path);
        out.title = p.stem().string();
        out.album = p.parent_path().filename().string();
        out.artist = p.parent_path().parent_path().filename().string();
        return true;
    }
};

// The log's lines, oldest first, each as its kind and its text ("kind text").
inline std::vector<std::string> messages(const TKLog& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.Lines()) {
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        out.push_back(line.substr(0, first) + " " + line.substr(second + 1));
    }
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace sv
