// The end of the program's process, without the destructors of objects of static lifetime.
// Threads that were let go (a loader stalled on a file that never answers, a restore reading
// a song again) may still be inside the codec libraries and read such objects; destroying
// them under a running thread is a use after free. What must reach the disk is written by
// its owner's destructor before this is called; the process's shared instance entry is
// removed here.
#pragma once

namespace sv {

// Flushes the standard streams and ends the process with status; in a build with the leak
// checker, runs the check the normal exit would have run.
[[noreturn]] void EndProcess(int status);

} // namespace sv
