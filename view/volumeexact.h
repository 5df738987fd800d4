#ifndef NORV_VOLUMEEXACT_H
#define NORV_VOLUMEEXACT_H

// The exactness machinery of the volume pass: the literal arithmetic of one
// sample, and what decides where the linear estimate may stand in for it
// (the frame's margins, the columns a slice can meet, the pixels surely on
// one side of the cut).

#include "view/cellsampling.h"

#include <type_traits>

namespace volume {

// One sample with the literal arithmetic, taken into peak and sec.
template <typename Acc>
inline void exactSample(const VolumeFrame &f, const Vec3 &a, int j, Acc &peak, Acc &sec)
{
    const Vec3 &nz = f.view.nz;
    const double t = (f.sliceZ[size_t(j)] - a.z) / nz.z;
    const double sx = a.x + t * nz.x;
    // x / 1 is x exactly: the common voxel size of 1 skips the division.
    const double fx = f.hsw + (f.dx == 1 ? sx : sx / f.dx);
    // trunc(fx) lies in 0..sw-1 exactly when fx does in (-1, sw).
    if (!(fx > -1 && fx < f.sw))
        return;
    const double sy = a.y + t * nz.y;
    const double fy = f.hsh + (f.dy == 1 ? sy : sy / f.dy);
    if (!(fy > -1 && fy < f.sh))
        return;
    const SampleSlice &s = f.slices[size_t(j)];
    Acc level;
    if constexpr (std::is_same_v<Acc, double>) {
        if (f.smooth)
            level = levelOf(smoothValueAt(f, s, j, fx, fy), f.lo, f.hi);
        else if (f.cropped && !f.box.holds(int(fx), int(fy), j))
            level = 0;
        else
            level = cellValue<Acc>(f, s, qsizetype(int(fy)) * s.rowStride + qsizetype(int(fx)) * s.columnStep);
    } else {
        if (f.cropped && !f.box.holds(int(fx), int(fy), j))
            level = 0;
        else
            level = cellValue<Acc>(f, s, qsizetype(int(fy)) * s.rowStride + qsizetype(int(fx)) * s.columnStep);
    }
    if (f.cut) {
        const double sz = nz.z * t + a.z;
        const double depth = sx * f.normal.x + sy * f.normal.y + sz * f.normal.z;
        if (depth >= f.plane)
            return;
        if (f.bandLo < depth && depth < f.bandHi) {
            if (!f.slab)
                sec = level;
        } else if (f.slab) {
            return;
        }
    }
    if (peak < level)
        peak = level;
}

// Narrows [p0, p1] to the pixels px at which a + b px lies strictly between
// lo and hi, keeping every pixel whose sample may lie there.
void narrowColumns(double a, double b, double lo, double hi, int &p0, int &p1);

// Splits the columns [p0, p1] of one row and slice by the depth d0 + d1 px:
// surely kept, surely in the band, surely cut, or too near a limit to tell
// without the literal arithmetic. Returns the number of segments (at most 10).
int depthSegments(const VolumeFrame &f, double d0, int p0, int p1, Segment *out);

// The exact cell column (or row) of every pixel of a row, for a position
// that does not change along the ray; -1 outside the slice. Returns the
// range of pixels inside in p0, p1.
void constantPositions(const VolumeFrame &f, int py, bool rows, int *out, int &p0, int &p1);

// Decides whether the linear estimate may be used for this frame, and
// works out its slopes and margins.
void prepareEstimate(VolumeFrame &f);

} // namespace volume

#endif
