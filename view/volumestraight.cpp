#include "view/volumestraight.h"

#include "view/cellsampling.h"
#include "view/volumeexact.h"
#include "view/volumethreads.h"

#include <algorithm>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace volume {

namespace {

// Cell rows taken together through every slice: their peaks (16 rows of a
// 512-cell box are 16 KB of ranks) stay in the first-level cache while the
// slices stream by.
constexpr int ColumnBand = 16;

// The rank of a stored byte or code where ranks follow it over an interval
// (f.rankSign != 0): cell - first + 1 upward, last + 1 - cell downward, 0
// outside [first, last].
inline uint16_t intervalRank(const VolumeFrame &f, int cell)
{
    if (cell < f.rankFirst || cell > f.rankLast)
        return 0;
    return uint16_t(f.rankSign > 0 ? cell - f.rankOrigin : f.rankOrigin - cell);
}

#if defined(__x86_64__)
// peaks[x] = max(peaks[x], rank of cells[x]) for count cells in a row, 16 at
// a time, for interval ranks; returns how many it took.
template <bool Codes>
__attribute__((target("avx2"))) int intervalPeaksAvx2(const VolumeFrame &f, const void *cells, int count,
                                                      uint16_t *peaks)
{
    // Upward ranks are cell - (first - 1), downward (last + 1) - cell, both
    // saturating at 0 on the near side of the interval; on its far side they
    // exceed the top rank and are masked to 0.
    if (f.rankOrigin < 0 || f.rankOrigin > UINT16_MAX)
        return 0; // an interval from code 0 or to the last code: the scalar loop
    const __m256i origin = _mm256_set1_epi16(short(f.rankOrigin));
    const __m256i top = _mm256_set1_epi16(short(f.rankLast - f.rankFirst + 1));
    const bool up = f.rankSign > 0;
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        __m256i v;
        if constexpr (Codes)
            v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(static_cast<const uint16_t *>(cells) + x));
        else
            v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(static_cast<const uchar *>(cells) + x)));
        const __m256i r = up ? _mm256_subs_epu16(v, origin) : _mm256_subs_epu16(origin, v);
        const __m256i rank = _mm256_and_si256(r, _mm256_cmpeq_epi16(_mm256_max_epu16(r, top), top));
        auto *at = reinterpret_cast<__m256i *>(peaks + x);
        _mm256_storeu_si256(at, _mm256_max_epu16(_mm256_loadu_si256(at), rank));
    }
    return x;
}

// The same for 8-bit cells whose ranks fit a byte (an interval of at most
// 255 values), 32 at a time in byte lanes.
__attribute__((target("avx2"))) int intervalBytePeaksAvx2(const VolumeFrame &f, const uchar *cells, int count,
                                                          uint8_t *peaks)
{
    const int span = f.rankLast - f.rankFirst;
    const __m256i first = _mm256_set1_epi8(char(f.rankFirst)), spanV = _mm256_set1_epi8(char(span));
    const __m256i one = _mm256_set1_epi8(1), top = _mm256_set1_epi8(char(span + 1));
    const bool up = f.rankSign > 0;
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cells + x));
        const __m256i d = _mm256_sub_epi8(v, first);
        const __m256i inside = _mm256_cmpeq_epi8(_mm256_min_epu8(d, spanV), d);
        const __m256i rank = _mm256_and_si256(up ? _mm256_add_epi8(d, one) : _mm256_sub_epi8(top, d), inside);
        auto *at = reinterpret_cast<__m256i *>(peaks + x);
        _mm256_storeu_si256(at, _mm256_max_epu8(_mm256_loadu_si256(at), rank));
    }
    return x;
}

// sums[x] += cells[x] (and its count) for count cells in a row, 8 at a
// time: a mean of whole values; returns how many it took.
template <bool Codes>
__attribute__((target("avx2"))) int cellSumsAvx2(const void *cells, int count, CodeSum *sums)
{
    const __m256i one = _mm256_set1_epi32(1);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i v;
        if constexpr (Codes)
            v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(static_cast<const uint16_t *>(cells) + x)));
        else
            v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(static_cast<const uchar *>(cells) + x)));
        const __m256i low = _mm256_unpacklo_epi32(v, one), high = _mm256_unpackhi_epi32(v, one);
        auto *at = reinterpret_cast<__m256i *>(sums + x);
        _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_permute2x128_si256(low, high, 0x20)));
        _mm256_storeu_si256(at + 1,
                            _mm256_add_epi32(_mm256_loadu_si256(at + 1), _mm256_permute2x128_si256(low, high, 0x31)));
    }
    return x;
}
#endif

// Whether the columns of a frame's slices can be taken in byte lanes: plain
// 8-bit cells whose in-window values number at most 255, and AVX2.
bool bytePeaks(const VolumeFrame &f, const std::vector<int> &slices, bool vectors)
{
    if (!vectors || f.rankSign == 0 || f.rankLast - f.rankFirst > 254)
        return false;
    return std::all_of(slices.begin(), slices.end(), [&f](int j) {
        const SampleSlice &s = f.slices[size_t(j)];
        return s.kind == CellKind::Bytes && s.columnStep == 1;
    });
}

// One cell row of the box in slice j into byte-lane peaks.
void rowBytePeaks(const VolumeFrame &f, const SampleSlice &s, int y, uint8_t *peaks)
{
    const int count = f.box.x1 - f.box.x0 + 1;
    const uchar *cells = s.bytes + qsizetype(y) * s.rowStride + f.box.x0;
    int x = 0;
#if defined(__x86_64__)
    x = intervalBytePeaksAvx2(f, cells, count, peaks);
#endif
    for (; x < count; ++x)
        RankRule::take(peaks[x], uint8_t(intervalRank(f, cells[x])));
}

// One cell row of the box in the section layer's last slice: what the
// layer keeps of each cell.
template <typename Acc>
void rowSection(const VolumeFrame &f, const SampleSlice &s, int y, SampleOf<Acc> *secs)
{
    const int count = f.box.x1 - f.box.x0 + 1;
    const qsizetype base = qsizetype(y) * s.rowStride + qsizetype(f.box.x0) * s.columnStep;
    for (int x = 0; x < count; ++x)
        secs[x] = sectionOf<Acc>(f, cellValue<Acc>(f, s, base + qsizetype(x) * s.columnStep));
}

// One cell row of the box in slice j into its peaks.
template <typename Acc>
void rowPeaks(const VolumeFrame &f, const SampleSlice &s, int y, Acc *peaks, bool vectors)
{
    const int x0 = f.box.x0, count = f.box.x1 - f.box.x0 + 1;
    const qsizetype base = qsizetype(y) * s.rowStride + qsizetype(x0) * s.columnStep;
    int x = 0;
    if constexpr (std::is_same_v<Acc, uint16_t>) {
        if (f.rankSign != 0 && s.columnStep == 1 && (s.kind == CellKind::Codes || s.kind == CellKind::Bytes)) {
            const bool codes = s.kind == CellKind::Codes;
#if defined(__x86_64__)
            if (vectors)
                x = codes ? intervalPeaksAvx2<true>(f, s.codes + base, count, peaks)
                          : intervalPeaksAvx2<false>(f, s.bytes + base, count, peaks);
#endif
            for (; x < count; ++x) {
                RankRule::take(peaks[x], intervalRank(f, codes ? s.codes[base + x] : s.bytes[base + x]));
            }
            return;
        }
    }
#if defined(__x86_64__)
    if constexpr (std::is_same_v<Acc, CodeSum>) {
        if (vectors && s.columnStep == 1 && !s.blueOf)
            x = s.kind == CellKind::Codes ? cellSumsAvx2<true>(s.codes + base, count, peaks)
                                          : cellSumsAvx2<false>(s.bytes + base, count, peaks);
    }
#endif
    (void)vectors;
    // Cells in slice order, as along a ray (a mean adds them so).
    for (; x < count; ++x) {
        keep(f, peaks[x], cellValue<Acc>(f, s, base + qsizetype(x) * s.columnStep));
    }
}

} // namespace

namespace {

// What one slice gives the rays of a straight view.
enum class SliceTake { Nothing, Peak, PeakAndSection };

// What the samples of slice j give a ray, by the literal arithmetic of one
// (any) pixel's sample there.
SliceTake takeOf(const VolumeFrame &f, int j)
{
    if (f.cutMode == CutMode::None)
        return SliceTake::Peak;
    const Vec3 &nz = f.view.nz;
    const Vec3 a = rayOrigin(f, 0, 0);
    const double t = (f.sliceZ[size_t(j)] - a.z) / nz.z;
    const double sx = a.x + t * nz.x, sy = a.y + t * nz.y, sz = nz.z * t + a.z;
    const double depth = sx * f.normal.x + sy * f.normal.y + sz * f.normal.z;
    if (depth >= f.plane)
        return SliceTake::Nothing;
    if (f.layerLo <= depth && depth < f.layerHi)
        return f.cutMode == CutMode::Layer ? SliceTake::PeakAndSection : SliceTake::Peak;
    return f.cutMode == CutMode::Slab ? SliceTake::Nothing : SliceTake::Peak;
}

} // namespace

bool straightView(const VolumeFrame &f)
{
    const RenderView &v = f.view;
    return f.estimate && f.constX && f.constY
           && (f.cutMode == CutMode::None || (v.nx.z == 0 && v.ny.z == 0 && f.normal.x == 0 && f.normal.y == 0));
}

bool straightColumnsFit(const VolumeFrame &f)
{
    // The columns' peaks (and section levels) of a box of huge slices would
    // take more memory than a frame should: such boxes are walked.
    constexpr qint64 MostBytes = qint64(64) << 20;
    const qint64 columns = qint64(f.box.x1 - f.box.x0 + 1) * (f.box.y1 - f.box.y0 + 1);
    const qint64 bytes = columns * (f.ranked ? 2 : f.codeSums ? 8 : f.plan.values ? 16 : 8) * (f.cutMode == CutMode::Layer ? 2 : 1);
    return bytes <= MostBytes;
}

template <typename Acc>
StraightColumns<Acc> columnPeaks(const VolumeFrame &f, const std::atomic<bool> *stop)
{
    const CropBox &b = f.box;
    const int width = b.x1 - b.x0 + 1, height = b.y1 - b.y0 + 1;
    StraightColumns<Acc> out;
    out.peak.assign(size_t(width) * size_t(height), Acc{});
    // The slices of the box that count for the maximum, and the section
    // layer's last slice (the level it leaves is that slice's, 0 outside
    // the box).
    std::vector<int> counted;
    int last = -1;
    for (int j = 0; j < f.n; ++j) {
        const SliceTake take = takeOf(f, j);
        if (take == SliceTake::PeakAndSection)
            last = j;
        if (take != SliceTake::Nothing && j >= b.z0 && j <= b.z1)
            counted.push_back(j);
    }
    const bool section = f.cutMode == CutMode::Layer && last >= b.z0 && last <= b.z1;
    if (section)
        out.sec.assign(out.peak.size(), SampleOf<Acc>{});
    const bool vectors = f.vectors && __builtin_cpu_supports("avx2");
    std::vector<int> read = counted;
    if (section)
        read.push_back(last);
    const bool bytes = std::is_same_v<Acc, uint16_t> && bytePeaks(f, read, vectors);
    std::atomic<int> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        std::vector<uint8_t> narrow;
        for (int r0; (r0 = next.fetch_add(ColumnBand, std::memory_order_relaxed)) < height;) {
            if (stop && stop->load(std::memory_order_relaxed)) {
                stopped = true;
                return;
            }
            const int rows = std::min(ColumnBand, height - r0);
            if constexpr (std::is_same_v<Acc, uint16_t>)
                if (bytes) {
                    // In byte lanes, widened to ranks once the band is done.
                    const size_t cells = size_t(rows) * size_t(width);
                    const auto take = [&](const std::vector<int> &slices, std::vector<Acc> &into) {
                        narrow.assign(cells, 0);
                        for (const int j : slices)
                            for (int k = 0; k < rows; ++k)
                                rowBytePeaks(f, f.slices[size_t(j)], b.y0 + r0 + k, narrow.data() + size_t(k) * size_t(width));
                        std::copy(narrow.begin(), narrow.end(), into.begin() + std::ptrdiff_t(size_t(r0) * size_t(width)));
                    };
                    take(counted, out.peak);
                    if (section)
                        take({last}, out.sec);
                    continue;
                }
            for (const int j : counted) {
                const SampleSlice &s = f.slices[size_t(j)];
                for (int k = 0; k < rows; ++k)
                    rowPeaks<Acc>(f, s, b.y0 + r0 + k, out.peak.data() + size_t(r0 + k) * size_t(width), vectors);
            }
            if (section)
                for (int k = 0; k < rows; ++k)
                    rowSection<Acc>(f, f.slices[size_t(last)], b.y0 + r0 + k,
                                    out.sec.data() + size_t(r0 + k) * size_t(width));
        }
    };
    onCores((height + ColumnBand - 1) / ColumnBand, work);
    out.stopped = stopped;
    return out;
}

template <typename Acc>
void straightRows(const VolumeFrame &f, const StraightColumns<Acc> &columns, int y0, int rows, Acc *peak,
                  SampleOf<Acc> *sec, size_t stride, int *ix, int *iy)
{
    const CropBox &b = f.box;
    const size_t width = size_t(b.x1 - b.x0 + 1);
    const Acc *peaks = columns.peak.data();
    const SampleOf<Acc> *secs = columns.sec.empty() ? nullptr : columns.sec.data();
    for (int k = 0; k < rows; ++k) {
        int cx0, cx1, cy0, cy1;
        constantPositions(f, y0 + k, true, iy, cy0, cy1);
        if (cy0 > cy1)
            continue; // the row misses the set
        constantPositions(f, y0 + k, false, ix, cx0, cx1);
        Acc *peakRow = peak + size_t(k) * stride;
        SampleOf<Acc> *secRow = sec + size_t(k) * stride;
        for (int px = std::max(cx0, cy0), end = std::min(cx1, cy1); px <= end; ++px)
            if (ix[px] >= b.x0 && ix[px] <= b.x1 && iy[px] >= b.y0 && iy[px] <= b.y1) {
                const size_t at = size_t(iy[px] - b.y0) * width + size_t(ix[px] - b.x0);
                peakRow[px] = peaks[at];
                if (secs)
                    secRow[px] = secs[at];
            }
    }
}

template StraightColumns<double> columnPeaks<double>(const VolumeFrame &, const std::atomic<bool> *);
template StraightColumns<uint16_t> columnPeaks<uint16_t>(const VolumeFrame &, const std::atomic<bool> *);
template void straightRows<double>(const VolumeFrame &, const StraightColumns<double> &, int, int, double *, double *,
                                   size_t, int *, int *);
template void straightRows<uint16_t>(const VolumeFrame &, const StraightColumns<uint16_t> &, int, int, uint16_t *,
                                     uint16_t *, size_t, int *, int *);
template StraightColumns<MeanSum> columnPeaks<MeanSum>(const VolumeFrame &, const std::atomic<bool> *);
template StraightColumns<CodeSum> columnPeaks<CodeSum>(const VolumeFrame &, const std::atomic<bool> *);
template void straightRows<CodeSum>(const VolumeFrame &, const StraightColumns<CodeSum> &, int, int, CodeSum *,
                                    uint32_t *, size_t, int *, int *);
template void straightRows<MeanSum>(const VolumeFrame &, const StraightColumns<MeanSum> &, int, int, MeanSum *,
                                    double *, size_t, int *, int *);

} // namespace volume
