#include "data/slicedata.h"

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

namespace {

const std::string_view RangeMagic = "#VOXA-CTImg";
const std::string_view NumMagic = "## 240301";

// Reads a file line by line in blocks, with the line ends of either
// convention; a UTF-8 byte order mark at the start is skipped.
class LineReader
{
public:
    // Lines longer than this are not lines of a slice file; reading stops.
    static constexpr size_t MaxLine = size_t(4) << 20;

    LineReader(const QString &fname, const std::atomic<bool> *stop)
        : file(fname)
        , stop(stop)
    {
    }
    // Reads at most the size the file had when opened.
    bool open()
    {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        remaining = file.size();
        return true;
    }
    bool stopped = false;
    bool tooLong = false;

    // True when the file (after a byte order mark) begins with magic. Only
    // the first small block is read for it, so that files of other kinds
    // (large images, DICOM) are not read through here.
    bool startsWith(std::string_view magic)
    {
        if (buffer.size() - pos < magic.size() && !atEnd)
            fill(FirstBlock);
        return std::string_view(buffer).substr(pos, magic.size()) == magic;
    }

    // The next line without its line end; false at the end of the file.
    bool next(std::string_view &line)
    {
        for (;;) {
            const size_t nl = buffer.find('\n', pos);
            if (nl != std::string::npos) {
                size_t end = nl;
                if (end > pos && buffer[end - 1] == '\r')
                    --end;
                line = std::string_view(buffer).substr(pos, end - pos);
                pos = nl + 1;
                return true;
            }
            if (stopped || tooLong)
                return false;
            if (atEnd) {
                if (pos >= buffer.size())
                    return false;
                size_t end = buffer.size();
                if (end > pos && buffer[end - 1] == '\r')
                    --end;
                line = std::string_view(buffer).substr(pos, end - pos);
                pos = buffer.size();
                return true;
            }
            fill();
        }
    }

private:
    void fill(size_t block = BlockSize)
    {
        buffer.erase(0, pos);
        pos = 0;
        if (stop && stop->load(std::memory_order_relaxed)) {
            stopped = true;
            return;
        }
        if (buffer.size() > MaxLine) {
            tooLong = true;
            return;
        }
        const size_t old = buffer.size();
        const qint64 want = std::min<qint64>(qint64(block), remaining);
        buffer.resize(old + size_t(std::max<qint64>(want, 0)));
        const qint64 got = want > 0 ? file.read(buffer.data() + old, want) : 0;
        buffer.resize(old + size_t(std::max<qint64>(got, 0)));
        remaining -= std::max<qint64>(got, 0);
        if (got <= 0)
            atEnd = true;
        if (first) {
            first = false;
            if (buffer.compare(0, 3, "\xEF\xBB\xBF") == 0)
                pos = 3;
        }
    }

    static constexpr size_t BlockSize = 1 << 20;
    static constexpr size_t FirstBlock = 4096;
    QFile file;
    const std::atomic<bool> *stop;
    qint64 remaining = 0;
    std::string buffer;
    size_t pos = 0;
    bool atEnd = false;
    bool first = true;
};

bool isSpaceByte(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The fields of a prepared line: (in the numbered format) commas made
// blanks, outer white space removed, inner runs made one blank, split at
// blanks. An empty line gives one empty field. Only the first four fields
// are kept; count tells how many there were.
struct Fields
{
    static constexpr int Kept = 4;
    std::string_view at[Kept];
    int count = 0;
    std::string owned[Kept]; // backing for lines that were not plain ASCII

    void split(std::string_view line, bool commasAreBlanks)
    {
        const auto isBlank = [commasAreBlanks](char c) { return isSpaceByte(c) || (commasAreBlanks && c == ','); };
        count = 0;
        const size_t n = line.size();
        size_t i = 0;
        for (;;) {
            while (i < n && isBlank(line[i]))
                ++i;
            if (i == n)
                break;
            const size_t start = i;
            while (i < n && !isBlank(line[i])) {
                // Bytes beyond ASCII are never ASCII blanks, so they show up here.
                if (uchar(line[i]) >= 0x80) {
                    splitUnicode(line, commasAreBlanks);
                    return;
                }
                ++i;
            }
            if (count < Kept)
                at[count] = line.substr(start, i - start);
            ++count;
        }
        if (count == 0) {
            at[0] = std::string_view();
            count = 1;
        }
    }

    // White space beyond ASCII (a no-break space, say) is white space too,
    // as QString::simplified sees it.
    void splitUnicode(std::string_view line, bool commasAreBlanks)
    {
        QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
        if (commasAreBlanks)
            text.replace(u',', u' ');
        const QStringList parts = text.simplified().split(u' ');
        count = int(std::min<qsizetype>(parts.size(), INT_MAX));
        for (int k = 0; k < Kept && k < count; ++k) {
            owned[k] = parts.at(k).toStdString();
            at[k] = owned[k];
        }
    }
};

// The part shared by the two text readers: the grid, the value range and
// storing data lines.
struct TextGrid
{
    SliceData &slice;
    bool exists = false;

    explicit TextGrid(SliceData &s)
        : slice(s)
    {
        slice.vmin = DBL_MAX;
        slice.vmax = -DBL_MAX;
        slice.width = slice.height = 0;
    }

    // False, with nothing allocated, for a grid no slice can have.
    bool create(int64_t width, int64_t height)
    {
        if (!SliceData::isSaneGrid(width, height) || !slice.charge(width * height * qint64(sizeof(double))))
            return false;
        slice.width = int(width);
        slice.height = int(height);
        slice.values.create(slice.width, slice.height);
        exists = true;
        return true;
    }

    // A cell outside the grid is not stored; its value still widens the range.
    void store(const Fields &f, int64_t x0, int64_t y0)
    {
        if (f.count < 3)
            return;
        const int64_t x = int64_t(fieldToInt(f.at[0])) - x0;
        const int64_t y = int64_t(fieldToInt(f.at[1])) - y0;
        const double v = fieldToDouble(f.at[2]);
        if (x >= 0 && y >= 0 && x < slice.width && y < slice.height)
            slice.values[int(y)][x] = v;
        if (v > slice.vmax)
            slice.vmax = v;
        if (v < slice.vmin)
            slice.vmin = v;
    }

    // A grid of whole numbers within one 16-bit span is kept as codes.
    bool finish()
    {
        if (exists && slice.width > 0 && slice.height > 0)
            return slice.narrowCells() || slice.discardGrid();
        slice.values.clear();
        slice.discharge();
        return false;
    }
};

// Notes a reader that stopped on request (the file's reading ends there);
// returns false for the callers' convenience.
bool noteEnd(const LineReader &reader, SliceLoadControl *control)
{
    if (control && reader.stopped && control->result == SliceLoad::Slice)
        control->result = SliceLoad::Stopped;
    return false;
}

bool openWithMagic(LineReader &reader, std::string_view magic)
{
    std::string_view first;
    return reader.open() && reader.startsWith(magic) && reader.next(first)
           && first.substr(0, magic.size()) == magic;
}

} // namespace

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
    QImageReader reader(fname);
    reader.setDecideFormatFromContent(true);
    if (readImage(reader))
        return true;
    if (control->result != SliceLoad::Slice)
        return false;
    if (readRangeFormat(fname) || readNumFormat(fname)) {
        isImage = false;
        return true;
    }
    // DICOM comes last, so that no file that is an image or a text slice
    // reads differently; a text read that stopped or ran over the budget
    // ends here.
    if (control->result != SliceLoad::Slice)
        return false;
    if (readDicom(fname))
        return true;
    if (control->result != SliceLoad::Slice)
        return false;
    // TGA has no signature at its start, and Qt's reader does not know it
    // by content: a file that nothing else read is tried as the image
    // format its suffix names, if it names one.
    static const QList<QByteArray> known = QImageReader::supportedImageFormats();
    const QByteArray suffix = info.suffix().toLower().toLatin1();
    if (suffix.isEmpty() || !known.contains(suffix))
        return false;
    QImageReader bySuffix(fname, suffix);
    bySuffix.setDecideFormatFromContent(false);
    return readImage(bySuffix);
}

bool SliceData::readImage(QImageReader &reader)
{
    // Decoding may allocate as much as the largest grid a slice may have,
    // in 32-bit pixels; the header's size is checked first as well.
    reader.setAllocationLimit(int(MaxCells * 4 / (1024 * 1024)));
    const QSize size = reader.size();
    if (!size.isValid() || isSaneGrid(size.width(), size.height())) {
        // The decoded picture takes at most 4 bytes a pixel; the budget is
        // asked before decoding, and settled to the kept size after.
        if (size.isValid() && !charge(qint64(size.width()) * size.height() * 4))
            return false;
        QImage decoded;
        if (reader.read(&decoded) && !decoded.isNull() && isSaneGrid(decoded.width(), decoded.height())) {
            image = decoded;
            decoded = QImage();
            scanImage();
            if (keepCharged(image.sizeInBytes()))
                return true;
            image = QImage();
            return false;
        }
        discharge();
    }
    image = QImage();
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
        if (first != levelCounts.end()) {
            lo = double(first - levelCounts.begin());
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

bool SliceData::readRangeFormat(const QString &fname)
{
    LineReader reader(fname, control ? control->stop : nullptr);
    if (!openWithMagic(reader, RangeMagic))
        return noteEnd(reader, control);

    TextGrid grid(*this);
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Fields f;
    std::string_view line;
    while (reader.next(line)) {
        f.split(line, false);
        if (f.at[0] == "#") {
            if (!grid.exists && f.count >= 4) {
                const std::string_view key = f.at[1];
                if (key == "Range_X0")
                    x0 = fieldToInt(f.at[3]);
                else if (key == "Range_Y0")
                    y0 = fieldToInt(f.at[3]);
                else if (key == "Range_X1")
                    x1 = fieldToInt(f.at[3]);
                else if (key == "Range_Y1")
                    y1 = fieldToInt(f.at[3]);
            }
            continue;
        }
        if (!grid.exists) {
            const int64_t w = x1 - x0 + 1;
            const int64_t h = y1 - y0 + 1;
            if (!(x1 > 0 && y1 > 0 && w > 0 && h > 0))
                continue;
            if (!grid.create(w, h))
                return grid.finish();
        }
        // Range-format cells are not offset by X0 and Y0.
        grid.store(f, 0, 0);
    }
    noteEnd(reader, control);
    if (reader.stopped || reader.tooLong)
        return discardGrid();
    return grid.finish();
}

bool SliceData::readNumFormat(const QString &fname)
{
    LineReader reader(fname, control ? control->stop : nullptr);
    if (!openWithMagic(reader, NumMagic))
        return noteEnd(reader, control);

    TextGrid grid(*this);
    // The counts give one column and one row more than the grid has.
    int64_t w = 0, h = 0;
    int64_t x0 = 0, y0 = 0;
    Fields f;
    std::string_view line;
    while (reader.next(line)) {
        f.split(line, true);
        if (!f.at[0].empty() && f.at[0][0] == '#') {
            // Counts after the grid exists would no longer describe it.
            if (!grid.exists && f.count == 3) {
                if (f.at[1] == "X-NUM")
                    w = int64_t(fieldToInt(f.at[2])) - 1;
                else if (f.at[1] == "Y-NUM")
                    h = int64_t(fieldToInt(f.at[2])) - 1;
            }
            // Format lines and comments do not change how data lines read.
            continue;
        }
        if (!grid.exists) {
            // The line that makes the grid gives the origin: it needs a
            // full x, y, value line (a blank line has no origin to give).
            if (!(w > 0 && h > 0) || f.count < 3)
                continue;
            if (!grid.create(w, h))
                return grid.finish();
            x0 = fieldToInt(f.at[0]);
            y0 = fieldToInt(f.at[1]);
        }
        grid.store(f, x0, y0);
    }
    noteEnd(reader, control);
    if (reader.stopped || reader.tooLong)
        return discardGrid();
    return grid.finish();
}
