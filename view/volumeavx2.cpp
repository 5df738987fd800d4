/*
 * Runs the volume pass's per-row sampling eight pixels per step with AVX2, either for a maximum of
 * ranks (walkCellsAvx2) or for sums with counts (walkSumsAvx2). Each lane's column and row are
 * either precomputed indices read from the row state or fixed-point positions that startAvx2 seeds
 * and advanceAvx2 steps. Both loops test each lane with the same unsigned range checks built on
 * belowAvx2, fetch cells from the slice's byte or code plane, and hand lanes that fail the tests
 * to exactRun one pixel at a time. Each returns the first pixel it did not cover, and the caller's
 * scalar loop finishes the row from there.
 */
#include "view/volumeavx2.h"

#include "view/volumeexact.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace volume {

#if defined(__x86_64__)
// The helpers are forced inline and compiled for AVX2 alone, so they can be used inside the AVX2
// functions below while the rest of the file keeps the default target.
#define NORV_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Unsigned a < b, as signed compares of the values with the sign bit flipped.
NORV_AVX2 __m256i belowAvx2(__m256i a, __m256i b)
{
    const __m256i sign = _mm256_set1_epi32(INT32_MIN);
    // Each result lane is all ones or all zeros. For example, with a = 0xFFFFFFFF and b = 1 the
    // flipped values are 0x7FFFFFFF and 0x80000001 (negative), so the signed test b > a is false,
    // which matches unsigned a < b.
    return _mm256_cmpgt_epi32(_mm256_xor_si256(b, sign), _mm256_xor_si256(a, sign));
}

// Eight lanes of a fixed-point position: whole and fraction, and their step
// over eight pixels.
struct LanesAvx2
{
    // whole holds a lane's signed integer part and frac its unsigned 32-bit fraction; the two step
    // fields split the advance over eight pixels in the same way and are shared by all lanes.
    __m256i whole, frac, stepWhole, stepFrac;
};

NORV_AVX2 LanesAvx2 startAvx2(double a, double b, int64_t step, int p0)
{
    // f0 is pixel p0's position a + b * p0 in fixed point, rounded to the nearest unit, and lane i
    // lies i steps further on.
    const int64_t f0 = std::llround((a + b * p0) * FixedOne);
    alignas(32) int32_t w[8];
    alignas(32) uint32_t fr[8];
    for (int i = 0; i < 8; ++i) {
        const int64_t v = f0 + i * step;
        // Bit 32 splits the 64-bit value, and the arithmetic shift floors it, so v = -1 gives
        // whole -1 and fraction 0xFFFFFFFF.
        w[i] = int32_t(v >> 32);
        fr[i] = uint32_t(v);
    }
    // One group moves every lane on by eight pixels, so the step is scaled by eight before it is
    // split like the positions.
    const int64_t step8 = 8 * step;
    return LanesAvx2{_mm256_load_si256(reinterpret_cast<const __m256i *>(w)),
                     _mm256_load_si256(reinterpret_cast<const __m256i *>(fr)), _mm256_set1_epi32(int32_t(step8 >> 32)),
                     _mm256_set1_epi32(int32_t(uint32_t(step8)))};
}

// Moves all eight lanes on by one group, carrying out of the fraction into the whole part with
// belowAvx2.
NORV_AVX2 void advanceAvx2(LanesAvx2 &x)
{
    const __m256i frac = _mm256_add_epi32(x.frac, x.stepFrac);
    const __m256i carry = belowAvx2(frac, x.frac); // all ones where the fraction wrapped
    // carry is -1 in lanes that wrapped, so subtracting it adds the carried one. For example,
    // fraction 0xC0000000 plus step 0x80000000 gives 0x40000000, which is below the old fraction,
    // so whole rises by stepWhole + 1.
    x.whole = _mm256_sub_epi32(_mm256_add_epi32(x.whole, x.stepWhole), carry);
    x.frac = frac;
}

// The sampling loop of walkCells for ranked sets, eight pixels at a time
// with AVX2: the same fixed-point positions (kept as a 32-bit whole and a
// 32-bit fraction per lane), the same margin tests, the same ranks. Lanes
// that are not sure go to the literal arithmetic one by one, the rest of
// the row after the last full group to the scalar loop.
template <bool ConstX, bool ConstY, bool InLayer, CellKind Kind, bool Skip>
__attribute__((target("avx2"))) int walkCellsAvx2(const VolumeFrame &f, const RowState<uint16_t> &r, int j,
                                                   double ax, double ay, int p0, int p1, qint64 &skipped)
{
    const SampleSlice &s = f.slices[size_t(j)];
    LanesAvx2 X{}, Y{};
    // Positions are seeded only for axes that vary along the row; a constant axis reads each
    // pixel's index from r.ixRow or r.iyRow instead.
    if constexpr (!ConstX)
        X = startAvx2(ax, f.bxc, f.bxFixed, p0);
    if constexpr (!ConstY)
        Y = startAvx2(ay, f.byc, f.byFixed, p0);
    // Lanes outside the crop box's columns or rows are not sure.
    const __m256i sw = _mm256_set1_epi32(f.box.x1 - f.box.x0 + 1), sh = _mm256_set1_epi32(f.box.y1 - f.box.y0 + 1);
    const __m256i x0 = _mm256_set1_epi32(f.box.x0), y0 = _mm256_set1_epi32(f.box.y0);
    // A fraction is sure when fraction - margin, taken unsigned, is at most span. A fraction below
    // the margin wraps to a huge value and fails, and so does one beyond margin + span.
    const __m256i marginX = _mm256_set1_epi32(int32_t(f.marginX)), spanX = _mm256_set1_epi32(int32_t(f.spanX));
    const __m256i marginY = _mm256_set1_epi32(int32_t(f.marginY)), spanY = _mm256_set1_epi32(int32_t(f.spanY));
    const __m256i rowStride = _mm256_set1_epi32(int32_t(s.rowStride));
    constexpr bool Codes = Kind == CellKind::Codes;
    // wordMask rounds an offset down to its 32-bit word, and lowBits keeps the offset within that
    // word; for codes only bit 1 is kept, since a code's offset is always even.
    const __m256i wordMask = _mm256_set1_epi32(~3), lowBits = _mm256_set1_epi32(Codes ? 2 : 3);
    const __m256i cellMask = _mm256_set1_epi32(Codes ? 0xffff : 0xff);
    // firstBelow and lastAbove turn the inclusive range rankFirst..rankLast into two strict signed
    // compares.
    const __m256i firstBelow = _mm256_set1_epi32(f.rankFirst - 1), lastAbove = _mm256_set1_epi32(f.rankLast + 1);
    const __m256i origin = _mm256_set1_epi32(f.rankOrigin);
    // The gathers below index this base in bytes (scale 1), so the int pointer type only sets the
    // width of each gathered element.
    const auto *base = Codes ? reinterpret_cast<const int *>(s.codes) : reinterpret_cast<const int *>(s.bytes);
    const auto *ranks = reinterpret_cast<const int *>(s.ranks);
    uint16_t *const peak = r.peak;
    uint16_t *const sec = r.sec;
    int px = p0;
    // passed counts lanes that the tile bound excused from reading; it is added to skipped once,
    // after the loop.
    qint64 passed = 0;
    // Groups cover px..px + 7 with p1 inclusive. With p0 = 0 and p1 = 20, groups start at 0 and 8,
    // and 16 is returned so the scalar loop takes pixels 16..20.
    for (; px + 7 <= p1; px += 8) {
        __m256i ix, iy, sure;
        if constexpr (ConstX) {
            ix = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.ixRow + px));
            // ix - x0, compared unsigned against the box width, accepts exactly x0 <= ix <= x1.
            // With x0 = 10 and x1 = 19, ix = 9 wraps to 0xFFFFFFFF and fails, while ix = 19 gives
            // 9 and passes.
            sure = belowAvx2(_mm256_sub_epi32(ix, x0), sw);
        } else {
            ix = X.whole;
            // The tests read the lane's position before advanceAvx2 moves it on to the next group.
            sure = _mm256_andnot_si256(belowAvx2(spanX, _mm256_sub_epi32(X.frac, marginX)),
                                       belowAvx2(_mm256_sub_epi32(ix, x0), sw));
            advanceAvx2(X);
        }
        if constexpr (ConstY) {
            iy = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.iyRow + px));
            sure = _mm256_and_si256(sure, belowAvx2(_mm256_sub_epi32(iy, y0), sh));
        } else {
            iy = Y.whole;
            sure = _mm256_and_si256(sure, _mm256_andnot_si256(belowAvx2(spanY, _mm256_sub_epi32(Y.frac, marginY)),
                                                              belowAvx2(_mm256_sub_epi32(iy, y0), sh)));
            advanceAvx2(Y);
        }
        const __m128i oldPeak = _mm_loadu_si128(reinterpret_cast<const __m128i *>(peak + px));
        // The old maxima are widened to 32 bits so they can be compared with, and maxed against,
        // the lanes' 32-bit ranks.
        const __m256i peak32 = _mm256_cvtepu16_epi32(oldPeak);
        // The lanes whose cell is read: sure lanes, and with skipping only
        // those whose tile can give more than the pixel holds.
        __m256i live = sure;
        if constexpr (Skip) {
            // The group's tiles, from its first and last lane, where all
            // lanes are sure and they span at most two tiles each way (at
            // any scale but far out).
            if (_mm256_movemask_ps(_mm256_castsi256_ps(sure)) == 0xff) {
                // tileBound is given the cells of lanes 0 and 7. A negative result leaves live
                // equal to sure, so every lane is read and none is counted as passed.
                const int bound = tileBound(s, _mm256_extract_epi32(ix, 0), _mm256_extract_epi32(iy, 0),
                                            _mm256_extract_epi32(ix, 7), _mm256_extract_epi32(iy, 7));
                if (bound >= 0) {
                    // A lane stays live only where the bound exceeds its pixel's current maximum.
                    // Elsewhere its rank could not raise the maximum, so the lane reads nothing,
                    // ranks 0 and keeps its old value through the max below.
                    live = _mm256_cmpgt_epi32(_mm256_set1_epi32(bound), peak32);
                    passed += 8 - __builtin_popcount(unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(live))));
                    // A group with no live lane is passed over entirely, exactRun included. This
                    // holds because every lane was sure, and because Skip is only instantiated
                    // with InLayer false, no second-row write is lost.
                    if (_mm256_testz_si256(live, live))
                        continue;
                }
            }
        }
        // Byte offsets; the cell is one byte (or one half) of an aligned
        // 32-bit word.
        __m256i cell = _mm256_mullo_epi32(iy, rowStride);
        // For codes the offset is (iy * rowStride + ix) * 2, two bytes per cell. For bytes it is
        // iy * rowStride plus ix, or plus ix * 4 when columnStep is 4.
        if constexpr (Codes)
            cell = _mm256_slli_epi32(_mm256_add_epi32(cell, ix), 1);
        else
            cell = _mm256_add_epi32(cell, s.columnStep == 4 ? _mm256_slli_epi32(ix, 2) : ix);
        __m256i stored;
        if (f.gathers) {
            // Each live lane loads the aligned word that holds its cell, then shifts the cell
            // down. For example, a byte at offset 4103 comes from the word at 4100 shifted right
            // by 3 * 8 = 24 bits. Lanes outside live load nothing and take 0 from the zero source.
            const __m256i words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base,
                                                              _mm256_and_si256(cell, wordMask), live, 1);
            const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(cell, lowBits), 3);
            stored = _mm256_and_si256(_mm256_srlv_epi32(words, shift), cellMask);
        } else {
            // Eight loads of their own, where the processor's gathers are
            // slow; lanes not read take cell 0 and are masked off.
            alignas(32) int32_t at[8];
            _mm256_store_si256(reinterpret_cast<__m256i *>(at), _mm256_and_si256(cell, live));
            const auto *bytes = reinterpret_cast<const uchar *>(base);
            const auto load = [bytes](int32_t offset) -> int {
                if constexpr (Codes)
                    return *reinterpret_cast<const uint16_t *>(bytes + offset);
                else
                    return bytes[offset];
            };
            // The loads are masked again afterwards, so a lane that was not read contributes 0,
            // just as in the gather path.
            stored = _mm256_and_si256(_mm256_setr_epi32(load(at[0]), load(at[1]), load(at[2]), load(at[3]),
                                                        load(at[4]), load(at[5]), load(at[6]), load(at[7])),
                                      live);
        }
        __m256i rank;
        if (f.rankSign != 0) {
            // Linear ranks: a value inside rankFirst..rankLast ranks as its distance from
            // rankOrigin, counted upward when rankSign is positive and downward when it is
            // negative. A value outside the range, or a lane that is not live, ranks 0. With
            // rankFirst 10, rankLast 200, rankOrigin 9 and rankSign 1, stored 10 ranks 1 and
            // stored 5 ranks 0.
            const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(stored, firstBelow),
                                                    _mm256_cmpgt_epi32(lastAbove, stored));
            const __m256i r = f.rankSign > 0 ? _mm256_sub_epi32(stored, origin) : _mm256_sub_epi32(origin, stored);
            rank = _mm256_and_si256(r, _mm256_and_si256(inside, live));
        } else {
            // 16-bit ranks, read a word at a time (the tables keep a
            // slack entry after the last).
            if (f.gathers) {
                // Scale 2 makes stored the entry number. The 32-bit read takes that entry and the
                // next, and the mask keeps only the entry; lanes that are not live read nothing
                // and rank 0.
                rank = _mm256_and_si256(_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), ranks, stored, live, 2),
                                        _mm256_set1_epi32(0xffff));
            } else {
                alignas(32) int32_t at[8];
                // Lanes that are not live hold stored 0 here in both fetch paths, so they index
                // entry 0, and their rank is masked off afterwards.
                _mm256_store_si256(reinterpret_cast<__m256i *>(at), stored);
                const uint16_t *r16 = s.ranks;
                rank = _mm256_and_si256(_mm256_setr_epi32(r16[at[0]], r16[at[1]], r16[at[2]], r16[at[3]], r16[at[4]],
                                                          r16[at[5]], r16[at[6]], r16[at[7]]),
                                        live);
            }
        }
        // Unsure lanes gathered 0, which leaves the maximum as it is.
        const __m256i newPeak = _mm256_max_epu32(peak32, rank);
        // packus packs within each 128-bit half, leaving 64-bit chunks that hold lanes 0-3, 0-3,
        // 4-7 and 4-7. Control 0x08 moves chunks 0 and 2 into the low half, so the store writes
        // lanes 0-7 in order. Values up to 0xFFFF pass the unsigned saturation unchanged.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(newPeak, newPeak), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(peak + px), _mm256_castsi256_si128(packed));
        if constexpr (InLayer) {
            const __m128i oldSec = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sec + px));
            // Sure lanes write their rank into the second row. blendv selects byte by byte, which
            // works here because sure is all ones or all zeros across each 32-bit lane; unsure
            // lanes keep their entry for exactRun.
            const __m256i newSec = _mm256_blendv_epi8(_mm256_cvtepu16_epi32(oldSec), rank, sure);
            const __m256i packedSec = _mm256_permute4x64_epi64(_mm256_packus_epi32(newSec, newSec), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sec + px), _mm256_castsi256_si128(packedSec));
        }
        const unsigned sureLanes = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(sure)));
        // Unsure lanes left the peak unchanged (rank 0 under the max) and the second row
        // untouched. Both rows are stored before exactRun runs, so each such pixel is then taken
        // one at a time against the row as the group left it.
        if (sureLanes != 0xff) [[unlikely]] {
            for (int i = 0; i < 8; ++i)
                if (!(sureLanes & (1u << i)))
                    exactRun<uint16_t>(f, r.py, j, px + i, px + i, peak, sec);
        }
    }
    skipped += passed;
    // px is the first pixel not covered by a full group; it stays p0 when p0..p1 holds fewer than
    // eight pixels.
    return px;
}
#endif

#if defined(__x86_64__)
// Shares walkCellsAvx2's positions, sure tests and cell fetch, but has no tile skipping: every
// sure lane is read and added.
template <bool ConstX, bool ConstY, bool InLayer, CellKind Kind>
__attribute__((target("avx2"))) int walkSumsAvx2(const VolumeFrame &f, const RowState<CodeSum> &r, int j, double ax,
                                                  double ay, int p0, int p1)
{
    const SampleSlice &s = f.slices[size_t(j)];
    LanesAvx2 X{}, Y{};
    if constexpr (!ConstX)
        X = startAvx2(ax, f.bxc, f.bxFixed, p0);
    if constexpr (!ConstY)
        Y = startAvx2(ay, f.byc, f.byFixed, p0);
    const __m256i sw = _mm256_set1_epi32(f.box.x1 - f.box.x0 + 1), sh = _mm256_set1_epi32(f.box.y1 - f.box.y0 + 1);
    const __m256i x0 = _mm256_set1_epi32(f.box.x0), y0 = _mm256_set1_epi32(f.box.y0);
    const __m256i marginX = _mm256_set1_epi32(int32_t(f.marginX)), spanX = _mm256_set1_epi32(int32_t(f.spanX));
    const __m256i marginY = _mm256_set1_epi32(int32_t(f.marginY)), spanY = _mm256_set1_epi32(int32_t(f.spanY));
    const __m256i rowStride = _mm256_set1_epi32(int32_t(s.rowStride));
    constexpr bool Codes = Kind == CellKind::Codes;
    const __m256i wordMask = _mm256_set1_epi32(~3), lowBits = _mm256_set1_epi32(Codes ? 2 : 3);
    const __m256i cellMask = _mm256_set1_epi32(Codes ? 0xffff : 0xff);
    const __m256i one = _mm256_set1_epi32(1);
    const auto *base = Codes ? reinterpret_cast<const int *>(s.codes) : reinterpret_cast<const int *>(s.bytes);
    // The sum row arrives as r.peak. Two 256-bit loads cover eight pixels' CodeSum entries, each a
    // 32-bit sum followed by a 32-bit count.
    CodeSum *const sums = r.peak;
    uint32_t *const sec = r.sec;
    int px = p0;
    // Same group bounds as walkCellsAvx2: p1 is inclusive, and the returned px is the first pixel
    // the scalar loop must take.
    for (; px + 7 <= p1; px += 8) {
        __m256i ix, iy, sure;
        if constexpr (ConstX) {
            ix = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.ixRow + px));
            sure = belowAvx2(_mm256_sub_epi32(ix, x0), sw);
        } else {
            ix = X.whole;
            sure = _mm256_andnot_si256(belowAvx2(spanX, _mm256_sub_epi32(X.frac, marginX)),
                                       belowAvx2(_mm256_sub_epi32(ix, x0), sw));
            advanceAvx2(X);
        }
        if constexpr (ConstY) {
            iy = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.iyRow + px));
            sure = _mm256_and_si256(sure, belowAvx2(_mm256_sub_epi32(iy, y0), sh));
        } else {
            iy = Y.whole;
            sure = _mm256_and_si256(sure, _mm256_andnot_si256(belowAvx2(spanY, _mm256_sub_epi32(Y.frac, marginY)),
                                                              belowAvx2(_mm256_sub_epi32(iy, y0), sh)));
            advanceAvx2(Y);
        }
        __m256i cell = _mm256_mullo_epi32(iy, rowStride);
        if constexpr (Codes)
            cell = _mm256_slli_epi32(_mm256_add_epi32(cell, ix), 1);
        else
            cell = _mm256_add_epi32(cell, s.columnStep == 4 ? _mm256_slli_epi32(ix, 2) : ix);
        __m256i stored;
        if (f.gathers) {
            // The gather is masked by sure and stored is masked again, so unsure lanes add 0 to
            // both the sum and the count.
            const __m256i words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base,
                                                              _mm256_and_si256(cell, wordMask), sure, 1);
            const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(cell, lowBits), 3);
            stored = _mm256_and_si256(_mm256_and_si256(_mm256_srlv_epi32(words, shift), cellMask), sure);
        } else {
            alignas(32) int32_t at[8];
            _mm256_store_si256(reinterpret_cast<__m256i *>(at), _mm256_and_si256(cell, sure));
            const auto *bytes = reinterpret_cast<const uchar *>(base);
            const auto load = [bytes](int32_t offset) -> int {
                if constexpr (Codes)
                    return *reinterpret_cast<const uint16_t *>(bytes + offset);
                else
                    return bytes[offset];
            };
            stored = _mm256_and_si256(_mm256_setr_epi32(load(at[0]), load(at[1]), load(at[2]), load(at[3]),
                                                        load(at[4]), load(at[5]), load(at[6]), load(at[7])),
                                      sure);
        }
        // Sums and counts lie interleaved, a pixel's sum then its count:
        // the lanes' cells and ones (sure lanes only) interleaved alike.
        const __m256i counted = _mm256_and_si256(one, sure);
        // unpacklo and unpackhi interleave within 128-bit halves, giving s0 c0 s1 c1 | s4 c4 s5 c5
        // and s2 c2 s3 c3 | s6 c6 s7 c7. Controls 0x20 and 0x31 then join the low halves and the
        // high halves, so at receives pixels 0-3 and at + 1 receives pixels 4-7, in order.
        const __m256i low = _mm256_unpacklo_epi32(stored, counted), high = _mm256_unpackhi_epi32(stored, counted);
        auto *at = reinterpret_cast<__m256i *>(sums + px);
        _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_permute2x128_si256(low, high, 0x20)));
        _mm256_storeu_si256(at + 1,
                            _mm256_add_epi32(_mm256_loadu_si256(at + 1), _mm256_permute2x128_si256(low, high, 0x31)));
        if constexpr (InLayer) {
            auto *secAt = reinterpret_cast<__m256i *>(sec + px);
            // Sure lanes write stored + 1 into the 32-bit second row, so a stored 0 is written as
            // 1; unsure lanes keep their entry for exactRun.
            _mm256_storeu_si256(secAt, _mm256_blendv_epi8(_mm256_loadu_si256(secAt), _mm256_add_epi32(stored, one), sure));
        }
        const unsigned sureLanes = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(sure)));
        // As in walkCellsAvx2, unsure lanes added nothing, and the group's stores happen before
        // the per-pixel exactRun calls.
        if (sureLanes != 0xff) [[unlikely]] {
            for (int i = 0; i < 8; ++i)
                if (!(sureLanes & (1u << i)))
                    exactRun<CodeSum>(f, r.py, j, px + i, px + i, sums, sec);
        }
    }
    return px;
}

// All sixteen combinations of the three flags and both cell kinds are instantiated explicitly, so
// the template's definition can stay in this file.
template int walkSumsAvx2<false, false, false, CellKind::Bytes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<false, false, false, CellKind::Codes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<false, false, true, CellKind::Bytes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<false, false, true, CellKind::Codes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<false, true, false, CellKind::Bytes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<false, true, false, CellKind::Codes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<false, true, true, CellKind::Bytes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<false, true, true, CellKind::Codes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<true, false, false, CellKind::Bytes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<true, false, false, CellKind::Codes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<true, false, true, CellKind::Bytes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<true, false, true, CellKind::Codes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<true, true, false, CellKind::Bytes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<true, true, false, CellKind::Codes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<true, true, true, CellKind::Bytes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
template int walkSumsAvx2<true, true, true, CellKind::Codes>(const VolumeFrame &, const RowState<CodeSum> &, int, double, double, int, int);
#endif

#if defined(__x86_64__)
// Twenty-four walkCellsAvx2 combinations are instantiated. Skip is true only where InLayer is
// false, which the early skip of an empty group relies on.
template int walkCellsAvx2<false, false, false, CellKind::Bytes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, false, false, CellKind::Bytes, true>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, false, false, CellKind::Codes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, false, false, CellKind::Codes, true>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, false, true, CellKind::Bytes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, false, true, CellKind::Codes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, true, false, CellKind::Bytes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, true, false, CellKind::Bytes, true>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, true, false, CellKind::Codes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, true, false, CellKind::Codes, true>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, true, true, CellKind::Bytes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<false, true, true, CellKind::Codes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, false, false, CellKind::Bytes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, false, false, CellKind::Bytes, true>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, false, false, CellKind::Codes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, false, false, CellKind::Codes, true>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, false, true, CellKind::Bytes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, false, true, CellKind::Codes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, true, false, CellKind::Bytes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, true, false, CellKind::Bytes, true>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, true, false, CellKind::Codes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, true, false, CellKind::Codes, true>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, true, true, CellKind::Bytes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
template int walkCellsAvx2<true, true, true, CellKind::Codes, false>(const VolumeFrame &, const RowState<uint16_t> &, int, double, double, int, int, qint64 &);
#endif

} // namespace volume
