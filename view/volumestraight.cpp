#include "view/volumestraight.h"

#include "view/cellsampling.h"
#include "view/volumeexact.h"

#include <algorithm>
#include <thread>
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
    const int span = f.rankLast - f.rankFirst;
    const __m256i first = _mm256_set1_epi16(short(f.rankFirst)), spanV = _mm256_set1_epi16(short(span));
    const __m256i one = _mm256_set1_epi16(1), top = _mm256_set1_epi16(short(span + 1));
    const bool up = f.rankSign > 0;
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        __m256i v;
        if constexpr (Codes)
            v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(static_cast<const uint16_t *>(cells) + x));
        else
            v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(static_cast<const uchar *>(cells) + x)));
        // Inside the interval exactly when cell - first, wrapped to 16
        // bits, is at most its span.
        const __m256i d = _mm256_sub_epi16(v, first);
        const __m256i inside = _mm256_cmpeq_epi16(_mm256_min_epu16(d, spanV), d);
        const __m256i rank = _mm256_and_si256(up ? _mm256_add_epi16(d, one) : _mm256_sub_epi16(top, d), inside);
        auto *at = reinterpret_cast<__m256i *>(peaks + x);
        _mm256_storeu_si256(at, _mm256_max_epu16(_mm256_loadu_si256(at), rank));
    }
    return x;
}
#endif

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
                const uint16_t rank = intervalRank(f, codes ? s.codes[base + x] : s.bytes[base + x]);
                peaks[x] = std::max(peaks[x], rank);
            }
            return;
        }
    }
    (void)vectors;
    for (; x < count; ++x) {
        const Acc level = cellValue<Acc>(f, s, base + qsizetype(x) * s.columnStep);
        // As along a ray: a level that is not a number raises nothing.
        if (peaks[x] < level)
            peaks[x] = level;
    }
}

} // namespace

bool straightView(const VolumeFrame &f)
{
    return f.estimate && f.constX && f.constY && f.cutMode == CutMode::None && f.sampling == Sampling::Nearest;
}

template <typename Acc>
std::vector<Acc> columnPeaks(const VolumeFrame &f, const std::atomic<bool> *stop)
{
    const CropBox &b = f.box;
    const int width = b.x1 - b.x0 + 1, height = b.y1 - b.y0 + 1;
    std::vector<Acc> peaks(size_t(width) * size_t(height), Acc(0));
    const bool vectors = f.vectors && __builtin_cpu_supports("avx2");
    std::atomic<int> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        for (int r0; (r0 = next.fetch_add(ColumnBand, std::memory_order_relaxed)) < height;) {
            if (stop && stop->load(std::memory_order_relaxed)) {
                stopped = true;
                return;
            }
            const int rows = std::min(ColumnBand, height - r0);
            for (int j = b.z0; j <= b.z1; ++j) {
                const SampleSlice &s = f.slices[size_t(j)];
                for (int k = 0; k < rows; ++k)
                    rowPeaks<Acc>(f, s, b.y0 + r0 + k, peaks.data() + size_t(r0 + k) * size_t(width), vectors);
            }
        }
    };
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int helpers = std::min(cores, (height + ColumnBand - 1) / ColumnBand) - 1;
    std::vector<std::thread> threads;
    threads.reserve(size_t(std::max(helpers, 0)));
    for (int i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
    if (stopped)
        peaks.clear();
    return peaks;
}

template <typename Acc>
void straightRows(const VolumeFrame &f, const Acc *columns, int y0, int rows, Acc *peak, size_t stride, int *ix,
                  int *iy)
{
    const CropBox &b = f.box;
    const size_t width = size_t(b.x1 - b.x0 + 1);
    for (int k = 0; k < rows; ++k) {
        int cx0, cx1, cy0, cy1;
        constantPositions(f, y0 + k, false, ix, cx0, cx1);
        constantPositions(f, y0 + k, true, iy, cy0, cy1);
        Acc *row = peak + size_t(k) * stride;
        for (int px = std::max(cx0, cy0), end = std::min(cx1, cy1); px <= end; ++px)
            if (ix[px] >= b.x0 && ix[px] <= b.x1 && iy[px] >= b.y0 && iy[px] <= b.y1)
                row[px] = columns[size_t(iy[px] - b.y0) * width + size_t(ix[px] - b.x0)];
    }
}

template std::vector<double> columnPeaks<double>(const VolumeFrame &, const std::atomic<bool> *);
template std::vector<uint16_t> columnPeaks<uint16_t>(const VolumeFrame &, const std::atomic<bool> *);
template void straightRows<double>(const VolumeFrame &, const double *, int, int, double *, size_t, int *, int *);
template void straightRows<uint16_t>(const VolumeFrame &, const uint16_t *, int, int, uint16_t *, size_t, int *,
                                     int *);

} // namespace volume
