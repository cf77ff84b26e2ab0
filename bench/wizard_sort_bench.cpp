// The album wizard's automatic sort by words on the largest album it is given: 199 files of
// 251-byte names against 199 titles of 4 KiB of short words, so that each file is scored
// against each title on a thousand words. It runs on the window's thread.
#include "app/dialogs/freedb_wizard_rules.h"
#include "support/temp_dir.h"

#include "machine_kind.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace sv;

namespace {

constexpr int kRows = 199;
constexpr std::size_t kNameBytes = 251;
constexpr std::size_t kTitleBytes = 4096;

// Short words of three letters, each title's its own, up to size bytes.
std::string words(int first, std::size_t size)
{
    std::string text;
    for (int n = first;; ++n) {
        const std::string word = {static_cast<char>('a' + n / 676 % 26), static_cast<char>('a' + n / 26 % 26),
                                  static_cast<char>('a' + n % 26), ' '};
        if (text.size() + word.size() > size) break;
        text += word;
    }
    return text;
}

void BM_AutoSortByWords(benchmark::State& state)
{
    std::vector<std::string> titles, names;
    for (int row = 0; row < kRows; ++row) {
        // Titles of 1,024 words, a file name of 62 words of which only its first is in a title:
        // looked up one by one, almost every word is compared with every word of the title.
        titles.push_back(words(row * 1024, kTitleBytes));
        const int file = kRows - 1 - row; // the files in reverse order, so that each is moved
        names.push_back(words(file * 1024, 4) + words(kRows * 1024 + file * 61, kNameBytes - 4));
    }
    for (auto _ : state) {
        int swaps = 0;
        AutoSortByWords(names, titles, [&swaps](int, int) { ++swaps; });
        benchmark::DoNotOptimize(swaps);
    }
    state.SetLabel("199 files of 251-byte names, 199 titles of 4 KiB");
}
BENCHMARK(BM_AutoSortByWords)->Unit(benchmark::kMillisecond);

// The kind of machine the figures come from (see machine_kind.h).
void printMachineKind()
{
    test::TempDir dir;
    const auto file = dir.write("machine_kind.bin", std::string(3 << 20, '\x5a'));
    bench::printMappingCost(file.string());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    printMachineKind();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
