#ifndef NORV_VOLUMEFLOAT_H
#define NORV_VOLUMEFLOAT_H

// Float cells on the fast path. A pixel's colour depends on its level only
// through the six channels the volume and section colours give it (and
// whether it is above 0), and each channel is monotone in the level. So
// the levels of a window fall into a few hundred classes of equal colours,
// numbered in level order, and the class of a float is found from the
// float itself: the window's limits and each class's edges are exact
// thresholds on the floats, found once per frame by bisection with the
// level rule as written. Each float slice keeps the class of each cell
// (2 bytes, with its tiles) while the window and colours stay; the frame
// then draws it as a slice of 16-bit codes whose level table gives each
// class a level of its own colours, with every fast path of codes, and the
// picture is the one the floats themselves give.

#include "view/volumeframe.h"

#include <memory>

namespace volume {

// Sets the frame's float slices up as slices of classes (computing the
// classes a slice does not keep for this frame's window, on every core).
// keep holds what the frame reads until it ends.
void classifyFloats(VolumeFrame &f, const RenderSet &set, std::vector<const CellTiles *> &tiles,
                    std::vector<std::shared_ptr<const DerivedCells>> &keep);

} // namespace volume

#endif
