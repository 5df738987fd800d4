#include "view/volumeexact.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace volume {

namespace {

template <typename Acc, CutMode Cut, Sampling Sampled>
ExactRun<Acc> exactRunOf(bool cropped)
{
    return cropped ? &exactRunAs<Acc, Cut, Sampled, true> : &exactRunAs<Acc, Cut, Sampled, false>;
}

template <typename Acc, CutMode Cut>
ExactRun<Acc> exactRunOf(Sampling sampling, bool cropped)
{
    // Ranks are kept only where cells are taken as they are.
    if constexpr (std::is_same_v<Acc, double> || std::is_same_v<Acc, MeanSum>)
        if (sampling == Sampling::Bilinear)
            return exactRunOf<Acc, Cut, Sampling::Bilinear>(cropped);
    return exactRunOf<Acc, Cut, Sampling::Nearest>(cropped);
}

template <typename Acc>
ExactRun<Acc> exactRunOf(const VolumeFrame &f)
{
    switch (f.cutMode) {
    case CutMode::None:
        break;
    case CutMode::Layer:
        return exactRunOf<Acc, CutMode::Layer>(f.sampling, f.cropped);
    case CutMode::Slab:
        return exactRunOf<Acc, CutMode::Slab>(f.sampling, f.cropped);
    }
    return exactRunOf<Acc, CutMode::None>(f.sampling, f.cropped);
}

} // namespace

void chooseExactRuns(VolumeFrame &f)
{
    f.exactLevels = exactRunOf<double>(f);
    f.exactRanks = exactRunOf<uint16_t>(f);
    f.exactMeans = exactRunOf<MeanSum>(f);
    f.exactCodeSums = exactRunOf<CodeSum>(f);
}

// Narrows [p0, p1] to the pixels px at which a + b px lies strictly between
// lo and hi. The limits are a margin wider than the samples need, far more
// than the rounding of the divisions here, so no pixel is lost.
void narrowColumns(double a, double b, double lo, double hi, int &p0, int &p1)
{
    if (b == 0) {
        if (!(a > lo && a < hi))
            p1 = p0 - 1;
        return;
    }
    double x0 = (lo - a) / b, x1 = (hi - a) / b;
    if (b < 0)
        std::swap(x0, x1);
    // Below p0 or beyond p1 (or not a number) leaves that end as it is.
    if (x0 >= p0)
        p0 = x0 >= p1 ? p1 + 1 : int(x0) + 1;
    if (x1 <= p1)
        p1 = x1 <= p0 ? p0 - 1 : int(std::ceil(x1)) - 1;
}

// The first pixel of [p0, p1 + 1] at or beyond x, rounded toward the safe
// side by a pixel: for a boundary computed with rounding.
int firstAtOrAfter(double x, int p0, int p1)
{
    if (!(x > p0))
        return p0;
    if (x > p1)
        return p1 + 1;
    return int(std::ceil(x));
}

// Splits the columns [p0, p1] of one row and slice by the depth d0 + d1 px:
// surely kept, surely in the layer, surely cut, or too near a limit to tell
// without the literal arithmetic.
int depthSegments(const VolumeFrame &f, double d0, int p0, int p1, Segment *out)
{
    const double d1 = f.d1, m = f.md;
    const auto classOf = [&](double d) {
        if (d - m >= f.plane)
            return Depth::Cut;
        if (d + m < f.plane && d - m >= f.layerLo)
            return Depth::Layer;
        if (d + m < f.layerLo)
            return Depth::Kept;
        return Depth::Unsure;
    };
    if (d1 == 0) {
        out[0] = {p0, p1, classOf(d0)};
        return 1;
    }
    // Where the depth passes each limit, in the order the pixels meet them.
    double at[4] = {(f.layerLo - m - d0) / d1, (f.layerLo + m - d0) / d1, (f.plane - m - d0) / d1,
                    (f.plane + m - d0) / d1};
    if (d1 < 0)
        std::reverse(std::begin(at), std::end(at));
    // Between the crossings the class is fixed; each crossing is widened to
    // an unsure pixel or two either side.
    int count = 0;
    int start = p0;
    for (int i = 0; i <= 4 && start <= p1; ++i) {
        int end = i < 4 ? firstAtOrAfter(at[i], p0, p1) - 2 : p1;
        end = std::min(end, p1);
        if (end >= start) {
            const double mid = d0 + d1 * (start + (end - start) / 2.0);
            const Depth c = classOf(mid);
            // The class of a stretch is the same throughout; check its ends
            // and fall back to unsure when they disagree.
            const bool same = classOf(d0 + d1 * start) == c && classOf(d0 + d1 * end) == c;
            out[count++] = {start, end, same ? c : Depth::Unsure};
            start = end + 1;
        }
        if (i < 4) {
            const int unsureEnd = std::min(p1, firstAtOrAfter(at[i], p0, p1) + 1);
            if (unsureEnd >= start) {
                out[count++] = {start, unsureEnd, Depth::Unsure};
                start = unsureEnd + 1;
            }
        }
    }
    return count;
}

// The exact cell column (or row) of every pixel of a row, for a position
// that does not change along the ray; -1 outside the slice. Returns the
// range of pixels inside in p0, p1 (they are contiguous: the position is
// monotone in the column).
void constantPositions(const VolumeFrame &f, int py, bool rows, int *out, int &p0, int &p1)
{
    p0 = f.pw;
    p1 = -1;
    for (int px = 0; px < f.pw; ++px) {
        const Vec3 a = rayOrigin(f, px, py);
        const double fv = rows ? f.hsh + a.y / f.dy : f.hsw + a.x / f.dx;
        const int size = rows ? f.sh : f.sw;
        if (fv > -1 && fv < size) {
            out[px] = int(fv);
            p0 = std::min(p0, px);
            p1 = px;
        } else {
            out[px] = -1;
        }
    }
}

// Decides whether the linear estimate may be used for this frame, and
// works out its slopes and margins.
void prepareEstimate(VolumeFrame &f)
{
    const RenderView &v = f.view;
    const Vec3 &nx = v.nx, &ny = v.ny, &nz = v.nz;
    f.constX = nz.x == 0;
    f.constY = nz.y == 0;
    f.kx = nz.x / nz.z;
    f.ky = nz.y / nz.z;
    f.bx = v.scale * (nx.x - nx.z * f.kx);
    f.by = v.scale * (nx.y - nx.z * f.ky);
    f.d1 = f.bx * f.normal.x + f.by * f.normal.y;
    // The same in cells of the slices.
    f.kxc = f.kx / f.dx;
    f.kyc = f.ky / f.dy;
    f.bxc = f.bx / f.dx;
    f.byc = f.by / f.dy;
    // Sizes of the numbers in the arithmetic: every term at its largest
    // over the picture (|px - pw/2| <= pw, |j - n/2| <= n).
    const double zSize = f.n * f.dz + std::abs(v.center.z) + v.scale * (f.pw * std::abs(nx.z) + f.ph * std::abs(ny.z));
    // Positions in cells of the slices, depths in volume units.
    const double xSize = 1 + f.hsw
                         + (1 + std::abs(v.center.x) + v.scale * (f.pw * std::abs(nx.x) + f.ph * std::abs(ny.x))
                            + zSize * std::abs(f.kx))
                               / f.dx;
    const double ySize = 1 + f.hsh
                         + (1 + std::abs(v.center.y) + v.scale * (f.pw * std::abs(nx.y) + f.ph * std::abs(ny.y))
                            + zSize * std::abs(f.ky))
                               / f.dy;
    const double dSize = 1 + std::abs(f.normal.x) * xSize * f.dx + std::abs(f.normal.y) * ySize * f.dy
                         + std::abs(f.normal.z) * 2 * zSize;
    // A position that stays put along the ray is exact only while the ray
    // parameter stays finite.
    const double tSize = zSize / std::abs(nz.z);
    f.estimate = xSize < TrustedSize && ySize < TrustedSize && (f.cutMode == CutMode::None || dSize < TrustedSize) && tSize < 1e300;
    f.mx = MarginPerSize * xSize;
    f.my = MarginPerSize * ySize;
    f.md = MarginPerSize * dSize;
    if (!f.estimate)
        return;
    f.bxFixed = f.constX ? 0 : std::llround(f.bxc * FixedOne);
    f.byFixed = f.constY ? 0 : std::llround(f.byc * FixedOne);
    // Within the trusted sizes the margins stay far below a cell.
    f.marginX = uint32_t(std::ceil(f.mx * FixedOne) + f.pw + 4);
    f.marginY = uint32_t(std::ceil(f.my * FixedOne) + f.pw + 4);
    f.spanX = UINT32_MAX - 2 * f.marginX;
    f.spanY = UINT32_MAX - 2 * f.marginY;
}

} // namespace volume
