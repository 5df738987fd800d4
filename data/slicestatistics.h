#ifndef NORV_SLICESTATISTICS_H
#define NORV_SLICESTATISTICS_H

// The value statistics of a slice set: its percentiles and its histogram,
// counted by the kind of cell each slice keeps. The set (SliceDatas)
// keeps the results; these work them out from its slices.

#include <QList>

class SliceData;

// The values at fractions qLow and qHigh (0..1) of the cells of slices of
// width x height in ascending order: the cell of rank floor(q (N - 1))
// among all N counted cells, exactly (cells that are not finite count in
// none; no cell gives 0). Cells kept as 8-bit levels or 16-bit codes are
// counted per value (time linear in N), doubles gathered and selected.
void sliceQuantiles(const QList<SliceData *> &slices, int width, int height, double qLow, double qHigh, double &low,
                    double &high);

// The counts of bins bins of width step centred on vmin + k step over
// every counted cell of the slices (see histBinOf), on several threads.
QList<int> sliceHistogram(const QList<SliceData *> &slices, int width, int height, double vmin, double step, int bins);

// The histogram bin of value v, for a set whose lowest value is vmin and
// whose bins are step wide and centred on vmin + k * step. Values below the
// first bin (and values that are not a number) count in bin 0, values above
// the last in the last.
inline int histBinOf(double v, double vmin, double step, int bins)
{
    const double t = (v - (vmin - step / 2)) / step;
    if (!(t > 0))
        return 0;
    if (t >= bins)
        return bins - 1;
    return int(t);
}

#endif
