#ifndef NORV_VOLUMESTRAIGHT_H
#define NORV_VOLUMESTRAIGHT_H

// The straight path of the volume pass: a view straight down the slices
// (the viewing direction along z, as the start view and the Z keys' views)
// sends every ray through the same cell column (x, y) of every slice, at
// the position the literal rule gives once for all slices. The largest
// level (or rank) of every cell column of the crop box is then taken in one
// pass that streams the slices in memory order, with no gathers, and each
// pixel reads the column its ray goes down. A cut along the slices only
// changes which slices count.

#include "view/volumeframe.h"

#include <atomic>
#include <vector>

namespace volume {

// Whether the frame's view is one the straight path draws (a row of the
// frame plan): a view with nz.x and nz.y exactly 0 (so that a ray's cell
// column is the same in every slice), and no cut or one whose plane lies
// along the slices (nx.z, ny.z and the normal's x and y exactly 0: every
// sample of a slice then has the same depth, so that each slice is cut, in
// the section layer or kept as a whole).
bool straightView(const VolumeFrame &f);
// Whether the box's columns, as the frame keeps them, fit in 64 MB.
bool straightColumnsFit(const VolumeFrame &f);

// The columns' levels (Acc double), ranks (Acc uint16_t) or sums (a mean's
// MeanSum): rows of
// box.x1 - box.x0 + 1 cells, box.y1 - box.y0 + 1 of them.
template <typename Acc>
struct StraightColumns
{
    std::vector<Acc> peak;
    // With the section layer: the level the layer's last slice leaves
    // (empty: 0 everywhere).
    std::vector<SampleOf<Acc>> sec;
    bool stopped = false;
};

// The largest level or rank of every cell column of the crop box over the
// slices that count, on every core; stopped (and incomplete) once stop is
// set.
template <typename Acc>
StraightColumns<Acc> columnPeaks(const VolumeFrame &f, const std::atomic<bool> *stop);

// Rows y0 .. y0 + rows - 1 of the picture from the columns: row k's levels
// at peak + k * stride and sec + k * stride (those of no column stay 0);
// ix and iy are room for a row of cell positions.
template <typename Acc>
void straightRows(const VolumeFrame &f, const StraightColumns<Acc> &columns, int y0, int rows, Acc *peak,
                  SampleOf<Acc> *sec, size_t stride, int *ix, int *iy);

} // namespace volume

#endif
