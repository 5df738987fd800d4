#include "view/volumewalk.h"

#include "view/volumeavx2.h"
#include "view/volumeavx512.h"
#include "view/volumeexact.h"
#include "view/volumeskip.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>

namespace volume {

namespace {

// Samples taken and passed by on this thread, until the band ends.
thread_local qint64 bandSamples = 0, bandSkipped = 0;
std::atomic<qint64> allSamples{0}, allSkipped{0};

} // namespace

// The samples of one row and slice over the pixels [p0, p1], all on the
// same side of the cut and band limits. A position that changes along the
// ray is followed in fixed point (32 fraction bits) from the estimate: its
// cell is sure while the fraction keeps the margin from the cell's edges.
// With Skip (ranks, samples that count for the maximum alone) a sure
// sample whose tile can give no more than its pixel holds is not read.
template <typename Acc, bool ConstX, bool ConstY, bool InLayer, CellKind Kind, bool Skip = false>
void walkCells(const VolumeFrame &f, const RowState<Acc> &r, int j, double ax, double ay, int p0, int p1)
{
    const int py = r.py;
    Acc *const peak = r.peak;
    SampleOf<Acc> *const sec = r.sec;
    const SampleSlice &s = f.slices[size_t(j)];
    // Cells outside the crop box are left to the literal arithmetic.
    const unsigned x0 = unsigned(f.box.x0), y0 = unsigned(f.box.y0);
    const unsigned sw = unsigned(f.box.x1 - f.box.x0 + 1), sh = unsigned(f.box.y1 - f.box.y0 + 1);
    const qsizetype rowStride = s.rowStride, columnStep = s.columnStep;
    const int64_t stepX = f.bxFixed, stepY = f.byFixed;
    const uint32_t marginX = f.marginX, marginY = f.marginY, spanX = f.spanX, spanY = f.spanY;
    int64_t fx = 0, fy = 0;
    if constexpr (!ConstX)
        fx = std::llround((ax + f.bxc * p0) * FixedOne);
    if constexpr (!ConstY)
        fy = std::llround((ay + f.byc * p0) * FixedOne);
    for (int px = p0; px <= p1; ++px, fx += stepX, fy += stepY) {
        unsigned ix, iy;
        bool unsure;
        // A cell index of -1 (just left of or above the slice, which
        // truncation takes to cell 0) is left to the literal arithmetic.
        if constexpr (ConstX) {
            ix = unsigned(r.ixRow[px]);
            unsure = ix - x0 >= sw;
        } else {
            ix = unsigned(int(fx >> 32));
            unsure = (ix - x0 >= sw) | (uint32_t(uint32_t(fx) - marginX) > spanX);
        }
        if constexpr (ConstY) {
            iy = unsigned(r.iyRow[px]);
            unsure = unsure | (iy - y0 >= sh);
        } else {
            iy = unsigned(int(fy >> 32));
            unsure = unsure | (iy - y0 >= sh) | (uint32_t(uint32_t(fy) - marginY) > spanY);
        }
        if (unsure) [[unlikely]] {
            exactRun<Acc>(f, py, j, px, px, peak, sec);
            continue;
        }
        if constexpr (Skip) {
            if (s.tileRank[size_t(iy / CellTiles::Side) * size_t(s.tileColumns) + ix / CellTiles::Side] <= peak[px]) {
                ++bandSkipped;
                continue;
            }
        }
        const qsizetype cell = qsizetype(iy) * rowStride + qsizetype(ix) * columnStep;
        SampleOf<Acc> level;
        if constexpr (std::is_same_v<Acc, CodeSum>)
            level = cellValue<CodeSum>(f, s, cell);
        else if constexpr (std::is_same_v<Acc, uint16_t> && Kind == CellKind::Codes)
            level = s.ranks[s.codes[cell]];
        else if constexpr (std::is_same_v<Acc, uint16_t>)
            level = s.ranks[s.bytes[cell]];
        else
            level = levelAt<Kind>(f, s, cell);
        if constexpr (InLayer)
            sec[px] = sectionOf<Acc>(f, level);
        keep(f, peak[px], level);
    }
}

namespace {

// Which samples of a slice a walk takes: all of them; in the coarse pass
// only those that count for the maximum alone; in the second pass over the
// coarse pass's slices the rest (the section layer, in slice order).
enum class Pass { All, PeakOnly, Rest };
// Every CoarseStep-th slice is walked first, to raise the maxima early.
constexpr int CoarseStep = 8;

} // namespace

template <typename Acc, bool ConstX, bool ConstY, bool InLayer, bool Skip>
void walkRun(const VolumeFrame &f, const RowState<Acc> &r, int j, double ax, double ay, int p0, int p1)
{
    const CellKind kind = f.slices[size_t(j)].kind;
#if defined(__x86_64__)
    if constexpr (std::is_same_v<Acc, CodeSum>) {
        if (f.vectors && p1 - p0 >= 7) {
            p0 = kind == CellKind::Codes ? walkSumsAvx2<ConstX, ConstY, InLayer, CellKind::Codes>(f, r, j, ax, ay, p0, p1)
                                         : walkSumsAvx2<ConstX, ConstY, InLayer, CellKind::Bytes>(f, r, j, ax, ay, p0, p1);
            if (p0 > p1)
                return;
        }
    }
    if constexpr (std::is_same_v<Acc, uint16_t>) {
        if (f.wide && f.vectors && p1 - p0 >= 15) {
            p0 = kind == CellKind::Codes
                     ? walkCellsAvx512<ConstX, ConstY, InLayer, CellKind::Codes, Skip>(f, r, j, ax, ay, p0, p1, bandSkipped)
                     : walkCellsAvx512<ConstX, ConstY, InLayer, CellKind::Bytes, Skip>(f, r, j, ax, ay, p0, p1, bandSkipped);
            if (p0 > p1)
                return;
        }
        if (f.vectors && p1 - p0 >= 7) {
            const int rest =
                kind == CellKind::Codes
                    ? walkCellsAvx2<ConstX, ConstY, InLayer, CellKind::Codes, Skip>(f, r, j, ax, ay, p0, p1, bandSkipped)
                    : walkCellsAvx2<ConstX, ConstY, InLayer, CellKind::Bytes, Skip>(f, r, j, ax, ay, p0, p1, bandSkipped);
            p0 = rest;
            if (p0 > p1)
                return;
        }
    }
#endif
    switch (kind) {
    case CellKind::Bytes:
        walkCells<Acc, ConstX, ConstY, InLayer, CellKind::Bytes, Skip>(f, r, j, ax, ay, p0, p1);
        break;
    case CellKind::Codes:
        walkCells<Acc, ConstX, ConstY, InLayer, CellKind::Codes, Skip>(f, r, j, ax, ay, p0, p1);
        break;
    case CellKind::Floats:
        if constexpr (std::is_same_v<Acc, double> || std::is_same_v<Acc, MeanSum>)
            walkCells<Acc, ConstX, ConstY, InLayer, CellKind::Floats>(f, r, j, ax, ay, p0, p1);
        break;
    case CellKind::Doubles:
        if constexpr (std::is_same_v<Acc, double> || std::is_same_v<Acc, MeanSum>)
            walkCells<Acc, ConstX, ConstY, InLayer, CellKind::Doubles>(f, r, j, ax, ay, p0, p1);
        break;
    }
}

// A walk of samples in one slice. Those that count for the maximum alone
// skip where they can: columns whose samples lie two cells or more outside
// the tiles that can give anything are passed by at once, the rest sample
// by sample by their tile.
template <typename Acc, bool ConstX, bool ConstY, bool InLayer>
void walkSegment(const VolumeFrame &f, const RowState<Acc> &r, int j, double ax, double ay, int p0, int p1)
{
    if constexpr (std::is_same_v<Acc, uint16_t> && !InLayer) {
        const SampleSlice &s = f.slices[size_t(j)];
        if (f.skip && s.tileRank) {
            const int q0 = p0, q1 = p1;
            if (s.liveX0 >= s.liveX1)
                p1 = p0 - 1;
            if constexpr (!ConstX)
                narrowColumns(ax, f.bxc, s.liveX0 - 2, s.liveX1 + 2, p0, p1);
            if constexpr (!ConstY)
                narrowColumns(ay, f.byc, s.liveY0 - 2, s.liveY1 + 2, p0, p1);
            bandSkipped += p0 > p1 ? q1 - q0 + 1 : (p0 - q0) + (q1 - p1);
            if (p0 <= p1)
                walkRun<Acc, ConstX, ConstY, InLayer, true>(f, r, j, ax, ay, p0, p1);
            return;
        }
    }
    walkRun<Acc, ConstX, ConstY, InLayer, false>(f, r, j, ax, ay, p0, p1);
}

// The samples of a slice that count for the maximum alone. Cells outside
// the crop box give level 0, which changes no maximum: only the columns
// that can meet the box are walked (those near its edges are left to the
// literal arithmetic by the walk).
template <typename Acc, bool ConstX, bool ConstY>
void walkPeaks(const VolumeFrame &f, const RowState<Acc> &r, int j, double ax, double ay, int p0, int p1)
{
    if (f.cropped) {
        if constexpr (ConstX)
            p0 = std::max(p0, r.kx0), p1 = std::min(p1, r.kx1);
        else
            narrowColumns(ax, f.bxc, f.box.x0 - 1 - 2 * f.mx, f.box.x1 + 1 + 2 * f.mx, p0, p1);
        if constexpr (ConstY)
            p0 = std::max(p0, r.ky0), p1 = std::min(p1, r.ky1);
        else
            narrowColumns(ay, f.byc, f.box.y0 - 1 - 2 * f.my, f.box.y1 + 1 + 2 * f.my, p0, p1);
        if (p0 > p1)
            return;
    }
    walkSegment<Acc, ConstX, ConstY, false>(f, r, j, ax, ay, p0, p1);
}

template <typename Acc, bool ConstX, bool ConstY>
void walkSlice(const VolumeFrame &f, const RowState<Acc> &r, int j, double ax, double ay, int p0, int p1, Pass pass)
{
    const bool peaks = pass != Pass::Rest, rest = pass != Pass::PeakOnly;
    // A slice outside the crop box is all at level 0: only the section
    // layer, which keeps the last level it meets, is changed by it.
    const bool outside = j < f.box.z0 || j > f.box.z1;
    const bool smooth = !f.plan.cellWalk;
    if (smooth && f.cutMode == CutMode::None) {
        // Smooth samples need the literal position for their weights: the
        // estimate only tells which pixels may meet the slice.
        exactRun<Acc>(f, r.py, j, p0, p1, r.peak, r.sec);
        return;
    }
    if (f.cutMode == CutMode::None) {
        if (peaks && !outside)
            walkPeaks<Acc, ConstX, ConstY>(f, r, j, ax, ay, p0, p1);
        return;
    }
    const double zj = f.sliceZ[size_t(j)];
    // Depth of the estimate: (position - half size) . normal, z exact.
    const double d0 = (ax - f.hsw) * f.dx * f.normal.x + (ay - f.hsh) * f.dy * f.normal.y + zj * f.normal.z;
    const bool slab = f.cutMode == CutMode::Slab;
    Segment segs[10];
    const int count = depthSegments(f, d0, p0, p1, segs);
    for (int i = 0; i < count; ++i) {
        const Segment &g = segs[i];
        if (smooth) {
            // Only what is surely cut (or surely behind a slab) is passed by.
            if (g.kind != Depth::Cut && !(slab && g.kind == Depth::Kept))
                exactRun<Acc>(f, r.py, j, g.p0, g.p1, r.peak, r.sec);
            continue;
        }
        if (outside) {
            if (!slab && rest && (g.kind == Depth::Layer || g.kind == Depth::Unsure))
                exactRun<Acc>(f, r.py, j, g.p0, g.p1, r.peak, r.sec);
            continue;
        }
        switch (g.kind) {
        case Depth::Cut:
            break;
        case Depth::Kept:
            // Behind a slab nothing counts.
            if (!slab && peaks)
                walkPeaks<Acc, ConstX, ConstY>(f, r, j, ax, ay, g.p0, g.p1);
            break;
        case Depth::Layer:
            // A slab's samples count in the volume colour only.
            if (slab && peaks)
                walkPeaks<Acc, ConstX, ConstY>(f, r, j, ax, ay, g.p0, g.p1);
            else if (!slab && rest)
                walkSegment<Acc, ConstX, ConstY, true>(f, r, j, ax, ay, g.p0, g.p1);
            break;
        case Depth::Unsure:
            if (!rest)
                break;
            exactRun<Acc>(f, r.py, j, g.p0, g.p1, r.peak, r.sec);
            break;
        }
    }
}

// Asks the processor to fetch the cells that the band's rows will read in
// slice j into the second-level cache, so that they arrive while the slice
// before is walked: those of every fourth row (neighbouring rows read much
// the same lines), and with skipping only within the box of the tiles that
// can give anything.
template <typename Acc>
void prefetchSlice(const VolumeFrame &f, const RowState<Acc> *states, int rows, int j)
{
    if (f.constX || f.constY || j >= f.n || j < f.box.z0 || j > f.box.z1)
        return;
    const SampleSlice &s = f.slices[size_t(j)];
    // Measured: 16-bit cells gain always; 8-bit ones (twice as many cells
    // to a line) only without skipping, which otherwise reads few enough.
    if (s.kind == CellKind::Doubles || s.kind == CellKind::Floats || (s.kind == CellKind::Bytes && f.skip))
        return;
    const char *base = s.kind == CellKind::Codes ? reinterpret_cast<const char *>(s.codes)
                                                 : reinterpret_cast<const char *>(s.bytes);
    const qsizetype cellBytes = s.kind == CellKind::Codes ? 2 : 1;
    const double zj = f.sliceZ[size_t(j)];
    const bool tiles = f.skip && s.tileRank;
    for (int k = 0; k < rows; k += 4) {
        const RowState<Acc> &r = states[k];
        const double ax = r.alphaX0 + zj * f.kxc, ay = r.alphaY0 + zj * f.kyc;
        int p0 = 0, p1 = f.pw - 1;
        narrowColumns(ax, f.bxc, tiles ? s.liveX0 : 0, tiles ? s.liveX1 : f.sw, p0, p1);
        narrowColumns(ay, f.byc, tiles ? s.liveY0 : 0, tiles ? s.liveY1 : f.sh, p0, p1);
        for (int px = p0; px <= p1; ++px) {
            const int ix = std::clamp(int(ax + f.bxc * px), 0, f.sw - 1);
            const int iy = std::clamp(int(ay + f.byc * px), 0, f.sh - 1);
            __builtin_prefetch(base + (qsizetype(iy) * s.rowStride + qsizetype(ix) * s.columnStep) * cellBytes, 0, 2);
        }
    }
}

// The samples of a band of rows, slice by slice and within each slice row
// by row, so that a slice's cells stay in the cache while the band's rows
// pass through it.
namespace {

// Narrows [p0, p1] to the pixels whose constant cell position lies in
// lo..hi (they are contiguous: the position is monotone in the column).
void pixelsWithin(const int *cells, int lo, int hi, int &p0, int &p1)
{
    while (p0 <= p1 && !(cells[p0] >= lo && cells[p0] <= hi))
        ++p0;
    while (p1 >= p0 && !(cells[p1] >= lo && cells[p1] <= hi))
        --p1;
}

// The rows y0 .. y0 + rows - 1 of a band as the walk keeps them: row k's
// levels at peak + k * stride (and sec), its constant cell positions at
// ix + k * stride (and iy).
template <typename Acc>
void setUpRows(const VolumeFrame &f, RowState<Acc> *states, int y0, int rows, Acc *peak, SampleOf<Acc> *sec, int *ix,
               int *iy, size_t stride)
{
    const RenderView &v = f.view;
    for (int k = 0; k < rows; ++k) {
        RowState<Acc> &s = states[k];
        s.py = y0 + k;
        s.peak = peak + size_t(k) * stride;
        s.sec = sec + size_t(k) * stride;
        // A stream keeps room for the positions only where they are constant.
        int *ixRow = ix ? ix + size_t(k) * stride : nullptr;
        int *iyRow = iy ? iy + size_t(k) * stride : nullptr;
        s.ixRow = ixRow;
        s.iyRow = iyRow;
        const double ry = s.py - f.hh;
        // Ray origin of column px, linear estimate: a0 + px * scale * nx.
        const double ax0 = v.center.x + v.scale * (ry * v.ny.x - f.hw * v.nx.x);
        const double ay0 = v.center.y + v.scale * (ry * v.ny.y - f.hw * v.nx.y);
        const double az0 = v.center.z + v.scale * (ry * v.ny.z - f.hw * v.nx.z);
        s.alphaX0 = f.hsw + (ax0 - az0 * f.kx) / f.dx;
        s.alphaY0 = f.hsh + (ay0 - az0 * f.ky) / f.dy;
        s.cx0 = s.cy0 = 0;
        s.cx1 = s.cy1 = f.pw - 1;
        if (f.constX)
            constantPositions(f, s.py, false, ixRow, s.cx0, s.cx1);
        if (f.constY)
            constantPositions(f, s.py, true, iyRow, s.cy0, s.cy1);
        s.kx0 = s.cx0, s.kx1 = s.cx1, s.ky0 = s.cy0, s.ky1 = s.cy1;
        if (f.constX && f.cropped)
            pixelsWithin(ixRow, f.box.x0, f.box.x1, s.kx0, s.kx1);
        if (f.constY && f.cropped)
            pixelsWithin(iyRow, f.box.y0, f.box.y1, s.ky0, s.ky1);
    }
}

// Walks slice j for each row of the band.
template <typename Acc>
void walkRows(const VolumeFrame &f, const RowState<Acc> *states, int rows, int j, Pass pass, int next)
{
    if constexpr (std::is_same_v<Acc, uint16_t> || std::is_same_v<Acc, CodeSum>)
        prefetchSlice(f, states, rows, next);
    const double zj = f.sliceZ[size_t(j)];
    for (int k = 0; k < rows; ++k) {
        const RowState<Acc> &s = states[k];
        const double ax = s.alphaX0 + zj * f.kxc;
        const double ay = s.alphaY0 + zj * f.kyc;
        int p0 = std::max(s.cx0, s.cy0), p1 = std::min(s.cx1, s.cy1);
        if (!f.constX)
            narrowColumns(ax, f.bxc, -1 - 2 * f.mx, f.sw + 2 * f.mx, p0, p1);
        if (!f.constY)
            narrowColumns(ay, f.byc, -1 - 2 * f.my, f.sh + 2 * f.my, p0, p1);
        if (p0 > p1)
            continue;
        if (pass != Pass::PeakOnly)
            bandSamples += p1 - p0 + 1;
        if (f.constX && f.constY)
            walkSlice<Acc, true, true>(f, s, j, ax, ay, p0, p1, pass);
        else if (f.constX)
            walkSlice<Acc, true, false>(f, s, j, ax, ay, p0, p1, pass);
        else if (f.constY)
            walkSlice<Acc, false, true>(f, s, j, ax, ay, p0, p1, pass);
        else
            walkSlice<Acc, false, false>(f, s, j, ax, ay, p0, p1, pass);
    }
}

void addCounts()
{
    allSamples.fetch_add(bandSamples, std::memory_order_relaxed);
    allSkipped.fetch_add(bandSkipped, std::memory_order_relaxed);
    bandSamples = bandSkipped = 0;
}

} // namespace

template <typename Acc>
void sampleBandEstimated(const VolumeFrame &f, RowScratch &r, int y0, int rows)
{
    RowState<Acc> states[BandRows];
    setUpRows<Acc>(f, states, y0, rows, r.peakOf<Acc>(0), r.secOf<Acc>(0), r.ixOf(0), r.iyOf(0), r.width);
    if (f.skip) {
        // A coarse pass first: the maximum does not depend on the order in
        // which the samples are taken, and high maxima early let more be
        // passed by.
        for (int j = CoarseStep / 2; j < f.n; j += CoarseStep)
            walkRows<Acc>(f, states, rows, j, Pass::PeakOnly, j + CoarseStep);
        for (int j = 0; j < f.n; ++j)
            walkRows<Acc>(f, states, rows, j, j % CoarseStep == CoarseStep / 2 ? Pass::Rest : Pass::All, j + 1);
    } else {
        for (int j = 0; j < f.n; ++j)
            walkRows<Acc>(f, states, rows, j, Pass::All, j + 1);
    }
    addCounts();
}

template <typename Acc>
void setUpStreamRows(const VolumeFrame &f, RowState<Acc> *states, int y0, int rows, Acc *peak, SampleOf<Acc> *sec,
                     int *ix, int *iy, size_t stride)
{
    if (f.estimate) {
        setUpRows<Acc>(f, states, y0, rows, peak, sec, ix, iy, stride);
        return;
    }
    for (int k = 0; k < rows; ++k) {
        states[k].py = y0 + k;
        states[k].peak = peak + size_t(k) * stride;
        states[k].sec = sec + size_t(k) * stride;
    }
}

template <typename Acc>
void walkStreamSlice(const VolumeFrame &f, const RowState<Acc> *states, int rows, int j)
{
    if (!f.estimate) {
        for (int k = 0; k < rows; ++k)
            exactRun<Acc>(f, states[k].py, j, 0, f.pw - 1, states[k].peak, states[k].sec);
        return;
    }
    // The next slice is not there yet: nothing to fetch ahead.
    walkRows<Acc>(f, states, rows, j, Pass::All, f.n);
    addCounts();
}

template void setUpStreamRows<double>(const VolumeFrame &, RowState<double> *, int, int, double *, double *, int *,
                                      int *, size_t);
template void setUpStreamRows<uint16_t>(const VolumeFrame &, RowState<uint16_t> *, int, int, uint16_t *, uint16_t *,
                                        int *, int *, size_t);
template void walkStreamSlice<double>(const VolumeFrame &, const RowState<double> *, int, int);
template void walkStreamSlice<uint16_t>(const VolumeFrame &, const RowState<uint16_t> *, int, int);
template void setUpStreamRows<MeanSum>(const VolumeFrame &, RowState<MeanSum> *, int, int, MeanSum *, double *, int *,
                                       int *, size_t);
template void walkStreamSlice<MeanSum>(const VolumeFrame &, const RowState<MeanSum> *, int, int);

// The samples of one row with the literal arithmetic throughout.
template <typename Acc>
void sampleRowExact(const VolumeFrame &f, Acc *peak, SampleOf<Acc> *sec, int py)
{
    // Each pixel's samples in slice order, as along its ray.
    for (int j = 0; j < f.n; ++j)
        exactRun<Acc>(f, py, j, 0, f.pw - 1, peak, sec);
}

VolumeCounts takeCounts()
{
    return VolumeCounts{allSamples.exchange(0, std::memory_order_relaxed),
                        allSkipped.exchange(0, std::memory_order_relaxed)};
}

template void sampleBandEstimated<double>(const VolumeFrame &, RowScratch &, int, int);
template void sampleBandEstimated<uint16_t>(const VolumeFrame &, RowScratch &, int, int);
template void sampleRowExact<double>(const VolumeFrame &, double *, double *, int);
template void sampleRowExact<uint16_t>(const VolumeFrame &, uint16_t *, uint16_t *, int);
template void sampleBandEstimated<MeanSum>(const VolumeFrame &, RowScratch &, int, int);
template void sampleBandEstimated<CodeSum>(const VolumeFrame &, RowScratch &, int, int);
template void sampleRowExact<CodeSum>(const VolumeFrame &, CodeSum *, uint32_t *, int);
template void sampleRowExact<MeanSum>(const VolumeFrame &, MeanSum *, double *, int);

} // namespace volume
