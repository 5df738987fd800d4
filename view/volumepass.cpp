#include "view/renderer.h"

#include "data/slicedata.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <climits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <type_traits>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// The volume pass. The picture must be exactly what drawing every pixel as
// one point gives, and that is fixed by the sample arithmetic as written:
// the project is built with floating-point contraction off, so that no
// a * b + c here is fused into one rounding where the written form has two.
//
// The literal rule costs a division per sample. Instead, the pass walks
// each picture row slice by slice: within one row and one slice, a sample's
// position in the slice and its depth along the section normal are linear
// in the pixel column, so the columns that can meet the slice, and those
// cut away, come from a few divisions per row and slice. Each sample's cell
// is then taken from the linear estimate, which differs from the literal
// arithmetic by far less than the margin that the estimate must keep from
// a cell edge (or a cut or band limit); a sample within the margin is
// computed with the literal arithmetic. Where a position does not change
// along the ray (a view straight along a slice axis), it is exact for every
// slice at once and computed once per pixel. Views too far out for the
// estimate to be trusted are drawn with the literal arithmetic throughout.

namespace {

using LevelTable = std::array<double, 256>;

// What the sampling loop needs of one slice.
struct SampleSlice
{
    CellKind kind = CellKind::Doubles;
    const uchar *bytes = nullptr;
    const uint16_t *codes = nullptr;
    const double *doubles = nullptr;
    // 16-bit codes: the level of every code under the frame's window, or
    // (for slices of a mapping without a table) the mapping itself.
    const double *codeLevels = nullptr;
    CodeMap map;
    qsizetype rowStride = 0;
    int columnStep = 1;
    const LevelTable *levels = nullptr; // 8-bit cells: the level of each stored byte
    const uint16_t *ranks = nullptr;    // and its rank among the frame's levels
    const uint32_t *ranks32 = nullptr;  // the same, widened for vector gathers
};

using RankTable = std::array<uint16_t, 256>;

// The estimate's error bound relative to the size of the numbers in it. The
// literal and the linear arithmetic each round a handful of times, at most
// a few parts in 1e16 of that size; the margin is a million times that.
constexpr double MarginPerSize = 1e-9;
constexpr double FixedOne = 4294967296.0; // 2^32
std::atomic<bool> useVectors{true};
// Rows walked together through each slice.
constexpr int BandRows = 8;
// Beyond this size of the numbers (a view panned or zoomed far beyond any
// use) the estimate is not used.
constexpr double TrustedSize = 1e6;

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
    std::vector<double> sliceZ;
    std::vector<SampleSlice> slices;
    std::vector<LevelTable> levelTables;
    std::vector<std::vector<double>> codeLevelTables;
    // Sets of 8-bit cells only keep, per pixel, the rank of a level among
    // the levels the frame's tables hold (the same order, in 2 bytes).
    bool ranked = false;
    std::vector<RankTable> rankTables;
    std::vector<std::array<uint32_t, 256>> rankTables32;
    // Ranks that are the byte itself over [byteFirst, byteLast]: +1 when
    // rank = byte + 1, -1 when rank = 256 - byte, 0 when ranks need a table.
    int byteRank = 0;
    int byteFirst = 0, byteLast = 255;
    bool vectors = false; // the AVX2 sampling loop may run
    std::vector<double> rankLevel; // the level of each rank; rank 0 is level 0
    std::array<uchar, 256> srcTerm{}, dstTerm{};
    int vColor[3]{}, sColor[3]{};
    uchar *bits = nullptr;
    qsizetype bytesPerLine = 0;

    // The linear estimate: a sample's column position in the slice is
    // alphaX + bx * px with alphaX = alphaX0(row) + z_j * kx, likewise rows;
    // its depth d0 + d1 * px.
    bool estimate = false;
    bool constX = false, constY = false; // position the same in every slice
    double kx = 0, ky = 0, bx = 0, by = 0, d1 = 0;
    double kxc = 0, kyc = 0, bxc = 0, byc = 0; // the same in cells
    double dx = 1, dy = 1, dz = 1;             // the set's voxel size
    double mx = 0, my = 0, md = 0; // margins
    // The column and row steps per pixel in fixed point, and the margins
    // there: the estimate's margin, plus half a unit per step for the
    // rounding of the step.
    int64_t bxFixed = 0, byFixed = 0;
    uint32_t marginX = 0, marginY = 0, spanX = 0, spanY = 0;
};

// A sample's classes along a row and slice, by its depth.
enum class Depth { Kept, Band, Cut, Unsure };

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

// What a pixel keeps of a cell: its level, or its level's rank.
template <typename Acc>
inline Acc cellValue(const VolumeFrame &f, const SampleSlice &s, qsizetype cell);

// The level of a cell, by the slice's kind of cells.
template <CellKind Kind>
inline double levelAt(const VolumeFrame &f, const SampleSlice &s, qsizetype cell)
{
    if constexpr (Kind == CellKind::Bytes)
        return (*s.levels)[s.bytes[cell]];
    else if constexpr (Kind == CellKind::Codes)
        return s.codeLevels ? s.codeLevels[s.codes[cell]] : levelOf(s.map.value(s.codes[cell]), f.lo, f.hi);
    else
        return levelOf(s.doubles[cell], f.lo, f.hi);
}

template <>
inline double cellValue<double>(const VolumeFrame &f, const SampleSlice &s, qsizetype cell)
{
    switch (s.kind) {
    case CellKind::Bytes:
        return levelAt<CellKind::Bytes>(f, s, cell);
    case CellKind::Codes:
        return levelAt<CellKind::Codes>(f, s, cell);
    case CellKind::Doubles:
        break;
    }
    return levelAt<CellKind::Doubles>(f, s, cell);
}

template <>
inline uint16_t cellValue<uint16_t>(const VolumeFrame &, const SampleSlice &s, qsizetype cell)
{
    return s.ranks[s.bytes[cell]];
}

// One sample with the literal arithmetic, taken into peak and sec.
template <typename Acc>
inline void exactSample(const VolumeFrame &f, const Vec3 &a, int j, Acc &peak, Acc &sec)
{
    const Vec3 &nz = f.view.nz;
    const double t = (f.sliceZ[size_t(j)] - a.z) / nz.z;
    const double sx = a.x + t * nz.x;
    const double fx = f.hsw + sx / f.dx;
    // trunc(fx) lies in 0..sw-1 exactly when fx does in (-1, sw).
    if (!(fx > -1 && fx < f.sw))
        return;
    const double sy = a.y + t * nz.y;
    const double fy = f.hsh + sy / f.dy;
    if (!(fy > -1 && fy < f.sh))
        return;
    const SampleSlice &s = f.slices[size_t(j)];
    const Acc level = cellValue<Acc>(f, s, qsizetype(int(fy)) * s.rowStride + qsizetype(int(fx)) * s.columnStep);
    if (f.cut) {
        const double sz = nz.z * t + a.z;
        const double depth = sx * f.normal.x + sy * f.normal.y + sz * f.normal.z;
        if (depth >= f.plane)
            return;
        if (f.bandLo < depth && depth < f.bandHi)
            sec = level;
    }
    if (peak < level)
        peak = level;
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
// surely kept, surely in the band, surely cut, or too near a limit to tell
// without the literal arithmetic.
int depthSegments(const VolumeFrame &f, double d0, int p0, int p1, Segment *out)
{
    const double d1 = f.d1, m = f.md;
    const auto classOf = [&](double d) {
        if (d - m >= f.plane)
            return Depth::Cut;
        if (d + m < f.plane && d - m > f.bandLo)
            return Depth::Band;
        if (d + m <= f.bandLo)
            return Depth::Kept;
        return Depth::Unsure;
    };
    if (d1 == 0) {
        out[0] = {p0, p1, classOf(d0)};
        return 1;
    }
    // Where the depth passes each limit, in the order the pixels meet them.
    double at[4] = {(f.bandLo - m - d0) / d1, (f.bandLo + m - d0) / d1, (f.plane - m - d0) / d1,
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

// Per-thread room for a band of rows: for each row, its accumulated levels
// and the cells of positions that stay put along the ray.
struct RowScratch
{
    std::vector<double> peak, sec;
    std::vector<uint16_t> peakRank, secRank;
    std::vector<int> ixRow, iyRow;
    template <typename Acc>
    Acc *peakOf(int k);
    template <typename Acc>
    Acc *secOf(int k);
    int *ixOf(int k) { return ixRow.data() + size_t(k) * width; }
    int *iyOf(int k) { return iyRow.data() + size_t(k) * width; }
    size_t width = 0;
};

template <>
double *RowScratch::peakOf<double>(int k)
{
    return peak.data() + size_t(k) * width;
}
template <>
double *RowScratch::secOf<double>(int k)
{
    return sec.data() + size_t(k) * width;
}
template <>
uint16_t *RowScratch::peakOf<uint16_t>(int k)
{
    return peakRank.data() + size_t(k) * width;
}
template <>
uint16_t *RowScratch::secOf<uint16_t>(int k)
{
    return secRank.data() + size_t(k) * width;
}

// What one row of a band needs while the slices are walked.
template <typename Acc>
struct RowState
{
    int py;
    Acc *peak, *sec;
    const int *ixRow, *iyRow;
    double alphaX0, alphaY0;
    int cx0, cx1, cy0, cy1;
};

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

// The samples of one row and slice over the pixels [p0, p1], all on the
// same side of the cut and band limits. A position that changes along the
// ray is followed in fixed point (32 fraction bits) from the estimate: its
// cell is sure while the fraction keeps the margin from the cell's edges.
template <typename Acc, bool ConstX, bool ConstY, bool InBand, CellKind Kind>
void walkCells(const VolumeFrame &f, const RowState<Acc> &r, int j, double ax, double ay, int p0, int p1)
{
    const int py = r.py;
    Acc *const peak = r.peak;
    Acc *const sec = r.sec;
    const SampleSlice &s = f.slices[size_t(j)];
    const unsigned sw = unsigned(f.sw), sh = unsigned(f.sh);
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
            unsure = ix >= sw;
        } else {
            ix = unsigned(int(fx >> 32));
            unsure = (ix >= sw) | (uint32_t(uint32_t(fx) - marginX) > spanX);
        }
        if constexpr (ConstY) {
            iy = unsigned(r.iyRow[px]);
            unsure = unsure | (iy >= sh);
        } else {
            iy = unsigned(int(fy >> 32));
            unsure = unsure | (iy >= sh) | (uint32_t(uint32_t(fy) - marginY) > spanY);
        }
        if (unsure) [[unlikely]] {
            exactSample(f, rayOrigin(f, px, py), j, peak[px], sec[px]);
            continue;
        }
        const qsizetype cell = qsizetype(iy) * rowStride + qsizetype(ix) * columnStep;
        Acc level;
        if constexpr (std::is_same_v<Acc, uint16_t>)
            level = s.ranks[s.bytes[cell]];
        else
            level = levelAt<Kind>(f, s, cell);
        if constexpr (InBand)
            sec[px] = level;
        if (peak[px] < level)
            peak[px] = level;
    }
}

#if defined(__x86_64__)
#define NORV_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Unsigned a < b, as signed compares of the values with the sign bit flipped.
NORV_AVX2 __m256i belowAvx2(__m256i a, __m256i b)
{
    const __m256i sign = _mm256_set1_epi32(INT32_MIN);
    return _mm256_cmpgt_epi32(_mm256_xor_si256(b, sign), _mm256_xor_si256(a, sign));
}

// Eight lanes of a fixed-point position: whole and fraction, and their step
// over eight pixels.
struct LanesAvx2
{
    __m256i whole, frac, stepWhole, stepFrac;
};

NORV_AVX2 LanesAvx2 startAvx2(double a, double b, int64_t step, int p0)
{
    const int64_t f0 = std::llround((a + b * p0) * FixedOne);
    alignas(32) int32_t w[8];
    alignas(32) uint32_t fr[8];
    for (int i = 0; i < 8; ++i) {
        const int64_t v = f0 + i * step;
        w[i] = int32_t(v >> 32);
        fr[i] = uint32_t(v);
    }
    const int64_t step8 = 8 * step;
    return LanesAvx2{_mm256_load_si256(reinterpret_cast<const __m256i *>(w)),
                     _mm256_load_si256(reinterpret_cast<const __m256i *>(fr)), _mm256_set1_epi32(int32_t(step8 >> 32)),
                     _mm256_set1_epi32(int32_t(uint32_t(step8)))};
}

NORV_AVX2 void advanceAvx2(LanesAvx2 &x)
{
    const __m256i frac = _mm256_add_epi32(x.frac, x.stepFrac);
    const __m256i carry = belowAvx2(frac, x.frac); // all ones where the fraction wrapped
    x.whole = _mm256_sub_epi32(_mm256_add_epi32(x.whole, x.stepWhole), carry);
    x.frac = frac;
}

// The sampling loop of walkCells for 8-bit sets, eight pixels at a time
// with AVX2: the same fixed-point positions (kept as a 32-bit whole and a
// 32-bit fraction per lane), the same margin tests, the same ranks. Lanes
// that are not sure go to the literal arithmetic one by one, the rest of
// the row after the last full group to the scalar loop.
template <bool ConstX, bool ConstY, bool InBand>
__attribute__((target("avx2"))) int walkCellsAvx2(const VolumeFrame &f, const RowState<uint16_t> &r, int j,
                                                   double ax, double ay, int p0, int p1)
{
    const SampleSlice &s = f.slices[size_t(j)];
    LanesAvx2 X{}, Y{};
    if constexpr (!ConstX)
        X = startAvx2(ax, f.bxc, f.bxFixed, p0);
    if constexpr (!ConstY)
        Y = startAvx2(ay, f.byc, f.byFixed, p0);
    const __m256i sw = _mm256_set1_epi32(f.sw), sh = _mm256_set1_epi32(f.sh);
    const __m256i marginX = _mm256_set1_epi32(int32_t(f.marginX)), spanX = _mm256_set1_epi32(int32_t(f.spanX));
    const __m256i marginY = _mm256_set1_epi32(int32_t(f.marginY)), spanY = _mm256_set1_epi32(int32_t(f.spanY));
    const __m256i rowStride = _mm256_set1_epi32(int32_t(s.rowStride));
    const __m256i wordMask = _mm256_set1_epi32(~3), three = _mm256_set1_epi32(3), byte = _mm256_set1_epi32(0xff);
    const __m256i firstBelow = _mm256_set1_epi32(f.byteFirst - 1), lastAbove = _mm256_set1_epi32(f.byteLast + 1);
    const __m256i one = _mm256_set1_epi32(1), top = _mm256_set1_epi32(256);
    const auto *base = reinterpret_cast<const int *>(s.bytes);
    const auto *ranks = reinterpret_cast<const int *>(s.ranks32);
    uint16_t *const peak = r.peak;
    uint16_t *const sec = r.sec;
    int px = p0;
    for (; px + 7 <= p1; px += 8) {
        __m256i ix, iy, sure;
        if constexpr (ConstX) {
            ix = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.ixRow + px));
            sure = belowAvx2(ix, sw);
        } else {
            ix = X.whole;
            sure = _mm256_andnot_si256(belowAvx2(spanX, _mm256_sub_epi32(X.frac, marginX)), belowAvx2(ix, sw));
            advanceAvx2(X);
        }
        if constexpr (ConstY) {
            iy = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.iyRow + px));
            sure = _mm256_and_si256(sure, belowAvx2(iy, sh));
        } else {
            iy = Y.whole;
            sure = _mm256_and_si256(sure, _mm256_andnot_si256(belowAvx2(spanY, _mm256_sub_epi32(Y.frac, marginY)),
                                                              belowAvx2(iy, sh)));
            advanceAvx2(Y);
        }
        // Byte offsets; the cell is one byte of an aligned 32-bit word.
        const __m256i cell = _mm256_add_epi32(_mm256_mullo_epi32(iy, rowStride),
                                              s.columnStep == 4 ? _mm256_slli_epi32(ix, 2) : ix);
        const __m256i words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base,
                                                          _mm256_and_si256(cell, wordMask), sure, 1);
        const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(cell, three), 3);
        const __m256i stored = _mm256_and_si256(_mm256_srlv_epi32(words, shift), byte);
        __m256i rank;
        if (f.byteRank != 0) {
            const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(stored, firstBelow),
                                                    _mm256_cmpgt_epi32(lastAbove, stored));
            const __m256i r = f.byteRank > 0 ? _mm256_add_epi32(stored, one) : _mm256_sub_epi32(top, stored);
            rank = _mm256_and_si256(r, _mm256_and_si256(inside, sure));
        } else {
            rank = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), ranks, stored, sure, 4);
        }
        // Unsure lanes gathered 0, which leaves the maximum as it is.
        const __m128i oldPeak = _mm_loadu_si128(reinterpret_cast<const __m128i *>(peak + px));
        const __m256i newPeak = _mm256_max_epu32(_mm256_cvtepu16_epi32(oldPeak), rank);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(newPeak, newPeak), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(peak + px), _mm256_castsi256_si128(packed));
        if constexpr (InBand) {
            const __m128i oldSec = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sec + px));
            const __m256i newSec = _mm256_blendv_epi8(_mm256_cvtepu16_epi32(oldSec), rank, sure);
            const __m256i packedSec = _mm256_permute4x64_epi64(_mm256_packus_epi32(newSec, newSec), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sec + px), _mm256_castsi256_si128(packedSec));
        }
        const unsigned sureLanes = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(sure)));
        if (sureLanes != 0xff) [[unlikely]] {
            for (int i = 0; i < 8; ++i)
                if (!(sureLanes & (1u << i)))
                    exactSample(f, rayOrigin(f, px + i, r.py), j, peak[px + i], sec[px + i]);
        }
    }
    return px;
}
#endif

template <typename Acc, bool ConstX, bool ConstY, bool InBand>
void walkSegment(const VolumeFrame &f, const RowState<Acc> &r, int j, double ax, double ay, int p0, int p1)
{
#if defined(__x86_64__)
    if constexpr (std::is_same_v<Acc, uint16_t>) {
        if (f.vectors && p1 - p0 >= 7) {
            const int rest = walkCellsAvx2<ConstX, ConstY, InBand>(f, r, j, ax, ay, p0, p1);
            if (rest <= p1)
                walkCells<Acc, ConstX, ConstY, InBand, CellKind::Bytes>(f, r, j, ax, ay, rest, p1);
            return;
        }
    }
#endif
    switch (f.slices[size_t(j)].kind) {
    case CellKind::Bytes:
        walkCells<Acc, ConstX, ConstY, InBand, CellKind::Bytes>(f, r, j, ax, ay, p0, p1);
        break;
    case CellKind::Codes:
        if constexpr (std::is_same_v<Acc, double>)
            walkCells<Acc, ConstX, ConstY, InBand, CellKind::Codes>(f, r, j, ax, ay, p0, p1);
        break;
    case CellKind::Doubles:
        if constexpr (std::is_same_v<Acc, double>)
            walkCells<Acc, ConstX, ConstY, InBand, CellKind::Doubles>(f, r, j, ax, ay, p0, p1);
        break;
    }
}

template <typename Acc, bool ConstX, bool ConstY>
void walkSlice(const VolumeFrame &f, const RowState<Acc> &r, int j, double ax, double ay, int p0, int p1)
{
    if (!f.cut) {
        walkSegment<Acc, ConstX, ConstY, false>(f, r, j, ax, ay, p0, p1);
        return;
    }
    const double zj = f.sliceZ[size_t(j)];
    // Depth of the estimate: (position - half size) . normal, z exact.
    const double d0 = (ax - f.hsw) * f.dx * f.normal.x + (ay - f.hsh) * f.dy * f.normal.y + zj * f.normal.z;
    Segment segs[10];
    const int count = depthSegments(f, d0, p0, p1, segs);
    for (int i = 0; i < count; ++i) {
        const Segment &g = segs[i];
        switch (g.kind) {
        case Depth::Cut:
            break;
        case Depth::Kept:
            walkSegment<Acc, ConstX, ConstY, false>(f, r, j, ax, ay, g.p0, g.p1);
            break;
        case Depth::Band:
            walkSegment<Acc, ConstX, ConstY, true>(f, r, j, ax, ay, g.p0, g.p1);
            break;
        case Depth::Unsure:
            for (int px = g.p0; px <= g.p1; ++px)
                exactSample(f, rayOrigin(f, px, r.py), j, r.peak[px], r.sec[px]);
            break;
        }
    }
}

// The samples of a band of rows, slice by slice and within each slice row
// by row, so that a slice's cells stay in the cache while the band's rows
// pass through it.
template <typename Acc>
void sampleBandEstimated(const VolumeFrame &f, RowScratch &r, int y0, int rows)
{
    const RenderView &v = f.view;
    RowState<Acc> states[BandRows];
    for (int k = 0; k < rows; ++k) {
        RowState<Acc> &s = states[k];
        s.py = y0 + k;
        s.peak = r.peakOf<Acc>(k);
        s.sec = r.secOf<Acc>(k);
        s.ixRow = r.ixOf(k);
        s.iyRow = r.iyOf(k);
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
            constantPositions(f, s.py, false, r.ixOf(k), s.cx0, s.cx1);
        if (f.constY)
            constantPositions(f, s.py, true, r.iyOf(k), s.cy0, s.cy1);
    }
    for (int j = 0; j < f.n; ++j) {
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
            if (f.constX && f.constY)
                walkSlice<Acc, true, true>(f, s, j, ax, ay, p0, p1);
            else if (f.constX)
                walkSlice<Acc, true, false>(f, s, j, ax, ay, p0, p1);
            else if (f.constY)
                walkSlice<Acc, false, true>(f, s, j, ax, ay, p0, p1);
            else
                walkSlice<Acc, false, false>(f, s, j, ax, ay, p0, p1);
        }
    }
}

// The samples of one row with the literal arithmetic throughout.
template <typename Acc>
void sampleRowExact(const VolumeFrame &f, Acc *peak, Acc *sec, int py)
{
    for (int px = 0; px < f.pw; ++px) {
        const Vec3 a = rayOrigin(f, px, py);
        for (int j = 0; j < f.n; ++j)
            exactSample(f, a, j, peak[px], sec[px]);
    }
}

// Blends the colours of one row's levels into the picture.
template <typename Acc>
void blendRow(const VolumeFrame &f, const Acc *peaks, const Acc *secs, int py)
{
    auto *line = reinterpret_cast<QRgb *>(f.bits + py * f.bytesPerLine);
    for (int px = 0; px < f.pw; ++px) {
        double peak, sec;
        if constexpr (std::is_same_v<Acc, uint16_t>) {
            peak = f.rankLevel[peaks[px]];
            sec = f.rankLevel[secs[px]];
        } else {
            peak = peaks[px];
            sec = secs[px];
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

template <typename Acc>
void paintBandOf(const VolumeFrame &f, RowScratch &r, int y0, int rows)
{
    for (int k = 0; k < rows; ++k) {
        std::fill_n(r.peakOf<Acc>(k), f.pw, Acc(0));
        std::fill_n(r.secOf<Acc>(k), f.pw, Acc(0));
    }
    if (f.estimate) {
        sampleBandEstimated<Acc>(f, r, y0, rows);
    } else {
        for (int k = 0; k < rows; ++k)
            sampleRowExact<Acc>(f, r.peakOf<Acc>(k), r.secOf<Acc>(k), y0 + k);
    }
    for (int k = 0; k < rows; ++k)
        blendRow<Acc>(f, r.peakOf<Acc>(k), r.secOf<Acc>(k), y0 + k);
}

void paintBand(const VolumeFrame &f, RowScratch &r, int y0, int rows)
{
    if (f.ranked)
        paintBandOf<uint16_t>(f, r, y0, rows);
    else
        paintBandOf<double>(f, r, y0, rows);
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
    f.estimate = xSize < TrustedSize && ySize < TrustedSize && (!f.cut || dSize < TrustedSize) && tSize < 1e300;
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

// The common case of the ranks: one table (no indexed images) whose
// positive levels are the bytes of one interval, in the bytes' order or its
// reverse (a window with hi above or below lo). Then the rank is the byte
// itself (plus 1, or 256 minus it) inside the interval and 0 outside, which
// the vector loop computes without a table.
bool byteRanks(VolumeFrame &f)
{
    f.byteRank = 0;
    if (f.levelTables.size() != 1)
        return false;
    const LevelTable &t = f.levelTables.front();
    int first = -1, last = -1;
    for (int b = 0; b < 256; ++b)
        if (t[size_t(b)] > 0) {
            if (first < 0)
                first = b;
            last = b;
        }
    if (first < 0)
        return false;
    bool up = true, down = true;
    for (int b = first; b <= last; ++b) {
        if (!(t[size_t(b)] > 0))
            return false;
        if (b > first) {
            up = up && t[size_t(b)] >= t[size_t(b - 1)];
            down = down && t[size_t(b)] <= t[size_t(b - 1)];
        }
    }
    if (!up && !down)
        return false;
    f.byteRank = up ? 1 : -1;
    f.byteFirst = first;
    f.byteLast = last;
    f.rankLevel.assign(257, 0.0);
    for (int b = 0; b < 256; ++b) {
        const uint16_t rank = b < first || b > last ? 0 : uint16_t(up ? b + 1 : 256 - b);
        f.rankTables[0][size_t(b)] = rank;
        f.rankLevel[rank] = rank ? t[size_t(b)] : 0.0;
    }
    return true;
}

// The level of every 16-bit code under the frame's window, one table per
// mapping the set's slices use (a stack mostly has one). Sets whose slices
// bring many mappings compute each sample's level from its code instead.
void prepareCodeLevels(VolumeFrame &f)
{
    constexpr size_t MaxTables = 8;
    std::vector<CodeMap> maps;
    for (const SampleSlice &s : f.slices)
        if (s.kind == CellKind::Codes && std::find(maps.begin(), maps.end(), s.map) == maps.end())
            maps.push_back(s.map);
    if (maps.empty() || maps.size() > MaxTables)
        return;
    f.codeLevelTables.resize(maps.size());
    for (size_t m = 0; m < maps.size(); ++m) {
        std::vector<double> &t = f.codeLevelTables[m];
        t.resize(CodeMap::Codes);
        for (int code = 0; code < CodeMap::Codes; ++code)
            t[size_t(code)] = levelOf(maps[m].value(uint32_t(code)), f.lo, f.hi);
    }
    for (SampleSlice &s : f.slices)
        if (s.kind == CellKind::Codes)
            s.codeLevels = f.codeLevelTables[size_t(std::find(maps.begin(), maps.end(), s.map) - maps.begin())].data();
}

// For a set of 8-bit cells only: the rank of every stored byte's level
// among the distinct positive levels of the frame's tables (0 for level 0,
// and for a level that is not a number, which counts for nothing either),
// and the level of each rank.
void prepareRanks(VolumeFrame &f)
{
    f.ranked = std::all_of(f.slices.begin(), f.slices.end(), [](const SampleSlice &s) { return s.bytes; });
    if (!f.ranked)
        return;
    f.rankTables.resize(f.levelTables.size());
    if (!byteRanks(f)) {
        std::vector<double> levels;
        for (const LevelTable &t : f.levelTables)
            for (const double level : t)
                if (level > 0)
                    levels.push_back(level);
        std::sort(levels.begin(), levels.end());
        levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
        f.rankLevel.assign(1, 0.0);
        f.rankLevel.insert(f.rankLevel.end(), levels.begin(), levels.end());
        for (size_t t = 0; t < f.levelTables.size(); ++t)
            for (int b = 0; b < 256; ++b) {
                const double level = f.levelTables[t][size_t(b)];
                f.rankTables[t][size_t(b)] =
                    level > 0 ? uint16_t(std::lower_bound(f.rankLevel.begin() + 1, f.rankLevel.end(), level)
                                         - f.rankLevel.begin())
                              : uint16_t(0);
            }
    }
    f.rankTables32.resize(f.rankTables.size());
    for (size_t t = 0; t < f.rankTables.size(); ++t)
        std::copy(f.rankTables[t].begin(), f.rankTables[t].end(), f.rankTables32[t].begin());
    for (SampleSlice &s : f.slices) {
        const size_t t = size_t(s.levels - f.levelTables.data());
        s.ranks = f.rankTables[t].data();
        s.ranks32 = f.rankTables32[t].data();
    }
    // Cell offsets of the vector loop are 32-bit; image slices keep their
    // rows 4-byte aligned, which its aligned word gathers rely on.
    f.vectors = useVectors.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx2")
                && std::all_of(f.slices.begin(), f.slices.end(), [&f](const SampleSlice &s) {
                       return qint64(s.rowStride) * f.sh <= INT32_MAX && (quintptr(s.bytes) & 3) == 0
                              && s.rowStride % 4 == 0;
                   });
}

// Runs paint(first row, row count, scratch) over the picture in bands of
// rows, on every core; bands are handed out as the threads ask, so that the
// rows crossing the volume, which cost most, spread evenly.
template <typename Paint>
void forEachBand(int rows, int width, bool ranked, const Paint &paint)
{
    std::atomic<int> next{0};
    const auto work = [&] {
        RowScratch r;
        r.width = size_t(width);
        if (ranked) {
            r.peakRank.resize(r.width * BandRows);
            r.secRank.resize(r.width * BandRows);
        } else {
            r.peak.resize(r.width * BandRows);
            r.sec.resize(r.width * BandRows);
        }
        r.ixRow.resize(r.width * BandRows);
        r.iyRow.resize(r.width * BandRows);
        for (int y0; (y0 = next.fetch_add(BandRows, std::memory_order_relaxed)) < rows;)
            paint(y0, std::min(BandRows, rows - y0), r);
    };
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int helpers = std::min(cores, (rows + BandRows - 1) / BandRows) - 1;
    std::vector<std::thread> threads;
    threads.reserve(size_t(std::max(helpers, 0)));
    for (int i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
}

} // namespace

void setVolumeVectors(bool on)
{
    useVectors.store(on, std::memory_order_relaxed);
}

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
    const Vec3 &d = set.spacing;
    if (!(d.x > 0 && d.y > 0 && d.z > 0 && std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)))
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
    f.dx = set.spacing.x;
    f.dy = set.spacing.y;
    f.dz = set.spacing.z;
    f.plane = (set.slider / 100.0) * n * f.dz;
    f.bandLo = f.plane - f.dz;
    f.bandHi = f.plane + f.dz;
    prepareEstimate(f);

    f.levelTables.reserve(size_t(n) + 1);
    LevelTable &direct = f.levelTables.emplace_back();
    for (int b = 0; b < 256; ++b)
        direct[size_t(b)] = levelOf(b, set.lo, set.hi);
    f.sliceZ.resize(size_t(n));
    f.slices.resize(size_t(n));
    for (int j = 0; j < n; ++j) {
        f.sliceZ[size_t(j)] = (j - n / 2.0) * f.dz;
        const CellView c = set.slices[j]->cells();
        SampleSlice &s = f.slices[size_t(j)];
        s.kind = c.kind;
        s.bytes = c.bytes;
        s.codes = c.codes;
        s.doubles = c.doubles;
        s.map = c.map;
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

    prepareCodeLevels(f);
    prepareRanks(f);

    for (int b = 0; b < 256; ++b) {
        f.srcTerm[size_t(b)] = uchar((b * alpha + 127) / 255);
        f.dstTerm[size_t(b)] = uchar(blendChannel(alpha, 0, b));
    }
    const QColor vc = set.vColor.toRgb(), sc = set.sColor.toRgb();
    f.vColor[0] = vc.red(), f.vColor[1] = vc.green(), f.vColor[2] = vc.blue();
    f.sColor[0] = sc.red(), f.sColor[1] = sc.green(), f.sColor[2] = sc.blue();

    f.bits = picture.bits();
    f.bytesPerLine = picture.bytesPerLine();
    forEachBand(f.ph, f.pw, f.ranked, [&f](int y0, int rows, RowScratch &r) { paintBand(f, r, y0, rows); });
}
