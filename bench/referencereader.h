/*
 * Reads one text slice file into a grid of doubles with its smallest and largest value, in either
 * of two formats chosen by numbered, each checked by its own first-line mark. The plain format
 * takes its extent from "# Range_X0 … Range_Y1" lines; the numbered one takes it from "X-NUM" and
 * "Y-NUM" lines, with commas read as spaces. Each later "x y value" line writes one cell, and the
 * grid is made at the first such line once a valid extent is known.
 */
#ifndef NORV_BENCH_REFERENCEREADER_H
#define NORV_BENCH_REFERENCEREADER_H

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cfloat>

// The text slice formats read the plain way, line by line through a text
// stream with QString::simplified, split and the toolkit's number
// conversions. Slow and obviously faithful to the format rules: the fast
// readers are measured against it and must give the same grids.
struct ReferenceSlice
{
    // Both stay 0, with an empty values list, until the grid is made.
    int width = 0;
    int height = 0;
    // Start at the far ends, so the first value read sets both vmin and vmax.
    double vmin = DBL_MAX;
    double vmax = -DBL_MAX;
    QList<QList<double>> values;
};

inline bool referenceRead(const QString &fname, bool numbered, ReferenceSlice &out)
{
    QFile file(fname);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    const QString magic = numbered ? QStringLiteral("## 240301") : QStringLiteral("#VOXA-CTImg");
    if (in.atEnd() || !in.readLine().startsWith(magic))
        return false;
    out = ReferenceSlice();
    bool grid = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    long long w = 0, h = 0;
    while (!in.atEnd()) {
        QString line = in.readLine();
        if (numbered)
            line.replace(u',', u' ');
        const QStringList f = line.simplified().split(u' ');
        const bool hashLine = numbered ? f[0].startsWith(u'#') : f[0] == QLatin1String("#");
        if (hashLine) {
            // Once the grid exists, header lines are ignored, so a later extent line cannot resize
            // it.
            if (grid)
                continue;
            if (!numbered && f.size() >= 4) {
                const int v = f[3].toInt();
                if (f[1] == QLatin1String("Range_X0")) x0 = v;
                if (f[1] == QLatin1String("Range_Y0")) y0 = v;
                if (f[1] == QLatin1String("Range_X1")) x1 = v;
                if (f[1] == QLatin1String("Range_Y1")) y1 = v;
            } else if (numbered && f.size() == 3) {
                // The count is one more than the width: X-NUM 513 gives a width of 512.
                if (f[1] == QLatin1String("X-NUM")) w = f[2].toInt() - 1LL;
                if (f[1] == QLatin1String("Y-NUM")) h = f[2].toInt() - 1LL;
            }
            continue;
        }
        if (!grid) {
            if (!numbered) {
                // The range is inclusive: X0 0 and X1 511 give 512 columns.
                w = x1 - x0 + 1LL;
                h = y1 - y0 + 1LL;
                // Data lines before a usable extent are skipped rather than failing the read.
                if (!(x1 > 0 && y1 > 0 && w > 0 && h > 0))
                    continue;
                // Plain-format coordinates are then used as they stand, not offset by Range_X0 or
                // Range_Y0.
                x0 = y0 = 0;
            } else {
                if (!(w > 0 && h > 0) || f.size() < 3)
                    continue;
                // In the numbered format, the first data line's x and y become the grid's origin.
                x0 = f[0].toInt();
                y0 = f[1].toInt();
            }
            if (w > 65536 || h > 65536)
                return false;
            out.width = int(w);
            out.height = int(h);
            out.values = QList<QList<double>>(out.height, QList<double>(out.width, 0.0));
            grid = true;
        }
        if (f.size() < 3)
            continue;
        const long long x = f[0].toInt() - (long long)x0;
        const long long y = f[1].toInt() - (long long)y0;
        const double v = f[2].toDouble();
        // A cell outside the grid is dropped, but its value still counts toward vmin and vmax
        // below.
        if (x >= 0 && y >= 0 && x < out.width && y < out.height)
            out.values[y][x] = v;
        if (v > out.vmax) out.vmax = v;
        if (v < out.vmin) out.vmin = v;
    }
    // False when no data line ever made the grid.
    return grid;
}

#endif
