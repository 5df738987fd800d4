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
    set.lo = windowEnd(s.rMin, s.rMax, s.minPC);
    set.hi = windowEnd(s.rMin, s.rMax, s.maxPC);
    set.vColor = s.vColor;
    set.sColor = s.sColor;
    set.alpha = s.alpha;
    set.showFrame = s.showFrame;
    set.showVolume = s.showVolume;
    set.showCSection = s.showCSection;
    set.slider = s.slider;
    set.slab = s.slab;
    set.smooth = s.smooth;
    set.normal = s.normal;
    set.spacing = s.spacing;
    return set;
}
