/*
 * Reduces slices by a factor n, so that each block of n by n cells across n slices becomes one
 * cell: the largest counted value, or with mean set the mean of the counted values. A SliceReducer
 * takes slices one by one through add. The first slice of a block fixes the size, kind and mapping
 * in start; later slices fold into per-cell accumulators; after n slices reduced builds the output
 * slice, and reset frees the accumulators and their budget charge. finish hands out a last block
 * of fewer than n slices, and reducedBytes sizes a whole reduced stack.
 */
#include "data/slicereduce.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

QString Reduction::label() const
{
    if (!isOn())
        return QStringLiteral("1/1");
    return mean ? QCoreApplication::translate("SlicesCtrl", "1/%1, mean").arg(factor) : QStringLiteral("1/%1").arg(factor);
}

qint64 reducedBytes(int64_t width, int64_t height, int64_t depth, double bytesPerCell, const Reduction &reduction)
{
    const int n = std::max(1, reduction.factor);
    // Each side is rounded up: a width of 10 with n = 3 gives 4 columns, the last covering one
    // cell.
    const double cells = double((width + n - 1) / n) * double((height + n - 1) / n) * double((depth + n - 1) / n);
    // A mean is held as doubles, 8 bytes a cell, whatever the source cells were.
    const double perCell = reduction.isOn() && reduction.mean ? double(sizeof(double)) : bytesPerCell;
    return qint64(std::ceil(cells * perCell));
}

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Calls f(y, row, columnStep, read) for each row of the cells, where
// read(cell) gives the cell's blue level, code, float or double; with
// values set, a code's value instead of the code.
template <typename F>
void forRows(const CellView &c, int height, bool values, F &&f)
{
    for (int y = 0; y < height; ++y) {
        const qsizetype at = qsizetype(y) * c.rowStride;
        switch (c.kind) {
        case CellKind::Bytes:
            // blueOf maps each byte to its blue level; without it the byte itself is read.
            if (c.blueOf) {
                const uchar *blue = c.blueOf;
                f(y, c.bytes + at, c.columnStep, [blue](uchar v) { return blue[v]; });
            } else {
                f(y, c.bytes + at, c.columnStep, [](uchar v) { return v; });
            }
            break;
        case CellKind::Codes:
            // Sums of doubles and means ask for values, so codes are mapped through the slice's
            // code map before they are folded.
            if (values) {
                const CodeMap map = c.map;
                f(y, c.codes + at, 1, [map](uint16_t v) { return map.value(v); });
            } else {
                f(y, c.codes + at, 1, [](uint16_t v) { return v; });
            }
            break;
        case CellKind::Floats:
            f(y, c.floats + at, 1, [](float v) { return v; });
            break;
        case CellKind::Doubles:
            f(y, c.doubles + at, 1, [](double v) { return v; });
            break;
        }
    }
}

// acc[k] = pick(acc[k], cells of block k of one row), k across the row.
template <typename T, typename Read, typename A, typename Pick>
void pickRow(const T *row, int step, int width, int n, Read read, A *acc, Pick pick)
{
    // k is the reduced column; the last block may be narrower, e.g. width 10 and n = 3 give blocks
    // 0-2, 3-5, 6-8 and 9.
    for (int x0 = 0, k = 0; x0 < width; x0 += n, ++k) {
        const int end = std::min(width, x0 + n);
        A m = acc[k];
        for (int x = x0; x < end; ++x)
            m = pick(m, A(read(row[qsizetype(x) * step])));
        acc[k] = m;
    }
}

// The larger of a counted value and m; NaN while none counted.
template <typename A>
A largerCounted(A m, A v)
{
    // With m NaN, !(m >= v) holds, so the first counted value replaces it; an uncounted v is never
    // taken.
    return isCounted(double(v)) && !(m >= v) ? v : m;
}

} // namespace

SliceReducer::SliceReducer(Reduction reduction, SliceLoadControl &control)
    : reduction(reduction)
    , control(control)
{
    charge.reportTo(&control);
}

SliceReducer::~SliceReducer()
{
    reset();
}

void SliceReducer::reset()
{
    // folded at zero makes the next add call start, opening a new block.
    folded = 0;
    bytes = {};
    codes = {};
    floats = {};
    doubles = {};
    counts = {};
    charge.discharge();
}

bool SliceReducer::start(const SliceData &slice)
{
    width = slice.width;
    height = slice.height;
    columns = reducedSide(width, reduction.factor);
    rows = reducedSide(height, reduction.factor);
    placement = slice.placement;
    fileVoxel = slice.fileVoxel;
    const size_t n = size_t(columns) * size_t(rows);
    const CellKind kind = slice.cellKind();
    if (reduction.mean)
        sum = Sum::Mean;
    else if (kind == CellKind::Bytes)
        sum = Sum::Bytes;
    else if (kind == CellKind::Codes)
        sum = Sum::Codes;
    else
        sum = kind == CellKind::Floats ? Sum::Floats : Sum::Doubles;
    map = slice.codeMap;
    // Each reduced cell is charged its accumulator size, plus 2 bytes of count for a mean: a 100
    // by 100 reduced mean charges 10000 * (8 + 2) bytes.
    const qint64 cell = sum == Sum::Bytes ? 1 : sum == Sum::Codes ? 2 : sum == Sum::Floats ? 4 : 8;
    if (!charge.charge(qint64(n) * (cell + (sum == Sum::Mean ? 2 : 0))))
        return false;
    switch (sum) {
    case Sum::Bytes:
        bytes.assign(n, 0);
        break;
    case Sum::Codes:
        // The largest value: the largest code, or the smallest where the
        // mapping runs downwards.
        codes.assign(n, map.slope < 0 ? UINT16_MAX : 0);
        break;
    case Sum::Floats:
        // NaN marks a cell where nothing has been counted yet, which largerCounted relies on.
        floats.assign(n, float(NaN));
        break;
    case Sum::Doubles:
        doubles.assign(n, NaN);
        break;
    case Sum::Mean:
        doubles.assign(n, 0.0);
        counts.assign(n, 0);
        break;
    }
    return true;
}

// The largest values so far as doubles, for a slice of another kind or
// mapping than the block's first.
void SliceReducer::widen()
{
    const size_t n = size_t(columns) * size_t(rows);
    std::vector<double> wide(n);
    // Codes are widened through the block's own map, so later slices with another mapping compare
    // as values.
    for (size_t i = 0; i < n; ++i)
        wide[i] = sum == Sum::Bytes ? double(bytes[i]) : sum == Sum::Codes ? map.value(codes[i]) : double(floats[i]);
    bytes = {};
    codes = {};
    floats = {};
    doubles = std::move(wide);
    sum = Sum::Doubles;
}

std::unique_ptr<SliceData> SliceReducer::add(const SliceData &slice)
{
    // A block whose accumulators do not fit the budget is dropped and nothing is returned.
    if (folded == 0 && !start(slice)) {
        reset();
        return nullptr;
    }
    const CellKind kind = slice.cellKind();
    // Sums of doubles and means take any kind of slice, since their reads already give values; the
    // others need the block's kind, and codes also need the same map.
    const bool same = (sum == Sum::Bytes && kind == CellKind::Bytes)
                      || (sum == Sum::Codes && kind == CellKind::Codes && slice.codeMap == map)
                      || (sum == Sum::Floats && kind == CellKind::Floats) || sum == Sum::Doubles || sum == Sum::Mean;
    if (!same) {
        // The charge is set for the doubles before widen allocates them; if the budget refuses,
        // the block is dropped.
        if (!charge.keepCharged(qint64(size_t(columns) * size_t(rows) * sizeof(double)))) {
            reset();
            return nullptr;
        }
        widen();
    }
    const int n = reduction.factor;
    const bool down = map.slope < 0;
    const bool values = sum == Sum::Doubles || sum == Sum::Mean;
    forRows(slice.cells(), height, values, [&](int y, const auto *row, int step, auto read) {
        // y / n picks the reduced row, so the n rows of one block land in the same accumulator
        // row, as the n slices of a block do.
        const size_t at = size_t(y / n) * size_t(columns);
        switch (sum) {
        case Sum::Bytes:
            pickRow(row, step, width, n, read, bytes.data() + at, [](uint8_t m, uint8_t v) { return std::max(m, v); });
            break;
        case Sum::Codes:
            // Where the mapping runs downwards, the smallest code holds the largest value.
            if (down)
                pickRow(row, step, width, n, read, codes.data() + at, [](uint16_t m, uint16_t v) { return std::min(m, v); });
            else
                pickRow(row, step, width, n, read, codes.data() + at, [](uint16_t m, uint16_t v) { return std::max(m, v); });
            break;
        case Sum::Floats:
            pickRow(row, step, width, n, read, floats.data() + at, largerCounted<float>);
            break;
        case Sum::Doubles:
            pickRow(row, step, width, n, read, doubles.data() + at, largerCounted<double>);
            break;
        case Sum::Mean: {
            double *sums = doubles.data() + at;
            uint16_t *count = counts.data() + at;
            for (int x0 = 0, k = 0; x0 < width; x0 += n, ++k) {
                const int end = std::min(width, x0 + n);
                for (int x = x0; x < end; ++x) {
                    const double v = double(read(row[qsizetype(x) * step]));
                    // Uncounted cells add neither to the sum nor to the count, so they do not pull
                    // the mean.
                    if (isCounted(v)) {
                        sums[k] += v;
                        ++count[k];
                    }
                }
            }
            break;
        }
        }
    });
    // Only the nth slice of a block completes it; earlier ones return null.
    if (++folded < n)
        return nullptr;
    return reduced();
}

std::unique_ptr<SliceData> SliceReducer::finish()
{
    // A block started but short of n slices is still reduced, so the last slices of a stack are
    // not lost.
    return folded > 0 ? reduced() : nullptr;
}

std::unique_ptr<SliceData> SliceReducer::reduced()
{
    auto out = std::make_unique<SliceData>();
    out->reportTo(&control);
    out->width = columns;
    out->height = rows;
    const size_t n = size_t(columns) * size_t(rows);
    const double factor = reduction.factor;
    // Reduced cells cover n source cells a side, so spacing and voxel size grow by the factor.
    if (placement) {
        out->placement = placement;
        out->placement->rowSpacing *= factor;
        out->placement->columnSpacing *= factor;
    }
    if (fileVoxel) {
        out->fileVoxel = fileVoxel;
        out->fileVoxel->size = {fileVoxel->size.x * factor, fileVoxel->size.y * factor, fileVoxel->size.z * factor};
    }
    bool ok = true;
    // The sums are given back before the slice is charged: the two are
    // never held at once beyond one slice's cells.
    switch (sum) {
    case Sum::Bytes: {
        ok = out->charge(qint64(n));
        if (!ok)
            break;
        QImage image(columns, rows, QImage::Format_Grayscale8);
        // An image that could not be allocated is reported as an allocation failure.
        if (image.isNull())
            throw std::bad_alloc();
        for (int y = 0; y < rows; ++y)
            std::copy_n(bytes.data() + size_t(y) * size_t(columns), size_t(columns), image.scanLine(y));
        out->image = image;
        out->scanImage();
        // After the image exists, the charge is set to the image's own byte size.
        ok = out->keepCharged(out->image.sizeInBytes());
        out->boundTiles();
        break;
    }
    case Sum::Codes:
        ok = out->charge(qint64(n) * 2);
        if (!ok)
            break;
        out->codes.createUnset(columns, rows);
        std::copy_n(codes.data(), n, out->codes[0]);
        out->codeMap = map;
        out->rangeOfCells();
        break;
    case Sum::Floats:
        ok = out->charge(qint64(n) * 4);
        if (!ok)
            break;
        out->floats.createUnset(columns, rows);
        std::copy_n(floats.data(), n, out->floats[0]);
        ok = out->narrowCells();
        out->rangeOfCells();
        break;
    case Sum::Doubles:
    case Sum::Mean:
        ok = out->charge(qint64(n) * 8);
        if (!ok)
            break;
        out->values.createUnset(columns, rows);
        for (size_t i = 0; i < n; ++i)
            out->values[0][i] = sum == Sum::Doubles ? doubles[i] : counts[i] > 0 ? doubles[i] / counts[i] : NaN;
        ok = out->narrowCells();
        out->rangeOfCells();
        break;
    }
    // The accumulators and their charge are given back even when the slice did not fit, so the
    // next add starts a fresh block.
    reset();
    out->reportTo(nullptr);
    if (!ok)
        return nullptr;
    return out;
}
