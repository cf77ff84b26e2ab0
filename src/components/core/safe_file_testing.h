// Fault injection for the safe file module's tests: a hook called before each step (throw
// from it to make that step fail) and a wrapper around the stream that writes temporary
// files (a failing stream stands in for a full disk). Process-wide; tests only.
#pragma once

#include "components/core/stream.h"

#include <functional>
#include <memory>

namespace sv {

enum class SafeFileStep
{
    CreateTemp,
    SyncFile,
    SetPermissions,
    CloseFile,
    Rename,
    DeleteSource,
};

using SafeFileFaultHook = std::function<void(SafeFileStep step)>;
using SafeFileStreamWrapper = std::function<std::unique_ptr<TStream>(TStream& tempFile)>;

// Empty functions remove the hooks.
void SetSafeFileFaultHook(SafeFileFaultHook hook);
void SetSafeFileStreamWrapper(SafeFileStreamWrapper wrapper);
// Renames as on a file system without RENAME_NOREPLACE (hard link, then unlink).
void SetSafeFileRenameFallback(bool force);

} // namespace sv
