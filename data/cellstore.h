#ifndef NORV_CELLSTORE_H
#define NORV_CELLSTORE_H

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// The cells of a slice are kept in the narrowest form that gives every
// value back exactly:
//   Bytes    8-bit image pixels: the blue level, or an index into a table
//            of blue levels (indexed images);
//   Codes    16-bit codes, each value (code + base) x slope + intercept;
//   Floats   32-bit floats (float samples), each widened to a double;
//   Doubles  the values themselves, where nothing narrower is exact.
// Floats and doubles may hold values that are not finite (NaN, which
// reconstructions write outside the scanned circle, and infinities); such
// cells keep their value but count in no range, histogram or percentile,
// and are never drawn.
// Readers that go through many cells take a CellView and pick their path
// once per slice by its kind.
enum class CellKind { Bytes, Codes, Floats, Doubles };

// How a 16-bit code becomes its value: (code + base) x slope + intercept,
// computed in doubles in that order. DICOM grey slices keep their stored
// values this way with the file's rescale; text slices of whole numbers
// with slope 1 and intercept 0, which give the whole number itself.
struct CodeMap
{
    int64_t base = 0;
    double slope = 1.0;
    double intercept = 0.0;

    double value(uint32_t code) const { return double(int64_t(code) + base) * slope + intercept; }
    // The same mapping, bit for bit (a slope of -0 is not one of +0).
    bool operator==(const CodeMap &o) const
    {
        return base == o.base && std::memcmp(&slope, &o.slope, sizeof slope) == 0
               && std::memcmp(&intercept, &o.intercept, sizeof intercept) == 0;
    }
    bool operator!=(const CodeMap &o) const { return !(*this == o); }

    static constexpr int Codes = 65536;
    // The base for whole numbers lo..hi (hi - lo < 65536): 0 for the
    // unsigned 16-bit range, -32768 for the signed one, else lo, so that
    // the slices of a stack share one mapping wherever they can.
    static int64_t baseFor(int64_t lo, int64_t hi)
    {
        if (lo >= 0 && hi <= 65535)
            return 0;
        if (lo >= -32768 && hi <= 32767)
            return -32768;
        return lo;
    }
};

// A grid of cells of one type: height rows of width cells in one block;
// grid[y][x] is column x of row y. One cell of slack follows the last, so
// that the renderer's vector loop may read the last cell as part of an
// aligned 4-byte word.
template <typename T>
class CellGrid
{
public:
    // All cells 0.
    void create(int width, int height)
    {
        createUnset(width, height);
        std::fill_n(cells.get(), size_t(width) * size_t(height), T(0));
    }
    // The cells left as they are, for a reader that writes every one.
    void createUnset(int width, int height)
    {
        const size_t n = size_t(width) * size_t(height);
        cells.reset();
        w = h = 0;
        cells.reset(new T[n + 1]);
        cells[n] = T(0);
        w = width;
        h = height;
    }
    void clear()
    {
        cells.reset();
        w = h = 0;
    }
    bool isEmpty() const { return w == 0 || h == 0; }
    int rows() const { return h; }
    int columns() const { return w; }
    qint64 sizeInBytes() const { return qint64(size_t(w) * size_t(h) * sizeof(T)); }
    T *operator[](int y) { return cells.get() + size_t(y) * size_t(w); }
    const T *operator[](int y) const { return cells.get() + size_t(y) * size_t(w); }

private:
    int w = 0;
    int h = 0;
    std::unique_ptr<T[]> cells;
};

// The value grid of a text slice (doubles), the code grid of slices kept
// in 16 bits, and the grid of float samples.
using ValueGrid = CellGrid<double>;
using CodeGrid = CellGrid<uint16_t>;
using FloatGrid = CellGrid<float>;

// One slice's cells as a reader that goes through many of them sees them.
// Cell (x, y) is element y * rowStride + x * columnStep of the array of the
// view's kind. Bytes are the blue level itself, or with blueOf set an index
// whose blue level is blueOf[index].
struct CellView
{
    CellKind kind = CellKind::Doubles;
    const uchar *bytes = nullptr;
    const uint16_t *codes = nullptr;
    const float *floats = nullptr;
    const double *doubles = nullptr;
    qsizetype rowStride = 0;
    int columnStep = 1;
    const uchar *blueOf = nullptr;
    CodeMap map;

    double value(int x, int y) const
    {
        const qsizetype cell = qsizetype(y) * rowStride + qsizetype(x) * columnStep;
        switch (kind) {
        case CellKind::Bytes:
            return blueOf ? blueOf[bytes[cell]] : bytes[cell];
        case CellKind::Codes:
            return map.value(codes[cell]);
        case CellKind::Floats:
            return double(floats[cell]);
        case CellKind::Doubles:
            break;
        }
        return doubles[cell];
    }
};

// The lowest and highest stored cell (byte, index or code) of each tile of
// Side x Side cells of a slice, tiles row by row; the last column and row
// of tiles may be cut short by the slice's edge. The renderer passes by
// the tiles whose cells cannot change a pixel. Empty for cells kept as
// floats or doubles.
struct CellTiles
{
    static constexpr int Side = 16;
    int columns = 0;
    int rows = 0;
    std::vector<uint16_t> lo, hi;
    bool isEmpty() const { return lo.empty(); }
    qint64 sizeInBytes() const { return qint64((lo.size() + hi.size()) * sizeof(uint16_t)); }
};

// The tiles of a slice of width x height cells.
CellTiles tilesOf(const CellView &cells, int width, int height);

// Cells derived from a slice's own for one way of drawing it (the
// renderer's classes of float cells under one window), kept with the slice
// while that way lasts. key tells which way they were made for.
// Their bytes are charged to the slice budget while they live.
struct DerivedCells
{
    DerivedCells() = default;
    ~DerivedCells();
    DerivedCells(const DerivedCells &) = delete;
    DerivedCells &operator=(const DerivedCells &) = delete;
    // Reserves bytes of the slice budget; false when they do not fit.
    bool charge(qint64 bytes);

    std::vector<uint32_t> key;
    CodeGrid codes;
    CellTiles tiles;

private:
    qint64 charged = 0;
};

// The derived cells a slice keeps: read and replaced by any thread.
class DerivedCellsSlot
{
public:
    std::shared_ptr<const DerivedCells> get() const
    {
        std::lock_guard<std::mutex> lock(m);
        return cells;
    }
    void set(std::shared_ptr<const DerivedCells> c)
    {
        std::lock_guard<std::mutex> lock(m);
        cells = std::move(c);
    }
    qint64 sizeInBytes() const
    {
        std::lock_guard<std::mutex> lock(m);
        return cells ? cells->codes.sizeInBytes() + cells->tiles.sizeInBytes() : 0;
    }

private:
    mutable std::mutex m;
    std::shared_ptr<const DerivedCells> cells;
};

// Whole numbers within one span of 65,536, as codes: the mapping of a
// grid of doubles (or floats) if every value is a whole number (-0 is not:
// it would come back as +0) and all lie within 65,536 consecutive ones.
bool codeMapOf(const ValueGrid &values, CodeMap &map);
bool codeMapOf(const FloatGrid &values, CodeMap &map);
// Fills codes from values with the mapping codeMapOf found.
void encode(const ValueGrid &values, const CodeMap &map, CodeGrid &codes);
void encode(const FloatGrid &values, const CodeMap &map, CodeGrid &codes);

// Whether a value counts in ranges, histograms and percentiles.
inline bool isCounted(double v)
{
    return std::isfinite(v);
}

#endif
