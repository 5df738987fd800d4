#ifndef NORV_TEXTSLICE_H
#define NORV_TEXTSLICE_H

// What the two text formats share: reading lines in blocks, splitting them
// into fields, and the grid with its value range.

#include "data/numberfields.h"
#include "data/slicedata.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <string>
#include <string_view>

namespace textslice {

inline constexpr std::string_view RangeMagic = "#VOXA-CTImg";
inline constexpr std::string_view NumMagic = "## 240301";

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

inline bool isSpaceByte(char c)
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

    // A cell outside the grid is not stored; its value still widens the
    // range, unless it is not finite (NaN or an infinity: no range holds
    // it).
    void store(const Fields &f, int64_t x0, int64_t y0)
    {
        if (f.count < 3)
            return;
        const int64_t x = int64_t(fieldToInt(f.at[0])) - x0;
        const int64_t y = int64_t(fieldToInt(f.at[1])) - y0;
        const double v = fieldToDouble(f.at[2]);
        if (x >= 0 && y >= 0 && x < slice.width && y < slice.height)
            slice.values[int(y)][x] = v;
        if (!isCounted(v))
            return;
        if (v > slice.vmax)
            slice.vmax = v;
        if (v < slice.vmin)
            slice.vmin = v;
    }

    // A grid of whole numbers within one 16-bit span is kept as codes.
    bool finish()
    {
        if (exists && slice.width > 0 && slice.height > 0) {
            if (!slice.narrowCells())
                return slice.discardGrid();
            slice.countUncounted();
            return true;
        }
        slice.values.clear();
        slice.discharge();
        return false;
    }
};

// Notes a reader that stopped on request (the file's reading ends there);
// returns false for the callers' convenience.
inline bool noteEnd(const LineReader &reader, SliceLoadControl &control)
{
    if (reader.stopped && control.result == SliceLoad::Slice)
        control.result = SliceLoad::Stopped;
    return false;
}

inline bool openWithMagic(LineReader &reader, std::string_view magic)
{
    std::string_view first;
    return reader.open() && reader.startsWith(magic) && reader.next(first)
           && first.substr(0, magic.size()) == magic;
}

} // namespace textslice

#endif
