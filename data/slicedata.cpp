/*
 * Keeps the bookkeeping of one slice: its charge to the process-wide SliceBudget, its picture's
 * pixel form and its value range. A reader charges the bytes it is about to allocate, keepCharged
 * then settles the charge to what is kept, narrowCells and chargeRecord adjust it afterwards, and
 * discharge (from the destructor or dropCells) gives it all back. scanImage serves pictures and
 * rangeOfCells serves grids; both set vmin and vmax. cells exposes whichever storage is filled,
 * chosen as cellKind picks it.
 */
#include "data/slicedata.h"

#include "data/slicebudget.h"

#include <algorithm>
#include <cfloat>
#include <string>
#include <string_view>

qint64 sliceRecordBytes(qint64 tileBytes, qint64 levelBytes, qsizetype nameLength)
{
    // What the allocator keeps beside each of a slice's blocks; a name
    // held in a list as a string.
    constexpr qint64 PerBlock = 32;
    // The name counts two bytes per character; a 10-character name adds 20 bytes, and five blocks
    // add 160.
    return qint64(sizeof(SliceData)) + tileBytes + levelBytes + qint64(sizeof(QString) + sizeof(void *))
           + qint64(nameLength) * 2 + 5 * PerBlock;
}

bool SliceData::isSaneGrid(int64_t width, int64_t height)
{
    // The product is taken in 64 bits, so 65536 x 65536 cannot overflow; 65536 x 1024 is exactly
    // MaxCells and passes, 65536 x 1025 is refused.
    return width > 0 && height > 0 && width <= MaxSide && height <= MaxSide && width * height <= MaxCells;
}


SliceData::~SliceData()
{
    discharge();
}

void SliceData::adopt(SliceData &other)
{
    // Releasing this record's own charge first means that after the swaps other holds a charge of
    // 0 and its destructor gives nothing back twice.
    dropCells();
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(isImage, other.isImage);
    std::swap(image, other.image);
    std::swap(vmin, other.vmin);
    std::swap(vmax, other.vmax);
    std::swap(values, other.values);
    std::swap(codes, other.codes);
    std::swap(codeMap, other.codeMap);
    std::swap(floats, other.floats);
    std::swap(uncounted, other.uncounted);
    std::swap(fileVoxel, other.fileVoxel);
    std::swap(placement, other.placement);
    std::swap(levelCounts, other.levelCounts);
    std::swap(tiles, other.tiles);
    // The derived cells move rather than swap: this record takes other's and other's slot is
    // emptied.
    derived.set(other.derived.get());
    other.derived.set(nullptr);
    std::swap(charged, other.charged);
    std::swap(recordCharged, other.recordCharged);
    std::swap(pixelKind, other.pixelKind);
    std::swap(indexBlue, other.indexBlue);
}

bool SliceData::charge(qint64 bytes)
{
    if (!SliceBudget::instance().reserve(bytes)) {
        // Only the first refusal of a load is recorded; later ones leave the result and the wanted
        // bytes as they are.
        if (control && control->result == SliceLoad::Slice) {
            control->result = SliceLoad::OverBudget;
            control->wanted = bytes;
        }
        return false;
    }
    charged += bytes;
    return true;
}

void SliceData::discharge()
{
    SliceBudget::instance().release(charged);
    charged = 0;
    // recordCharged is part of charged, so both return to 0.
    recordCharged = 0;
}

bool SliceData::chargeRecord(qsizetype nameLength)
{
    // A second call charges nothing; after a discharge recordCharged is 0 again and the record is
    // charged anew.
    if (recordCharged > 0)
        return true;
    const qint64 bytes = sliceRecordBytes(tiles.sizeInBytes(), qint64(levelCounts.capacity() * sizeof(qint64)),
                                          nameLength);
    if (!charge(bytes))
        return false;
    recordCharged = bytes;
    return true;
}

bool SliceData::keepCharged(qint64 kept)
{
    // A slice charged 10 MB from its header that keeps 8 MB gives 2 MB back; when it keeps more
    // and the rest is refused, the whole charge, record included, is released.
    if (charged > kept) {
        SliceBudget::instance().release(charged - kept);
        charged = kept;
    } else if (charged < kept && !charge(kept - charged)) {
        discharge();
        return false;
    }
    return true;
}

void SliceData::dropCells()
{
    image = QImage();
    values.clear();
    codes.clear();
    floats.clear();
    levelCounts = {};
    tiles = CellTiles();
    derived.set(nullptr);
    // width, height, vmin, vmax, placement and fileVoxel are kept, as are uncounted and codeMap.
    discharge();
}

bool SliceData::discardGrid()
{
    // The image is left as it is; a reader that fills one clears it itself. Returning false lets a
    // reader write return slice.discardGrid().
    values.clear();
    codes.clear();
    floats.clear();
    width = height = 0;
    discharge();
    return false;
}

void SliceData::prepareImage()
{
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        pixelKind = PixelKind::Grey8;
        break;
    case QImage::Format_Indexed8: {
        pixelKind = PixelKind::Indexed8;
        // Indexes beyond the colour table read as black, as QImage::pixel does.
        indexBlue.fill(0);
        const QList<QRgb> table = image.colorTable();
        for (int i = 0; i < int(table.size()) && i < 256; ++i)
            indexBlue[size_t(i)] = uchar(qBlue(table.at(i)));
        break;
    }
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        pixelKind = PixelKind::Rgb32;
        break;
    default:
        // One conversion at load time; blue then reads as QImage::pixel gives it.
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        pixelKind = PixelKind::Rgb32;
        break;
    }
}

void SliceData::scanImage()
{
    isImage = true;
    prepareImage();
    width = image.width();
    height = image.height();
    values.clear();
    codes.clear();
    double lo = DBL_MAX;
    double hi = -DBL_MAX;
    levelCounts.clear();
    if (pixelKind == PixelKind::Grey8) {
        // The count of every grey level, for the set's histogram, which is
        // made after the load; the range comes with it. Decoding runs on
        // several threads, the histogram on one.
        // Four tallies taken in turn, so that runs of equal levels (air,
        // bone) do not wait on one counter.
        std::vector<uint32_t> tally(4 * 256, 0);
        // A 6-wide row puts x 0 to 3 in the four tallies and x 4 and 5 in the first; the sums
        // below merge them in 64 bits.
        for (int y = 0; y < height; ++y) {
            const uchar *line = image.constScanLine(y);
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                ++tally[line[x]];
                ++tally[256 + line[x + 1]];
                ++tally[512 + line[x + 2]];
                ++tally[768 + line[x + 3]];
            }
            for (; x < width; ++x)
                ++tally[line[x]];
        }
        levelCounts.assign(256, 0);
        for (int level = 0; level < 256; ++level)
            levelCounts[size_t(level)] = qint64(tally[size_t(level)]) + tally[size_t(256 + level)]
                                         + tally[size_t(512 + level)] + tally[size_t(768 + level)];
        const auto used = [](qint64 c) { return c > 0; };
        const auto first = std::find_if(levelCounts.begin(), levelCounts.end(), used);
        // Levels used from 12 to 240 give vmin 12 and vmax 240; an image with no cells keeps
        // DBL_MAX and -DBL_MAX.
        if (first != levelCounts.end()) {
            lo = double(first - levelCounts.begin());
            // The base of the reverse iterator is one past the last level used, hence the - 1.
            hi = double(std::find_if(levelCounts.rbegin(), levelCounts.rend(), used).base() - levelCounts.begin() - 1);
        }
    } else {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double v = value(x, y);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    vmin = lo;
    vmax = hi;
}

CellKind SliceData::cellKind() const
{
    // A picture wins over any grid, codes over floats, and doubles are the case left over.
    if (isImage)
        return CellKind::Bytes;
    if (!codes.isEmpty())
        return CellKind::Codes;
    return floats.isEmpty() ? CellKind::Doubles : CellKind::Floats;
}

CellView SliceData::cells() const
{
    CellView c;
    c.kind = cellKind();
    switch (c.kind) {
    case CellKind::Doubles:
        // An empty doubles grid gives a null pointer.
        c.doubles = values.isEmpty() ? nullptr : values[0];
        c.rowStride = values.columns();
        return c;
    case CellKind::Codes:
        c.codes = codes[0];
        c.rowStride = codes.columns();
        c.map = codeMap;
        return c;
    case CellKind::Floats:
        c.floats = floats[0];
        c.rowStride = floats.columns();
        return c;
    case CellKind::Bytes:
        break;
    }
    c.bytes = image.constBits();
    c.rowStride = image.bytesPerLine();
    switch (pixelKind) {
    case PixelKind::Grey8:
        break;
    case PixelKind::Indexed8:
        c.blueOf = indexBlue.data();
        break;
    case PixelKind::Rgb32:
        // Blue is the low byte of each 32-bit pixel.
        c.columnStep = 4;
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
        // On a big-endian machine the low byte of a 32-bit pixel is its last byte.
        c.bytes += 3;
#endif
        break;
    }
    return c;
}

qint64 SliceData::cellBytes() const
{
    if (isImage)
        return image.sizeInBytes();
    // A grid slice normally fills one of the three, so the sum is that one's size.
    return values.sizeInBytes() + codes.sizeInBytes() + floats.sizeInBytes();
}

void SliceData::boundTiles()
{
    tiles = tilesOf(cells(), width, height);
}

bool SliceData::narrowCells()
{
    CodeMap map;
    if (isImage)
        return true;
    // Doubles are tried before floats; when no exact code mapping is found the cells stay as they
    // are and true is returned.
    if (!values.isEmpty() && codeMapOf(values, map)) {
        encode(values, map, codes);
        values.clear();
    } else if (!floats.isEmpty() && codeMapOf(floats, map)) {
        encode(floats, map, codes);
        floats.clear();
    } else {
        return true;
    }
    codeMap = map;
    // The source grid is already freed, so the charge falls to the codes' bytes; it only grows,
    // and can then fail, when the codes take more than was charged.
    return keepCharged(codes.sizeInBytes());
}

namespace {

template <typename T>
void rangeOfGrid(const CellGrid<T> &grid, double &lo, double &hi, qint64 &uncounted)
{
    for (int y = 0; y < grid.rows(); ++y) {
        const T *row = grid[y];
        for (int x = 0; x < grid.columns(); ++x) {
            const double v = double(row[x]);
            // Cells counted as not finite go to uncounted and do not move lo or hi.
            if (!isCounted(v)) {
                ++uncounted;
                continue;
            }
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
}

template <typename T>
qint64 uncountedOf(const CellGrid<T> &grid)
{
    qint64 n = 0;
    for (int y = 0; y < grid.rows(); ++y) {
        const T *row = grid[y];
        for (int x = 0; x < grid.columns(); ++x)
            n += !isCounted(double(row[x]));
    }
    return n;
}

} // namespace

void SliceData::countUncounted()
{
    // Codes only hold values of their mapping, so none are uncounted; otherwise only one of floats
    // and values is normally filled and the other adds 0.
    uncounted = codes.isEmpty() ? uncountedOf(floats) + uncountedOf(values) : 0;
}

void SliceData::rangeOfCells()
{
    double lo = DBL_MAX, hi = -DBL_MAX;
    // Reset because rangeOfGrid only adds to it.
    uncounted = 0;
    if (!codes.isEmpty()) {
        // The tiles' bounds, which the renderer needs anyway, give the
        // lowest and highest code.
        boundTiles();
        const uint16_t a = *std::min_element(tiles.lo.begin(), tiles.lo.end());
        const uint16_t b = *std::max_element(tiles.hi.begin(), tiles.hi.end());
        // The mapping may run either way (a negative slope).
        const double va = codeMap.value(a), vb = codeMap.value(b);
        lo = std::min(va, vb);
        hi = std::max(va, vb);
    } else if (!floats.isEmpty()) {
        rangeOfGrid(floats, lo, hi, uncounted);
    } else {
        // An empty doubles grid leaves vmin at DBL_MAX and vmax at -DBL_MAX.
        rangeOfGrid(values, lo, hi, uncounted);
    }
    vmin = lo;
    vmax = hi;
}

