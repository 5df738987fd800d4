// Frame times of the renderer on the largest real stack, against the
// literal per-point reference of the tests, measured in the same run.
//
//   bench_render [--data DIR] [--frames N] [--no-reference] [--save DIR] [--peer]
//
// DIR defaults to ../shared/data beside the clone; the stack is
// vhm-thighs-hips/png. --save writes every rendered picture as PNG there.
// --peer adds the speed targets' three settings against VTK's CPU
// maximum-intensity ray caster (../shared/bench/peer_mip.py, which needs
// python3-vtk9, python3-numpy and xvfb-run: bench/peer.sh installs them).

#include "data/slicedata.h"
#include "data/slicereaders.h"
#include "view/renderer.h"
#include "benchviews.h"
#include "view/scalebar.h"

#include "../tests/view/referencerenderer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QGuiApplication>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using bench::medianOf;
using bench::obliqueView;
using bench::peerMs;

// The floor: a bare loop over the same samples (the same rows, slices and
// columns, in the same order, on the same threads) that only gathers the
// 8-bit cells and keeps their maximum per pixel, with none of the
// renderer's exactness work and no colours. Returns a checksum.
uint64_t bareGather(const RenderView &v, const std::vector<const uchar *> &planes, qsizetype stride, int sw, int sh,
                    int pw, int ph)
{
    // The planes are the slices in order, and slice j lies at depth j - n/2 about the middle of
    // the set; with 100 planes, slice 0 sits at -50 and slice 99 at 49.
    const int n = int(planes.size());
    // A view whose depth axis has no z part runs parallel to the slices. The projection below
    // divides by nz.z, so such a view gathers nothing and gives a checksum of 0.
    if (v.nz.z == 0)
        return 0;
    // kx and ky are the sideways shift in cells for each unit of depth, when a point is slid along
    // the view's depth axis onto a slice's plane.
    const double kx = v.nz.x / v.nz.z, ky = v.nz.y / v.nz.z;
    // bx and by are the step in cell x and y on a slice for one pixel to the right: the pixel step
    // scale * nx, with its z part slid back onto the same plane.
    const double bx = v.scale * (v.nx.x - v.nx.z * kx), by = v.scale * (v.nx.y - v.nx.z * ky);
    // The per-pixel steps are kept in 32.32 fixed point, so the inner loop adds integers; a step
    // of 0.5, for example, becomes 2147483648.
    const int64_t bxq = std::llround(bx * 4294967296.0), byq = std::llround(by * 4294967296.0);
    // Rows are handed out in bands of 8, and each thread keeps the maxima of one band in peak.
    constexpr int Band = 8;
    std::atomic<int> next{0};
    std::atomic<uint64_t> sum{0};
    const auto work = [&] {
        std::vector<uint8_t> peak(size_t(pw) * Band);
        uint64_t local = 0;
        // Each thread claims the next band with fetch_add until the rows run out. The helper and
        // the caller share next, so no band is drawn twice.
        for (int y0; (y0 = next.fetch_add(Band)) < ph;) {
            const int rows = std::min(Band, ph - y0);
            // The buffer is cleared for each band. A last band with fewer rows leaves its unused
            // rows at 0, and they add nothing to the checksum.
            std::fill(peak.begin(), peak.end(), 0);
            // The loops run slices outermost, then the rows of the band, then the columns.
            for (int j = 0; j < n; ++j) {
                const double zj = j - n / 2.0;
                for (int k = 0; k < rows; ++k) {
                    // ry is the row's offset from the middle of the picture, in pixels.
                    const double ry = y0 + k - ph / 2.0;
                    const double ax0 = v.center.x + v.scale * (ry * v.ny.x - pw / 2.0 * v.nx.x);
                    const double ay0 = v.center.y + v.scale * (ry * v.ny.y - pw / 2.0 * v.nx.y);
                    const double az0 = v.center.z + v.scale * (ry * v.ny.z - pw / 2.0 * v.nx.z);
                    // The point (ax0, ay0, az0) is pixel column 0 of the row, in volume units
                    // about the centre. Sliding it along the depth axis to depth zj and moving the
                    // origin to the corner of the cell grid gives ax and ay, its cell position on
                    // slice j.
                    const double ax = sw / 2.0 + ax0 + (zj - az0) * kx, ay = sh / 2.0 + ay0 + (zj - az0) * ky;
                    // lo and hi are the inclusive span of pixel columns whose sample lands inside
                    // the slice; clip narrows them for x and then for y.
                    double lo = 0, hi = pw - 1;
                    // clip solves 0 <= a + b * px < size for px. With a = -2.5, b = 1 and size 10,
                    // t0 is 2.5 and t1 is 12.5, so lo becomes 3 (sample 0.5) and hi becomes 12
                    // (sample 9.5).
                    const auto clip = [&](double a, double b, double size) {
                        // With b equal to 0 the coordinate is the same for every column, so either
                        // all columns are inside or, with hi set to -1, none are.
                        if (b == 0) {
                            if (!(a >= 0 && a < size))
                                hi = -1;
                            return;
                        }
                        double t0 = (0 - a) / b, t1 = (size - a) / b;
                        // A negative step reverses the two bounds.
                        if (t0 > t1)
                            std::swap(t0, t1);
                        lo = std::max(lo, std::ceil(t0));
                        hi = std::min(hi, std::ceil(t1) - 1);
                    };
                    clip(ax, bx, sw);
                    clip(ay, by, sh);
                    // The row misses this slice entirely.
                    if (lo > hi)
                        continue;
                    const uchar *plane = planes[size_t(j)];
                    uint8_t *row = peak.data() + size_t(k) * pw;
                    // The start at column lo is rounded to fixed point once; later columns add the
                    // rounded steps.
                    int64_t fx = std::llround((ax + bx * lo) * 4294967296.0);
                    int64_t fy = std::llround((ay + by * lo) * 4294967296.0);
                    for (int px = int(lo); px <= int(hi); ++px, fx += bxq, fy += byq) {
                        // The shift floors the position to a whole cell. A negative coordinate
                        // turns into a large unsigned value, so one compare per axis rejects both
                        // sides, including samples that rounding pushed just outside.
                        const unsigned ix = unsigned(fx >> 32), iy = unsigned(fy >> 32);
                        if (ix < unsigned(sw) && iy < unsigned(sh))
                            row[px] = std::max(row[px], plane[qsizetype(iy) * stride + ix]);
                    }
                }
            }
            // Every pixel's maximum is summed, so the gathers feed a result.
            for (const uint8_t p : peak)
                local += p;
        }
        // Each thread adds its own total to sum once, at the end.
        sum += local;
    };
    // Two threads share the work: one helper and the calling thread.
    std::thread helper(work);
    work();
    helper.join();
    return sum;
}

// The speed targets' settings: the oblique view at 512 and 1024 pixels,
// scale 1, and 1024 at scale 0.5, ours and the peer's, in the same run.
bool peerTable(const RenderSet &set, const QString &stack, const QString &dataDir, int frames)
{
    // The peer's script is looked up in ../bench beside the data folder.
    const QString script = dataDir + QStringLiteral("/../bench/peer_mip.py");
    std::printf("\nAgainst VTK's CPU ray caster (vtkFixedPointVolumeRayCastMapper, nearest, 2 threads)\n");
    std::printf("%-6s %-6s %10s %10s %10s %10s\n", "size", "scale", "ours ms", "cs on ms", "VTK ms", "VTK/ours");
    struct Setting
    {
        int size;
        double scale;
    };
    for (const Setting st : {Setting{512, 1.0}, Setting{1024, 1.0}, Setting{1024, 0.5}}) {
        RenderView v = obliqueView();
        v.scale = st.scale;
        // ours[0] holds the time without the cross-section and ours[1] the time with the layer
        // cut; the bool serves as the index.
        double ours[2];
        for (const bool cs : {false, true}) {
            RenderSet s = set;
            // The layer cut takes the view's depth axis as its normal.
            s.look.cut = cs ? CutMode::Layer : CutMode::None;
            s.look.normal = v.nz;
            std::vector<double> times;
            for (int i = 0; i < frames; ++i) {
                QElapsedTimer t;
                t.start();
                const QImage picture = renderPicture(v, {s}, st.size, st.size);
                times.push_back(t.nsecsElapsed() / 1e6);
            }
            ours[cs] = medianOf(times);
        }
        // peerMs returning a negative time is taken as a failure, which ends the table and makes
        // main return 1.
        const double peer = peerMs(script, stack, v, st.size, st.scale);
        if (peer < 0)
            return false;
        // The ratio is taken against our time without the cut.
        std::printf("%-6d %-6.2g %10.2f %10.2f %10.1f %9.1fx\n", st.size, st.scale, ours[0], ours[1], peer,
                    peer / ours[0]);
        std::fflush(stdout);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // QPainter on images wants the GUI application
    // The data folder is set when the program is built; --data replaces it.
    QString dataDir = QStringLiteral(NORV_SHARED_DATA);
    QString saveDir;
    int frames = 9;
    bool withReference = true;
    bool withPeer = false;
    const QStringList args = app.arguments();
    // Any unknown word, or an option that lacks its value, falls through to the usage message and
    // exit code 2.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--data") && i + 1 < args.size())
            dataDir = args[++i];
        else if (args[i] == QLatin1String("--frames") && i + 1 < args.size())
            frames = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--no-reference"))
            withReference = false;
        else if (args[i] == QLatin1String("--save") && i + 1 < args.size())
            saveDir = args[++i];
        else if (args[i] == QLatin1String("--peer"))
            withPeer = true;
        else {
            std::fprintf(stderr,
                         "usage: bench_render [--data DIR] [--frames N] [--no-reference] [--save DIR] [--peer]\n");
            return 2;
        }
    }

    const QDir stackDir(dataDir + QStringLiteral("/vhm-thighs-hips/png"));
    std::vector<std::unique_ptr<SliceData>> slices;
    // Files are read in name order, so the slices take that order; a file that readFirstSlice
    // returns nothing for is skipped.
    for (const QString &name : stackDir.entryList(QDir::Files, QDir::Name)) {
        if (std::unique_ptr<SliceData> s = readFirstSlice(stackDir.filePath(name)))
            slices.push_back(std::move(s));
    }
    if (slices.empty()) {
        std::fprintf(stderr, "no slices in %s\n", qPrintable(stackDir.path()));
        return 1;
    }
    // set holds raw pointers into slices, which owns them until main ends.
    RenderSet set;
    set.sw = slices.front()->width;
    set.sh = slices.front()->height;
    // The display range spans the values of all slices together.
    double vmin = 1e300, vmax = -1e300;
    for (const auto &s : slices) {
        set.slices.append(s.get());
        vmin = std::min(vmin, s->vmin);
        vmax = std::max(vmax, s->vmax);
    }
    set.look.lo = vmin;
    set.look.hi = vmax;
    set.look.vColor = QColor(0, 127, 127);
    set.look.sColor = QColor(127, 0, 0);

    std::printf("stack %s: %d x %d x %d, %d threads\n", qPrintable(stackDir.path()), set.sw, set.sh,
                int(set.slices.size()), QThread::idealThreadCount());
    // The floor needs plain 8-bit planes, as PNG stacks of grey slices give.
    std::vector<const uchar *> planes;
    qsizetype stride = 0;
    // The scan stops at the first slice whose cells are not single bytes side by side, or that has
    // blueOf set.
    for (const SliceData *s : set.slices) {
        const SliceData::Cells c = s->cells();
        if (!c.bytes || c.columnStep != 1 || c.blueOf)
            break;
        planes.push_back(c.bytes);
        // The stride of the last plane taken serves every plane in bareGather.
        stride = c.rowStride;
    }
    // The floor is measured only when every slice qualified.
    const bool withFloor = planes.size() == size_t(set.slices.size());
    std::printf("%-8s %-6s %-4s %10s %10s %10s %8s %10s %10s\n", "view", "size", "cs", "ms/frame", "Mpixel/s",
                "floor ms", "x floor", "ref. ms", "speed-up");

    struct Case
    {
        const char *name;
        RenderView view;
    };
    // The start view is a default-constructed RenderView.
    const Case views[] = {{"start", RenderView()}, {"oblique", obliqueView()}};
    for (const Case &c : views) {
        for (const int size : {256, 512, 1024}) {
            for (const bool cs : {false, true}) {
                RenderSet s = set;
                s.look.cut = cs ? CutMode::Layer : CutMode::None;
                s.look.normal = c.view.nz;
                const QList<RenderSet> sets{s};
                std::vector<double> times;
                QImage picture;
                for (int i = 0; i < frames; ++i) {
                    QElapsedTimer t;
                    t.start();
                    // Only the last frame's picture is kept, for the comparison and for saving.
                    picture = renderPicture(c.view, sets, size, size);
                    times.push_back(t.nsecsElapsed() / 1e6);
                }
                const double ms = medianOf(times);
                double refMs = 0;
                if (withReference) {
                    QElapsedTimer t;
                    t.start();
                    // The reference is drawn once, so its time comes from a single run rather than
                    // a median.
                    const QImage ref = reference::picture(c.view, sets, size, size);
                    refMs = t.nsecsElapsed() / 1e6;
                    // The pictures must match pixel for pixel; any difference ends the program
                    // with 1.
                    if (ref != picture) {
                        std::fprintf(stderr, "picture differs from the reference: %s %d %s\n", c.name, size,
                                     cs ? "on" : "off");
                        return 1;
                    }
                }
                if (!saveDir.isEmpty())
                    picture.save(QDir(saveDir).filePath(
                        QStringLiteral("render-%1-%2-%3.png").arg(QLatin1String(c.name)).arg(size).arg(cs ? "cs" : "plain")));
                // A 1024 x 1024 frame in 10 ms gives 1048576 / 10 / 1000, about 104.9 Mpixel/s.
                const double mpixels = double(size) * size / ms / 1e3;
                double floorMs = 0;
                if (withFloor) {
                    std::vector<double> floorTimes;
                    // The volatile sink keeps every checksum in use, so the calls cannot be
                    // dropped from the timed loop.
                    volatile uint64_t sink = 0;
                    for (int i = 0; i < frames; ++i) {
                        QElapsedTimer t;
                        t.start();
                        sink = sink + bareGather(c.view, planes, stride, set.sw, set.sh, size, size);
                        floorTimes.push_back(t.nsecsElapsed() / 1e6);
                    }
                    floorMs = medianOf(floorTimes);
                }
                std::printf("%-8s %-6d %-4s %10.2f %10.1f", c.name, size, cs ? "on" : "off", ms, mpixels);
                if (withFloor)
                    std::printf(" %10.2f %7.2fx", floorMs, ms / floorMs);
                else
                    std::printf(" %10s %8s", "-", "-");
                if (withReference)
                    std::printf(" %10.0f %9.0fx\n", refMs, refMs / ms);
                else
                    std::printf(" %10s %10s\n", "-", "-");
                std::fflush(stdout);
            }
        }
    }
    // The opt-in modes against the plain cut, oblique, same run.
    std::printf("\nmodes, oblique view, cross-section at the middle unless said (medians of %d frames)\n", frames);
    std::printf("%-22s %-6s %10s %10s\n", "mode", "size", "ms/frame", "x cut");
    for (const int size : {512, 1024}) {
        // cutMs takes the median of the first mode, plain cut, and each row's ratio is taken
        // against it, which gives the cut itself 1.00x.
        double cutMs = 0;
        const struct
        {
            const char *name;
            bool cut;
            double slab;
            bool smooth;
            bool bar;
        } modes[] = {{"cut", true, 0, false, false},          {"slab 10", true, 10, false, false},
                     {"slab 2", true, 2, false, false},       {"smooth, cut", true, 0, true, false},
                     {"smooth, slab 10", true, 10, true, false}, {"cut and scale bar", true, 0, false, true},
                     {"no cut", false, 0, false, false},      {"smooth, no cut", false, 0, true, false}};
        for (const auto &m : modes) {
            RenderSet s = set;
            const RenderView v = obliqueView();
            s.look.cut = cutModeOf(m.cut, m.slab);
            s.look.normal = v.nz;
            s.look.slab = m.slab;
            s.look.sampling = (m.smooth) ? Sampling::Bilinear : Sampling::Nearest;
            std::vector<double> times;
            QImage picture;
            for (int i = 0; i < frames; ++i) {
                QElapsedTimer t;
                t.start();
                picture = renderPicture(v, {s}, size, size);
                // The scale bar is painted inside the timed loop, so its cost counts toward the
                // frame.
                if (m.bar)
                    paintScaleBar(picture, scaleBarFor(size, v.scale, 2.0, true));
                times.push_back(t.nsecsElapsed() / 1e6);
            }
            const double ms = medianOf(times);
            if (cutMs == 0)
                cutMs = ms;
            // In the file name, runs of spaces and commas become one dash: "smooth, slab 10" at
            // 512 is saved as mode-smooth-slab-10-512.png.
            if (!saveDir.isEmpty())
                picture.save(QDir(saveDir).filePath(QStringLiteral("mode-%1-%2.png")
                                                        .arg(QString::fromLatin1(m.name).replace(QRegularExpression(QStringLiteral("[ ,]+")), QStringLiteral("-")))
                                                        .arg(size)));
            std::printf("%-22s %-6d %10.2f %9.2fx\n", m.name, size, ms, ms / cutMs);
            std::fflush(stdout);
        }
    }
    // The crop box against the whole set: the part cut away is passed by.
    std::printf("\ncrop box, oblique view, no cut (medians of %d frames)\n", frames);
    std::printf("%-30s %-6s %10s %10s\n", "box", "size", "ms/frame", "x whole");
    const int n = int(set.slices.size());
    for (const int size : {512, 1024}) {
        double wholeMs = 0;
        const struct
        {
            const char *name;
            CropBox box;
        } boxes[] = {{"whole", CropBox()},
                     {"quarter (middle half of x, y)", CropBox{set.sw / 4, set.sw * 3 / 4 - 1, set.sh / 4,
                                                               set.sh * 3 / 4 - 1, 0, n - 1}},
                     {"eighth (middle half of each)", CropBox{set.sw / 4, set.sw * 3 / 4 - 1, set.sh / 4,
                                                              set.sh * 3 / 4 - 1, n / 4, n * 3 / 4 - 1}}};
        for (const auto &b : boxes) {
            RenderSet s = set;
            const RenderView v = obliqueView();
            s.look.crop = b.box;
            std::vector<double> times;
            QImage picture;
            for (int i = 0; i < frames; ++i) {
                QElapsedTimer t;
                t.start();
                picture = renderPicture(v, {s}, size, size);
                times.push_back(t.nsecsElapsed() / 1e6);
            }
            const double ms = medianOf(times);
            // The whole set comes first, so it sets the base for the ratios.
            if (wholeMs == 0)
                wholeMs = ms;
            std::printf("%-30s %-6d %10.2f %9.2fx\n", b.name, size, ms, ms / wholeMs);
            std::fflush(stdout);
        }
    }
    // The VTK table runs only with --peer, and its failure ends the program with 1.
    if (withPeer && !peerTable(set, stackDir.path(), dataDir, frames))
        return 1;
    return 0;
}
