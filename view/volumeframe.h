#ifndef NORV_VOLUMEFRAME_H
#define NORV_VOLUMEFRAME_H

// What the volume pass works from: one frame of one set, worked out once
// (the view, the slices as sampled, the window's tables, the estimate's
// slopes and margins), and the per-row room of the threads. Internal to the
// renderer (view/volume*.cpp).

#include "data/cellstore.h"
#include "data/vec3.h"
#include "view/renderer.h"
#include "view/volumerules.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace volume {

using LevelTable = std::array<double, 256>;

// What the sampling loop needs of one slice.
struct SampleSlice
{
    CellKind kind = CellKind::Doubles;
    const uchar *bytes = nullptr;
    const uint16_t *codes = nullptr;
    const float *floats = nullptr;
    const double *doubles = nullptr;
    // 16-bit codes: the level of every code under the frame's window, or
    // (for slices of a mapping without a table) the mapping itself.
    const double *codeLevels = nullptr;
    CodeMap map;
    qsizetype rowStride = 0;
    int columnStep = 1;
    const uchar *blueOf = nullptr;      // 8-bit indexed cells: the blue level of each index
    const LevelTable *levels = nullptr; // 8-bit cells: the level of each stored byte
    // In a ranked frame: the rank of each stored byte's or code's level
    // among the frame's levels (one entry of slack after the last, for the
    // vector loop's word-wide reads).
    const uint16_t *ranks = nullptr;
    // Space skipping: the highest rank each tile of the slice can give in
    // this frame, tiles row by row (null: the slice is never passed by).
    const uint16_t *tileRank = nullptr;
    int tileColumns = 0;
    // The cells [liveX0, liveX1) x [liveY0, liveY1) hold every tile that
    // can give a rank above 0 (empty when none does).
    int liveX0 = 0, liveX1 = 0, liveY0 = 0, liveY1 = 0;
};

// The highest rank that the tiles of a group of samples can give, from the
// cells of its first and last sample, (x0, y0) and (x1, y1): positions move
// monotonely along a row, so where the two lie at most one tile apart each
// way, the group's tiles are among the four corner tiles. -1 where they lie
// further apart (every sample of the group is then read).
inline int tileBound(const SampleSlice &s, int x0, int y0, int x1, int y1)
{
    const int tx0 = x0 / CellTiles::Side, tx1 = x1 / CellTiles::Side;
    const int ty0 = y0 / CellTiles::Side, ty1 = y1 / CellTiles::Side;
    if (tx1 - tx0 > 1 || tx0 - tx1 > 1 || ty1 - ty0 > 1 || ty0 - ty1 > 1)
        return -1;
    const uint16_t *row0 = s.tileRank + size_t(ty0) * size_t(s.tileColumns);
    const uint16_t *row1 = s.tileRank + size_t(ty1) * size_t(s.tileColumns);
    return std::max(std::max(row0[tx0], row0[tx1]), std::max(row1[tx0], row1[tx1]));
}

// The estimate's error bound relative to the size of the numbers in it. The
// literal and the linear arithmetic each round a handful of times, at most
// a few parts in 1e16 of that size; the margin is a million times that.
inline constexpr double MarginPerSize = 1e-9;
inline constexpr double FixedOne = 4294967296.0; // 2^32
// Rows walked together through each slice, at most: taller bands share
// more of each slice's cached lines between their rows, shorter ones
// spread a small volume's rows over the cores more evenly.
inline constexpr int BandRows = 64;
// Beyond this size of the numbers (a view panned or zoomed far beyond any
// use) the estimate is not used.
inline constexpr double TrustedSize = 1e6;

struct VolumeFrame;
// The literal arithmetic over a run of pixels of one row and slice.
template <typename Acc>
using ExactRun = void (*)(const VolumeFrame &f, int py, int j, int p0, int p1, Acc *peak, SampleOf<Acc> *sec);

// Which paths a frame takes, answered once per frame from the set's look,
// the options and the view (planFrame); each row is one path's
// eligibility. What the cells decide narrows them as the frame is set up:
// ranks that do not fit 16 bits, slices the vector loops cannot read, tiles
// that pass nothing by, columns too many to keep.
struct FramePlan
{
    // The samples give values, added up for a mean, instead of levels.
    bool values = false;
    // Samples are read from the linear estimate's cells (nearest cells);
    // smooth samples need the literal position for their weights.
    bool cellWalk = true;
    // Float cells drawn by the classes of their levels.
    bool floatClasses = true;
    // Levels kept as their ranks, and in which order: with ranksDown the
    // largest rank is the smallest level (a minimum).
    bool ranks = true;
    bool ranksDown = false;
    // The vector loops over ranks: reading cells by gathers or one load a
    // lane, eight or sixteen lanes.
    bool vectors = false;
    bool gathers = true;
    bool wide = false;
    // Tiles of cells that cannot change a pixel passed by (ranked frames).
    bool skip = true;
    // A view straight down the slices drawn from every cell column's peak.
    bool straight = true;
};

// Everything of one frame and one set that does not change from pixel to
// pixel, worked out once, by stage.
struct VolumeFrame
{
    // Geometry: the view, the picture, the set's size and voxel size, the
    // depth of each slice.
    RenderView view;
    int pw = 0, ph = 0;
    int sw = 0, sh = 0, n = 0;
    double hw = 0, hh = 0;   // pw/2 and ph/2, exact halves
    double hsw = 0, hsh = 0; // sw/2 and sh/2
    double dx = 1, dy = 1, dz = 1;
    std::vector<double> sliceZ;
    std::vector<SampleSlice> slices;
    // Rows walked together through each slice in this frame (up to BandRows).
    int bandRows = BandRows;
    uchar *bits = nullptr;
    qsizetype bytesPerLine = 0;

    // The linear estimate: a sample's column position in the slice is
    // alphaX + bx * px with alphaX = alphaX0(row) + z_j * kx, likewise rows;
    // its depth d0 + d1 * px.
    bool estimate = false;
    bool constX = false, constY = false; // position the same in every slice
    double kx = 0, ky = 0, bx = 0, by = 0, d1 = 0;
    double kxc = 0, kyc = 0, bxc = 0, byc = 0; // the same in cells
    double mx = 0, my = 0, md = 0; // margins
    // The column and row steps per pixel in fixed point, and the margins
    // there: the estimate's margin, plus half a unit per step for the
    // rounding of the step.
    int64_t bxFixed = 0, byFixed = 0;
    uint32_t marginX = 0, marginY = 0, spanX = 0, spanY = 0;

    // What the frame draws, and the paths it takes.
    Projection projection = Projection::Maximum;
    FramePlan plan;

    // Window: the levels of the cells, their ranks, and the colours.
    double lo = 0, hi = 1;
    Sampling sampling = Sampling::Nearest;
    std::vector<LevelTable> levelTables;
    std::vector<std::vector<double>> codeLevelTables;
    // Float slices drawn by the classes of their cells: the level of each
    // class (see volumefloat.h).
    std::vector<double> classLevels;
    // Sets of 8-bit cells and 16-bit codes keep, per pixel, the rank of a
    // level among the levels the frame's tables hold (the same order, in 2
    // bytes), where those levels are few enough.
    bool ranked = false;
    std::vector<std::vector<uint16_t>> rankTables;
    // Ranks that follow the stored byte or code itself over [rankFirst,
    // rankLast]: rankSign +1 when rank = cell - rankOrigin, -1 when rank =
    // rankOrigin - cell, 0 when ranks need a table. Cells outside rank 0.
    int rankSign = 0;
    int rankFirst = 0, rankLast = 0, rankOrigin = 0;
    std::vector<double> rankLevel; // the level of each rank; rank 0 is level 0
    std::array<uchar, 256> srcTerm{}, dstTerm{};
    int vColor[3]{}, sColor[3]{};
    // The volume's colour of each level's entry, min(255, int(level)), for
    // a colour map; null for the tint toward vColor.
    const QRgb *mapColours = nullptr;

    // Cut: the plane at depth `plane` along the normal; with CutMode::Layer
    // the section layer [layerLo, layerHi) keeps its last level, with
    // CutMode::Slab only the samples in [layerLo, plane) count. The layer
    // is closed at its far end: a plane along the slices lies at whole
    // depths, and so do the samples one slice behind it.
    CutMode cutMode = CutMode::None;
    Vec3 normal;
    double plane = 0, layerLo = 0, layerHi = 0;
    // Crop: the box in cells (the whole set when it is not cropped). Cells
    // outside it sample as the window's bottom: level 0.
    CropBox box;
    bool cropped = false;

    // Skipping (ranked frames): the rank bounds of every slice's tiles.
    bool skip = false;
    std::vector<uint16_t> tileRanks;

    // The walk, chosen once per frame: the sampling loop and the literal
    // arithmetic for the frame's cut, sampling and crop.
    bool vectors = false; // the AVX2 sampling loop may run
    bool gathers = true;  // and reads its cells with gather instructions, else one load a lane
    bool wide = false;    // and sixteen lanes at a time (AVX-512)
    ExactRun<double> exactLevels = nullptr;
    ExactRun<uint16_t> exactRanks = nullptr;
    ExactRun<MeanSum> exactMeans = nullptr;
    ExactRun<CodeSum> exactCodeSums = nullptr;
    // A mean of whole values kept as sums of the stored cells (CodeSum),
    // whose values sumMap gives (8-bit cells: the cell itself).
    bool codeSums = false;
    CodeMap sumMap{0, 1, 0};
    // A view straight down the slices: the largest level or rank of every
    // cell column of the box (null: the rows are walked; see
    // volumestraight.h).
    const void *straightColumns = nullptr;
};

// A sample as the frame's samples give it: the level of a value, or for
// a mean the value itself.
inline double measureOf(const VolumeFrame &f, double v)
{
    return f.plan.values ? v : levelOf(v, f.lo, f.hi);
}

// A sample taken by the frame's rule.
inline void keep(const VolumeFrame &, uint16_t &kept, uint16_t rank)
{
    RankRule::take(kept, rank);
}
inline void keep(const VolumeFrame &f, double &kept, double level)
{
    if (f.projection == Projection::Minimum)
        MinimumRule::take(kept, level);
    else
        MaximumRule::take(kept, level);
}
inline void keep(const VolumeFrame &, MeanSum &kept, double value)
{
    MeanRule::take(kept, value);
}
inline void keep(const VolumeFrame &, CodeSum &kept, uint32_t sample)
{
    CodeMeanRule::take(kept, sample);
}

// What the section layer keeps of a sample: its level (a mean's samples
// are values), or a stored cell + 1.
template <typename Acc>
inline SampleOf<Acc> sectionOf(const VolumeFrame &f, SampleOf<Acc> sample)
{
    if constexpr (std::is_same_v<Acc, MeanSum>)
        return levelOf(sample, f.lo, f.hi);
    else
        return sample;
}

// A sample of a cell outside the crop box: level 0, which no maximum or
// minimum takes; a value that is not a number, which no mean takes.
template <typename Acc>
inline SampleOf<Acc> outsideSample()
{
    if constexpr (std::is_same_v<Acc, MeanSum>)
        return std::numeric_limits<double>::quiet_NaN();
    else
        return 0;
}

// The level of a mean kept as sums of stored cells: the values' sum, the
// double that adding them in slice order gives (each partial sum a whole
// number below 2^53), over their count.
inline double codeSumLevel(const VolumeFrame &f, const CodeSum &k)
{
    if (k.count == 0)
        return 0.0;
    const CodeMap &m = f.sumMap;
    const double total = double(int64_t(k.sum) + int64_t(k.count) * m.base) * m.slope + double(k.count) * m.intercept;
    return levelOf(total / k.count, f.lo, f.hi);
}

// The level a section sample of stored cell + 1 leaves (0: none).
inline double codeSectionLevel(const VolumeFrame &f, uint32_t sample)
{
    return sample == 0 ? 0.0 : levelOf(f.sumMap.value(sample - 1), f.lo, f.hi);
}

// A sample's classes along a row and slice, by its depth.
enum class Depth { Kept, Layer, Cut, Unsure };

struct Segment
{
    int p0, p1;
    Depth kind;
};

// The volume point of the ray through pixel (px, py), as the drawing rule
// writes it.
inline Vec3 rayOrigin(const VolumeFrame &f, int px, int py)
{
    const RenderView &v = f.view;
    return Vec3{v.center.x + v.scale * ((px - f.hw) * v.nx.x + (py - f.hh) * v.ny.x),
                v.center.y + v.scale * ((px - f.hw) * v.nx.y + (py - f.hh) * v.ny.y),
                v.center.z + v.scale * ((px - f.hw) * v.nx.z + (py - f.hh) * v.ny.z)};
}

// Per-thread room for a band of rows: for each row, its accumulated levels
// and the cells of positions that stay put along the ray.
struct RowScratch
{
    std::vector<double> peak, sec;
    std::vector<uint16_t> peakRank, secRank;
    std::vector<MeanSum> sums;
    std::vector<CodeSum> codeSums;
    std::vector<uint32_t> codeSecs;
    std::vector<int> ixRow, iyRow;
    template <typename Acc>
    Acc *peakOf(int k);
    template <typename Acc>
    SampleOf<Acc> *secOf(int k);
    int *ixOf(int k) { return ixRow.data() + size_t(k) * width; }
    int *iyOf(int k) { return iyRow.data() + size_t(k) * width; }
    size_t width = 0;
};

template <>
inline double *RowScratch::peakOf<double>(int k)
{
    return peak.data() + size_t(k) * width;
}
template <>
inline double *RowScratch::secOf<double>(int k)
{
    return sec.data() + size_t(k) * width;
}
template <>
inline MeanSum *RowScratch::peakOf<MeanSum>(int k)
{
    return sums.data() + size_t(k) * width;
}
template <>
inline double *RowScratch::secOf<MeanSum>(int k)
{
    return sec.data() + size_t(k) * width;
}
template <>
inline CodeSum *RowScratch::peakOf<CodeSum>(int k)
{
    return codeSums.data() + size_t(k) * width;
}
template <>
inline uint32_t *RowScratch::secOf<CodeSum>(int k)
{
    return codeSecs.data() + size_t(k) * width;
}
template <>
inline uint16_t *RowScratch::peakOf<uint16_t>(int k)
{
    return peakRank.data() + size_t(k) * width;
}
template <>
inline uint16_t *RowScratch::secOf<uint16_t>(int k)
{
    return secRank.data() + size_t(k) * width;
}

// What one row of a band needs while the slices are walked.
template <typename Acc>
struct RowState
{
    int py;
    Acc *peak;
    SampleOf<Acc> *sec;
    const int *ixRow, *iyRow;
    double alphaX0, alphaY0;
    int cx0, cx1, cy0, cy1;
    // Where positions stay put: the pixels whose cell lies in the crop
    // box's columns (kx0..kx1) and rows (ky0..ky1).
    int kx0, kx1, ky0, ky1;
};

} // namespace volume

#endif
