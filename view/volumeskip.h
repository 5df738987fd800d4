#ifndef NORV_VOLUMESKIP_H
#define NORV_VOLUMESKIP_H

// Exact space skipping for ranked frames. Each slice keeps the lowest and
// highest stored cell of its tiles of 16 x 16 cells (CellTiles, made while
// loading); a frame turns them into the highest rank each tile can give
// under its window (0 where all its values lie outside the window). A
// sample whose tile can give no more than its pixel already holds is not
// read: the maximum cannot change. Only samples that count for the maximum
// alone are passed by, never those of the section layer, whose last level
// is kept whatever it is.

#include "view/volumeframe.h"

namespace volume {

// Works out the rank bound of every tile of every slice, and whether the
// frame skips at all (f.skip).
void prepareSkipping(VolumeFrame &f, const std::vector<const CellTiles *> &tiles);

} // namespace volume

#endif
