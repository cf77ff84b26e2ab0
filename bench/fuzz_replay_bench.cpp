// What a fuzz target's own checks cost beside the code it covers. Each input here is as large as
// the program takes (a 1 MiB APEv2 item area of 65,536 items, a language pack of 65,536 groups,
// a 4 MiB cover result page); the replay build of the target (build/fuzz/<name>_fuzz) runs it
// (least of three, its start-up taken off), and the same work without the target's checks runs
// here. A target whose checks search
// again for every item takes many times the code's time, and finds less in the time it has.
#include "app/dialogs/get_cover_dlg.h"
#include "audio/tags/ape_tag.h"
#include "common/lang_list.h"
#include "common/store_file.h"
#include "components/core/string_conversions.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include "../fuzz/one_control_tree.h"
#include "machine_kind.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

using namespace sv;
namespace fs = std::filesystem;

namespace {

constexpr int kItems = 65536;

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 65,536 text items of a key and a value of their own each: 1.1 MB of item area.
std::string apeItemArea()
{
    std::string area;
    for (int i = 0; i < kItems; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "K%05d", i);
        const std::string value = {static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26 % 26)};
        const std::uint32_t size = static_cast<std::uint32_t>(value.size());
        area += std::string{static_cast<char>(size), 0, 0, 0, 0, 0, 0, 0};
        area += std::string(key) + '\0' + value;
    }
    return area;
}

// The ape target's work without its check: read the items, write them as a tag, read it again.
void apeWork(const std::string& area)
{
    const ApeItems parsed = ParseApeItems(area);
    std::vector<WideString> lines;
    std::vector<ApeItem> binary;
    std::vector<std::string> itemBytes;
    for (const auto& item : parsed.items) {
        lines.push_back(Utf8ToWideText(item.key) + u"=" + Utf8ToWideText(item.value));
        itemBytes.push_back(item.key + "=" + item.value);
    }
    std::vector<Utf8LinesRead::Line> shown;
    for (std::size_t i = 0; i < lines.size(); ++i)
        shown.push_back({lines[i], itemBytes[i]});
    const std::string tag = BuildApeTag(lines, binary, Utf8LinesRead::Of(shown));
    benchmark::DoNotOptimize(ParseApeItems(std::string_view(tag).substr(0, tag.size() - kApeFooterSize)));
}

// A revision 4 pack of 65,536 groups, each a component of its own with three translated texts.
void writePack(const fs::path& path)
{
    TStorefile file;
    file.SetSignature(kLanguageSignature);
    file.SetFilename(path.string());
    file.Open();
    file.WriteInt(0, 4 << 16 | 0x040C);
    file.WriteString(1, "Bench");
    file.WriteString(2, "");
    file.WriteString(3, "");
    file.WriteString(4, "");
    file.WriteString(5, "");
    file.WriteInt(512, 0x01000000);
    file.WriteInt(516, 0);
    file.WriteString(517, "");
    file.WriteString(518, "");
    file.WriteString(513, "");
    file.WriteString(514, "Sans");
    file.WriteInt(515, 0);
    file.WriteInt(516, 8);
    for (int i = 0; i < kItems; ++i) {
        file.WriteString(7, "MainDlg.ctl_" + std::to_string(i));
        file.WriteInt(768, 0);
        file.WriteString(kLangTranslatedBit | 1, "caption " + std::to_string(i));
        file.WriteString(kLangTranslatedBit | 2, "hint");
        file.WriteString(kLangTranslatedBit | 3, "a\r\nb\r\n");
    }
    file.Close();
}

// The spk target's work on a pack without its checks: applied, then read for editing, kept in
// step with the template, saved and read again.
void packWork(const fs::path& pack, const fs::path& copy)
{
    fs::copy_file(pack, copy, fs::copy_options::overwrite_existing);
    fuzz::OneControlTree tree;
    LangExclusions none;
    TLanguageRecord applied(4, &tree, &none);
    applied.LoadAndApply(copy.string());
    TLanguageRecord edited(4, &tree, &none);
    edited.LoadForEditing(copy.string());
    TLanguageRecord original(4, &tree, &none);
    original.CollectEntries();
    edited.SyncWithOriginal(original);
    edited.Save(copy.string());
    TLanguageRecord again(4, &tree, &none);
    again.LoadForEditing(copy.string());
}

// A result page as large as the cover search takes, all links.
std::string resultPage()
{
    std::string page = "<html><body>\n";
    for (int i = 0; page.size() + 64 < static_cast<std::size_t>(kMaxResultPageBytes); ++i)
        page += "<a href='index.php?p=audio&l=id=cover" + std::to_string(i) + ".jpg'>Album</a>\n";
    return page + "</body></html>\n";
}

void coverWork(const std::string& page)
{
    std::int32_t position = 0;
    std::string name;
    while (NextCoverResult(page, position, name))
        benchmark::DoNotOptimize(CoverImageUrl("covers.bench.invalid", name));
}

struct Replay
{
    bool ran = false;
    double seconds = 0; // the input's replay, its start-up taken off
    double startUp = 0; // the same program with no input
};

// The target's replay of the one input, the least of three, less the least start-up of the
// program without input (it loads the libraries it is linked with).
Replay replay(const std::string& target, const fs::path& input)
{
    Replay r;
    const std::string program = std::string(SV_FUZZ_DIR) + "/" + target;
    if (!fs::exists(program)) return r;
    r.ran = true;
    double least = 1e9, leastStart = 1e9;
    for (int i = 0; i < 3; ++i) {
        least = std::min(least, secondsOf([&] {
                             r.ran = r.ran && test::runTool({program, "--runs=0", input.string()}).ok();
                         }));
        leastStart = std::min(leastStart, secondsOf([&] { test::runTool({program, "--runs=0"}); }));
    }
    r.startUp = leastStart;
    r.seconds = std::max(0.0, least - leastStart);
    return r;
}

// The least of three runs of work, in seconds.
double leastSecondsOf(const std::function<void()>& work)
{
    double least = 1e9;
    for (int i = 0; i < 3; ++i)
        least = std::min(least, secondsOf(work));
    return least;
}

void report(const char* target, const char* input, const Replay& r, double code)
{
    if (!r.ran)
        std::printf("%-18s %s: the target's replay did not run (build it: cmake --build build --target %s)\n",
                    target, input, target);
    else
        std::printf("%-18s %s: replay %.3f s (start-up %.3f s taken off), the code it covers %.3f s: %.1fx; "
                    "load %.2f\n",
                    target, input, r.seconds, r.startUp, code, code > 0 ? r.seconds / code : 0.0,
                    bench::loadAverage());
    std::fflush(stdout);
}

void printMachineKind(const test::TempDir& dir)
{
    const fs::path file = dir.path() / "machine_kind.bin";
    test::writeFile(file, std::string(3 << 20, '\x5a'));
    bench::printMappingCost(file.string());
}

} // namespace

int main()
{
    test::TempDir dir;
    printMachineKind(dir);

    const std::string area = apeItemArea();
    const fs::path apeInput = dir.write("ape_items.bin", area);
    const double apeCode = leastSecondsOf([&] { apeWork(area); });
    report("apev2_fuzz", "1 MiB item area of 65,536 items", replay("apev2_fuzz", apeInput), apeCode);

    const fs::path pack = dir / "groups.spk";
    writePack(pack);
    const double packCode = leastSecondsOf([&] { packWork(pack, dir / "copy.spk"); });
    report("spk_fuzz", "pack of 65,536 groups", replay("spk_fuzz", pack), packCode);

    const std::string page = resultPage();
    const fs::path pageInput = dir.write("results.html", page);
    const double pageCode = leastSecondsOf([&] { coverWork(page); });
    report("cover_search_fuzz", "4 MiB result page of links", replay("cover_search_fuzz", pageInput),
           pageCode);
    return 0;
}
