/*
 * Builds the RenderSet the renderer draws from a set's slices and size, with window ends taken
 * from the panel's range and percent thresholds.
 */
#include "view/setsettings.h"

#include "data/slicedatas.h"

RenderSet renderSetOf(const SliceDatas &data, const SetSettings &s)
{
    RenderSet set;
    set.sw = data.width;
    set.sh = data.height;
    set.slices.reserve(data.slices.size());
    for (const SliceData *slice : data.slices)
        set.slices.append(slice);
    set.look = s.look;
    set.look.lo = windowEnd(s.rMin, s.rMax, s.minPC);
    set.look.hi = windowEnd(s.rMin, s.rMax, s.maxPC);
    return set;
}
