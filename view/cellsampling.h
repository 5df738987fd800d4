#ifndef NORV_CELLSAMPLING_H
#define NORV_CELLSAMPLING_H

// Sampling per kind of cell: the level of a cell under the frame's window.
// 8-bit cells read a table of their 256 levels, 16-bit codes one of their
// mapping's levels (or compute it), floats and doubles the level rule
// itself (a value that is not finite has level 0: it is never drawn). A new
// kind of cell is a case in each function here, in the walk's dispatch
// (walkRun) and in the frame's set-up.

#include "view/volumeframe.h"

#include <algorithm>
#include <cmath>

namespace volume {

// What a pixel takes of a cell: its level (or for a mean its value), or
// its level's rank.
template <typename Acc>
inline SampleOf<Acc> cellValue(const VolumeFrame &f, const SampleSlice &s, qsizetype cell);

// The level (a mean's frame: the value) of a cell, by the slice's kind of
// cells; the tables of a mean's frame hold values.
template <CellKind Kind>
inline double levelAt(const VolumeFrame &f, const SampleSlice &s, qsizetype cell)
{
    if constexpr (Kind == CellKind::Bytes)
        return (*s.levels)[s.bytes[cell]];
    else if constexpr (Kind == CellKind::Codes)
        return s.codeLevels ? s.codeLevels[s.codes[cell]] : measureOf(f, s.map.value(s.codes[cell]));
    else if constexpr (Kind == CellKind::Floats)
        return measureOf(f, double(s.floats[cell]));
    else
        return measureOf(f, s.doubles[cell]);
}

template <>
inline double cellValue<double>(const VolumeFrame &f, const SampleSlice &s, qsizetype cell)
{
    switch (s.kind) {
    case CellKind::Bytes:
        return levelAt<CellKind::Bytes>(f, s, cell);
    case CellKind::Codes:
        return levelAt<CellKind::Codes>(f, s, cell);
    case CellKind::Floats:
        return levelAt<CellKind::Floats>(f, s, cell);
    case CellKind::Doubles:
        break;
    }
    return levelAt<CellKind::Doubles>(f, s, cell);
}

template <>
inline double cellValue<MeanSum>(const VolumeFrame &f, const SampleSlice &s, qsizetype cell)
{
    return cellValue<double>(f, s, cell);
}

template <>
inline uint32_t cellValue<CodeSum>(const VolumeFrame &, const SampleSlice &s, qsizetype cell)
{
    if (s.kind == CellKind::Codes)
        return uint32_t(s.codes[cell]) + 1;
    return uint32_t(s.blueOf ? s.blueOf[s.bytes[cell]] : s.bytes[cell]) + 1;
}

template <>
inline uint16_t cellValue<uint16_t>(const VolumeFrame &, const SampleSlice &s, qsizetype cell)
{
    return s.ranks[s.kind == CellKind::Codes ? s.codes[cell] : s.bytes[cell]];
}

// The value of cell (ix, iy) of a slice, whatever its kind.
inline double cellAt(const SampleSlice &s, int ix, int iy)
{
    const qsizetype cell = qsizetype(iy) * s.rowStride + qsizetype(ix) * s.columnStep;
    switch (s.kind) {
    case CellKind::Bytes:
        return s.blueOf ? s.blueOf[s.bytes[cell]] : s.bytes[cell];
    case CellKind::Codes:
        return s.map.value(s.codes[cell]);
    case CellKind::Floats:
        return double(s.floats[cell]);
    case CellKind::Doubles:
        break;
    }
    return s.doubles[cell];
}

// Smooth sampling: the bilinear blend of the four cells whose centres
// surround the point (fx, fy) of slice j, in cells (cell i spans
// [i, i + 1), its centre at i + 0.5); beyond the slice's edge the edge
// cells stand in, and cells outside the crop box are the window's bottom.
template <bool Cropped>
inline double smoothValueAt(const VolumeFrame &f, const SampleSlice &s, int j, double fx, double fy)
{
    const auto at = [&f, &s, j](int ix, int iy) {
        return !Cropped || f.box.holds(ix, iy, j) ? volume::cellAt(s, ix, iy) : f.lo;
    };
    const double u = fx - 0.5, w = fy - 0.5;
    const double x0 = std::floor(u), y0 = std::floor(w);
    const double a = u - x0, b = w - y0;
    const int i0 = std::clamp(int(x0), 0, f.sw - 1), i1 = std::clamp(int(x0) + 1, 0, f.sw - 1);
    const int j0 = std::clamp(int(y0), 0, f.sh - 1), j1 = std::clamp(int(y0) + 1, 0, f.sh - 1);
    const double top = at(i0, j0) * (1 - a) + at(i1, j0) * a;
    const double bottom = at(i0, j1) * (1 - a) + at(i1, j1) * a;
    return top * (1 - b) + bottom * b;
}

} // namespace volume

#endif
