#include "data/slicedata.h"

#include "data/slicereaders.h"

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
    if (ok)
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
    codes.clear();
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
    return codes.isEmpty() ? CellKind::Doubles : CellKind::Codes;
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
    return values.sizeInBytes() + codes.sizeInBytes();
}

void SliceData::boundTiles()
{
    tiles = tilesOf(cells(), width, height);
}

bool SliceData::narrowCells()
{
    CodeMap map;
    if (isImage || values.isEmpty() || !codeMapOf(values, map))
        return true;
    encode(values, map, codes);
    codeMap = map;
    values.clear();
    return keepCharged(codes.sizeInBytes());
}

