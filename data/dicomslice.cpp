// DICOM slices: a single-frame image a file. Grey images give the values
// the scanner means (stored value x RescaleSlope + RescaleIntercept, kept
// as 16-bit codes wherever they fit), colour images a picture whose blue
// channel is read as other images are.

#include "data/dicomslice.h"
#include "data/slicereaders.h"

#include "data/dicomdecoders.h"
#include "data/dicomfile.h"
#include "data/slicedata.h"

#include <QDebug>
#include <QFile>
#include <QImage>
#include <QStringList>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

using namespace dicom;

std::array<double, 3> ScanPlacement::normal() const
{
    const auto &o = orientation;
    return {o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3]};
}

namespace {

// Exactly count finite numbers of a decimal-string value, or false.
bool numbersOf(const DicomParser &file, uint32_t tag, double *out, int count)
{
    const QByteArray text = file.text(tag);
    if (text.isEmpty())
        return false;
    const QList<QByteArray> parts = text.split('\\');
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        const double v = parts.at(i).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
        out[i] = v;
    }
    return true;
}

double numberOr(const DicomParser &file, uint32_t tag, double absent)
{
    double v = absent;
    return numbersOf(file, tag, &v, 1) ? v : absent;
}

ScanPlacement placementOf(const DicomParser &file)
{
    ScanPlacement p;
    p.hasOrientation = numbersOf(file, tagOf(0x0020, 0x0037), p.orientation.data(), 6);
    if (p.hasOrientation) {
        // Two directions that span no plane place nothing.
        const auto n = p.normal();
        const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        p.hasOrientation = std::isfinite(n2) && n2 > 1e-6;
    }
    p.hasPosition = numbersOf(file, tagOf(0x0020, 0x0032), p.position.data(), 3);
    double spacing[2];
    if (numbersOf(file, tagOf(0x0028, 0x0030), spacing, 2) && spacing[0] > 0 && spacing[1] > 0) {
        p.hasPixelSpacing = true;
        p.rowSpacing = spacing[0];
        p.columnSpacing = spacing[1];
    }
    bool ok = false;
    const qlonglong instance = file.text(tagOf(0x0020, 0x0013)).toLongLong(&ok);
    if (ok) {
        p.hasInstance = true;
        p.instance = instance;
    }
    return p;
}

// The stored values of a grey buffer (little endian, bytes wide each) as
// the integers the file means: only the bits stored count, with their sign.
class StoredValue
{
public:
    StoredValue(int bytes, int bitsStored, int highBit, bool isSigned)
        : bytes(bytes)
        , isSigned(isSigned)
    {
        const int allocated = bytes * 8;
        stored = std::clamp(bitsStored, 1, allocated);
        shift = highBit + 1 - stored;
        if (shift < 0 || highBit >= allocated)
            shift = 0;
    }

    int64_t at(const uchar *p) const
    {
        uint32_t u = p[0];
        if (bytes >= 2)
            u |= uint32_t(p[1]) << 8;
        if (bytes == 4)
            u |= uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        u >>= shift;
        if (stored < 32)
            u &= (uint32_t(1) << stored) - 1;
        if (isSigned && (u >> (stored - 1)) & 1u)
            return int64_t(u) - (int64_t(1) << stored);
        return int64_t(u);
    }

    // The span of stored values the bits allow.
    int64_t lowest() const { return isSigned ? -(int64_t(1) << (stored - 1)) : 0; }
    int64_t highest() const { return isSigned ? (int64_t(1) << (stored - 1)) - 1 : (int64_t(1) << stored) - 1; }

private:
    int bytes;
    bool isSigned;
    int stored = 0;
    int shift = 0;
};

// A colour picture of RGB or YBR_FULL samples (little endian, 8 or 16 bits),
// pixel- or plane-interleaved; null for other colour models.
QImage colourPicture(const QByteArray &model, const uchar *samples, int bytes, bool planar, int w, int h)
{
    const bool ybr = model == "YBR_FULL" || model == "YBR_FULL_422";
    if (model != "RGB" && !ybr)
        return QImage();
    const size_t pixels = size_t(w) * size_t(h);
    const auto sample = [&](size_t pixel, int channel) -> int {
        const size_t index = planar ? size_t(channel) * pixels + pixel : pixel * 3 + size_t(channel);
        return bytes == 1 ? samples[index] : samples[2 * index] | samples[2 * index + 1] << 8;
    };
    const int top = bytes == 1 ? 255 : 65535;
    const double half = bytes == 1 ? 128 : 32768;
    QImage out(w, h, bytes == 1 ? QImage::Format_RGB32 : QImage::Format_RGBX64);
    if (out.isNull())
        throw std::bad_alloc();
    for (int y = 0; y < h; ++y) {
        uchar *line = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const size_t pixel = size_t(y) * size_t(w) + size_t(x);
            int r = sample(pixel, 0), g = sample(pixel, 1), b = sample(pixel, 2);
            if (ybr) {
                // The full-range conversion of the standard.
                const double luma = r, cb = g - half, cr = b - half;
                r = std::clamp(int(std::lround(luma + 1.402 * cr)), 0, top);
                g = std::clamp(int(std::lround(luma - 0.344136 * cb - 0.714136 * cr)), 0, top);
                b = std::clamp(int(std::lround(luma + 1.772 * cb)), 0, top);
            }
            if (bytes == 1)
                reinterpret_cast<QRgb *>(line)[x] = qRgb(r, g, b);
            else
                reinterpret_cast<QRgba64 *>(line)[x] = QRgba64::fromRgba64(quint16(r), quint16(g), quint16(b), 65535);
        }
    }
    return out;
}

} // namespace

bool readDicomSlice(SliceData &slice, const QString &fname, SliceLoadControl &control)
{
    if (control.stop && control.stop->load(std::memory_order_relaxed)) {
        control.result = SliceLoad::Stopped;
        return false;
    }
    QFile file(fname);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only a file that starts as DICOM files do is read any further.
    const QByteArray head = file.read(132);
    if (!startsLikeDicom(reinterpret_cast<const uchar *>(head.constData()), head.size()))
        return false;
    // The file is mapped, not copied; where it cannot be, it is read whole
    // (and charged while it is held).
    const qint64 fileSize = file.size();
    QByteArray whole;
    const uchar *data = file.map(0, fileSize);
    if (!data) {
        if (!slice.charge(fileSize))
            return false;
        file.seek(0);
        whole = file.readAll();
        if (whole.size() != fileSize) {
            slice.discharge();
            return false;
        }
        data = reinterpret_cast<const uchar *>(whole.constData());
    }
    const auto noSlice = [&](const char *why) {
        qDebug().noquote() << "DICOM file gives no slice:" << fname << "-" << why;
        slice.values.clear();
        slice.codes.clear();
        slice.image = QImage();
        slice.width = slice.height = 0;
        slice.discharge();
        return false;
    };

    DicomParser dicom(data, fileSize);
    const char *why = nullptr;
    if (!dicom.parse(why))
        return noSlice(why);
    if (!dicom.has(PixelData))
        return noSlice("no pixel data");

    PixelLayout layout;
    layout.width = dicom.us(tagOf(0x0028, 0x0011), 0);
    layout.height = dicom.us(tagOf(0x0028, 0x0010), 0);
    if (!SliceData::isSaneGrid(layout.width, layout.height))
        return noSlice("no image of a size a slice can have");
    bool framesOk = false;
    const int frames = dicom.text(tagOf(0x0028, 0x0008)).toInt(&framesOk);
    if (framesOk && frames > 1)
        return noSlice("a multi-frame image");
    layout.samples = dicom.us(tagOf(0x0028, 0x0002), 1);
    if (layout.samples != 1 && layout.samples != 3)
        return noSlice("neither one nor three samples a pixel");
    int allocated = dicom.us(tagOf(0x0028, 0x0100), 0);
    // One bit a pixel (masks, overlays stored as images): unpacked to bytes
    // of 0 and 1 below, and read as 8-bit samples from there.
    const bool bitmap = allocated == 1 && layout.samples == 1;
    if (bitmap) {
        if (dicom.encapsulated)
            return noSlice("compressed 1-bit pixels are not read");
        allocated = 8;
    }
    if (allocated != 8 && allocated != 16 && allocated != 32)
        return noSlice("samples that are not 1, 8, 16 or 32 bits");
    layout.bytes = allocated / 8;
    layout.bitsStored = dicom.us(tagOf(0x0028, 0x0101), allocated);
    if (layout.bitsStored < 1 || layout.bitsStored > allocated)
        layout.bitsStored = allocated;
    layout.highBit = dicom.us(tagOf(0x0028, 0x0102), layout.bitsStored - 1);
    if (layout.highBit < layout.bitsStored - 1 || layout.highBit >= allocated)
        layout.highBit = layout.bitsStored - 1;
    layout.isSigned = dicom.us(tagOf(0x0028, 0x0103), 0) == 1;
    if (bitmap) {
        layout.bitsStored = 1;
        layout.highBit = 0;
        layout.isSigned = false;
    }
    layout.planar = dicom.us(tagOf(0x0028, 0x0006), 0) == 1;
    layout.model = dicom.text(tagOf(0x0028, 0x0004));
    if (layout.samples == 3 && layout.bytes == 4)
        return noSlice("32-bit colour samples");
    if (layout.model == "PALETTE COLOR")
        return noSlice("palette colour is not read");

    const qint64 cells = layout.cells();
    const Element &pixels = dicom.elements.at(PixelData);
    // The grid (or picture), and the decoded samples where they are not
    // read in place, are charged before anything is allocated.
    // YBR_FULL_422 stored as it is: two pixels share one Cb and Cr.
    const bool ybr422 = !dicom.encapsulated && layout.samples == 3 && layout.model == "YBR_FULL_422";
    const bool inPlace = !dicom.encapsulated && !bitmap && !ybr422 && (!dicom.bigEndian || layout.bytes == 1);
    // Grey cells of up to 16 bits are kept as 16-bit codes, wider ones as
    // codes or doubles; colour as a 32-bit picture.
    qint64 wanted = cells * (layout.samples == 1 && layout.bytes <= 2 ? qint64(sizeof(uint16_t)) : qint64(sizeof(double)));
    if (!inPlace)
        wanted += layout.sampleBytes();
    if (dicom.encapsulated)
        for (size_t i = 1; i < dicom.fragments.size(); ++i)
            wanted += dicom.fragments[i].length; // the decoder's copy
    if (!slice.charge(wanted)) {
        whole = QByteArray();
        slice.discharge();
        return false;
    }

    std::vector<uchar> decoded;
    const uchar *samples = nullptr;
    QByteArray model = layout.model;
    bool planar = layout.planar;
    if (dicom.encapsulated) {
        if (const char *failed = decodePixels(dicom, layout, decoded, model, planar))
            return noSlice(failed);
        samples = decoded.data();
    } else if (bitmap) {
        // Pixel i is bit i % 8 of byte i / 8; rows are not padded.
        if (pixels.length < (cells + 7) / 8)
            return noSlice("less pixel data than the image needs");
        const uchar *bits = dicom.at(pixels.offset);
        decoded.resize(size_t(cells));
        for (qint64 i = 0; i < cells; ++i)
            decoded[size_t(i)] = uchar((bits[i >> 3] >> (i & 7)) & 1);
        samples = decoded.data();
    } else if (ybr422) {
        if (layout.bytes != 1)
            return noSlice("YBR_FULL_422 of more than 8 bits");
        if (layout.width % 2)
            return noSlice("YBR_FULL_422 of an odd width");
        if (pixels.length < cells * 2)
            return noSlice("less pixel data than the image needs");
        // Y1 Y2 Cb Cr for each pair of pixels, made three samples a pixel.
        const uchar *in = dicom.at(pixels.offset);
        decoded.resize(size_t(cells) * 3);
        for (qint64 pair = 0; pair < cells / 2; ++pair, in += 4) {
            uchar *out = decoded.data() + pair * 6;
            out[0] = in[0], out[1] = in[2], out[2] = in[3];
            out[3] = in[1], out[4] = in[2], out[5] = in[3];
        }
        samples = decoded.data();
        model = "YBR_FULL";
        planar = false;
    } else {
        if (pixels.length < layout.sampleBytes())
            return noSlice("less pixel data than the image needs");
        if (layout.samples == 3 && model != "RGB" && model != "YBR_FULL")
            return noSlice("a colour model other than RGB, YBR_FULL or YBR_FULL_422");
        samples = dicom.at(pixels.offset);
        if (!inPlace) {
            // Big-endian samples, turned to little endian.
            decoded.assign(samples, samples + layout.sampleBytes());
            for (size_t i = 0; i + size_t(layout.bytes) <= decoded.size(); i += size_t(layout.bytes))
                std::reverse(decoded.begin() + qsizetype(i), decoded.begin() + qsizetype(i) + layout.bytes);
            samples = decoded.data();
        }
    }

    const ScanPlacement where = placementOf(dicom);
    if (layout.samples == 3) {
        slice.image = colourPicture(model, samples, layout.bytes, planar, layout.width, layout.height);
        if (slice.image.isNull())
            return noSlice("a colour model other than RGB, YBR_FULL or YBR_FULL_422");
        std::vector<uchar>().swap(decoded);
        slice.scanImage();
        slice.placement = where;
        return slice.keepCharged(slice.image.sizeInBytes());
    }

    const double slope = numberOr(dicom, tagOf(0x0028, 0x1053), 1.0);
    const double intercept = numberOr(dicom, tagOf(0x0028, 0x1052), 0.0);
    const StoredValue storedAt(layout.bytes, layout.bitsStored, layout.highBit, layout.isSigned);
    slice.width = layout.width;
    slice.height = layout.height;
    // The stored values, and whether one 16-bit span holds them all (always
    // so for samples of up to 16 bits).
    int64_t low = storedAt.at(samples), high = low;
    if (layout.bytes == 4) {
        const uchar *p = samples;
        for (qint64 i = 0; i < cells; ++i, p += layout.bytes) {
            const int64_t s = storedAt.at(p);
            low = std::min(low, s);
            high = std::max(high, s);
        }
    } else {
        low = storedAt.lowest();
        high = storedAt.highest();
    }
    double lo = DBL_MAX;
    double hi = -DBL_MAX;
    const uchar *p = samples;
    if (high - low < CodeMap::Codes) {
        slice.codeMap = CodeMap{CodeMap::baseFor(low, high), slope, intercept};
        slice.codes.create(layout.width, layout.height);
        int64_t used0 = INT64_MAX, used1 = INT64_MIN;
        for (int y = 0; y < layout.height; ++y) {
            uint16_t *row = slice.codes[y];
            for (int x = 0; x < layout.width; ++x, p += layout.bytes) {
                const int64_t s = storedAt.at(p);
                row[x] = uint16_t(s - slice.codeMap.base);
                used0 = std::min(used0, s);
                used1 = std::max(used1, s);
            }
        }
        // The value is monotone in the stored value, so the range is that
        // of the lowest and the highest one.
        const double a = slice.codeMap.value(uint32_t(used0 - slice.codeMap.base));
        const double b = slice.codeMap.value(uint32_t(used1 - slice.codeMap.base));
        lo = std::min(a, b);
        hi = std::max(a, b);
    } else {
        slice.values.create(layout.width, layout.height);
        for (int y = 0; y < layout.height; ++y) {
            double *row = slice.values[y];
            for (int x = 0; x < layout.width; ++x, p += layout.bytes) {
                const double v = double(storedAt.at(p)) * slope + intercept;
                row[x] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return noSlice("a rescale that takes values beyond the range of numbers");
    slice.vmin = lo;
    slice.vmax = hi;
    slice.isImage = false;
    slice.placement = where;
    // Only the cells stay.
    return slice.keepCharged(slice.cellBytes());
}

