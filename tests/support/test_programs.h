// One test executable per test folder: the GoogleTest tests of every file in it, and each QTest
// file's test class as a program of its own, run by name (`core_tests` runs the GoogleTest
// tests, `app_tests app_about_dlg_qtest` the about dialog's QTest class). ctest starts every
// test in a process of its own, as it did when each file was an executable.
#pragma once

#include <optional>

namespace sv::test {

using TestProgram = int (*)(int argc, char** argv);

// Makes `<executable> <label>_<file name without .cpp>` run `program` in place of the GoogleTest
// tests, with the name taken off the arguments and the program's own name (argv[0]) that of the
// executable the file used to have, so that it sees the command line it always saw. Called
// from a static initialiser (SV_QTEST_MAIN does it).
bool RegisterTestProgram(const char* label, const char* file, TestProgram program);

// A hook that runs before anything else when the executable starts: a test that starts this
// executable again as a second copy of the program (with a variable in its environment) takes
// that copy over here. A hook answers an exit status to end the process with, or nothing.
using StartHook = std::optional<int> (*)();
bool AtProgramStart(StartHook hook);

} // namespace sv::test
