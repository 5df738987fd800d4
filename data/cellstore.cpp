/*
 * Turns grids of doubles or floats into 16-bit codes when every value is a whole number within one
 * span of 65,536, finds each tile's lowest and highest stored cell for byte and code slices, and
 * charges derived cells to the slice budget. encode needs a map that codeMapOf returned true for
 * on the same grid, since it subtracts the base without checking the range.
 */
#include "data/cellstore.h"

#include "data/slicebudget.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

template <typename T>
bool codeMapOfGrid(const CellGrid<T> &values, CodeMap &map)
{
    // Beyond 2^53 not every whole number is a double; no 16-bit span lies there.
    constexpr double Exact = 9007199254740992.0;
    int64_t lo = 0, hi = 0;
    bool first = true;
    for (int y = 0; y < values.rows(); ++y) {
        const T *row = values[y];
        for (int x = 0; x < values.columns(); ++x) {
            const double v = double(row[x]);
            // NaN fails the fabs test, so NaN, infinities, fractions and -0 all refuse a mapping.
            if (!(std::fabs(v) <= Exact) || v != std::trunc(v) || (v == 0 && std::signbit(v)))
                return false;
            const int64_t w = int64_t(v);
            if (first) {
                lo = hi = w;
                first = false;
            } else if (w < lo) {
                lo = w;
            } else if (w > hi) {
                hi = w;
            }
            // Checked after each cell, so a grid too wide stops at the first cell that widens the
            // span past 65,535.
            if (hi - lo >= CodeMap::Codes)
                return false;
        }
    }
    // A grid with no cells gives no mapping.
    if (first)
        return false;
    map = CodeMap{CodeMap::baseFor(lo, hi), 1.0, 0.0};
    return true;
}

template <typename T>
void encodeGrid(const CellGrid<T> &values, const CodeMap &map, CodeGrid &codes)
{
    codes.create(values.columns(), values.rows());
    for (int y = 0; y < values.rows(); ++y) {
        const T *in = values[y];
        uint16_t *out = codes[y];
        for (int x = 0; x < values.columns(); ++x)
            out[x] = uint16_t(int64_t(in[x]) - map.base);
    }
}

} // namespace

bool codeMapOf(const ValueGrid &values, CodeMap &map)
{
    return codeMapOfGrid(values, map);
}

bool codeMapOf(const FloatGrid &values, CodeMap &map)
{
    return codeMapOfGrid(values, map);
}

void encode(const ValueGrid &values, const CodeMap &map, CodeGrid &codes)
{
    encodeGrid(values, map, codes);
}

void encode(const FloatGrid &values, const CodeMap &map, CodeGrid &codes)
{
    encodeGrid(values, map, codes);
}

namespace {

template <typename T>
void boundTiles(const T *cells, qsizetype rowStride, int columnStep, int width, int height, CellTiles &t)
{
    constexpr int Side = CellTiles::Side;
    // Whole tiles of contiguous cells take a fixed-size inner loop, which
    // the compiler turns into a few vector instructions.
    const int whole = columnStep == 1 ? width / Side : 0;
    for (int y = 0; y < height; ++y) {
        const T *row = cells + qsizetype(y) * rowStride;
        uint16_t *lo = t.lo.data() + size_t(y / Side) * size_t(t.columns);
        uint16_t *hi = t.hi.data() + size_t(y / Side) * size_t(t.columns);
        for (int tx = 0; tx < whole; ++tx) {
            const T *c = row + tx * Side;
            // Starting values that any cell replaces; for bytes a starts at 255, and min/max into
            // the uint16_t bounds widen it.
            T a = std::numeric_limits<T>::max(), b = 0;
            for (int k = 0; k < Side; ++k) {
                a = c[k] < a ? c[k] : a;
                b = c[k] > b ? c[k] : b;
            }
            lo[tx] = std::min<uint16_t>(lo[tx], a);
            hi[tx] = std::max<uint16_t>(hi[tx], b);
        }
        for (int x0 = whole * Side, tx = whole; x0 < width; x0 += Side, ++tx) {
            const int x1 = std::min(width, x0 + Side);
            // Starts from the tile's bounds so far, so a tile spanning several rows keeps
            // narrowing across them.
            uint16_t a = lo[tx], b = hi[tx];
            for (int x = x0; x < x1; ++x) {
                const uint16_t v = row[qsizetype(x) * columnStep];
                a = std::min(a, v);
                b = std::max(b, v);
            }
            lo[tx] = a;
            hi[tx] = b;
        }
    }
}

} // namespace

CellTiles tilesOf(const CellView &cells, int width, int height)
{
    CellTiles t;
    if (cells.kind == CellKind::Doubles || cells.kind == CellKind::Floats || width <= 0 || height <= 0)
        return t;
    // Rounds up, so a width of 40 gives 3 tile columns, the last only 8 cells wide.
    t.columns = (width + CellTiles::Side - 1) / CellTiles::Side;
    t.rows = (height + CellTiles::Side - 1) / CellTiles::Side;
    // lo starts at UINT16_MAX and hi at 0, so the first cell of a tile sets both.
    t.lo.assign(size_t(t.columns) * size_t(t.rows), UINT16_MAX);
    t.hi.assign(size_t(t.columns) * size_t(t.rows), 0);
    if (cells.kind == CellKind::Codes)
        boundTiles(cells.codes, cells.rowStride, cells.columnStep, width, height, t);
    else
        boundTiles(cells.bytes, cells.rowStride, cells.columnStep, width, height, t);
    return t;
}

DerivedCells::~DerivedCells()
{
    SliceBudget::instance().release(charged);
}

bool DerivedCells::charge(qint64 bytes)
{
    // A failed reservation leaves charged unchanged, so the destructor releases only the bytes
    // that were reserved.
    if (!SliceBudget::instance().reserve(bytes))
        return false;
    charged += bytes;
    return true;
}
