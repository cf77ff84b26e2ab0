// Showing a cover picture, as large and as costly as a download may be (16 MiB): how long the
// window's thread is held and how much memory the picture takes. The cover search decodes a
// downloaded picture beside the event loop, and the longest time its thread went without a turn
// is what the window is held; "folder.jpg" in the tag editor and in Album Infos is decoded on the
// window's thread, all of it held. On a loaded machine the window's thread also waits for a
// CPU between its turns: its own CPU time over the show tells that from the work. Each picture is shown in a
// process of its own (the peak of its resident memory, less what it had before, is the picture's), three
// times; the worst is printed.
#include "app/shared/cover_picture.h"
#include "components/graphics/jpeg_reader.h"
#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"

#include "machine_kind.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kShownSide = 300; // the cover search's box (kShownCoverSide)

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// A picture encoded by libjpeg: rows from a generator, progressive with libjpeg's own script
// (as cjpeg -progressive writes it) or baseline, colour subsampled 2x2 as cjpeg does.
std::string encode(int width, int height, bool progressive, int quality,
                   const std::function<void(int y, std::vector<JSAMPLE>& row)>& rowOf)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        rowOf(static_cast<int>(info.next_scanline), row);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

// Smooth colours, as a photograph's large areas.
void gradientRow(int y, std::vector<JSAMPLE>& row)
{
    const int width = static_cast<int>(row.size() / 3);
    for (int x = 0; x < width; ++x) {
        row[static_cast<std::size_t>(3 * x)] = static_cast<JSAMPLE>((x >> 5) & 255);
        row[static_cast<std::size_t>(3 * x + 1)] = static_cast<JSAMPLE>((y >> 5) & 255);
        row[static_cast<std::size_t>(3 * x + 2)] = static_cast<JSAMPLE>(((x + y) >> 6) & 255);
    }
}

// Noise: the most entropy-coded data a picture of its size can hold.
std::function<void(int, std::vector<JSAMPLE>&)> noiseRows()
{
    auto random = std::make_shared<std::mt19937>(13);
    return [random](int, std::vector<JSAMPLE>& row) {
        for (auto& sample : row)
            sample = static_cast<JSAMPLE>((*random)() & 255);
    };
}

struct Picture
{
    std::string name;
    std::string bytes;
};

struct Figures
{
    double heldMs = 0;  // the longest the calling thread went without a turn
    double cpuMs = 0;   // the calling thread's own CPU time over the whole show
    double totalMs = 0; // the whole show
    double peakMb = 0;  // resident memory at its peak, less the memory before
    char refusal[512] = {};
};

// The pictures: what a download of at most 16 MiB may hold.
std::vector<Picture> pictures()
{
    std::vector<Picture> list;
    list.push_back(
        {"progressive 8192x8192, 84 scans of no data", test::HeadersOnlyProgressiveJpeg(8192, 8192, 3, 84)});
    list.push_back(
        {"progressive 4096x4096, 84 scans of no data", test::HeadersOnlyProgressiveJpeg(4096, 4096, 3, 84)});
    list.push_back(
        {"progressive 4096x4096, 16 scans of no data", test::HeadersOnlyProgressiveJpeg(4096, 4096, 3, 16)});
    list.push_back({"progressive 8192x8192 (cjpeg -progressive)", encode(8192, 8192, true, 75, gradientRow)});
    list.push_back({"progressive 4096x4096 (cjpeg -progressive)", encode(4096, 4096, true, 75, gradientRow)});
    list.push_back({"baseline 8192x8192", encode(8192, 8192, false, 75, gradientRow)});
    // The noisiest pictures under the download limit: as large as it allows.
    std::string noise = encode(4096, 4096, true, 85, noiseRows());
    for (int quality = 80; noise.size() > (16u << 20) && quality > 10; quality -= 10)
        noise = encode(4096, 4096, true, quality, noiseRows());
    list.push_back({"progressive 4096x4096 of noise", noise});
    noise = encode(8192, 8192, false, 40, noiseRows());
    for (int quality = 30; noise.size() > (16u << 20) && quality > 5; quality -= 5)
        noise = encode(8192, 8192, false, quality, noiseRows());
    list.push_back({"baseline 8192x8192 of noise", noise});
    return list;
}

// One show in a child process: the figures come back through a pipe.
Figures measured(const std::function<Figures()>& show)
{
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The peak so far forgotten: from here on, the peak is this show's.
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const long before = statusKb("VmRSS");
        Figures figures = show();
        figures.peakMb = static_cast<double>(statusKb("VmHWM") - before) / 1024.0;
        if (::write(channel[1], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) _exit(1);
        _exit(0);
    }
    ::close(channel[1]);
    Figures figures;
    if (::read(channel[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures))
        std::strcpy(figures.refusal, "(the show did not end)");
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return figures;
}

void copyRefusal(Figures& figures, const std::string& error)
{
    std::snprintf(figures.refusal, sizeof figures.refusal, "%s", error.c_str());
}

// The cover search's way: decoded beside the event loop, whose turns are timed here.
Figures besideTheLoop(const std::string& bytes)
{
    Figures figures;
    const double cpuStart = threadCpuMs();
    const auto start = Clock::now();
    auto lastTurn = start;
    const ShownCover shown = DecodeCoverBesideEventLoop(bytes, QSize(kShownSide, kShownSide), [&] {
        const auto now = Clock::now();
        figures.heldMs =
            std::max(figures.heldMs, std::chrono::duration<double, std::milli>(now - lastTurn).count());
        lastTurn = now;
    });
    figures.heldMs = std::max(figures.heldMs, msSince(lastTurn));
    figures.totalMs = msSince(start);
    figures.cpuMs = threadCpuMs() - cpuStart;
    if (shown.image.isNull()) copyRefusal(figures, shown.error);
    return figures;
}

// "folder.jpg" in the tag editor and Album Infos: decoded on the window's thread.
Figures onTheWindowsThread(const std::string& bytes)
{
    Figures figures;
    const auto start = Clock::now();
    std::string error;
    const QImage image = DecodeJpegImage(bytes, QSize(kShownSide, kShownSide), nullptr, &error);
    figures.totalMs = figures.heldMs = msSince(start);
    if (image.isNull()) copyRefusal(figures, error);
    return figures;
}

Figures worstOfThree(const std::function<Figures()>& show)
{
    Figures worst;
    for (int i = 0; i < 3; ++i) {
        const Figures f = measured(show);
        worst.heldMs = std::max(worst.heldMs, f.heldMs);
        worst.totalMs = std::max(worst.totalMs, f.totalMs);
        worst.peakMb = std::max(worst.peakMb, f.peakMb);
        worst.cpuMs = std::max(worst.cpuMs, f.cpuMs);
        std::memcpy(worst.refusal, f.refusal, sizeof worst.refusal);
    }
    return worst;
}

void printMachineKind()
{
    test::TempDir dir;
    const auto file = dir.write("machine_kind.bin", std::string(3 << 20, '\x5a'));
    bench::printMappingCost(file.string());
}

} // namespace

int main()
{
    printMachineKind();
    std::printf("Making the pictures (load %.2f)...\n", bench::loadAverage());
    std::fflush(stdout);
    for (const Picture& picture : pictures()) {
        const Figures beside = worstOfThree([&] { return besideTheLoop(picture.bytes); });
        const Figures held = worstOfThree([&] { return onTheWindowsThread(picture.bytes); });
        std::printf(
            "%s, %.1f KB: %s\n"
            "  cover search: window's thread held at most %.1f ms (its own CPU time %.1f ms), shown in "
            "%.0f ms, peak %.1f MB; folder.jpg on the window's thread: %.0f ms, peak %.1f MB; load %.2f\n",
            picture.name.c_str(), static_cast<double>(picture.bytes.size()) / 1024.0,
            beside.refusal[0] != '\0' ? beside.refusal : "shown", beside.heldMs, beside.cpuMs, beside.totalMs,
            beside.peakMb, held.totalMs, held.peakMb, bench::loadAverage());
        std::fflush(stdout);
    }
    return 0;
}
