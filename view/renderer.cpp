#include "view/renderer.h"

#include "data/slicedata.h"

#include <QLine>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// The picture must be exactly what drawing every pixel as a point gives,
// and that is fixed by the arithmetic as written: the project is built with
// floating-point contraction off, so that no a * b + c below is fused into
// one rounding where the written form has two.

namespace {

using LevelTable = std::array<double, 256>;

// What the sampling loop needs of one slice.
struct SampleSlice
{
    const uchar *bytes = nullptr;
    const double *doubles = nullptr;
    qsizetype rowStride = 0;
    int columnStep = 1;
    const LevelTable *levels = nullptr; // 8-bit cells: the level of each stored byte
};

// Everything of one frame and one set that does not change from pixel to
// pixel, worked out once.
struct VolumeFrame
{
    RenderView view;
    int pw = 0, ph = 0;
    int sw = 0, sh = 0, n = 0;
    double hw = 0, hh = 0;   // pw/2 and ph/2, exact halves
    double hsw = 0, hsh = 0; // sw/2 and sh/2
    double lo = 0, hi = 1;
    bool cut = false;
    Vec3 normal;
    double plane = 0, bandLo = 0, bandHi = 0;
    double kx = 0, ky = 0; // slope of the sample position per slice, for the slice range
    std::vector<double> sliceZ;
    std::vector<SampleSlice> slices;
    std::vector<LevelTable> levelTables;
    std::array<uchar, 256> srcTerm{}, dstTerm{};
    int vColor[3]{}, sColor[3]{};
    uchar *bits = nullptr;
    qsizetype bytesPerLine = 0;
};

// Narrows the slice range [lo, hi] to where x0 + j k can lie strictly
// between a and b. Values that are not numbers leave the range as it is;
// the exact test of each sample still decides.
void narrow(double x0, double k, double a, double b, double &lo, double &hi)
{
    if (k > 0) {
        lo = std::max(lo, (a - x0) / k);
        hi = std::min(hi, (b - x0) / k);
    } else if (k < 0) {
        lo = std::max(lo, (b - x0) / k);
        hi = std::min(hi, (a - x0) / k);
    } else if (x0 <= a || x0 >= b) {
        lo = 1;
        hi = 0;
    }
}

// The slices that the ray from a may meet inside the set's columns and rows.
// The sample positions of the exact arithmetic lie within a tiny fraction of
// the linear estimate; the range is widened by far more than that and by one
// slice each side, so that it never leaves out a slice the exact test takes.
void sliceRange(const VolumeFrame &f, const Vec3 &a, int &j0, int &j1)
{
    j0 = 0;
    j1 = f.n - 1;
    const double z0 = -f.n / 2.0 - a.z;
    const double x0 = f.hsw + a.x + z0 * f.kx;
    const double y0 = f.hsh + a.y + z0 * f.ky;
    const double span = f.n + std::abs(a.z);
    const double mx = 1 + f.hsw + std::abs(a.x) + std::abs(x0) + span * std::abs(f.kx);
    const double my = 1 + f.hsh + std::abs(a.y) + std::abs(y0) + span * std::abs(f.ky);
    // Beyond this size the estimate is no longer worth trusting: sample all.
    constexpr double Trusted = 1e12;
    if (!(mx < Trusted && my < Trusted))
        return;
    const double ex = 1e-9 * mx;
    const double ey = 1e-9 * my;
    double lo = 0, hi = f.n - 1;
    narrow(x0, f.kx, -1 - ex, f.sw + ex, lo, hi);
    narrow(y0, f.ky, -1 - ey, f.sh + ey, lo, hi);
    if (!(lo <= hi)) {
        j1 = -1;
        return;
    }
    if (lo > 1)
        j0 = int(lo) - 1;
    if (hi < f.n - 2)
        j1 = int(hi) + 1;
}

void paintRow(const VolumeFrame &f, int py)
{
    const RenderView &v = f.view;
    auto *line = reinterpret_cast<QRgb *>(f.bits + py * f.bytesPerLine);
    const double ry = py - f.hh;
    const double ryx = ry * v.ny.x, ryy = ry * v.ny.y, ryz = ry * v.ny.z;
    const double swd = f.sw, shd = f.sh;
    const double nzx = v.nz.x, nzy = v.nz.y, nzz = v.nz.z;
    for (int px = 0; px < f.pw; ++px) {
        const double rx = px - f.hw;
        const Vec3 a{v.center.x + v.scale * (rx * v.nx.x + ryx), v.center.y + v.scale * (rx * v.nx.y + ryy),
                     v.center.z + v.scale * (rx * v.nx.z + ryz)};
        int j0, j1;
        sliceRange(f, a, j0, j1);
        double peak = 0, sec = 0;
        for (int j = j0; j <= j1; ++j) {
            const double t = (f.sliceZ[size_t(j)] - a.z) / nzz;
            const double sx = a.x + t * nzx;
            const double fx = f.hsw + sx;
            // trunc(fx) lies in 0..sw-1 exactly when fx does in (-1, sw).
            if (!(fx > -1 && fx < swd))
                continue;
            const double sy = a.y + t * nzy;
            const double fy = f.hsh + sy;
            if (!(fy > -1 && fy < shd))
                continue;
            const SampleSlice &s = f.slices[size_t(j)];
            const qsizetype cell = qsizetype(int(fy)) * s.rowStride + qsizetype(int(fx)) * s.columnStep;
            const double level = s.bytes ? (*s.levels)[s.bytes[cell]] : levelOf(s.doubles[cell], f.lo, f.hi);
            if (f.cut) {
                const double sz = nzz * t + a.z;
                const double depth = sx * f.normal.x + sy * f.normal.y + sz * f.normal.z;
                if (depth >= f.plane)
                    continue;
                if (f.bandLo < depth && depth < f.bandHi)
                    sec = level;
            }
            if (peak < level)
                peak = level;
        }
        const int *base;
        double level;
        if (f.cut && sec > 0) {
            base = f.sColor;
            level = sec;
        } else if (peak > 0) {
            base = f.vColor;
            level = peak;
        } else {
            continue;
        }
        const QRgb d = line[px];
        line[px] = qRgb(f.srcTerm[size_t(channelAt(base[0], level))] + f.dstTerm[size_t(qRed(d))],
                        f.srcTerm[size_t(channelAt(base[1], level))] + f.dstTerm[size_t(qGreen(d))],
                        f.srcTerm[size_t(channelAt(base[2], level))] + f.dstTerm[size_t(qBlue(d))]);
    }
}

// Runs paint(row) for every row, on every core; rows are handed out in small
// bands as the threads ask, so that rows crossing the volume, which cost
// most, spread evenly.
template <typename Paint>
void forEachRow(int rows, const Paint &paint)
{
    constexpr int Band = 4;
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int r0; (r0 = next.fetch_add(Band, std::memory_order_relaxed)) < rows;)
            for (int r = r0; r < std::min(rows, r0 + Band); ++r)
                paint(r);
    };
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int helpers = std::min(cores, (rows + Band - 1) / Band) - 1;
    std::vector<std::thread> threads;
    threads.reserve(size_t(std::max(helpers, 0)));
    for (int i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
}

} // namespace

void paintVolume(QImage &picture, const RenderView &view, const RenderSet &set)
{
    const int n = int(set.slices.size());
    // An opacity outside 0..255 would make every point an invalid, black
    // colour; the panel clamps it once editing ends, and so does this.
    const int alpha = std::clamp(set.alpha, 0, 255);
    // No sample at all: no slice, no cells, a view along the slices, or
    // nothing visible.
    if (picture.isNull() || n < 1 || set.sw <= 0 || set.sh <= 0 || view.nz.z == 0 || alpha == 0)
        return;
    Q_ASSERT(picture.depth() == 32);

    VolumeFrame f;
    f.view = view;
    f.pw = picture.width();
    f.ph = picture.height();
    f.sw = set.sw;
    f.sh = set.sh;
    f.n = n;
    f.hw = f.pw / 2.0;
    f.hh = f.ph / 2.0;
    f.hsw = f.sw / 2.0;
    f.hsh = f.sh / 2.0;
    f.lo = set.lo;
    f.hi = set.hi;
    f.cut = set.showCSection;
    f.normal = set.normal;
    f.plane = (set.slider / 100.0) * n;
    f.bandLo = f.plane - 1;
    f.bandHi = f.plane + 1;
    f.kx = view.nz.x / view.nz.z;
    f.ky = view.nz.y / view.nz.z;

    f.levelTables.reserve(size_t(n) + 1);
    LevelTable &direct = f.levelTables.emplace_back();
    for (int b = 0; b < 256; ++b)
        direct[size_t(b)] = levelOf(b, set.lo, set.hi);
    f.sliceZ.resize(size_t(n));
    f.slices.resize(size_t(n));
    for (int j = 0; j < n; ++j) {
        f.sliceZ[size_t(j)] = j - n / 2.0;
        const SliceData::Cells c = set.slices[j]->cells();
        SampleSlice &s = f.slices[size_t(j)];
        s.bytes = c.bytes;
        s.doubles = c.doubles;
        s.rowStride = c.rowStride;
        s.columnStep = c.columnStep;
        s.levels = &direct;
        if (c.blueOf) {
            LevelTable &own = f.levelTables.emplace_back();
            for (int b = 0; b < 256; ++b)
                own[size_t(b)] = direct[c.blueOf[b]];
            s.levels = &own;
        }
    }

    for (int b = 0; b < 256; ++b) {
        f.srcTerm[size_t(b)] = uchar((b * alpha + 127) / 255);
        f.dstTerm[size_t(b)] = uchar(blendChannel(alpha, 0, b));
    }
    const QColor vc = set.vColor.toRgb(), sc = set.sColor.toRgb();
    f.vColor[0] = vc.red(), f.vColor[1] = vc.green(), f.vColor[2] = vc.blue();
    f.sColor[0] = sc.red(), f.sColor[1] = sc.green(), f.sColor[2] = sc.blue();

    f.bits = picture.bits();
    f.bytesPerLine = picture.bytesPerLine();
    forEachRow(f.ph, [&f](int py) { paintRow(f, py); });
}

namespace {

// Corners by their signs: bit 0 x, bit 1 y, bit 2 z; a set bit is +.
constexpr int corner(int sx, int sy, int sz)
{
    return (sx > 0 ? 1 : 0) | (sy > 0 ? 2 : 0) | (sz > 0 ? 4 : 0);
}

struct Face
{
    int axis; // 0 x, 1 y, 2 z
    int sign;
    int edges[4][2];
};

// The faces in drawing order, each with its edges in drawing order.
constexpr Face faces[6] = {
    {2, -1, {{corner(-1, -1, -1), corner(1, -1, -1)}, {corner(-1, -1, -1), corner(-1, 1, -1)},
             {corner(1, 1, -1), corner(1, -1, -1)}, {corner(1, 1, -1), corner(-1, 1, -1)}}},
    {1, -1, {{corner(-1, -1, -1), corner(1, -1, -1)}, {corner(-1, -1, -1), corner(-1, -1, 1)},
             {corner(1, -1, 1), corner(1, -1, -1)}, {corner(1, -1, 1), corner(-1, -1, 1)}}},
    {0, -1, {{corner(-1, -1, -1), corner(-1, 1, -1)}, {corner(-1, -1, -1), corner(-1, -1, 1)},
             {corner(-1, 1, 1), corner(-1, 1, -1)}, {corner(-1, 1, 1), corner(-1, -1, 1)}}},
    {0, 1, {{corner(1, 1, 1), corner(1, 1, -1)}, {corner(1, 1, 1), corner(1, -1, 1)},
            {corner(1, -1, -1), corner(1, 1, -1)}, {corner(1, -1, -1), corner(1, -1, 1)}}},
    {1, 1, {{corner(1, 1, 1), corner(-1, 1, 1)}, {corner(1, 1, 1), corner(1, 1, -1)},
            {corner(-1, 1, -1), corner(-1, 1, 1)}, {corner(-1, 1, -1), corner(1, 1, -1)}}},
    {2, 1, {{corner(1, 1, 1), corner(-1, 1, 1)}, {corner(1, 1, 1), corner(1, -1, 1)},
            {corner(-1, -1, 1), corner(-1, 1, 1)}, {corner(-1, -1, 1), corner(1, -1, 1)}}},
};

// Screen coordinates within this bound are converted to int as they are;
// an edge reaching beyond it is first cut down to the part inside (its end
// is far outside the picture either way), and one that is not a number is
// not drawn.
constexpr double ScreenLimit = 1 << 28;

bool clipToLimit(QPointF &a, QPointF &b)
{
    // Liang-Barsky against the square of side 2 ScreenLimit.
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() + ScreenLimit, ScreenLimit - a.x(), a.y() + ScreenLimit, ScreenLimit - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    if (!(t0 <= t1))
        return false;
    const QPointF a0 = a;
    a = QPointF(a0.x() + t0 * dx, a0.y() + t0 * dy);
    b = QPointF(a0.x() + t1 * dx, a0.y() + t1 * dy);
    return std::isfinite(a.x()) && std::isfinite(a.y()) && std::isfinite(b.x()) && std::isfinite(b.y());
}

bool withinLimit(const QPointF &p)
{
    return std::abs(p.x()) <= ScreenLimit && std::abs(p.y()) <= ScreenLimit;
}

} // namespace

void paintBox(QPainter &p, const RenderView &view, QSize pictureSize, int ss, int sw, int sh, bool front,
              const QColor &color)
{
    const double hx = sw * 0.5, hy = sh * 0.5, hz = ss * 0.5;
    const Vec3 &nx = view.nx, &ny = view.ny, &nz = view.nz;
    const double cu = view.center.x * nx.x + view.center.y * nx.y + view.center.z * nx.z;
    const double cv = view.center.x * ny.x + view.center.y * ny.y + view.center.z * ny.z;
    const int halfW = pictureSize.width() / 2, halfH = pictureSize.height() / 2;
    // Screen points before truncation.
    QPointF screen[8];
    for (int k = 0; k < 8; ++k) {
        const double x = (k & 1) ? hx : -hx, y = (k & 2) ? hy : -hy, z = (k & 4) ? hz : -hz;
        const double u = x * nx.x + y * nx.y + z * nx.z;
        const double v = x * ny.x + y * ny.y + z * ny.z;
        screen[k] = QPointF(halfW + (u - cu) / view.scale, halfH + (v - cv) / view.scale);
    }
    const double half[3] = {hx, hy, hz};
    const double toward[3] = {nz.x, nz.y, nz.z};

    p.setPen(QPen(color));
    for (const Face &face : faces) {
        const double depth = face.sign * half[face.axis] * toward[face.axis];
        if (front ? !(depth > 0) : !(depth < 0))
            continue;
        for (const auto &edge : face.edges) {
            QPointF a = screen[edge[0]], b = screen[edge[1]];
            if (!(withinLimit(a) && withinLimit(b)) && !clipToLimit(a, b))
                continue;
            p.drawLine(QLine(int(a.x()), int(a.y()), int(b.x()), int(b.y())));
        }
    }
}

QImage renderPicture(const RenderView &view, const QList<RenderSet> &sets, int pw, int ph)
{
    if (pw <= 0 || ph <= 0)
        return QImage();
    QImage picture(pw, ph, QImage::Format_ARGB32);
    if (picture.isNull())
        return picture;
    picture.fill(Qt::white);
    QPainter p(&picture);
    for (const RenderSet &set : sets) {
        if (set.sw <= 0 || set.sh <= 0)
            continue;
        const int ss = int(set.slices.size());
        if (set.showFrame)
            paintBox(p, view, picture.size(), ss, set.sw, set.sh, false, set.vColor);
        if (set.showVolume)
            paintVolume(picture, view, set);
        if (set.showFrame)
            paintBox(p, view, picture.size(), ss, set.sw, set.sh, true, set.vColor);
    }
    return picture;
}
