#ifndef NORV_VOLUMESKIP_H
#define NORV_VOLUMESKIP_H

// Exact space skipping for ranked frames. Each slice keeps the lowest and
// highest stored cell of its tiles of 16 x 16 cells (CellTiles, made while
// loading); a frame turns them into the highest rank each tile can give
// under its window. A run of pixels whose samples in a slice all fall in
// tiles that can give no more than every one of those pixels already holds
// is passed by: the maximum cannot change there. Only samples that count
// for the maximum alone are passed by, never those of the section layer,
// whose last level is kept whatever it is.

#include "view/volumeframe.h"

namespace volume {

// Works out the rank bound of every tile of every slice, and whether the
// frame skips at all (f.skip).
void prepareSkipping(VolumeFrame &f, const std::vector<const CellTiles *> &tiles);

// Whether the samples of pixels [c0, c1] of a row in slice j, at cell
// positions ax + bxc px (or the row's constant cells), can all be passed by.
template <bool ConstX, bool ConstY>
inline bool canPass(const VolumeFrame &f, const SampleSlice &s, const RowState<uint16_t> &r, double ax, double ay,
                    int c0, int c1)
{
    // The cells the estimate puts the samples in, one wider on each side
    // (the literal arithmetic is never a cell away from it). The columns
    // walked keep positions above -2 cells, where truncating x + 2 floors.
    int x0, x1, y0, y1;
    if constexpr (ConstX) {
        x0 = r.ixRow[c0];
        x1 = r.ixRow[c1];
    } else {
        x0 = int(ax + f.bxc * c0 + 2) - 2;
        x1 = int(ax + f.bxc * c1 + 2) - 2;
    }
    if constexpr (ConstY) {
        y0 = r.iyRow[c0];
        y1 = r.iyRow[c1];
    } else {
        y0 = int(ay + f.byc * c0 + 2) - 2;
        y1 = int(ay + f.byc * c1 + 2) - 2;
    }
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    x0 = std::max(x0 - 1, 0) / CellTiles::Side;
    x1 = std::min(x1 + 1, f.sw - 1) / CellTiles::Side;
    y0 = std::max(y0 - 1, 0) / CellTiles::Side;
    y1 = std::min(y1 + 1, f.sh - 1) / CellTiles::Side;
    uint16_t bound = 0;
    for (int ty = y0; ty <= y1; ++ty) {
        const uint16_t *row = s.tileRank + size_t(ty) * size_t(s.tileColumns);
        for (int tx = x0; tx <= x1; ++tx)
            bound = std::max(bound, row[tx]);
    }
    if (bound == 0)
        return true;
    for (int px = c0; px <= c1; ++px)
        if (r.peak[px] < bound)
            return false;
    return true;
}

} // namespace volume

#endif
