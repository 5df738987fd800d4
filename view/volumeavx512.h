#ifndef NORV_VOLUMEAVX512_H
#define NORV_VOLUMEAVX512_H

// The wide vector loop of the volume pass (AVX-512, x86-64 only).

#include "view/volumeframe.h"

namespace volume {

#if defined(__x86_64__)
// walkCellsAvx2 sixteen pixels at a time, where the processor has AVX-512
// (F, BW, VL). Returns the first pixel it left to the narrower loops.
template <bool ConstX, bool ConstY, bool InLayer, CellKind Kind, bool Skip>
__attribute__((target("avx512f,avx512bw,avx512vl"))) int walkCellsAvx512(const VolumeFrame &f,
                                                                          const RowState<uint16_t> &r, int j,
                                                                          double ax, double ay, int p0, int p1,
                                                                          qint64 &skipped);
#endif

} // namespace volume

#endif
