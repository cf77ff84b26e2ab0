// Tag reading and writing speed beside TagLib, on the same files in the same run:
//   - read every tag (ID3v2, APEv2, ID3v1) of 10,000 small tagged MP3s in one folder, warm cache;
//   - rewrite the title of 1,000 MP3s carrying a 500 KB cover (each tool on its own copies),
//     through the tag class alone and through the audio-file facade (open the file, set the
//     title, write the tags it holds) as the application retitles.
// Our writes go through the safe rewrite (synced before they count as done); TagLib saves in
// place without syncing, and is timed a second time syncing each file it saved, which is the
// fair peer of ours on a disk (on tmpfs syncing costs nothing: SV_BENCH_DIR=/dev/shm/...).
// The summary prints the rates and their ratios.
#include "audio/audio_file_facade.h"
#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "support/tag_tools.h"
#include "support/tools.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#ifdef SV_HAVE_TAGLIB
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kReadFiles = 10000;
constexpr int kWriteFiles = 1000;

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
    bool ok = false;
};

bool MakeMaster(const fs::path& path, const std::string& mutagenCode)
{
    if (!sv::test::makeMp3(path, {"-b", "64"}, 0.3, 22050, 1)) return false;
    return sv::test::mutagenEdit(path, mutagenCode);
}

std::vector<fs::path> Copies(const fs::path& master, const fs::path& folder, int count)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(folder / ("song" + std::to_string(i) + ".mp3"));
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
        fs::path small = root / "small.mp3", cover = root / "cover.mp3";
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
)PY");
        if (!ok) return f;
        f.readSet = Copies(small, root / "read", kReadFiles);
        f.writeOurs = Copies(cover, root / "write_ours", kWriteFiles);
        f.writeTagLib = Copies(cover, root / "write_taglib", kWriteFiles);
        f.retitleOurs = Copies(cover, root / "retitle_ours", kWriteFiles);
        f.retitleTagLib = Copies(cover, root / "retitle_taglib", kWriteFiles);
        f.ok = true;
        return f;
    }();
    return fixture;
}

// Median seconds per pass of each benchmark, for the summary (the machine may be busy).
std::map<std::string, std::vector<double>>& Passes()
{
    static std::map<std::string, std::vector<double>> passes;
    return passes;
}

std::map<std::string, double> Medians()
{
    std::map<std::string, double> medians;
    for (auto [name, times] : Passes()) {
        std::sort(times.begin(), times.end());
        medians[name] = times[times.size() / 2];
    }
    return medians;
}

template <typename Pass> void Measure(benchmark::State& state, const std::string& name, int files, Pass pass)
{
    if (!Files().ok) {
        state.SkipWithError("fixture files could not be made (lame, python3-mutagen)");
        return;
    }
    pass(); // warm the cache and the files' state
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        pass();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        Passes()[name].push_back(seconds);
    }
    state.SetItemsProcessed(state.iterations() * files);
}

std::size_t sink = 0;

void ReadOurs(benchmark::State& state)
{
    Measure(state, "read ours", kReadFiles, [] {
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
    Measure(state, "write ours", kWriteFiles, [&round] {
        ++round;
        for (const auto& path : Files().writeOurs) {
            sv::TId3V2Tag tag;
            tag.ReadFromFile(path.u16string());
            char title[32];
            std::snprintf(title, sizeof title, "Title %04d", round % 10000);
            tag.Lines().SetValue(u"TITLE", sv::WideString(title, title + std::strlen(title)));
            if (!tag.WriteToFile()) std::abort();
        }
    });
}

void RetitleOurs(benchmark::State& state)
{
    int round = 0;
    Measure(state, "retitle ours", kWriteFiles, [&round] {
        ++round;
        for (const auto& path : Files().retitleOurs) {
            sv::TAudioFile file;
            file.SetFileName(path.u16string());
            if (!file.Open()) std::abort();
            char title[32];
            std::snprintf(title, sizeof title, "Title %04d", round % 10000);
            sv::TAbstractAudioFile& decoder = *file.Decoder();
            decoder.Tags().SetValue(u"TITLE", sv::WideString(title, title + std::strlen(title)));
            if (!decoder.WriteTags(static_cast<std::uint8_t>(decoder.TagsPresent()))) std::abort();
        }
    });
}

#ifdef SV_HAVE_TAGLIB
void ReadTagLib(benchmark::State& state)
{
    Measure(state, "read taglib", kReadFiles, [] {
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
    Measure(state, "write taglib", kWriteFiles, [&round] {
        ++round;
        for (const auto& path : Files().writeTagLib) {
            TagLib::MPEG::File file(path.c_str(), false);
            char title[32];
            std::snprintf(title, sizeof title, "Title %04d", round % 10000);
            file.ID3v2Tag(true)->setTitle(TagLib::String(title, TagLib::String::UTF8));
            if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3))
                std::abort();
        }
    });
}

// The TagLib retitle, syncing each saved file when sync is set.
void RetitleTagLibPass(int round, bool sync)
{
    for (const auto& path : Files().retitleTagLib) {
        {
            TagLib::MPEG::File file(path.c_str(), true, TagLib::AudioProperties::Fast);
            char title[32];
            std::snprintf(title, sizeof title, "Title %04d", round % 10000);
            file.ID3v2Tag(true)->setTitle(TagLib::String(title, TagLib::String::UTF8));
            if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3))
                std::abort();
        }
        if (sync) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0 || ::fdatasync(fd) != 0) std::abort();
            ::close(fd);
        }
    }
}

void RetitleTagLib(benchmark::State& state)
{
    int round = 0;
    Measure(state, "retitle taglib", kWriteFiles, [&round] { RetitleTagLibPass(++round, false); });
}

void RetitleTagLibSynced(benchmark::State& state)
{
    int round = 0;
    Measure(state, "retitle taglib synced", kWriteFiles, [&round] { RetitleTagLibPass(++round, true); });
}
#endif

} // namespace

BENCHMARK(ReadOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
#ifdef SV_HAVE_TAGLIB
BENCHMARK(ReadTagLib)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteTagLib)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(RetitleOurs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#ifdef SV_HAVE_TAGLIB
BENCHMARK(RetitleTagLib)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RetitleTagLibSynced)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto best = Medians();
    auto rate = [&](const std::string& name, int files) {
        return best.count(name) ? files / best[name] : 0.0;
    };
    for (auto [what, files] :
         {std::pair{std::string("read"), kReadFiles}, {std::string("write"), kWriteFiles}}) {
        double ours = rate(what + " ours", files), taglib = rate(what + " taglib", files);
        std::printf("%-7s  ours %10.0f files/s   TagLib %10.0f files/s   ours/TagLib %.2f\n", what.c_str(),
                    ours, taglib, taglib > 0 ? ours / taglib : 0.0);
    }
    // Time per retitle beside TagLib's: ours / TagLib (lower is better).
    const double ours = best.count("retitle ours") ? best["retitle ours"] : 0.0;
    for (const char* peer : {"retitle taglib", "retitle taglib synced"}) {
        const double theirs = best.count(peer) ? best[peer] : 0.0;
        std::printf("retitle  ours %8.1f us/file   %s %8.1f us/file   time ours/TagLib %.2f\n",
                    ours * 1e6 / kWriteFiles, peer + 8, theirs * 1e6 / kWriteFiles,
                    theirs > 0 ? ours / theirs : 0.0);
    }
    fs::remove_all(BenchRoot());
    return 0;
}
