#include "data/slicedata.h"

#include "data/slicereaders.h"

#include "data/filemessages.h"

#include "data/numberfields.h"
#include "data/slicebudget.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cfloat>
#include <string>
#include <string_view>

bool SliceData::isSaneGrid(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= MaxSide && height <= MaxSide && width * height <= MaxCells;
}


SliceData::~SliceData()
{
    discharge();
}

bool SliceData::charge(qint64 bytes)
{
    if (!SliceBudget::instance().reserve(bytes)) {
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
}

bool SliceData::keepCharged(qint64 kept)
{
    if (charged > kept) {
        SliceBudget::instance().release(charged - kept);
        charged = kept;
    } else if (charged < kept && !charge(kept - charged)) {
        discharge();
        return false;
    }
    return true;
}

bool SliceData::discardGrid()
{
    values.clear();
    codes.clear();
    floats.clear();
    width = height = 0;
    discharge();
    return false;
}

bool SliceData::load(const QString &fname)
{
    return load(fname, nullptr);
}

bool SliceData::load(const QString &fname, SliceLoadControl *ctl)
{
    SliceLoadControl own;
    control = ctl ? ctl : &own;
    control->result = SliceLoad::Slice;
    const bool ok = loadFile(fname);
    if (ok && tiles.isEmpty())
        boundTiles();
    if (!ok && control->result == SliceLoad::Slice)
        control->result = SliceLoad::NotSliceFile;
    control = nullptr;
    return ok;
}

bool SliceData::loadFile(const QString &fname)
{
    discharge();
    placement.reset();
    fileVoxel.reset();
    codes.clear();
    floats.clear();
    uncounted = 0;
    tiles = CellTiles();
    // A pipe, a socket or a device could block a read for ever, or never
    // end: only regular files (or links to them) are opened at all.
    const QFileInfo info(fname);
    if (!info.isFile()) {
        control->result = info.exists() && !info.isDir() ? SliceLoad::NotRegularFile
                          : info.isDir()                ? SliceLoad::NotRegularFile
                                                        : SliceLoad::Unreadable;
        return false;
    }
    if (!info.isReadable()) {
        control->result = SliceLoad::Unreadable;
        return false;
    }
    SliceFileHead head;
    head.path = fname;
    head.suffix = info.suffix().toLower().toLatin1();
    {
        QFile file(fname);
        if (file.open(QIODevice::ReadOnly))
            head.bytes = file.read(SliceFileHead::Size);
    }
    // Libraries' messages name this file, whichever reader calls them.
    const DecodingFile decoding(fname);
    bool first = true;
    for (const SliceReader &reader : sliceReaders()) {
        // Every reader but the first notices a request to stop.
        if (!first && control->stop && control->stop->load(std::memory_order_relaxed)) {
            control->result = SliceLoad::Stopped;
            return false;
        }
        first = false;
        if (!reader.claims(head))
            continue;
        if (reader.read(*this, head, *control))
            return true;
        if (control->result != SliceLoad::Slice)
            return false;
    }
    return false;
}

CellKind SliceData::cellKind() const
{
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
    uncounted = codes.isEmpty() ? uncountedOf(floats) + uncountedOf(values) : 0;
}

void SliceData::rangeOfCells()
{
    double lo = DBL_MAX, hi = -DBL_MAX;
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
        rangeOfGrid(values, lo, hi, uncounted);
    }
    vmin = lo;
    vmax = hi;
}

