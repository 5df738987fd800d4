#ifndef NORV_SETLOOK_H
#define NORV_SETLOOK_H

#include "data/vec3.h"
#include "view/colourmap.h"

#include <QColor>

#include <algorithm>
#include <climits>
#include <cmath>

// How the cross-section plane opens a set: not at all, as a half-space cut
// with the section layer drawn in the section colour, or as a thin slab
// (only the samples within its thickness behind the plane count, in the
// volume colour).
enum class CutMode { None, Layer, Slab };

// How a sample takes its value from the slice it meets: the cell it falls
// in, or the bilinear blend of the four cells around it (the window and
// the level rule apply to the blend).
enum class Sampling { Nearest, Bilinear };

// What a ray's samples give its pixel: the largest level (maximum
// intensity), the smallest positive level, or the level of the mean of
// their values.
enum class Projection { Maximum, Minimum, Mean };

// The part of a set that is drawn, in cells: columns x0..x1, rows y0..y1,
// slices z0..z1, each inclusive. The whole set by default; bounds beyond
// the set are taken at its edges (clamped), so that a box outlives a
// reload of another size.
struct CropBox
{
    int x0 = 0, x1 = INT_MAX;
    int y0 = 0, y1 = INT_MAX;
    int z0 = 0, z1 = INT_MAX;

    // The box within a set of sw x sh x n cells: every bound in the set,
    // each upper bound at least its lower one (so at least one cell). Needs
    // a set of at least one cell.
    CropBox clampedTo(int sw, int sh, int n) const
    {
        CropBox b;
        b.x0 = std::clamp(x0, 0, sw - 1);
        b.x1 = std::clamp(x1, b.x0, sw - 1);
        b.y0 = std::clamp(y0, 0, sh - 1);
        b.y1 = std::clamp(y1, b.y0, sh - 1);
        b.z0 = std::clamp(z0, 0, n - 1);
        b.z1 = std::clamp(z1, b.z0, n - 1);
        return b;
    }
    // Whether the box holds the whole set of sw x sh x n cells.
    bool wholeOf(int sw, int sh, int n) const
    {
        const CropBox b = clampedTo(sw, sh, n);
        return b.x0 == 0 && b.x1 == sw - 1 && b.y0 == 0 && b.y1 == sh - 1 && b.z0 == 0 && b.z1 == n - 1;
    }
    // The box in cells reduced by to instead of from: the blocks that hold
    // its cells (a bound at the set's far edge stays there).
    CropBox rescaled(int from, int to) const
    {
        if (from == to || from < 1 || to < 1)
            return *this;
        const auto first = [from, to](int c) { return int(qint64(c) * from / to); };
        const auto last = [from, to](int c) {
            return c == INT_MAX ? c : int(((qint64(c) + 1) * from + to - 1) / to - 1);
        };
        return CropBox{first(x0), last(x1), first(y0), last(y1), first(z0), last(z1)};
    }
    bool holds(int x, int y, int z) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1 && z >= z0 && z <= z1; }
    bool operator==(const CropBox &o) const
    {
        return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1 && z0 == o.z0 && z1 == o.z1;
    }
    bool operator!=(const CropBox &o) const { return !(*this == o); }
};

// How one set is drawn: what its panel holds, as the renderer reads it.
// The panel's settings and the renderer's set both hold this one record.
struct SetLook
{
    QColor vColor; // volume colour (and the box's)
    QColor sColor; // section colour
    double lo = 0.0; // the window's ends, absolute values
    double hi = 1.0;
    int alpha = 255;
    bool showFrame = true;  // the box edges
    bool showVolume = true; // the projection
    CutMode cut = CutMode::None;
    int slider = 0; // the plane's position, -100..100 (percent of half the depth)
    Vec3 normal{0, 0, 1};
    // A slab's thickness in slice spacings (drawn with CutMode::Slab).
    double slab = 0.0;
    Sampling sampling = Sampling::Nearest;
    Projection projection = Projection::Maximum;
    // The volume's colours by level (the section keeps its tint).
    ColourMap colourMap;
    CropBox crop;
    // Voxel size: the set spans sw dx by sh dy by n dz volume units; slice
    // j lies at z = (j - n/2) dz; the cut's offset and layer scale with dz.
    Vec3 spacing{1, 1, 1};
};

// The cut a panel's fields ask for: none without the cross-section shown,
// a slab where a thickness above 0 is given, else the layer.
inline CutMode cutModeOf(bool showSection, double slab)
{
    if (!showSection)
        return CutMode::None;
    return slab > 0 && std::isfinite(slab) ? CutMode::Slab : CutMode::Layer;
}

#endif
