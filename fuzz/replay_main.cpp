// Stand-in for libFuzzer's driver in ordinary builds: feeds every file of the given corpus
// folders to the target, then a fixed-seed batch of random and mutated inputs, so a plain
// test run exercises each target without clang.
#include "support/heap_reuse.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Defined by the fuzz target linked with this driver; its return value is ignored here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    sv::test::keepFreedMemoryInTheHeap();
    unsigned long runs = 1000;
    unsigned long seed = 1;
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Only the 7-character prefixes "--runs=" and "--seed=" are options, and stoul reads the
        // number after them.
        if (std::strncmp(arg, "--runs=", 7) == 0) {
            runs = std::stoul(arg + 7);
        } else if (std::strncmp(arg, "--seed=", 7) == 0) {
            seed = std::stoul(arg + 7);
        } else {
            // Any other argument is a corpus path: a folder gives its regular files one level
            // deep, a file gives itself, and anything else adds nothing because errors go into ec
            // instead of throwing.
            std::error_code ec;
            std::filesystem::path path(arg);
            std::vector<std::filesystem::path> files;
            if (std::filesystem::is_directory(path, ec)) {
                for (const auto& entry : std::filesystem::directory_iterator(path, ec))
                    if (entry.is_regular_file()) files.push_back(entry.path());
            } else if (std::filesystem::is_regular_file(path, ec)) {
                files.push_back(path);
            }
            for (const auto& file : files) {
                std::ifstream in(file, std::ios::binary);
                // Reads the whole file as raw bytes; a file that cannot be opened adds an empty
                // input.
                corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    // Every corpus input runs once, unchanged, before any generated input.
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());

    // A fixed seed repeats the same generated inputs, so a failure comes back with the same --seed
    // and --runs.
    std::mt19937_64 rng(seed);
    for (unsigned long run = 0; run < runs; ++run) {
        std::vector<uint8_t> input;
        // With a corpus, even runs mutate a randomly picked corpus input and odd runs are random
        // bytes; without a corpus, every run is random.
        if (!corpus.empty() && run % 2 == 0) {
            input = corpus[rng() % corpus.size()];
            // Makes 1 to 8 edits: overwrite a byte, cut to a length from 0 to the current size
            // (for 10 bytes that is rng() % 11), or insert a byte; edits stop once a cut empties
            // the input.
            const size_t flips = 1 + rng() % 8;
            for (size_t f = 0; f < flips && !input.empty(); ++f) {
                switch (rng() % 3) {
                case 0: input[rng() % input.size()] = static_cast<uint8_t>(rng()); break;
                case 1: input.resize(rng() % (input.size() + 1)); break;
                default: input.insert(input.begin() + static_cast<long>(rng() % input.size()), static_cast<uint8_t>(rng())); break;
                }
            }
        } else {
            // A random input has 0 to 4095 bytes.
            input.resize(rng() % 4096);
            for (auto& byte : input) byte = static_cast<uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu corpus inputs and %lu generated inputs ran clean\n", corpus.size(), runs);
    return 0;
}
