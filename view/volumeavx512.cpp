/*
 * Runs walkCellsAvx2's ranked-maximum loop sixteen pixels per step with AVX-512, keeping each lane
 * test in a 16-bit mask register rather than a vector of all-ones lanes. start512 seeds and
 * advance512 steps the fixed-point positions in the same way as the eight-lane helpers. The sure
 * tests, cell offsets and ranks match the AVX2 loop, but gathers are always used, and tile
 * skipping bounds each eight-lane half on its own. Unsure lanes still go to exactRun one pixel at
 * a time, and the return value is the first pixel left to the scalar loop.
 */
#include "view/volumeavx512.h"

#include "view/volumeexact.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics start some results from an undefined
// register, which -Wmaybe-uninitialized takes for a read of one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace volume {

#if defined(__x86_64__)
// The helpers are forced inline and compiled for the same AVX-512 F, BW and VL targets as
// walkCellsAvx512, so they inline into it.
#define NORV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline

// Sixteen lanes of a fixed-point position: whole and fraction, and their
// step over sixteen pixels.
struct Lanes512
{
    __m512i whole, frac, stepWhole, stepFrac;
};

NORV_AVX512 Lanes512 start512(double a, double b, int64_t step, int p0)
{
    // As in startAvx2, f0 is pixel p0's rounded fixed-point position, lane i lies i steps further
    // on, and bit 32 splits each value into whole and fraction.
    const int64_t f0 = std::llround((a + b * p0) * FixedOne);
    alignas(64) int32_t w[16];
    alignas(64) uint32_t fr[16];
    for (int i = 0; i < 16; ++i) {
        const int64_t v = f0 + i * step;
        w[i] = int32_t(v >> 32);
        fr[i] = uint32_t(v);
    }
    // A group covers sixteen pixels, so the shared step is sixteen single steps.
    const int64_t step16 = 16 * step;
    return Lanes512{_mm512_load_si512(w), _mm512_load_si512(fr), _mm512_set1_epi32(int32_t(step16 >> 32)),
                    _mm512_set1_epi32(int32_t(uint32_t(step16)))};
}

NORV_AVX512 void advance512(Lanes512 &x)
{
    const __m512i frac = _mm512_add_epi32(x.frac, x.stepFrac);
    const __mmask16 carry = _mm512_cmplt_epu32_mask(frac, x.frac); // where the fraction wrapped
    const __m512i whole = _mm512_add_epi32(x.whole, x.stepWhole);
    // Lanes that wrapped get one more on their whole part from the masked add, while the others
    // keep whole + stepWhole. For example, fraction 0xF0000000 plus step 0x20000000 wraps to
    // 0x10000000, which is below the old fraction, so whole rises by stepWhole + 1.
    x.whole = _mm512_mask_add_epi32(whole, carry, whole, _mm512_set1_epi32(1));
    x.frac = frac;
}

// walkCellsAvx2 sixteen pixels at a time: the same positions, margin tests
// and ranks, with the lanes' masks in mask registers.
template <bool ConstX, bool ConstY, bool InLayer, CellKind Kind, bool Skip>
__attribute__((target("avx512f,avx512bw,avx512vl"))) int walkCellsAvx512(const VolumeFrame &f,
                                                                          const RowState<uint16_t> &r, int j,
                                                                          double ax, double ay, int p0, int p1,
                                                                          qint64 &skipped)
{
    const SampleSlice &s = f.slices[size_t(j)];
    Lanes512 X{}, Y{};
    if constexpr (!ConstX)
        X = start512(ax, f.bxc, f.bxFixed, p0);
    if constexpr (!ConstY)
        Y = start512(ay, f.byc, f.byFixed, p0);
    const __m512i sw = _mm512_set1_epi32(f.box.x1 - f.box.x0 + 1), sh = _mm512_set1_epi32(f.box.y1 - f.box.y0 + 1);
    const __m512i x0 = _mm512_set1_epi32(f.box.x0), y0 = _mm512_set1_epi32(f.box.y0);
    const __m512i marginX = _mm512_set1_epi32(int32_t(f.marginX)), spanX = _mm512_set1_epi32(int32_t(f.spanX));
    const __m512i marginY = _mm512_set1_epi32(int32_t(f.marginY)), spanY = _mm512_set1_epi32(int32_t(f.spanY));
    const __m512i rowStride = _mm512_set1_epi32(int32_t(s.rowStride));
    constexpr bool Codes = Kind == CellKind::Codes;
    const __m512i wordMask = _mm512_set1_epi32(~3), lowBits = _mm512_set1_epi32(Codes ? 2 : 3);
    const __m512i cellMask = _mm512_set1_epi32(Codes ? 0xffff : 0xff);
    const __m512i firstBelow = _mm512_set1_epi32(f.rankFirst - 1), lastAbove = _mm512_set1_epi32(f.rankLast + 1);
    const __m512i origin = _mm512_set1_epi32(f.rankOrigin);
    const auto *base = Codes ? reinterpret_cast<const int *>(s.codes) : reinterpret_cast<const int *>(s.bytes);
    const auto *ranks = reinterpret_cast<const int *>(s.ranks);
    uint16_t *const peak = r.peak;
    uint16_t *const sec = r.sec;
    int px = p0;
    qint64 passed = 0;
    // Groups cover px..px + 15 with p1 inclusive. With p0 = 0 and p1 = 40, groups start at 0 and
    // 16, and 32 is returned.
    for (; px + 15 <= p1; px += 16) {
        __m512i ix, iy;
        __mmask16 sure;
        if constexpr (ConstX) {
            ix = _mm512_loadu_si512(r.ixRow + px);
            sure = _mm512_cmplt_epu32_mask(_mm512_sub_epi32(ix, x0), sw);
        } else {
            ix = X.whole;
            // The unsigned less-than on ix - x0 accepts exactly x0 <= ix <= x1, and the
            // less-or-equal on frac - margin against span is the same sure-fraction test that the
            // AVX2 loop builds with andnot.
            sure = _mm512_cmplt_epu32_mask(_mm512_sub_epi32(ix, x0), sw) &
                   _mm512_cmple_epu32_mask(_mm512_sub_epi32(X.frac, marginX), spanX);
            advance512(X);
        }
        if constexpr (ConstY) {
            iy = _mm512_loadu_si512(r.iyRow + px);
            sure &= _mm512_cmplt_epu32_mask(_mm512_sub_epi32(iy, y0), sh);
        } else {
            iy = Y.whole;
            sure &= _mm512_cmplt_epu32_mask(_mm512_sub_epi32(iy, y0), sh) &
                    _mm512_cmple_epu32_mask(_mm512_sub_epi32(Y.frac, marginY), spanY);
            advance512(Y);
        }
        // Sixteen 16-bit maxima, widened to 32 bits for comparison with the ranks.
        const __m512i peak32 = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(peak + px)));
        __mmask16 live = sure;
        if constexpr (Skip) {
            // Each half of the group against the highest of its tiles, as
            // the narrow loop does for its eight lanes: sixteen lanes often
            // span more tiles than four corners hold.
            if (sure == 0xffff) {
                // Lanes 0, 7, 8 and 15: the ends of each half.
                const int xs[4] = {_mm_cvtsi128_si32(_mm512_castsi512_si128(ix)),
                                   _mm_extract_epi32(_mm512_extracti32x4_epi32(ix, 1), 3),
                                   _mm_cvtsi128_si32(_mm512_extracti32x4_epi32(ix, 2)),
                                   _mm_extract_epi32(_mm512_extracti32x4_epi32(ix, 3), 3)};
                const int ys[4] = {_mm_cvtsi128_si32(_mm512_castsi512_si128(iy)),
                                   _mm_extract_epi32(_mm512_extracti32x4_epi32(iy, 1), 3),
                                   _mm_cvtsi128_si32(_mm512_extracti32x4_epi32(iy, 2)),
                                   _mm_extract_epi32(_mm512_extracti32x4_epi32(iy, 3), 3)};
                // bounds[0] covers lanes 0-7, taken from lanes 0 and 7, and bounds[1] covers lanes
                // 8-15, taken from lanes 8 and 15. An unbounded half becomes INT_MAX, which is
                // above any 16-bit maximum, so all its lanes stay live.
                int bounds[2];
                for (int h = 0; h < 2; ++h) {
                    bounds[h] = tileBound(s, xs[2 * h], ys[2 * h], xs[2 * h + 1], ys[2 * h + 1]);
                    if (bounds[h] < 0)
                        bounds[h] = INT_MAX; // every lane of this half is read
                }
                // Mask 0xff00 gives lanes 8-15 the second half's bound. A lane is live where its
                // half's bound exceeds its pixel's maximum, and passed counts the rest.
                live = _mm512_cmpgt_epi32_mask(
                    _mm512_mask_mov_epi32(_mm512_set1_epi32(bounds[0]), 0xff00, _mm512_set1_epi32(bounds[1])), peak32);
                passed += 16 - __builtin_popcount(unsigned(live));
                // An empty group skips even the stores and exactRun. This holds because all
                // sixteen lanes were sure, and Skip is never instantiated with InLayer.
                if (live == 0)
                    continue;
            }
        }
        __m512i cell = _mm512_mullo_epi32(iy, rowStride);
        if constexpr (Codes)
            cell = _mm512_slli_epi32(_mm512_add_epi32(cell, ix), 1);
        else
            cell = _mm512_add_epi32(cell, s.columnStep == 4 ? _mm512_slli_epi32(ix, 2) : ix);
        // The gather is masked by live, so a lane outside live loads nothing and keeps 0, which
        // makes its stored value and its rank 0.
        const __m512i words =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, _mm512_and_si512(cell, wordMask), base, 1);
        const __m512i shift = _mm512_slli_epi32(_mm512_and_si512(cell, lowBits), 3);
        const __m512i stored = _mm512_and_si512(_mm512_srlv_epi32(words, shift), cellMask);
        __m512i rank;
        if (f.rankSign != 0) {
            // Linear ranks, as in walkCellsAvx2; the zeroing move clears lanes outside
            // rankFirst..rankLast and lanes that are not live.
            const __mmask16 inside =
                _mm512_cmpgt_epi32_mask(stored, firstBelow) & _mm512_cmpgt_epi32_mask(lastAbove, stored) & live;
            rank = _mm512_maskz_mov_epi32(inside, f.rankSign > 0 ? _mm512_sub_epi32(stored, origin)
                                                                   : _mm512_sub_epi32(origin, stored));
        } else {
            rank = _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, stored, ranks, 2),
                                    _mm512_set1_epi32(0xffff));
        }
        const __m512i newPeak = _mm512_max_epu32(peak32, rank);
        // The 32-to-16 conversion keeps each lane's low 16 bits and writes all sixteen lanes in
        // order, with none of the reordering the AVX2 pack needs.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(peak + px), _mm512_cvtepi32_epi16(newPeak));
        if constexpr (InLayer) {
            const __m512i oldSec =
                _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(sec + px)));
            // Sure lanes write their rank into the second row, and the others keep their old entry
            // for exactRun.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sec + px),
                                _mm512_cvtepi32_epi16(_mm512_mask_blend_epi32(sure, oldSec, rank)));
        }
        // Unsure lanes added rank 0 under the max, and they are taken exactly after the group's
        // stores.
        if (sure != 0xffff) [[unlikely]] {
            for (int i = 0; i < 16; ++i)
                if (!(sure & (1u << i)))
                    exactRun<uint16_t>(f, r.py, j, px + i, px + i, peak, sec);
        }
    }
    skipped += passed;
    return px;
}

// Gives one explicit instantiation per flag set; NORV_WIDE_KINDS supplies six per (cx, cy),
// twenty-four in all. These are the same combinations as walkCellsAvx2, with Skip true only where
// InLayer is false.
#define NORV_WIDE(cx, cy, layer, kind, skip)                                                                      \
    template int walkCellsAvx512<cx, cy, layer, CellKind::kind, skip>(                                            \
        const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
#define NORV_WIDE_KINDS(cx, cy)                                                                                   \
    NORV_WIDE(cx, cy, false, Bytes, false)                                                                        \
    NORV_WIDE(cx, cy, false, Bytes, true)                                                                         \
    NORV_WIDE(cx, cy, false, Codes, false)                                                                        \
    NORV_WIDE(cx, cy, false, Codes, true)                                                                         \
    NORV_WIDE(cx, cy, true, Bytes, false)                                                                         \
    NORV_WIDE(cx, cy, true, Codes, false)
NORV_WIDE_KINDS(false, false)
NORV_WIDE_KINDS(false, true)
NORV_WIDE_KINDS(true, false)
NORV_WIDE_KINDS(true, true)
#endif

} // namespace volume
