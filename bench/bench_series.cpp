// Frame times of the renderer on CT series, by window, with and without
// space skipping, and the share of samples passed by.
//
//   bench_series [--size N] [--frames N] [--peer] DIR [DIR...]
//
// Each DIR is a slice set as norv-render takes it (a DICOM series, or its
// 8-bit PNG twin); a DICOM series brings its voxel size. The view is the
// oblique view of the speed targets at scale 1, N x N pixels (default
// 1024). Windows: soft tissue (-160 to 240), bone (300 to 1500) and the
// full range (0 to 100 %). A PNG twin (a folder whose name ends in png)
// holds ct_series.py's grey levels (HU + 1024) x 255 / 4095: its windows
// are mapped the same way, and listed after its series it takes the
// series' voxel size, so that both draw the same picture geometry.
// --peer adds VTK's CPU ray caster on the same folder (bench/series.sh
// installs what it needs).

#include "app/rendercommand.h"
#include "data/slicebudget.h"
#include "data/slicedata.h"
#include "view/renderer.h"
#include "benchviews.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <immintrin.h>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using bench::medianOf;
using bench::obliqueView;
using bench::axesOf;

struct Window
{
    const char *name;
    double lo, hi; // Hounsfield units; NaN: the set's whole range
};

// out[x] = max(out[x], row[x]) over a row, 32 bytes at a time where the
// processor has AVX2.
template <typename Cell>
__attribute__((target("avx2"))) void rowMaxAvx2(const Cell *row, Cell *out, int w)
{
    constexpr int Step = 32 / int(sizeof(Cell));
    int x = 0;
    for (; x + Step <= w; x += Step) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + x));
        auto *o = reinterpret_cast<__m256i *>(out + x);
        const __m256i b = _mm256_loadu_si256(o);
        _mm256_storeu_si256(o, sizeof(Cell) == 2 ? _mm256_max_epu16(a, b) : _mm256_max_epu8(a, b));
    }
    for (; x < w; ++x)
        out[x] = std::max(out[x], row[x]);
}

template <typename Cell>
void rowMax(const Cell *row, Cell *out, int w)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        rowMaxAvx2(row, out, w);
        return;
    }
    for (int x = 0; x < w; ++x)
        out[x] = std::max(out[x], row[x]);
}

// The memory floor: one streaming pass over the set's cells as stored,
// keeping the largest stored value of every cell column down the slices,
// on as many threads as there are cores (bands of 16 cell rows handed out
// in turn, as the straight path does). Returns the milliseconds.
template <typename Cell>
double floorPass(const RenderSet &set, std::vector<Cell> &peaks)
{
    const int w = set.sw, h = set.sh;
    peaks.assign(size_t(w) * size_t(h), Cell(0));
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int r0; (r0 = next.fetch_add(16)) < h;) {
            const int rows = std::min(16, h - r0);
            for (const SliceData *slice : set.slices) {
                const CellView c = slice->cells();
                const Cell *cells = std::is_same_v<Cell, uint16_t> ? reinterpret_cast<const Cell *>(c.codes)
                                                                   : reinterpret_cast<const Cell *>(c.bytes);
                for (int y = r0; y < r0 + rows; ++y)
                    rowMax(cells + qsizetype(y) * c.rowStride, peaks.data() + size_t(y) * size_t(w), w);
            }
        }
    };
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &th : threads)
        th.join();
    return t.nsecsElapsed() / 1e6;
}

// The floor's median over frames passes; -1 where the cells are neither
// 16-bit codes nor plain bytes in rows of their own.
double floorMs(const RenderSet &set, int frames)
{
    if (set.slices.isEmpty())
        return -1;
    const CellView first = set.slices.first()->cells();
    const bool codes = first.kind == CellKind::Codes;
    if (!(codes || (first.kind == CellKind::Bytes && first.columnStep == 1)))
        return -1;
    std::vector<double> times;
    std::vector<uint16_t> wide;
    std::vector<uchar> narrow;
    for (int i = 0; i < frames; ++i)
        times.push_back(codes ? floorPass(set, wide) : floorPass(set, narrow));
    return medianOf(times);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int size = 1024, frames = 7;
    bool peer = false;
    QStringList dirs;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size") && i + 1 < args.size())
            size = args[++i].toInt();
        else if (args[i] == QLatin1String("--frames") && i + 1 < args.size())
            frames = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--peer"))
            peer = true;
        else
            dirs << args[i];
    }
    if (dirs.isEmpty() || size <= 0) {
        std::fprintf(stderr, "usage: bench_series [--size N] [--frames N] [--peer] DIR [DIR...]\n");
        return 2;
    }
    const RenderView view = obliqueView();
    const VolumeLoopChoice choice = chosenVolumeLoop();
    std::printf("loop chosen on this processor: %s (its choosing frame: gathers %.2f ms, loads %.2f ms, scalar %.2f "
                "ms, wide %.2f ms)\n",
                choice.loop == VolumeLoop::Wide          ? "vector, gathers, 16 lanes"
                : choice.loop == VolumeLoop::Vector      ? "vector, gathers"
                : choice.loop == VolumeLoop::VectorLoads ? "vector, loads"
                                                         : "scalar",
                choice.vectorMs, choice.loadsMs, choice.scalarMs, choice.wideMs);
    std::printf("oblique view, scale 1, %d x %d pixels, medians of %d frames; ms: the chosen loop with skipping\n",
                size, size, frames);
    std::printf("%-14s %-12s %8s %7s %8s %8s %7s %8s %8s %8s %9s %8s %8s\n", "set", "window", "ms", "floor", "x floor",
                "no skip", "x", "gathers", "loads", "scalar", "Msamples", "skipped", "VTK ms");
    struct Straight
    {
        QString set;
        const char *window;
        double on, off, floor;
    };
    std::vector<Straight> straights;
    QStringList memory, changes;
    std::optional<Vec3> lastSpacing;
    for (const QString &dir : dirs) {
        RenderCommand cmd;
        QString error;
        if (!cmd.parse({"--set", dir, "--size", QString::number(size), "--axes", axesOf(view)}, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
        RenderJob job;
        if (!job.load(cmd, error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(dir), qPrintable(error));
            return 2;
        }
        RenderSet base = job.sets.first();
        const bool twin = dir.endsWith(QLatin1String("png"));
        if (twin && lastSpacing)
            base.look.spacing = *lastSpacing;
        lastSpacing = base.look.spacing;
        const auto level = [twin](double hu) { return twin ? (hu + 1024) * 255 / 4095 : hu; };
        const double floor = floorMs(base, frames);
        // What the set keeps while it is drawn: its cells, their tiles'
        // bounds, what the budget counts and what the process holds.
        qint64 cellBytes = 0, tileBytes = 0;
        for (const SliceData *slice : base.slices)
            cellBytes += slice->cellBytes(), tileBytes += slice->tiles.sizeInBytes();
        const double voxels = double(base.sw) * base.sh * base.slices.size();
        memory.push_back(QStringLiteral("%1: cells %2 MB (%3 B a voxel), tile bounds %4 MB (%5 B a voxel), "
                                        "budget counts %6 MB, resident %7 MB")
                             .arg(dir.section('/', -1))
                             .arg(cellBytes / 1048576.0, 0, 'f', 1)
                             .arg(cellBytes / voxels, 0, 'f', 3)
                             .arg(tileBytes / 1048576.0, 0, 'f', 1)
                             .arg(tileBytes / voxels, 0, 'f', 3)
                             .arg(SliceBudget::instance().used() / 1048576.0, 0, 'f', 1)
                             .arg(bench::statusBytes("VmRSS:") / 1048576.0, 0, 'f', 1));
        double steady[2] = {0, 0};
        const double vtk = peer && !twin ? bench::peerMs(QStringLiteral(NORV_SHARED_DATA "/../bench/peer_mip.py"), dir, view, size, 1) : -1;
        for (const Window w : {Window{"soft tissue", -160, 240}, Window{"bone", 300, 1500}, Window{"full", NAN, NAN}}) {
            RenderSet set = base;
            if (!std::isnan(w.lo)) {
                set.look.lo = level(w.lo);
                set.look.hi = level(w.hi);
            }
            // The chosen loop with and without skipping, then each loop
            // forced (with skipping).
            struct Run
            {
                VolumeLoop loop;
                bool skip;
            };
            const Run runs[5] = {{VolumeLoop::Chosen, true},
                                 {VolumeLoop::Chosen, false},
                                 {VolumeLoop::Vector, true},
                                 {VolumeLoop::VectorLoads, true},
                                 {VolumeLoop::Scalar, true}};
            // The runs take turns frame by frame, so that a busy spell of
            // the machine falls on all of them alike.
            std::vector<double> times[5];
            VolumeCounts counts;
            QImage pictures[5];
            for (int i = 0; i < frames; ++i)
                for (int k = 0; k < 5; ++k) {
                    VolumeOptions options;
                    options.loop = runs[k].loop;
                    options.skipping = runs[k].skip;
                    takeVolumeCounts();
                    QElapsedTimer t;
                    t.start();
                    pictures[k] = renderPicture(view, {set}, size, size, nullptr, options);
                    times[k].push_back(t.nsecsElapsed() / 1e6);
                    if (k == 0)
                        counts = takeVolumeCounts();
                    if (pictures[k] != pictures[0]) {
                        std::fprintf(stderr, "%s, %s: the pictures of the loops and skipping differ\n",
                                     qPrintable(dir), w.name);
                        return 1;
                    }
                }
            double ms[5];
            for (int k = 0; k < 5; ++k)
                ms[k] = medianOf(times[k]);
            std::printf("%-14s %-12s %8.1f %7.1f %8.2f %8.1f %6.2fx %8.1f %8.1f %8.1f %9.1f %7.1f%% %8.1f\n",
                        qPrintable(dir.section('/', -1)), w.name, ms[0], floor, ms[0] / floor, ms[1], ms[1] / ms[0],
                        ms[2], ms[3], ms[4], counts.samples / 1e6,
                        counts.samples ? 100.0 * counts.skipped / counts.samples : 0.0, vtk);
            std::fflush(stdout);
            // The start view, straight down the slices, with and without
            // the straight path.
            std::vector<double> on, off;
            QImage straight, walked;
            for (int i = 0; i < frames; ++i) {
                for (const bool path : {true, false}) {
                    VolumeOptions options;
                    options.straight = path;
                    QElapsedTimer t;
                    t.start();
                    (path ? straight : walked) = renderPicture(RenderView(), {set}, size, size, nullptr, options);
                    (path ? on : off).push_back(t.nsecsElapsed() / 1e6);
                }
                if (straight != walked) {
                    std::fprintf(stderr, "%s, %s: the start view's pictures differ\n", qPrintable(dir), w.name);
                    return 1;
                }
            }
            straights.push_back({dir.section('/', -1), w.name, medianOf(on), medianOf(off), floor});
            if (w.name == std::string("soft tissue") || w.name == std::string("bone"))
                steady[w.name == std::string("bone")] = ms[0];
        }
        // A window change: soft tissue and bone in turn, every frame the
        // first of its window (a threshold marker dragged changes the
        // window at every step).
        std::vector<double> changed[2];
        for (int i = 0; i < frames; ++i)
            for (int k = 0; k < 2; ++k) {
                RenderSet set = base;
                set.look.lo = level(k ? 300 : -160);
                set.look.hi = level(k ? 1500 : 240);
                QElapsedTimer t;
                t.start();
                renderPicture(view, {set}, size, size);
                changed[k].push_back(t.nsecsElapsed() / 1e6);
            }
        changes.push_back(QStringLiteral("%1: soft tissue %2 ms after a change (%3 ms in a row), bone %4 ms (%5 ms)")
                              .arg(dir.section('/', -1))
                              .arg(medianOf(changed[0]), 0, 'f', 1)
                              .arg(steady[0], 0, 'f', 1)
                              .arg(medianOf(changed[1]), 0, 'f', 1)
                              .arg(steady[1], 0, 'f', 1));
    }
    std::printf("\nstart view (straight down the slices), scale 1, %d x %d pixels\n", size, size);
    std::printf("%-14s %-12s %8s %7s %8s %8s %7s\n", "set", "window", "ms", "floor", "x floor", "walked", "x");
    for (const Straight &r : straights)
        std::printf("%-14s %-12s %8.1f %7.1f %8.2f %8.1f %6.2fx\n", qPrintable(r.set), r.window, r.on, r.floor,
                    r.on / r.floor, r.off, r.off / r.on);
    std::printf("\nwindow changes, oblique view (medians of %d frames each)\n", frames);
    for (const QString &line : std::as_const(changes))
        std::printf("%s\n", qPrintable(line));
    std::printf("\nmemory while drawing (resident: the whole process while the set is held)\n");
    for (const QString &line : std::as_const(memory))
        std::printf("%s\n", qPrintable(line));
    return 0;
}
