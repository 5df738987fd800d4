#ifndef NORV_VOLUMEAVX2_H
#define NORV_VOLUMEAVX2_H

// The vector loop of the volume pass (AVX2, x86-64 only).

#include "view/volumeframe.h"

namespace volume {

#if defined(__x86_64__)
// The sampling loop of walkCells for ranked sets (8-bit cells or 16-bit
// codes, by Kind), eight pixels at a time; with Skip, cells of tiles that
// cannot raise a pixel's maximum are not read (counted in skipped).
// Returns the first pixel it left to the scalar loop.
template <bool ConstX, bool ConstY, bool InLayer, CellKind Kind, bool Skip>
__attribute__((target("avx2"))) int walkCellsAvx2(const VolumeFrame &f, const RowState<uint16_t> &r, int j, double ax,
                                                   double ay, int p0, int p1, qint64 &skipped);
// The same loop for a mean of whole values: each sure lane's stored cell
// added to its pixel's sum, and its count raised (CodeSum).
template <bool ConstX, bool ConstY, bool InLayer, CellKind Kind>
__attribute__((target("avx2"))) int walkSumsAvx2(const VolumeFrame &f, const RowState<CodeSum> &r, int j, double ax,
                                                  double ay, int p0, int p1);
#endif

} // namespace volume

#endif
