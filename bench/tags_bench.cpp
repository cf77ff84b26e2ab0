// Tag reading and writing speed beside TagLib, on the same files in the same run:
//   - read every tag (ID3v2, APEv2, ID3v1) of 10,000 small tagged MP3s in one folder, warm cache;
//   - rewrite the title of 1,000 MP3s carrying a 500 KB cover (each tool on its own copies),
//     through the tag class alone and through the audio-file facade (open the file, set the
//     title, write the tags it holds) as the application retitles;
//   - the same retitle of 1,000 small MP3s holding ID3v2, ID3v1 and APEv2 tags, which the write
//     checks together before it changes a byte (ours only);
//   - the same retitle through the facade for 1,000 FLAC files carrying a 500 KB picture: the
//     comment block is rewritten within the metadata's padding.
// Our writes go through the safe rewrite (synced before they count as done); TagLib saves in
// place without syncing, and is timed a second time syncing each file it saved, which is the
// fair peer of ours on a disk (on tmpfs syncing costs nothing: SV_BENCH_DIR=/dev/shm/...).
//
// It starts with what a fresh mapping of a file costs on this machine beside a read into a
// reused buffer (page faults are dear on a virtual machine, and memory a tool takes fresh for
// each file pays them), then the load average. Every pass counts the page faults it took (the
// process's minor faults), per file. A pass that writes starts --settle seconds (default 2.1)
// after the last pass that wrote to the same files ended, so that each file was last changed a
// while before it is opened, as a library's files are; --settle=0 times files just written.
// The files written lie in album folders of --per-folder files (default 20; 0: all 1,000 in one
// folder): each in-place write looks through its file's folder for what killed writes left.
// The summary prints the rates, the faults and the ratios.
//
//   tags_bench [--settle=SECONDS] [--per-folder=N] [benchmark flags]
//   tags_bench --retitle=FILE --title=TEXT   (sets FILE's title once through the facade, for
//                                             strace; nothing is timed)
#include "audio/audio_file_facade.h"
#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "support/tag_tools.h"
#include "support/tools.h"

#include "machine_kind.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#ifdef SV_HAVE_TAGLIB
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>
#include <taglib/xiphcomment.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kReadFiles = 10000;
constexpr int kWriteFiles = 1000;
double g_settleSeconds = 2.1;
int g_perFolder = 20;

fs::path BenchRoot()
{
    const char* dir = std::getenv("SV_BENCH_DIR");
    return fs::path(dir ? dir : fs::temp_directory_path()) / "sv_tags_bench";
}

struct Fixture
{
    std::vector<fs::path> readSet;
    std::vector<fs::path> writeOurs;
    std::vector<fs::path> writeTagLib;
    std::vector<fs::path> retitleOurs;
    std::vector<fs::path> retitleTagLib;
    std::vector<fs::path> kindsOurs;
    std::vector<fs::path> flacOurs;
    std::vector<fs::path> flacTagLib;
    bool ok = false;
};

bool MakeMaster(const fs::path& path, const std::string& mutagenCode)
{
    if (!sv::test::makeMp3(path, {"-b", "64"}, 0.3, 22050, 1)) return false;
    return sv::test::mutagenEdit(path, mutagenCode);
}

bool MakeFlacMaster(const fs::path& path)
{
    if (!sv::test::makeFlac(path, 0.3, 22050, 1)) return false;
    return sv::test::runPython(R"PY(
import sys
from mutagen.flac import FLAC, Picture
f = FLAC(sys.argv[1])
f['title'] = 'Title 0000'
f['artist'] = 'An artist'
p = Picture()
p.type = 3
p.mime = 'image/jpeg'
p.data = bytes(range(256)) * 2000
f.add_picture(p)
f.save()
)PY",
                               {path.string()})
        .ok();
}

// count copies of master in folder, perFolder of them in each album folder below it (all in
// folder itself when perFolder is 0).
std::vector<fs::path> Copies(const fs::path& master, const fs::path& folder, int count, int perFolder = 0,
                             const std::string& extension = ".mp3")
{
    fs::remove_all(folder);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        const fs::path album = perFolder > 0 ? folder / ("album" + std::to_string(i / perFolder)) : folder;
        fs::create_directories(album);
        files.push_back(album / ("song" + std::to_string(i) + extension));
        fs::copy_file(master, files.back());
    }
    return files;
}

Fixture& Files()
{
    static Fixture fixture = [] {
        Fixture f;
        fs::path root = BenchRoot();
        fs::create_directories(root);
        fs::path small = root / "small.mp3", cover = root / "cover.mp3", flac = root / "cover.flac";
        bool ok = MakeMaster(small, R"PY(
t = ID3()
t.add(TIT2(encoding=1, text='A title of a song'))
t.add(TPE1(encoding=1, text='An artist'))
t.add(TALB(encoding=1, text='An album'))
t.add(TRCK(encoding=0, text='3/12'))
t.add(TCON(encoding=0, text='Rock'))
t.add(TYER(encoding=0, text='2001'))
t.add(COMM(encoding=1, lang='eng', desc='', text='A comment'))
t.save(path, v2_version=3, v1=2)
a = APEv2()
a['Title'] = 'A title of a song'
a['Artist'] = 'An artist'
a.save(path)
)PY") && MakeMaster(cover, R"PY(
t = ID3()
t.add(TIT2(encoding=1, text='Title 0000'))
t.add(TPE1(encoding=1, text='An artist'))
t.add(APIC(encoding=1, mime='image/jpeg', type=3, desc='', data=bytes(range(256)) * 2000))
t.save(path, v2_version=3)
)PY") && MakeFlacMaster(flac);
        if (!ok) return f;
        f.readSet = Copies(small, root / "read", kReadFiles);
        f.writeOurs = Copies(cover, root / "write_ours", kWriteFiles, g_perFolder);
        f.writeTagLib = Copies(cover, root / "write_taglib", kWriteFiles, g_perFolder);
        f.retitleOurs = Copies(cover, root / "retitle_ours", kWriteFiles, g_perFolder);
        f.retitleTagLib = Copies(cover, root / "retitle_taglib", kWriteFiles, g_perFolder);
        f.kindsOurs = Copies(small, root / "kinds_ours", kWriteFiles, g_perFolder);
        f.flacOurs = Copies(flac, root / "flac_ours", kWriteFiles, g_perFolder, ".flac");
        f.flacTagLib = Copies(flac, root / "flac_taglib", kWriteFiles, g_perFolder, ".flac");
        f.ok = true;
        return f;
    }();
    return fixture;
}

// Seconds and page faults per pass of each benchmark, for the summary (the machine may be busy).
struct Pass
{
    double seconds;
    long faults;
};

std::map<std::string, std::vector<Pass>>& Passes()
{
    static std::map<std::string, std::vector<Pass>> passes;
    return passes;
}

// The median pass by time, and the median of the faults.
std::map<std::string, Pass> Medians()
{
    std::map<std::string, Pass> medians;
    for (auto [name, passes] : Passes()) {
        std::vector<double> seconds;
        std::vector<long> faults;
        for (const Pass& pass : passes)
            seconds.push_back(pass.seconds), faults.push_back(pass.faults);
        std::sort(seconds.begin(), seconds.end());
        std::sort(faults.begin(), faults.end());
        medians[name] = {seconds[seconds.size() / 2], faults[faults.size() / 2]};
    }
    return medians;
}

long MinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// When the files that a writing pass works on were last written, by their set.
std::map<const void*, std::chrono::steady_clock::time_point>& LastWrites()
{
    static std::map<const void*, std::chrono::steady_clock::time_point> last;
    return last;
}

// Waits until the files were last written --settle seconds ago.
void Settle(const std::vector<fs::path>& files)
{
    const auto it = LastWrites().find(&files);
    if (it == LastWrites().end()) return;
    std::this_thread::sleep_until(it->second + std::chrono::duration<double>(g_settleSeconds));
}

// Times pass over files; written: the pass writes them.
template <typename PassOver>
void Measure(benchmark::State& state, const std::string& name, const std::vector<fs::path>& files,
             bool written, PassOver pass)
{
    if (!Files().ok) {
        state.SkipWithError("fixture files could not be made (lame, flac, python3-mutagen)");
        return;
    }
    auto once = [&] {
        if (written) Settle(files);
        const long faults = MinorFaults();
        const auto start = std::chrono::steady_clock::now();
        pass();
        const auto end = std::chrono::steady_clock::now();
        if (written) LastWrites()[&files] = end;
        return Pass{std::chrono::duration<double>(end - start).count(), MinorFaults() - faults};
    };
    once(); // warm the cache and the files' state
    for (auto _ : state) {
        const Pass timed = once();
        state.SetIterationTime(timed.seconds);
        Passes()[name].push_back(timed);
    }
    state.counters["faults_per_file"] =
        static_cast<double>(Passes()[name].back().faults) / static_cast<double>(files.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

std::string Title(int round)
{
    char title[32];
    std::snprintf(title, sizeof title, "Title %04d", round % 10000);
    return title;
}

sv::WideString Wide(const std::string& text)
{
    return sv::WideString(text.begin(), text.end());
}

// Opens the file through the facade, sets its title and writes the tags it holds, as the
// tag editor does.
void RetitleThroughTheFacade(const fs::path& path, const std::string& title)
{
    sv::TAudioFile file;
    file.SetFileName(path.u16string());
    if (!file.Open()) std::abort();
    sv::TAbstractAudioFile& decoder = *file.Decoder();
    decoder.Tags().SetValue(u"TITLE", Wide(title));
    if (!decoder.WriteTags(static_cast<std::uint8_t>(decoder.TagsPresent()))) std::abort();
}

std::size_t sink = 0;

void ReadOurs(benchmark::State& state)
{
    Measure(state, "read ours", Files().readSet, false, [] {
        for (const auto& path : Files().readSet) {
            sv::WideString name = path.u16string();
            sv::TId3V2Tag v2;
            sv::TId3V1Tag v1;
            sv::TAPEV2Tag ape;
            v2.ReadFromFile(name);
            v1.ReadFromFile(name);
            ape.ReadFromFile(name);
            sink += v2.Lines().GetValue(u"TITLE").size() + v1.Lines().Count() + ape.Lines().Count();
        }
    });
}

void WriteOurs(benchmark::State& state)
{
    int round = 0;
    Measure(state, "write ours", Files().writeOurs, true, [&round] {
        const sv::WideString title = Wide(Title(++round));
        for (const auto& path : Files().writeOurs) {
            sv::TId3V2Tag tag;
            tag.ReadFromFile(path.u16string());
            tag.Lines().SetValue(u"TITLE", title);
            if (!tag.WriteToFile()) std::abort();
        }
    });
}

void RetitleOurs(benchmark::State& state)
{
    int round = 0;
    Measure(state, "retitle ours", Files().retitleOurs, true, [&round] {
        const std::string title = Title(++round);
        for (const auto& path : Files().retitleOurs)
            RetitleThroughTheFacade(path, title);
    });
}

void RetitleKindsOurs(benchmark::State& state)
{
    int round = 0;
    Measure(state, "kinds ours", Files().kindsOurs, true, [&round] {
        const std::string title = Title(++round);
        for (const auto& path : Files().kindsOurs)
            RetitleThroughTheFacade(path, title);
    });
}

void RetitleFlacOurs(benchmark::State& state)
{
    int round = 0;
    Measure(state, "flac ours", Files().flacOurs, true, [&round] {
        const std::string title = Title(++round);
        for (const auto& path : Files().flacOurs)
            RetitleThroughTheFacade(path, title);
    });
}

#ifdef SV_HAVE_TAGLIB
void ReadTagLib(benchmark::State& state)
{
    Measure(state, "read taglib", Files().readSet, false, [] {
        for (const auto& path : Files().readSet) {
            TagLib::MPEG::File file(path.c_str(), false);
            if (auto* v2 = file.ID3v2Tag()) sink += v2->title().size();
            if (auto* v1 = file.ID3v1Tag()) sink += v1->title().size();
            if (auto* ape = file.APETag()) sink += ape->itemListMap().size();
        }
    });
}

void WriteTagLib(benchmark::State& state)
{
    int round = 0;
    Measure(state, "write taglib", Files().writeTagLib, true, [&round] {
        const std::string title = Title(++round);
        for (const auto& path : Files().writeTagLib) {
            TagLib::MPEG::File file(path.c_str(), false);
            file.ID3v2Tag(true)->setTitle(TagLib::String(title, TagLib::String::UTF8));
            if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3))
                std::abort();
        }
    });
}

void SyncFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fdatasync(fd) != 0) std::abort();
    ::close(fd);
}

// The TagLib retitle, syncing each saved file when sync is set.
void RetitleTagLibPass(int round, bool sync)
{
    const std::string title = Title(round);
    for (const auto& path : Files().retitleTagLib) {
        {
            TagLib::MPEG::File file(path.c_str(), true, TagLib::AudioProperties::Fast);
            file.ID3v2Tag(true)->setTitle(TagLib::String(title, TagLib::String::UTF8));
            if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3))
                std::abort();
        }
        if (sync) SyncFile(path);
    }
}

void RetitleTagLib(benchmark::State& state)
{
    int round = 0;
    Measure(state, "retitle taglib", Files().retitleTagLib, true,
            [&round] { RetitleTagLibPass(++round, false); });
}

void RetitleTagLibSynced(benchmark::State& state)
{
    int round = 0;
    Measure(state, "retitle taglib synced", Files().retitleTagLib, true,
            [&round] { RetitleTagLibPass(++round, true); });
}

// TagLib's FLAC retitle through its comment block, syncing each saved file when sync is set.
void RetitleFlacTagLibPass(int round, bool sync)
{
    const std::string title = Title(round);
    for (const auto& path : Files().flacTagLib) {
        {
            TagLib::FLAC::File file(path.c_str(), true, TagLib::AudioProperties::Fast);
            file.xiphComment(true)->setTitle(TagLib::String(title, TagLib::String::UTF8));
            if (!file.save()) std::abort();
        }
        if (sync) SyncFile(path);
    }
}

void RetitleFlacTagLib(benchmark::State& state)
{
    int round = 0;
    Measure(state, "flac taglib", Files().flacTagLib, true,
            [&round] { RetitleFlacTagLibPass(++round, false); });
}

void RetitleFlacTagLibSynced(benchmark::State& state)
{
    int round = 0;
    Measure(state, "flac taglib synced", Files().flacTagLib, true,
            [&round] { RetitleFlacTagLibPass(++round, true); });
}
#endif

} // namespace

BENCHMARK(ReadOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOurs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#ifdef SV_HAVE_TAGLIB
BENCHMARK(ReadTagLib)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteTagLib)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(RetitleOurs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#ifdef SV_HAVE_TAGLIB
BENCHMARK(RetitleTagLib)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RetitleTagLibSynced)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(RetitleKindsOurs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RetitleFlacOurs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#ifdef SV_HAVE_TAGLIB
BENCHMARK(RetitleFlacTagLib)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RetitleFlacTagLibSynced)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

namespace {

void PrintLoad(const char* when)
{
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest{argv[0]};
    std::string retitle, title;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--settle=", 0) == 0)
            g_settleSeconds = std::max(0.0, std::atof(arg.c_str() + 9));
        else if (arg.rfind("--per-folder=", 0) == 0)
            g_perFolder = std::max(0, std::atoi(arg.c_str() + 13));
        else if (arg.rfind("--retitle=", 0) == 0)
            retitle = arg.substr(10);
        else if (arg.rfind("--title=", 0) == 0)
            title = arg.substr(8);
        else
            rest.push_back(argv[i]);
    }
    if (!retitle.empty()) {
        RetitleThroughTheFacade(retitle, title);
        return 0;
    }
    int count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    sv::bench::printMachineKind();
    PrintLoad("before");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintLoad("after");
    auto best = Medians();
    auto seconds = [&](const std::string& name) { return best.count(name) ? best[name].seconds : 0.0; };
    auto faults = [&](const std::string& name, int files) {
        return best.count(name) ? static_cast<double>(best[name].faults) / files : 0.0;
    };
    {
        const double ours = seconds("read ours"), taglib = seconds("read taglib");
        std::printf("read     ours %10.0f files/s   TagLib %10.0f files/s   ours/TagLib %.2f\n",
                    ours > 0 ? kReadFiles / ours : 0.0, taglib > 0 ? kReadFiles / taglib : 0.0,
                    ours > 0 && taglib > 0 ? taglib / ours : 0.0);
    }
    // Time per write beside TagLib's: ours / TagLib (lower is better), with the page faults
    // each took per file.
    struct Row
    {
        const char* what;
        const char* ours;
        std::vector<const char*> peers;
    } rows[] = {
        {"ID3v2 alone", "write ours", {"write taglib"}},
        {"retitle", "retitle ours", {"retitle taglib", "retitle taglib synced"}},
        {"FLAC", "flac ours", {"flac taglib", "flac taglib synced"}},
    };
    for (const Row& row : rows) {
        const double ours = seconds(row.ours);
        if (ours <= 0) continue;
        for (const char* peer : row.peers) {
            const double theirs = seconds(peer);
            std::printf("%-11s  ours %8.1f us/file %6.1f faults   %-21s %8.1f us/file %6.1f faults   "
                        "time ours/TagLib %.2f\n",
                        row.what, ours * 1e6 / kWriteFiles, faults(row.ours, kWriteFiles),
                        std::strchr(peer, ' ') + 1, theirs * 1e6 / kWriteFiles, faults(peer, kWriteFiles),
                        theirs > 0 ? ours / theirs : 0.0);
        }
    }
    if (const double ours = seconds("kinds ours"); ours > 0)
        std::printf("three kinds  ours %8.1f us/file %6.1f faults\n", ours * 1e6 / kWriteFiles,
                    faults("kinds ours", kWriteFiles));
    fs::remove_all(BenchRoot());
    return 0;
}
