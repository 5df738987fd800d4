#ifndef NORV_VOLUMEWALK_H
#define NORV_VOLUMEWALK_H

// The walk of the volume pass: the samples of a band of rows, slice by
// slice, from the linear estimate (scalar, or the vector loop where it may
// run), or with the literal arithmetic throughout.

#include "view/volumeframe.h"

namespace volume {

template <typename Acc>
void sampleBandEstimated(const VolumeFrame &f, RowScratch &r, int y0, int rows);
// A picture drawn slice by slice: its rows set up once (row k's levels,
// or ranks, at peak + k * stride, and sec, with room for its constant cell
// positions at ix + k * stride, and iy), then each slice walked alone.
template <typename Acc>
void setUpStreamRows(const VolumeFrame &f, RowState<Acc> *states, int y0, int rows, Acc *peak, SampleOf<Acc> *sec,
                     int *ix, int *iy, size_t stride);
template <typename Acc>
void walkStreamSlice(const VolumeFrame &f, const RowState<Acc> *states, int rows, int j);
// The counts of the walks since the last call.
VolumeCounts takeCounts();
template <typename Acc>
void sampleRowExact(const VolumeFrame &f, Acc *peak, SampleOf<Acc> *sec, int py);

} // namespace volume

#endif
