// TIFF slices at full depth, read with libtiff: grey samples of 8 (signed),
// 16 and 32 bits and 32- and 64-bit floats, in strips or tiles, with every
// compression, predictor and byte order the library decodes, and BigTIFF.
// 8-bit unsigned grey, palette and colour pages are left to the toolkit's
// image reader, which reads them by the rule of images. This is the only
// part of the program that sees libtiff. Every page is a slice (of an
// ImageJ hyperstack, those of the first channel and time point).

#include "data/filemessages.h"
#include "data/slicereaders.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>

#include <tiffio.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

QString formatted(const char *fmt, va_list ap)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return QString::fromLocal8Bit(text);
}

int fileMessage(TIFF *, void *path, const char *, const char *fmt, va_list ap)
{
    logFileMessage("libtiff", *static_cast<const QString *>(path), formatted(fmt, ap));
    return 1; // handled: the library's own handler stays quiet
}

// TIFFs opened elsewhere (the toolkit's TIFF reader): the file this thread
// decodes, if the loader said.
void threadFileMessage(const char *, const char *fmt, va_list ap)
{
    logFileMessage("libtiff", DecodingFile::current(), formatted(fmt, ap));
}

struct TiffCloser
{
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A strip or tile larger than this is refused: no real slice comes near it
// (a whole 65,536-square page of doubles in one strip would, and is
// refused by the slice's own bounds first).
constexpr tmsize_t MaxChunkBytes = tmsize_t(1) << 29;

enum class Sample { Int8, UInt16, Int16, UInt32, Int32, Float32, Float64 };

int sampleBytes(Sample s)
{
    switch (s) {
    case Sample::Int8:
        return 1;
    case Sample::UInt16:
    case Sample::Int16:
        return 2;
    case Sample::UInt32:
    case Sample::Int32:
    case Sample::Float32:
        return 4;
    case Sample::Float64:
        break;
    }
    return 8;
}

// Who reads a page: Norv at full depth, the toolkit by the rule of images
// (8-bit unsigned or fewer bits of grey, palette, colour), or nobody (grey
// sample kinds nobody writes for CT: 16- and 24-bit floats, 64-bit
// integers, complex numbers), which the toolkit would misread.
enum class PageReader { Norv, Toolkit, Nobody };

PageReader readerOf(TIFF *tif, Sample &sample)
{
    uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = PHOTOMETRIC_MINISBLACK;
    if (spp != 1 || (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE))
        return PageReader::Toolkit;
    if (format == SAMPLEFORMAT_VOID)
        format = SAMPLEFORMAT_UINT;
    if (format == SAMPLEFORMAT_UINT && bits <= 8)
        return PageReader::Toolkit;
    if (format == SAMPLEFORMAT_IEEEFP) {
        if (bits != 32 && bits != 64)
            return PageReader::Nobody;
        sample = bits == 32 ? Sample::Float32 : Sample::Float64;
        return PageReader::Norv;
    }
    const bool isSigned = format == SAMPLEFORMAT_INT;
    if (!isSigned && format != SAMPLEFORMAT_UINT)
        return PageReader::Nobody;
    switch (bits) {
    case 8:
        sample = Sample::Int8;
        return PageReader::Norv;
    case 16:
        sample = isSigned ? Sample::Int16 : Sample::UInt16;
        return PageReader::Norv;
    case 32:
        sample = isSigned ? Sample::Int32 : Sample::UInt32;
        return PageReader::Norv;
    default:
        return PageReader::Nobody;
    }
}

// Decodes the page's samples into rows of rowBytes (native byte order);
// false on a chunk the library cannot decode or bounds that do not hold.
bool decodePage(TIFF *tif, uchar *cells, int width, int height, int bytes, const std::atomic<bool> *stop)
{
    const qsizetype rowBytes = qsizetype(width) * bytes;
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0
            || th == 0)
            return false;
        const tmsize_t tileBytes = TIFFTileSize(tif);
        if (tileBytes <= 0 || tileBytes > MaxChunkBytes || tileBytes < tmsize_t(tw) * th * bytes)
            return false;
        std::vector<uchar> tile(static_cast<size_t>(tileBytes));
        for (uint32_t y0 = 0; y0 < uint32_t(height); y0 += th) {
            if (stopped())
                return false;
            for (uint32_t x0 = 0; x0 < uint32_t(width); x0 += tw) {
                if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, 0), tile.data(), tileBytes) != tileBytes)
                    return false;
                const uint32_t rows = std::min(th, uint32_t(height) - y0);
                const size_t span = size_t(std::min(tw, uint32_t(width) - x0)) * size_t(bytes);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(cells + qsizetype(y0 + r) * rowBytes + qsizetype(x0) * bytes,
                                tile.data() + size_t(r) * tw * size_t(bytes), span);
            }
        }
        return true;
    }
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, uint32_t(height));
    const uint32_t strips = (uint32_t(height) + rowsPerStrip - 1) / rowsPerStrip;
    if (TIFFNumberOfStrips(tif) < strips || qint64(rowsPerStrip) * rowBytes > MaxChunkBytes)
        return false;
    for (uint32_t s = 0; s < strips; ++s) {
        if (stopped())
            return false;
        const uint32_t y0 = s * rowsPerStrip;
        const uint32_t rows = std::min(rowsPerStrip, uint32_t(height) - y0);
        // The library decodes straight into the rows, at most their size;
        // a strip that gives fewer is broken.
        const tmsize_t want = tmsize_t(rows) * rowBytes;
        if (TIFFReadEncodedStrip(tif, s, cells + qsizetype(y0) * rowBytes, want) != want)
            return false;
    }
    return true;
}

// A unit ImageJ names, in millimetres; 0 for none it knows.
double unitMm(QString unit)
{
    unit = unit.trimmed().toLower();
    if (unit == QLatin1String("mm") || unit == QLatin1String("millimeter") || unit == QLatin1String("millimetre"))
        return 1;
    if (unit == QLatin1String("cm"))
        return 10;
    if (unit == QLatin1String("m") || unit == QLatin1String("meter") || unit == QLatin1String("metre"))
        return 1000;
    if (unit == QLatin1String("micron") || unit == QLatin1String("um") || unit == QStringLiteral("\u00b5m")
        || unit == QStringLiteral("\u03bcm") || unit == QLatin1String("\\u00b5m") || unit == QLatin1String("microns"))
        return 0.001;
    if (unit == QLatin1String("nm"))
        return 1e-6;
    if (unit == QLatin1String("inch") || unit == QLatin1String("in"))
        return 25.4;
    return 0;
}

// The voxel size the page states: ImageJ's description (unit=, spacing=)
// with the resolution tags, or plain resolution tags in centimetres or
// inches (slices then as far apart as columns).
std::optional<FileVoxelSize> voxelOf(TIFF *tif)
{
    float xres = 0, yres = 0;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres)
        || !(xres > 0) || !(yres > 0) || !std::isfinite(xres) || !std::isfinite(yres))
        return std::nullopt;
    FileVoxelSize v;
    v.size = Vec3{1.0 / xres, 1.0 / yres, 1.0 / xres};
    const char *description = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description
        && std::strncmp(description, "ImageJ=", 7) == 0) {
        double mm = 0;
        for (const QString &line : QString::fromUtf8(description).split(QLatin1Char('\n'))) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
            if (key == QLatin1String("unit")) {
                mm = unitMm(value);
            } else if (key == QLatin1String("spacing")) {
                bool ok = false;
                const double z = value.toDouble(&ok);
                if (ok && z > 0 && std::isfinite(z))
                    v.size.z = z;
            }
        }
        if (mm > 0) {
            v.size = Vec3{v.size.x * mm, v.size.y * mm, v.size.z * mm};
            v.mm = true;
        }
        return v;
    }
    uint16_t unit = RESUNIT_NONE;
    if (!TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) || (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER))
        return std::nullopt;
    const double mm = unit == RESUNIT_INCH ? 25.4 : 10.0;
    // 72 and 96 dots an inch are what writers put in when nothing is known
    // (the toolkit's own writer among them): no scan's size.
    for (const double dpi : {72.0, 96.0})
        if (std::abs(xres * (mm / 25.4) - dpi) < 0.01 * dpi && std::abs(yres * (mm / 25.4) - dpi) < 0.01 * dpi)
            return std::nullopt;
    v.size = Vec3{v.size.x * mm, v.size.y * mm, v.size.z * mm};
    v.mm = true;
    return v;
}

// Integer samples of 8 or 32 bits as codes when they lie within one 16-bit
// span, else (32-bit only) as doubles.
template <typename T>
bool keepIntegers(SliceData &slice, const std::vector<T> &samples)
{
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    const int64_t a = int64_t(*lo), b = int64_t(*hi);
    if (b - a < CodeMap::Codes) {
        slice.codeMap = CodeMap{CodeMap::baseFor(a, b), 1.0, 0.0};
        slice.codes.createUnset(slice.width, slice.height);
        uint16_t *out = slice.codes[0];
        for (size_t i = 0; i < samples.size(); ++i)
            out[i] = uint16_t(int64_t(samples[i]) - slice.codeMap.base);
        return slice.keepCharged(slice.codes.sizeInBytes());
    }
    if (!slice.keepCharged(qint64(samples.size()) * qint64(sizeof(double))))
        return false;
    slice.values.createUnset(slice.width, slice.height);
    double *out = slice.values[0];
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = double(samples[i]);
    return true;
}

// Integer samples of 8 or 32 bits: decoded as they are, then kept.
template <typename T>
bool readIntegers(TIFF *tif, SliceData &slice, const std::atomic<bool> *stop)
{
    std::vector<T> samples(size_t(slice.width) * size_t(slice.height));
    return decodePage(tif, reinterpret_cast<uchar *>(samples.data()), slice.width, slice.height, int(sizeof(T)), stop)
           && keepIntegers(slice, samples);
}

} // namespace

void routeTiffMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(threadFileMessage);
        TIFFSetWarningHandler(threadFileMessage);
    });
}

namespace {

// Reads the current page at full depth into slice; false (with the control
// telling why) when it cannot.
bool readNorvPage(TIFF *tif, Sample sample, SliceData &slice, SliceLoadControl &control)
{
    const auto fail = [&slice, &control] {
        if (control.result == SliceLoad::Slice)
            control.result = control.stop && control.stop->load(std::memory_order_relaxed) ? SliceLoad::Stopped
                                                                                            : SliceLoad::NotSliceFile;
        slice.fileVoxel.reset();
        return slice.discardGrid();
    };
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)
        || !SliceData::isSaneGrid(w, h))
        return fail();
    // The budget is asked before anything is allocated.
    if (!slice.charge(qint64(w) * h * sampleBytes(sample)))
        return fail();
    slice.isImage = false;
    slice.image = QImage();
    slice.width = int(w);
    slice.height = int(h);
    bool ok = false;
    switch (sample) {
    case Sample::UInt16:
    case Sample::Int16:
        slice.codes.createUnset(slice.width, slice.height);
        if (!decodePage(tif, reinterpret_cast<uchar *>(slice.codes[0]), slice.width, slice.height, 2,
                        control.stop))
            return fail();
        slice.codeMap = CodeMap{0, 1.0, 0.0};
        if (sample == Sample::Int16) {
            // Two's complement to offset: the value is code - 32768.
            uint16_t *c = slice.codes[0];
            for (qint64 i = 0, n = qint64(w) * h; i < n; ++i)
                c[i] ^= 0x8000u;
            slice.codeMap.base = -32768;
        }
        ok = true;
        break;
    case Sample::Float32:
        slice.floats.createUnset(slice.width, slice.height);
        ok = decodePage(tif, reinterpret_cast<uchar *>(slice.floats[0]), slice.width, slice.height, 4,
                        control.stop);
        break;
    case Sample::Float64:
        slice.values.createUnset(slice.width, slice.height);
        ok = decodePage(tif, reinterpret_cast<uchar *>(slice.values[0]), slice.width, slice.height, 8,
                        control.stop);
        break;
    case Sample::Int8:
        ok = readIntegers<int8_t>(tif, slice, control.stop);
        break;
    case Sample::UInt32:
        ok = readIntegers<uint32_t>(tif, slice, control.stop);
        break;
    case Sample::Int32:
        ok = readIntegers<int32_t>(tif, slice, control.stop);
        break;
    }
    // Floats and doubles of whole numbers within one 16-bit span are kept
    // as codes, exactly.
    if (!ok || !slice.narrowCells())
        return fail();
    slice.rangeOfCells();
    return true;
}

// 8-bit unsigned grey pages, black at 0: the toolkit's reader gives them as
// stored, and so does this one.
bool greyBytes(TIFF *tif)
{
    uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    return spp == 1 && bits == 8 && (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID)
           && TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_MINISBLACK;
}

// Reads the current 8-bit grey page as the rule of images takes it: a grey
// picture of the stored bytes.
bool readGreyBytePage(TIFF *tif, SliceData &slice, SliceLoadControl &control)
{
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)
        || !SliceData::isSaneGrid(w, h))
        return false;
    QImage picture(int(w), int(h), QImage::Format_Grayscale8);
    if (picture.isNull() || !slice.charge(picture.sizeInBytes()))
        return false;
    std::vector<uchar> rows(size_t(w) * h);
    if (!decodePage(tif, rows.data(), int(w), int(h), 1, control.stop)) {
        slice.discharge();
        return false;
    }
    for (int y = 0; y < int(h); ++y)
        std::memcpy(picture.scanLine(y), rows.data() + size_t(y) * w, w);
    slice.image = picture;
    slice.scanImage();
    return true;
}

// Makes page the current one. Going on to a later page reads the pages
// between (TIFFSetDirectory walks the chain from the first page each time:
// a file of many pages would take the square of their number).
bool goToPage(TIFF *tif, tdir_t page)
{
    tdir_t current = TIFFCurrentDirectory(tif);
    if (page < current)
        return TIFFSetDirectory(tif, page);
    for (; current < page; ++current)
        if (!TIFFReadDirectory(tif))
            return false;
    return true;
}

// The pages that are slices. ImageJ stores a hyperstack's pages channel
// fastest, then slice, then time point: the slices of the first channel
// and time point are every channels-th page from the first. Other files:
// every page. A note says what was left out.
std::vector<tdir_t> slicePages(TIFF *tif, tdir_t pages, QString &note)
{
    int64_t channels = 1, slices = 0, frames = 1, images = 0;
    const char *description = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description
        && std::strncmp(description, "ImageJ=", 7) == 0) {
        for (const QString &line : QString::fromUtf8(description).split(QLatin1Char('\n'))) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QString key = line.left(eq).trimmed();
            const qint64 n = line.mid(eq + 1).trimmed().toLongLong();
            if (key == QLatin1String("channels"))
                channels = n;
            else if (key == QLatin1String("slices"))
                slices = n;
            else if (key == QLatin1String("frames"))
                frames = n;
            else if (key == QLatin1String("images"))
                images = n;
        }
    }
    std::vector<tdir_t> out;
    if (channels < 1 || frames < 1 || slices < 0 || (channels == 1 && frames == 1)) {
        for (tdir_t p = 0; p < pages; ++p)
            out.push_back(p);
        return out;
    }
    if (slices == 0)
        slices = std::max<int64_t>(images, int64_t(pages)) / (channels * frames);
    for (int64_t z = 0; z < slices && z * channels < int64_t(pages); ++z)
        out.push_back(tdir_t(z * channels));
    note = QCoreApplication::translate("SlicesCtrl", "the first of %1 channels and %2 time points (%3 of %4 pages)")
               .arg(channels)
               .arg(frames)
               .arg(out.size())
               .arg(pages);
    return out;
}

} // namespace

bool readTiff(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control)
{
    const QString &fname = head.path;
    routeTiffMessages();
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return false;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, MaxChunkBytes);
    TIFFOpenOptionsSetErrorHandlerExtR(options, fileMessage, const_cast<QString *>(&fname));
    TIFFOpenOptionsSetWarningHandlerExtR(options, fileMessage, const_cast<QString *>(&fname));
    // "m": read, not map, so that a file cut short while it is read gives
    // an error and not a fault.
    const TiffHandle tif(TIFFOpenExt(QFile::encodeName(fname).constData(), "rm", options));
    TIFFOpenOptionsFree(options);
    if (!tif) {
        // What libtiff cannot open, the toolkit's TIFF reader (libtiff too)
        // cannot either.
        control.result = SliceLoad::NotSliceFile;
        return false;
    }
    const std::optional<FileVoxelSize> voxel = voxelOf(tif.get());
    // Counting the pages walks the chain of pages; libtiff stops at a loop.
    const tdir_t pages = std::max<tdir_t>(TIFFNumberOfDirectories(tif.get()), 1);
    Sample sample = Sample::UInt16;
    if (pages == 1 && readerOf(tif.get(), sample) == PageReader::Toolkit)
        return false; // read by the rule of images

    QString note;
    const std::vector<tdir_t> wanted = slicePages(tif.get(), pages, note);
    sink.expect(qint64(wanted.size()));
    if (control.countOnly)
        return true;
    std::unique_ptr<QImageReader> toolkit; // for pages read by the rule of images
    for (size_t k = 0; k < wanted.size(); ++k) {
        const tdir_t page = wanted[k];
        if (control.stop && control.stop->load(std::memory_order_relaxed)) {
            control.result = SliceLoad::Stopped;
            return true;
        }
        // A page that cannot be read ends the file; the pages before it stay.
        const auto brokenPage = [&](const QString &why) {
            if (control.result != SliceLoad::Slice)
                return true;
            if (sink.given() == 0) {
                logFileMessage("libtiff", fname, why);
                control.result = SliceLoad::NotSliceFile;
            } else {
                logFileMessage("libtiff", fname, QStringLiteral("%1; %2 of %3 slices read").arg(why).arg(k).arg(wanted.size()));
                control.note = QCoreApplication::translate("SlicesCtrl", "%1 of %2 pages").arg(k).arg(wanted.size());
            }
            return true;
        };
        if (!goToPage(tif.get(), page))
            return brokenPage(QStringLiteral("page %1 cannot be read").arg(page + 1));
        std::unique_ptr<SliceData> slice = sink.newSlice();
        switch (readerOf(tif.get(), sample)) {
        case PageReader::Nobody:
            return brokenPage(QStringLiteral("a grey sample kind Norv does not read"));
        case PageReader::Norv:
            if (!readNorvPage(tif.get(), sample, *slice, control))
                return brokenPage(QStringLiteral("page %1 cannot be decoded").arg(page + 1));
            break;
        case PageReader::Toolkit:
            if (greyBytes(tif.get())) {
                // Read here, in the same walk of the file.
                if (!readGreyBytePage(tif.get(), *slice, control))
                    return brokenPage(QStringLiteral("page %1 cannot be decoded").arg(page + 1));
                break;
            }
            if (!toolkit) {
                toolkit = std::make_unique<QImageReader>(fname, QByteArray("tiff"));
                toolkit->setDecideFormatFromContent(false);
            }
            if (!toolkit->jumpToImage(int(page)) || !readImage(*slice, *toolkit))
                return brokenPage(QStringLiteral("page %1 cannot be decoded").arg(page + 1));
            break;
        }
        if (k == 0)
            slice->fileVoxel = voxel;
        if (!sink.put(std::move(slice)) && k + 1 < wanted.size()) {
            if (control.result == SliceLoad::Slice)
                control.result = SliceLoad::Stopped;
            return true;
        }
    }
    if (!note.isEmpty())
        control.note = note;
    return true;
}
