#ifndef NORV_VOLUMERULES_H
#define NORV_VOLUMERULES_H

// What a ray keeps of the samples it takes, one rule per projection: what
// it holds before its first sample, how it takes one, and the level it
// ends with. The walks, the literal arithmetic and the straight path take
// samples through these rules only. Internal to the renderer.

#include "view/drawingrule.h"

#include <cstdint>
#include <type_traits>

namespace volume {

// Ranks of levels, 0 for none: the largest is kept. A maximum ranks the
// levels upward, a minimum downward (its largest rank is the smallest
// positive level), so that both share the ranked paths: skipping, the
// vector loops and the straight path.
struct RankRule
{
    template <typename Rank>
    static void take(Rank &kept, Rank rank)
    {
        if (kept < rank)
            kept = rank;
    }
};

// The largest level (0: none).
struct MaximumRule
{
    static void take(double &kept, double level)
    {
        if (kept < level)
            kept = level;
    }
};

// The smallest positive level (0: none).
struct MinimumRule
{
    static void take(double &kept, double level)
    {
        if (level > 0 && (kept == 0 || level < kept))
            kept = level;
    }
};

// The values a mean adds up, in slice order.
struct MeanSum
{
    double sum = 0;
    int count = 0;
};

// The mean of the values taken (values that are not numbers are not
// taken), at its level by the level rule; none taken, no level.
struct MeanRule
{
    static void take(MeanSum &kept, double value)
    {
        if (value == value) {
            kept.sum += value;
            ++kept.count;
        }
    }
    static double level(const MeanSum &kept, double lo, double hi)
    {
        return kept.count > 0 ? levelOf(kept.sum / kept.count, lo, hi) : 0.0;
    }
};

// The same mean where every value is a whole number (8-bit cells, or
// 16-bit codes of one mapping with whole slope and intercept, as CT scans
// have): the stored cells are added up as integers, and their sum gives
// the values' sum exactly, the very double that adding the values in
// slice order gives. A sample is its stored cell + 1, 0 for none.
struct CodeSum
{
    uint32_t sum = 0;
    uint32_t count = 0;
};

struct CodeMeanRule
{
    static void take(CodeSum &kept, uint32_t sample)
    {
        if (sample != 0) {
            kept.sum += sample - 1;
            ++kept.count;
        }
    }
};

// What one sample gives a ray that keeps Acc: a rank, a stored cell + 1,
// or a level or value. The section layer keeps the same (a level, for a
// mean of values).
template <typename Acc>
using SampleOf = std::conditional_t<std::is_same_v<Acc, uint16_t>, uint16_t,
                                    std::conditional_t<std::is_same_v<Acc, CodeSum>, uint32_t, double>>;

} // namespace volume

#endif
