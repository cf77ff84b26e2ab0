// Arbitrary bytes as the library file "sv.sel", read as a start reads it: cut into lines, each
// line parsed and its file looked up by the restore job, the restored lines put into the tree
// (duplicates dropped), the tree sorted and the file built again from it. Whatever the file
// holds, the rebuilt file holds one line for each song the tree got, and reads back to the same
// paths; and the library the restore job built on its own threads is that same library, song
// for song and in the same order.
#include "app/desktop/log_sink.h"
#include "app/library/fdb.h"
#include "app/library/library_controller.h"
#include "app/library/library_file.h"
#include "app/library/library_jobs.h"
#include "app/library/library_order.h"
#include "app/library/library_tree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines = sv::SplitLibraryLines(content);
    for (const std::string& line : lines)
        if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    const std::size_t lineCount = lines.size();

    sv::TRestoreThd job(std::move(lines));
    job.RunToEnd();
    if (!job.Finished() || !job.Ok() || job.Restored().size() > lineCount) std::abort();

    sv::TFDB fdb;
    sv::LibraryTree tree;
    const int kept = sv::ApplyRestoredLines(fdb, tree, job.Restored(), nullptr);
    if (kept < 0 || static_cast<std::size_t>(kept) > job.Restored().size() || fdb.Count() != kept) std::abort();
    sv::SortLibraryTree(tree, fdb);

    sv::BufferedLogSink log;
    int written = 0;
    const std::string saved =
        sv::BuildLibraryFile(tree, fdb, log, written, [](const std::string&) { return true; });
    if (written != kept) std::abort();
    std::vector<std::string> savedPaths;
    for (const std::string& line : sv::SplitLibraryLines(saved)) {
        sv::LibraryLine entry;
        if (!sv::ParseLibraryLine(line, entry)) std::abort();
        savedPaths.push_back(entry.path);
    }
    // The job's own library, as the start takes it whole, saves to the very same file.
    sv::BufferedLogSink jobLog;
    int jobWritten = 0;
    const std::string jobSaved = sv::BuildLibraryFile(job.LibraryTreeOf(), job.Library(), jobLog, jobWritten,
                                                      [](const std::string&) { return true; });
    if (job.LibraryKept() != kept || jobWritten != written || jobSaved != saved) std::abort();
    std::vector<std::string> paths = fdb.Files();
    std::sort(paths.begin(), paths.end());
    std::sort(savedPaths.begin(), savedPaths.end());
    if (savedPaths != paths) std::abort();
    return 0;
}
