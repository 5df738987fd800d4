#ifndef NORV_CELLSAMPLING_H
#define NORV_CELLSAMPLING_H

// Sampling per kind of cell: the level of a cell under the frame's window.
// 8-bit cells read a table of their 256 levels, 16-bit codes one of their
// mapping's levels (or compute it), doubles the level rule itself. A new
// kind of cell is a row here and a case in the frame's set-up.

#include "view/volumeframe.h"

namespace volume {

// What a pixel keeps of a cell: its level, or its level's rank.
template <typename Acc>
inline Acc cellValue(const VolumeFrame &f, const SampleSlice &s, qsizetype cell);

// The level of a cell, by the slice's kind of cells.
template <CellKind Kind>
inline double levelAt(const VolumeFrame &f, const SampleSlice &s, qsizetype cell)
{
    if constexpr (Kind == CellKind::Bytes)
        return (*s.levels)[s.bytes[cell]];
    else if constexpr (Kind == CellKind::Codes)
        return s.codeLevels ? s.codeLevels[s.codes[cell]] : levelOf(s.map.value(s.codes[cell]), f.lo, f.hi);
    else
        return levelOf(s.doubles[cell], f.lo, f.hi);
}

template <>
inline double cellValue<double>(const VolumeFrame &f, const SampleSlice &s, qsizetype cell)
{
    switch (s.kind) {
    case CellKind::Bytes:
        return levelAt<CellKind::Bytes>(f, s, cell);
    case CellKind::Codes:
        return levelAt<CellKind::Codes>(f, s, cell);
    case CellKind::Doubles:
        break;
    }
    return levelAt<CellKind::Doubles>(f, s, cell);
}

template <>
inline uint16_t cellValue<uint16_t>(const VolumeFrame &, const SampleSlice &s, qsizetype cell)
{
    return s.ranks[s.bytes[cell]];
}

} // namespace volume

#endif
