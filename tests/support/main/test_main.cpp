// The main() of every test executable: start hooks first, then the program named by the first
// argument (a QTest file's class), else the GoogleTest tests, as GoogleTest's own main runs them.
#include "support/heap_reuse.h"
#include "support/test_programs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace sv::test {
namespace {

// Function-local, so that registrations from other files' static initialisers find them made.
std::map<std::string, TestProgram>& programs()
{
    static std::map<std::string, TestProgram> all;
    return all;
}

std::vector<StartHook>& startHooks()
{
    static std::vector<StartHook> all;
    return all;
}

// "/src/tests/app/dialogs/about_dlg_qtest.cpp" -> "about_dlg_qtest"
std::string fileStem(const char* file)
{
    const char* slash = std::strrchr(file, '/');
    std::string name = slash ? slash + 1 : file;
    if (const auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

} // namespace

bool RegisterTestProgram(const char* label, const char* file, TestProgram program)
{
    const std::string name = std::string(label) + "_" + fileStem(file);
    if (!programs().emplace(name, program).second) {
        std::fprintf(stderr, "two test programs are named %s\n", name.c_str());
        std::abort();
    }
    return true;
}

bool AtProgramStart(StartHook hook)
{
    startHooks().push_back(hook);
    return true;
}

} // namespace sv::test

int main(int argc, char** argv)
{
    using namespace sv::test;
    keepFreedMemoryInTheHeap();
    for (StartHook hook : startHooks())
        if (const auto status = hook()) return *status;

    if (argc >= 2) {
        if (const auto it = programs().find(argv[1]); it != programs().end()) {
            // The program sees the arguments after its name, and its own name where the
            // executable's stood: "<folder>/app_tests app_about_dlg_qtest -v2" runs as
            // "<folder>/app_about_dlg_qtest -v2".
            std::string self = argv[0];
            const auto slash = self.rfind('/');
            self = (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + it->first;
            std::vector<char*> args{self.data()};
            for (int i = 2; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            return it->second(static_cast<int>(args.size()) - 1, args.data());
        }
    }

    // What GoogleTest's own main() does.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
