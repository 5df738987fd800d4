// bench_projections [--size N] [--frames N] DIR [DIR...]: what the other
// projections and a colour map cost beside today's picture, on the same
// set, view and window, in one run: the minimum against the maximum (both
// with the program's paths: skipping, the straight path), the mean against
// the maximum without skipping (a mean takes every sample), and the
// maximum under a colour map against the tint. The runs take turns frame
// by frame, so that a busy spell falls on all alike; medians in ms.

#include "app/rendercommand.h"
#include "benchviews.h"
#include "view/renderer.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <vector>

using bench::axesOf;
using bench::medianOf;

namespace {

struct Window
{
    const char *name;
    double lo, hi; // Hounsfield units; NaN: the set's range
};

struct Run
{
    const char *name;
    Projection projection;
    bool map;
    bool skipping;
    VolumeLoop loop = VolumeLoop::Chosen;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int size = 1024, frames = 7;
    QStringList dirs;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size") && i + 1 < args.size())
            size = args[++i].toInt();
        else if (args[i] == QLatin1String("--frames") && i + 1 < args.size())
            frames = std::max(1, args[++i].toInt());
        else
            dirs << args[i];
    }
    if (dirs.isEmpty() || size <= 0) {
        std::fprintf(stderr, "usage: bench_projections [--size N] [--frames N] DIR [DIR...]\n");
        return 2;
    }
    const Run runs[] = {{"max", Projection::Maximum, false, true},
                        {"min", Projection::Minimum, false, true},
                        {"max no skip", Projection::Maximum, false, false},
                        {"mean", Projection::Mean, false, false},
                        {"max viridis", Projection::Maximum, true, true},
                        {"max scalar no skip", Projection::Maximum, false, false, VolumeLoop::Scalar}};
    constexpr int Runs = sizeof(runs) / sizeof(runs[0]);
    std::printf("%d x %d pixels, medians of %d frames, ms\n", size, size, frames);
    std::printf("%-12s %-8s %-12s %8s %8s %6s %8s %8s %6s %8s %6s %8s\n", "set", "view", "window", "max", "min", "x",
                "noskip", "mean", "x", "viridis", "x", "scalar");
    const ColourMap viridis = ColourMap::builtIn(QStringLiteral("viridis"));
    for (const QString &dir : dirs) {
        RenderCommand cmd;
        QString error;
        if (!cmd.parse({"--set", dir, "--size", QString::number(size)}, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
        RenderJob job;
        if (!job.load(cmd, error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(dir), qPrintable(error));
            return 2;
        }
        const RenderSet base = job.sets.first();
        const bool twin = dir.endsWith(QLatin1String("png"));
        const auto level = [twin](double hu) { return twin ? (hu + 1024) * 255 / 4095 : hu; };
        for (const char *viewName : {"oblique", "start"}) {
            const RenderView view = viewName[0] == 'o' ? bench::obliqueView() : RenderView();
            for (const Window w : {Window{"soft tissue", -160, 240}, Window{"bone", 300, 1500}, Window{"full", NAN, NAN}}) {
                std::vector<double> times[Runs];
                for (int i = 0; i < frames; ++i)
                    for (int k = 0; k < Runs; ++k) {
                        RenderSet set = base;
                        if (!std::isnan(w.lo)) {
                            set.look.lo = level(w.lo);
                            set.look.hi = level(w.hi);
                        }
                        set.look.projection = runs[k].projection;
                        if (runs[k].map)
                            set.look.colourMap = viridis;
                        VolumeOptions options;
                        options.skipping = runs[k].skipping;
                        options.loop = runs[k].loop;
                        QElapsedTimer t;
                        t.start();
                        renderPicture(view, {set}, size, size, nullptr, options);
                        times[k].push_back(t.nsecsElapsed() / 1e6);
                    }
                double ms[Runs];
                for (int k = 0; k < Runs; ++k)
                    ms[k] = medianOf(times[k]);
                std::printf("%-12s %-8s %-12s %8.1f %8.1f %5.2fx %8.1f %8.1f %5.2fx %8.1f %5.2fx %8.1f\n",
                            qPrintable(dir.section('/', -1)), viewName, w.name, ms[0], ms[1], ms[1] / ms[0], ms[2],
                            ms[3], ms[3] / ms[2], ms[4], ms[4] / ms[0], ms[5]);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
