#ifndef NORV_VOLUMEEXACT_H
#define NORV_VOLUMEEXACT_H

// The exactness machinery of the volume pass: the literal arithmetic of one
// sample, and what decides where the linear estimate may stand in for it
// (the frame's margins, the columns a slice can meet, the pixels surely on
// one side of the cut).

#include "view/cellsampling.h"

#include <type_traits>

namespace volume {

// The samples of the pixels p0..p1 of row py in slice j with the literal
// arithmetic, taken into peak and sec, for a frame of the given cut,
// sampling and crop; the frame holds the one its look asks for (exactRun).
template <typename Acc, CutMode Cut, Sampling Sampled, bool Cropped>
void exactRunAs(const VolumeFrame &f, int py, int j, int p0, int p1, Acc *peaks, SampleOf<Acc> *secs)
{
    const Vec3 &nz = f.view.nz;
    const SampleSlice &s = f.slices[size_t(j)];
    for (int px = p0; px <= p1; ++px) {
        const Vec3 a = rayOrigin(f, px, py);
        Acc &peak = peaks[px];
        SampleOf<Acc> &sec = secs[px];
        const double t = (f.sliceZ[size_t(j)] - a.z) / nz.z;
        const double sx = a.x + t * nz.x;
        // x / 1 is x exactly: the common voxel size of 1 skips the division.
        const double fx = f.hsw + (f.dx == 1 ? sx : sx / f.dx);
        // trunc(fx) lies in 0..sw-1 exactly when fx does in (-1, sw).
        if (!(fx > -1 && fx < f.sw))
            continue;
        const double sy = a.y + t * nz.y;
        const double fy = f.hsh + (f.dy == 1 ? sy : sy / f.dy);
        if (!(fy > -1 && fy < f.sh))
            continue;
        SampleOf<Acc> level;
        if constexpr (Sampled == Sampling::Bilinear) {
            // A mean takes no sample whose own cell lies outside the box;
            // the blend takes the cells around it as they are.
            if (std::is_same_v<Acc, MeanSum> && Cropped && !f.box.holds(int(fx), int(fy), j))
                level = outsideSample<Acc>();
            else
                level = measureOf(f, smoothValueAt<Cropped>(f, s, j, fx, fy));
        } else if (Cropped && !f.box.holds(int(fx), int(fy), j)) {
            level = outsideSample<Acc>();
        } else {
            level = cellValue<Acc>(f, s, qsizetype(int(fy)) * s.rowStride + qsizetype(int(fx)) * s.columnStep);
        }
        if constexpr (Cut != CutMode::None) {
            const double sz = nz.z * t + a.z;
            const double depth = sx * f.normal.x + sy * f.normal.y + sz * f.normal.z;
            if (depth >= f.plane)
                continue;
            if (f.layerLo <= depth && depth < f.layerHi) {
                if constexpr (Cut == CutMode::Layer)
                    sec = sectionOf<Acc>(f, level);
            } else if constexpr (Cut == CutMode::Slab) {
                continue;
            }
        }
        keep(f, peak, level);
    }
}

// The run of the frame's own kind.
template <typename Acc>
inline void exactRun(const VolumeFrame &f, int py, int j, int p0, int p1, Acc *peak, SampleOf<Acc> *sec)
{
    if constexpr (std::is_same_v<Acc, double>)
        f.exactLevels(f, py, j, p0, p1, peak, sec);
    else if constexpr (std::is_same_v<Acc, MeanSum>)
        f.exactMeans(f, py, j, p0, p1, peak, sec);
    else if constexpr (std::is_same_v<Acc, CodeSum>)
        f.exactCodeSums(f, py, j, p0, p1, peak, sec);
    else
        f.exactRanks(f, py, j, p0, p1, peak, sec);
}

// Chooses the frame's exact runs for its cut, sampling and crop.
void chooseExactRuns(VolumeFrame &f);

// Narrows [p0, p1] to the pixels px at which a + b px lies strictly between
// lo and hi, keeping every pixel whose sample may lie there.
void narrowColumns(double a, double b, double lo, double hi, int &p0, int &p1);

// Splits the columns [p0, p1] of one row and slice by the depth d0 + d1 px:
// surely kept, surely in the layer, surely cut, or too near a limit to tell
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
