#ifndef NORV_DRAWINGRULE_H
#define NORV_DRAWINGRULE_H

// The drawing rule of a volume, as the renderer and the checks of it both
// read it: the level of a value in the window, the section layer's
// thickness, a channel of a tinted colour at a level, and a point blended
// onto the picture.

#include "data/vec3.h"

#include <cmath>

// The colour level rule shared by the volume painter and its checks: the
// level of a value in the window [lo, hi] on a scale of 256. A level
// outside 0..256 counts as 0 (values at or below the window's bottom, and
// above its top, are not drawn); one in the window's top 1/256, its top
// included, counts as 255, so that the window's brightest values show.
inline double levelOf(double v, double lo, double hi)
{
    const double level = (v - lo) / (hi - lo) * 256;
    // A value that is not a number has no level either.
    if (!(level >= 0 && level <= 256))
        return 0.0;
    return level > 255 ? 255.0 : level;
}

// The thickness in depth of the section layer, in units of the slice
// spacing, for the viewing direction nz and the section normal n: the
// depth between samples along a ray, |nz . n| / |nz.z|, at least 1; above
// 1 it is widened by a part in 1e9, so that rounding never opens a gap
// between two samples that lie exactly one spacing apart.
inline double sectionLayer(const Vec3 &nz, const Vec3 &n)
{
    const double apart = std::abs(nz.x * n.x + nz.y * n.y + nz.z * n.z) / std::abs(nz.z);
    return apart > 1 ? apart * (1 + 1e-9) : 1.0;
}

// One channel of a base colour at a level: white at 0, the colour at 255.
inline int channelAt(int c, double level)
{
    return int(255 + level * (-(1 - c / 255.0)));
}

// One channel of a point of the given opacity, colour channel c, drawn in
// source-over on an opaque picture whose channel is b, rounded as the
// toolkit's raster painter rounds on 32-bit ARGB pictures.
inline int blendChannel(int alpha, int c, int b)
{
    const unsigned rest = unsigned(b) * unsigned(255 - alpha);
    return (c * alpha + 127) / 255 + int((rest + (rest >> 8) + 0x80) >> 8);
}

#endif
