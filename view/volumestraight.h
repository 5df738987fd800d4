#ifndef NORV_VOLUMESTRAIGHT_H
#define NORV_VOLUMESTRAIGHT_H

// The straight path of the volume pass: a view straight down the slices
// (the viewing direction along z, as the start view and the Z keys' views)
// sends every ray through the same cell column (x, y) of every slice, at
// the position the literal rule gives once for all slices. The largest
// level (or rank) of every cell column of the crop box is then taken in one
// pass that streams the slices in memory order, with no gathers, and each
// pixel reads the column its ray goes down.

#include "view/volumeframe.h"

#include <atomic>
#include <vector>

namespace volume {

// Whether the frame may be drawn by the straight path: a view with nz.x and
// nz.y exactly 0 (so that a ray's cell column is the same in every slice),
// no cut, samples taken from the nearest cell.
bool straightView(const VolumeFrame &f);

// The largest level (Acc double) or rank (Acc uint16_t) of every cell
// column of the crop box over its slices: box.y1 - box.y0 + 1 rows of
// box.x1 - box.x0 + 1, on every core. Empty when stopped.
template <typename Acc>
std::vector<Acc> columnPeaks(const VolumeFrame &f, const std::atomic<bool> *stop);

// Rows y0 .. y0 + rows - 1 of the picture from the columns' peaks: row k's
// levels at peak + k * stride (those of no column stay 0); ix and iy are
// room for a row of cell positions.
template <typename Acc>
void straightRows(const VolumeFrame &f, const Acc *columns, int y0, int rows, Acc *peak, size_t stride, int *ix,
                  int *iy);

} // namespace volume

#endif
