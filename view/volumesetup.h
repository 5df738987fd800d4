#ifndef NORV_VOLUMESETUP_H
#define NORV_VOLUMESETUP_H

// What the volume pass (volumepass.cpp) shares with the streamed volume
// (volumestream.cpp): a frame's set-up, its ranks, the blending of a row,
// and the loop the frames run.

#include "view/volumeframe.h"

#include <atomic>
#include <vector>

class SliceData;

namespace volume {

// Sets up everything of a frame but its slices, for n of them, with its
// plan; false when nothing of the set is drawn.
bool setUpFrame(VolumeFrame &f, QImage &picture, const RenderView &view, const RenderSet &set, int n,
                const VolumeOptions &options);

// The paths a frame of this look and view may take under the options.
FramePlan planFrame(const VolumeFrame &f, const VolumeOptions &options);

// paintVolume itself.
void paintVolumeWith(QImage &picture, const RenderView &view, const RenderSet &set, const std::atomic<bool> *stop,
                     const VolumeOptions &options);

// Slice j of the frame: its cells as the walk reads them, with a level
// table of its own for indexed images (own, reused where given).
void placeSlice(VolumeFrame &f, int j, const SliceData &slice, LevelTable *own = nullptr);

// Blends the colours of one row's levels into the picture.
template <typename Acc>
void blendRow(const VolumeFrame &f, const Acc *peaks, const SampleOf<Acc> *secs, int py);

// The level table each slice reads: 256 levels of bytes, or 65,536 of codes.
struct TableOf
{
    const double *levels;
    int size;
    bool operator==(const TableOf &o) const { return levels == o.levels; }
};
TableOf tableOf(const SampleSlice &s);

// The frame's ranks from one table whose positive levels are one interval
// of cells (then the rank follows the cell), or from any tables; false
// when they cannot be ranked in 16 bits.
bool intervalRanks(VolumeFrame &f, const TableOf &table);
bool tableRanks(VolumeFrame &f, const std::vector<TableOf> &tables);

// Whether the vector loop can read a slice's cells: 32-bit cell offsets,
// and (as image slices keep their rows) 4-byte aligned rows, which its
// aligned word gathers rely on.
bool vectorReadable(const VolumeFrame &f, const SampleSlice &s);
// Whether this processor (and its system) runs the wide loop: AVX-512 F,
// BW and VL.
bool wideVectors();

} // namespace volume

#endif
