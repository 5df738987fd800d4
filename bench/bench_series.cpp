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
#include "view/renderer.h"
#include "benchviews.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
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
                "ms)\n",
                choice.loop == VolumeLoop::Vector        ? "vector, gathers"
                : choice.loop == VolumeLoop::VectorLoads ? "vector, loads"
                                                         : "scalar",
                choice.vectorMs, choice.loadsMs, choice.scalarMs);
    std::printf("oblique view, scale 1, %d x %d pixels, medians of %d frames; ms: the chosen loop with skipping\n",
                size, size, frames);
    std::printf("%-14s %-12s %8s %8s %7s %8s %8s %8s %9s %8s %8s\n", "set", "window", "ms", "no skip", "x", "gathers",
                "loads", "scalar", "Msamples", "skipped", "VTK ms");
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
                    setVolumeLoop(runs[k].loop);
                    setVolumeSkipping(runs[k].skip);
                    takeVolumeCounts();
                    QElapsedTimer t;
                    t.start();
                    pictures[k] = renderPicture(view, {set}, size, size);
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
            setVolumeLoop(VolumeLoop::Chosen);
            setVolumeSkipping(true);
            std::printf("%-14s %-12s %8.1f %8.1f %6.2fx %8.1f %8.1f %8.1f %9.1f %7.1f%% %8.1f\n",
                        qPrintable(dir.section('/', -1)), w.name, ms[0], ms[1], ms[1] / ms[0], ms[2], ms[3], ms[4],
                        counts.samples / 1e6, counts.samples ? 100.0 * counts.skipped / counts.samples : 0.0,
                        vtk);
            std::fflush(stdout);
        }
    }
    return 0;
}
