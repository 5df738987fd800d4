// Frame times of the renderer on the largest real stack, against the
// literal per-point reference of the tests, measured in the same run.
//
//   bench_render [--data DIR] [--frames N] [--no-reference] [--save DIR]
//
// DIR defaults to ../shared/data beside the clone; the stack is
// vhm-thighs-hips/png. --save writes every rendered picture as PNG there.

#include "data/slicedata.h"
#include "view/renderer.h"

#include "../tests/view/referencerenderer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The oblique view of the speed targets: nx, ny, nz.
RenderView obliqueView()
{
    RenderView v;
    v.nx = {0.2822683729498594, -0.5551297632824479, 0.78240367557304635};
    v.ny = {0.68732743109351202, 0.68598698669791203, 0.23875271003176579};
    v.nz = {-0.66925747519070167, 0.47037516941170748, 0.57518834472047076};
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // QPainter on images wants the GUI application
    QString dataDir = QStringLiteral(NORV_SHARED_DATA);
    QString saveDir;
    int frames = 9;
    bool withReference = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--data") && i + 1 < args.size())
            dataDir = args[++i];
        else if (args[i] == QLatin1String("--frames") && i + 1 < args.size())
            frames = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--no-reference"))
            withReference = false;
        else if (args[i] == QLatin1String("--save") && i + 1 < args.size())
            saveDir = args[++i];
        else {
            std::fprintf(stderr, "usage: bench_render [--data DIR] [--frames N] [--no-reference] [--save DIR]\n");
            return 2;
        }
    }

    const QDir stackDir(dataDir + QStringLiteral("/vhm-thighs-hips/png"));
    std::vector<std::unique_ptr<SliceData>> slices;
    for (const QString &name : stackDir.entryList(QDir::Files, QDir::Name)) {
        auto s = std::make_unique<SliceData>();
        if (s->load(stackDir.filePath(name)))
            slices.push_back(std::move(s));
    }
    if (slices.empty()) {
        std::fprintf(stderr, "no slices in %s\n", qPrintable(stackDir.path()));
        return 1;
    }
    RenderSet set;
    set.sw = slices.front()->width;
    set.sh = slices.front()->height;
    double vmin = 1e300, vmax = -1e300;
    for (const auto &s : slices) {
        set.slices.append(s.get());
        vmin = std::min(vmin, s->vmin);
        vmax = std::max(vmax, s->vmax);
    }
    set.lo = vmin;
    set.hi = vmax;
    set.vColor = QColor(0, 127, 127);
    set.sColor = QColor(127, 0, 0);

    std::printf("stack %s: %d x %d x %d, %d threads\n", qPrintable(stackDir.path()), set.sw, set.sh,
                int(set.slices.size()), QThread::idealThreadCount());
    std::printf("%-8s %-6s %-4s %10s %10s %10s %10s\n", "view", "size", "cs", "ms/frame", "Mpixel/s",
                "ref. ms", "speed-up");

    struct Case
    {
        const char *name;
        RenderView view;
    };
    const Case views[] = {{"start", RenderView()}, {"oblique", obliqueView()}};
    for (const Case &c : views) {
        for (const int size : {256, 512, 1024}) {
            for (const bool cs : {false, true}) {
                RenderSet s = set;
                s.showCSection = cs;
                s.normal = c.view.nz;
                const QList<RenderSet> sets{s};
                std::vector<double> times;
                QImage picture;
                for (int i = 0; i < frames; ++i) {
                    QElapsedTimer t;
                    t.start();
                    picture = renderPicture(c.view, sets, size, size);
                    times.push_back(t.nsecsElapsed() / 1e6);
                }
                const double ms = medianOf(times);
                double refMs = 0;
                if (withReference) {
                    QElapsedTimer t;
                    t.start();
                    const QImage ref = reference::picture(c.view, sets, size, size);
                    refMs = t.nsecsElapsed() / 1e6;
                    if (ref != picture) {
                        std::fprintf(stderr, "picture differs from the reference: %s %d %s\n", c.name, size,
                                     cs ? "on" : "off");
                        return 1;
                    }
                }
                if (!saveDir.isEmpty())
                    picture.save(QDir(saveDir).filePath(
                        QStringLiteral("render-%1-%2-%3.png").arg(QLatin1String(c.name)).arg(size).arg(cs ? "cs" : "plain")));
                const double mpixels = double(size) * size / ms / 1e3;
                if (withReference)
                    std::printf("%-8s %-6d %-4s %10.2f %10.1f %10.0f %9.0fx\n", c.name, size, cs ? "on" : "off", ms,
                                mpixels, refMs, refMs / ms);
                else
                    std::printf("%-8s %-6d %-4s %10.2f %10.1f %10s %10s\n", c.name, size, cs ? "on" : "off", ms,
                                mpixels, "-", "-");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
