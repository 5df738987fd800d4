/*
 * Builds small grey TIFF files with libtiff's writer, holding one sample per pixel of a chosen
 * Kind. kindName, bitsOf and formatOf turn a Kind into its label, its bits per sample and its TIFF
 * sample format, and sampleAt gives each cell a value that depends only on the kind, the cell and
 * the page size. writeTiff and writeTiffPages open the file in the byte order and classic or
 * BigTIFF form the TiffLayout asks for, then hand each page to writePage. writePage sets the tags
 * and writes the cells as strips or tiles. Each page of a stack is ended with TIFFWriteDirectory,
 * and the file is closed even when a write failed.
 */
#ifndef NORV_TESTS_TIFFFIXTURES_H
#define NORV_TESTS_TIFFFIXTURES_H

// Small TIFF pages of every grey sample kind, written with libtiff's own
// writer: for the full-depth tests and the TIFF fuzzer's seeds.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace tiffs {

// U8 pages are read by the toolkit's rule of images; the others at full
// depth.
enum class Kind { U16, S16, S8, U32Narrow, U32Wide, S32, F32, F32Whole, F64, U8 };

// F64 breaks out to the return after the switch, so it shares that return with any value outside
// the enum.
inline const char *kindName(Kind k)
{
    switch (k) {
    case Kind::U16:
        return "u16";
    case Kind::S16:
        return "s16";
    case Kind::S8:
        return "s8";
    case Kind::U8:
        return "u8";
    case Kind::U32Narrow:
        return "u32narrow";
    case Kind::U32Wide:
        return "u32wide";
    case Kind::S32:
        return "s32";
    case Kind::F32:
        return "f32";
    case Kind::F32Whole:
        return "f32whole";
    case Kind::F64:
        break;
    }
    return "f64";
}

// The default covers the five 32-bit kinds: U32Narrow, U32Wide, S32, F32 and F32Whole.
inline int bitsOf(Kind k)
{
    switch (k) {
    case Kind::S8:
    case Kind::U8:
        return 8;
    case Kind::U16:
    case Kind::S16:
        return 16;
    case Kind::F64:
        return 64;
    default:
        return 32;
    }
}

// U8, U16, U32Narrow and U32Wide fall to the default and are unsigned.
inline uint16_t formatOf(Kind k)
{
    switch (k) {
    case Kind::F32:
    case Kind::F32Whole:
    case Kind::F64:
        return SAMPLEFORMAT_IEEEFP;
    case Kind::S16:
    case Kind::S8:
    case Kind::S32:
        return SAMPLEFORMAT_INT;
    default:
        return SAMPLEFORMAT_UINT;
    }
}

// Cell (x, y) of the test page of a kind; the first and last cells hold
// the kind's extremes.
inline double sampleAt(Kind k, int x, int y, int w, int h)
{
    // On a 1 x 1 page a cell is both first and last; the ternaries test first before last, so the
    // low extreme wins.
    const bool first = x == 0 && y == 0, last = x == w - 1 && y == h - 1;
    // Multiplication binds tighter than ^, and both products wrap at 32 bits; for x = 0 and y = 1,
    // mix = 40503, which gives a U16 cell of 40503.
    const uint32_t mix = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    switch (k) {
    case Kind::U16:
        return first ? 0 : last ? 65535 : double(mix % 65536);
    case Kind::S16:
        return first ? -32768 : last ? 32767 : double(int(mix % 65536) - 32768);
    case Kind::S8:
        return first ? -128 : last ? 127 : double(int(mix % 256) - 128);
    case Kind::U8:
        return first ? 0 : last ? 255 : double(mix % 256);
    case Kind::U32Narrow:
        // This kind has no extreme cells: every value lies from 100000 to 159999.
        return 100000.0 + mix % 60000;
    case Kind::U32Wide:
        return first ? 0 : last ? 4294967295.0 : double(mix);
    case Kind::S32:
        return first ? -2147483648.0 : last ? 2147483647.0 : double(int32_t(mix));
    case Kind::F32:
        // The first cell is negative zero and the last is the smallest subnormal float.
        if (first)
            return -0.0;
        if (last)
            return double(std::numeric_limits<float>::denorm_min());
        // The other cells are multiples of 0.37 from -740 to 740, computed in float.
        return double(float((int(mix % 4001) - 2000) * 0.37f));
    case Kind::F32Whole:
        // Whole numbers from -1024 to 3071 with no extreme cells.
        return double(int(mix % 4096) - 1024);
    case Kind::F64:
        // The other cells run from -50.0 to 49.9 in steps of 0.1.
        return first ? -1e300 : last ? 5e-324 : (int(mix % 1000) - 500) * 0.1;
    }
    return 0;
}

// bigEndian and bigTiff decide how the file is opened; the other fields become tags on each page.
struct TiffLayout
{
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    bool bigEndian = false;
    bool tiled = false;
    bool bigTiff = false;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
};

// Writes one page of w x h cells sample(x, y) into an open file.
inline bool writePage(TIFF *t, Kind kind, const TiffLayout &l, int w, int h,
                      const std::function<double(int, int)> &sample, const char *description = nullptr,
                      const float *resolution = nullptr, uint16_t unit = RESUNIT_NONE)
{
    const int bits = bitsOf(kind);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, formatOf(kind));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    // The predictor tag is written only when a predictor is asked for.
    if (l.predictor != PREDICTOR_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor);
    if (description)
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description);
    if (resolution) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, resolution[0]);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, resolution[1]);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit);
    }
    // One, two, four or eight bytes a sample, from bitsOf.
    const int bytes = bits / 8;
    // libtiff 4.5's writer swaps the samples of a big-endian file into the
    // file's order before its floating-point predictor, which wants them
    // in the machine's: its files then hold other values than written (the
    // reader follows the predictor's definition). Swapped once more here,
    // the samples reach the predictor as they should.
    const bool preSwap = l.bigEndian && l.predictor == PREDICTOR_FLOATINGPOINT;
    // Reverses one sample's bytes in place, and only when preSwap is set.
    const auto swapped = [preSwap, bytes](uchar *at) {
        if (preSwap)
            std::reverse(at, at + bytes);
    };
    // Narrows v to the kind's own type and stores it in the machine's byte order.
    const auto put = [&](uchar *at, double v) {
        switch (kind) {
        case Kind::U16: {
            const uint16_t s = uint16_t(v);
            std::memcpy(at, &s, 2);
            break;
        }
        case Kind::S16: {
            const int16_t s = int16_t(v);
            std::memcpy(at, &s, 2);
            break;
        }
        case Kind::S8:
            *at = uchar(int8_t(v));
            break;
        case Kind::U8:
            *at = uchar(v);
            break;
        case Kind::U32Narrow:
        case Kind::U32Wide: {
            const uint32_t s = uint32_t(v);
            std::memcpy(at, &s, 4);
            break;
        }
        case Kind::S32: {
            const int32_t s = int32_t(v);
            std::memcpy(at, &s, 4);
            break;
        }
        case Kind::F32:
        case Kind::F32Whole: {
            const float s = float(v);
            std::memcpy(at, &s, 4);
            break;
        }
        case Kind::F64:
            std::memcpy(at, &v, 8);
            break;
        }
    };
    bool ok = true;
    if (l.tiled) {
        const int tw = 16, th = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(tw));
        TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(th));
        // The tile is cleared before each fill, so the cells past the right or bottom edge of the
        // page are written as zeros.
        std::vector<uchar> tile(size_t(tw * th * bytes));
        for (int y0 = 0; y0 < h && ok; y0 += th)
            for (int x0 = 0; x0 < w && ok; x0 += tw) {
                std::fill(tile.begin(), tile.end(), uchar(0));
                for (int y = y0; y < std::min(h, y0 + th); ++y)
                    for (int x = x0; x < std::min(w, x0 + tw); ++x)
                        put(tile.data() + size_t(((y - y0) * tw + (x - x0)) * bytes), sample(x, y));
                // The zero padding is swapped too, and stays zero.
                for (size_t i = 0; i < tile.size(); i += size_t(bytes))
                    swapped(tile.data() + i);
                // TIFFWriteTile returns -1 on failure, which ends both loops.
                ok = TIFFWriteTile(t, tile.data(), uint32_t(x0), uint32_t(y0), 0, 0) >= 0;
            }
    } else {
        // Strips of three rows each: a page seven rows high gets strips of 3, 3 and 1 rows.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(3));
        std::vector<uchar> row(size_t(w * bytes));
        for (int y = 0; y < h && ok; ++y) {
            for (int x = 0; x < w; ++x) {
                put(row.data() + size_t(x * bytes), sample(x, y));
                swapped(row.data() + size_t(x * bytes));
            }
            // Rows go in order from 0, and the first failure stops the loop.
            ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
        }
    }
    return ok;
}

inline TIFF *openForWriting(const QString &path, const TiffLayout &l)
{
    // For example, a big-endian BigTIFF file is opened with mode "wb8", and a little-endian
    // classic file with "wl".
    QByteArray mode = "w";
    mode += l.bigEndian ? "b" : "l";
    if (l.bigTiff)
        mode += "8";
    return TIFFOpen(QFile::encodeName(path).constData(), mode.constData());
}

// Writes the page of w x h cells sample(x, y) with libtiff.
inline bool writeTiff(const QString &path, Kind kind, const TiffLayout &l, int w, int h,
                      const std::function<double(int, int)> &sample, const char *description = nullptr,
                      const float *resolution = nullptr, uint16_t unit = RESUNIT_NONE)
{
    TIFF *t = openForWriting(path, l);
    if (!t)
        return false;
    // The file is closed whether or not the page was written.
    const bool ok = writePage(t, kind, l, w, h, sample, description, resolution, unit);
    TIFFClose(t);
    return ok;
}

// Writes pages of w x h cells sample(x, y, page), the description on the
// first, as Fiji saves a stack.
inline bool writeTiffPages(const QString &path, Kind kind, const TiffLayout &l, int w, int h, int pages,
                           const std::function<double(int, int, int)> &sample, const char *description = nullptr,
                           const float *resolution = nullptr, uint16_t unit = RESUNIT_NONE)
{
    TIFF *t = openForWriting(path, l);
    if (!t)
        return false;
    bool ok = true;
    for (int p = 0; p < pages && ok; ++p) {
        // The description goes on page 0 only. Because of the &&, a page that failed is not given
        // a directory, and the loop then stops.
        ok = writePage(t, kind, l, w, h, [&](int x, int y) { return sample(x, y, p); }, p == 0 ? description : nullptr,
                       resolution, unit)
             && TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return ok;
}

} // namespace tiffs

#endif
