// DICOM slices: every frame of a file is a slice (a classic single-frame
// image, or the frames of an enhanced or multi-frame image, placed and
// rescaled by their functional groups). Grey images give the values the
// scanner means (stored value x RescaleSlope + RescaleIntercept, kept as
// 16-bit codes wherever they fit), colour images a picture whose blue
// channel is read as other images are.

#include "data/dicomslice.h"
#include "data/slicereaders.h"

#include "data/dicomdecoders.h"
#include "data/dicomfile.h"
#include "data/slicedata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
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

namespace {

// The image a file holds, from its tags, checked once for all its frames.
struct DicomImage
{
    PixelLayout layout;
    int frames = 1;
    bool bitmap = false;  // one bit a pixel, unpacked to bytes of 0 and 1
    bool ybr422 = false;  // YBR_FULL_422 stored as it is
    bool inPlace = false; // native samples read where they lie
    std::vector<EncodedFrame> encoded;
    qint64 frameBytes() const { return layout.sampleBytes(); }
    // What one slice asks of the budget: its cells, and the samples where
    // they are not read in place.
    qint64 wanted = 0;
};

// Reads and checks the image tags; nullptr, or why the file gives no slice.
const char *imageOf(const DicomParser &dicom, DicomImage &image)
{
    if (!dicom.has(PixelData))
        return "no pixel data";
    PixelLayout &layout = image.layout;
    layout.width = dicom.us(tagOf(0x0028, 0x0011), 0);
    layout.height = dicom.us(tagOf(0x0028, 0x0010), 0);
    if (!SliceData::isSaneGrid(layout.width, layout.height))
        return "no image of a size a slice can have";
    const QByteArray frames = dicom.text(tagOf(0x0028, 0x0008));
    // An empty number of frames says nothing of how many the data holds.
    if (frames.isEmpty() && dicom.has(tagOf(0x0028, 0x0008)))
        return "an empty number of frames";
    if (!frames.isEmpty()) {
        bool ok = false;
        image.frames = frames.toInt(&ok);
        if (!ok || image.frames < 1 || size_t(image.frames) > DicomParser::MaxItems)
            return "a number of frames that is not one";
    }
    layout.samples = dicom.us(tagOf(0x0028, 0x0002), 1);
    if (layout.samples != 1 && layout.samples != 3)
        return "neither one nor three samples a pixel";
    int allocated = dicom.us(tagOf(0x0028, 0x0100), 0);
    // One bit a pixel (masks, overlays stored as images): unpacked to bytes
    // of 0 and 1, and read as 8-bit samples from there.
    image.bitmap = allocated == 1 && layout.samples == 1;
    if (image.bitmap) {
        if (dicom.encapsulated)
            return "compressed 1-bit pixels are not read";
        allocated = 8;
    }
    if (allocated != 8 && allocated != 16 && allocated != 32)
        return "samples that are not 1, 8, 16 or 32 bits";
    layout.bytes = allocated / 8;
    layout.bitsStored = dicom.us(tagOf(0x0028, 0x0101), allocated);
    if (layout.bitsStored < 1 || layout.bitsStored > allocated)
        layout.bitsStored = allocated;
    layout.highBit = dicom.us(tagOf(0x0028, 0x0102), layout.bitsStored - 1);
    if (layout.highBit < layout.bitsStored - 1 || layout.highBit >= allocated)
        layout.highBit = layout.bitsStored - 1;
    layout.isSigned = dicom.us(tagOf(0x0028, 0x0103), 0) == 1;
    if (image.bitmap) {
        layout.bitsStored = 1;
        layout.highBit = 0;
        layout.isSigned = false;
    }
    layout.planar = dicom.us(tagOf(0x0028, 0x0006), 0) == 1;
    layout.model = dicom.text(tagOf(0x0028, 0x0004));
    if (layout.samples == 3 && layout.bytes == 4)
        return "32-bit colour samples";
    if (layout.model == "PALETTE COLOR")
        return "palette colour is not read";

    const qint64 cells = layout.cells();
    const Element &pixels = dicom.elements.at(PixelData);
    image.ybr422 = !dicom.encapsulated && layout.samples == 3 && layout.model == "YBR_FULL_422";
    image.inPlace = !dicom.encapsulated && !image.bitmap && !image.ybr422 && (!dicom.bigEndian || layout.bytes == 1);
    if (dicom.encapsulated) {
        if (!encodedFrames(dicom, image.frames, image.encoded))
            return "compressed frames that cannot be told apart";
    } else {
        // Every frame's samples must be there.
        const qint64 need = image.bitmap ? (cells * image.frames + 7) / 8
                            : image.ybr422 ? cells * 2 * image.frames
                                           : layout.sampleBytes() * image.frames;
        if (pixels.length < need)
            return "less pixel data than the image needs";
    }
    if (image.ybr422) {
        if (layout.bytes != 1)
            return "YBR_FULL_422 of more than 8 bits";
        if (layout.width % 2)
            return "YBR_FULL_422 of an odd width";
    }
    if (!dicom.encapsulated && layout.samples == 3 && !image.ybr422 && layout.model != "RGB"
        && layout.model != "YBR_FULL")
        return "a colour model other than RGB, YBR_FULL or YBR_FULL_422";
    // Grey cells of up to 16 bits are kept as 16-bit codes, wider ones as
    // codes or doubles; colour as a 32-bit picture.
    image.wanted = cells * (layout.samples == 1 && layout.bytes <= 2 ? qint64(sizeof(uint16_t)) : qint64(sizeof(double)));
    if (!image.inPlace)
        image.wanted += layout.sampleBytes();
    return nullptr;
}

// The attributes of each frame: from the frame's own functional groups,
// else the shared ones, else the file's classic tags.
class FrameTags
{
public:
    FrameTags(const DicomParser &dicom, int frames)
        : dicom(dicom)
    {
        const char *why = nullptr;
        const auto perFrame = dicom.elements.find(tagOf(0x5200, 0x9230));
        if (perFrame != dicom.elements.end() && dicom.items(perFrame->second, frameGroups, why)
            && frameGroups.size() != size_t(frames))
            frameGroups.clear();
        const auto shared = dicom.elements.find(tagOf(0x5200, 0x9229));
        if (shared != dicom.elements.end())
            dicom.items(shared->second, sharedGroups, why);
    }
    // Whether frame k's own or the shared functional groups hold macro.
    bool grouped(int k, uint32_t macro) const
    {
        return (k < int(frameGroups.size()) && frameGroups[size_t(k)].count(macro))
               || (!sharedGroups.empty() && sharedGroups.front().count(macro));
    }
    // The attribute tag of frame k, found in the functional group macro.
    QByteArray text(int k, uint32_t macro, uint32_t tag) const
    {
        for (const ElementMap *groups : {k < int(frameGroups.size()) ? &frameGroups[size_t(k)] : nullptr,
                                         sharedGroups.empty() ? nullptr : &sharedGroups.front()}) {
            if (!groups)
                continue;
            const auto it = groups->find(macro);
            std::vector<ElementMap> items;
            const char *why = nullptr;
            if (it != groups->end() && dicom.items(it->second, items, why) && !items.empty()
                && items.front().count(tag))
                return dicom.text(items.front(), tag);
        }
        return dicom.text(tag);
    }

private:
    const DicomParser &dicom;
    std::vector<ElementMap> frameGroups;
    std::vector<ElementMap> sharedGroups;
};

// Exactly count finite numbers of a decimal-string value, or false.
bool numbersIn(const QByteArray &text, double *out, int count)
{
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

constexpr uint32_t PlanePosition = tagOf(0x0020, 0x9113);
constexpr uint32_t PlaneOrientation = tagOf(0x0020, 0x9116);
constexpr uint32_t PixelMeasures = tagOf(0x0028, 0x9110);
constexpr uint32_t PixelValueTransformation = tagOf(0x0028, 0x9145);

// Each frame's offset along the normal from GridFrameOffsetVector (RT dose
// and other multi-frame files with one position), where it has one number
// a frame, finite and equally spaced (a part in 10^4); else empty.
std::vector<double> gridOffsets(const DicomParser &dicom, int frames)
{
    const QList<QByteArray> parts = dicom.text(tagOf(0x3004, 0x000c)).split('\\');
    if (frames < 2 || parts.size() != frames)
        return {};
    std::vector<double> out;
    for (const QByteArray &part : parts) {
        bool ok = false;
        out.push_back(part.trimmed().toDouble(&ok));
        if (!ok || !std::isfinite(out.back()))
            return {};
    }
    const double step = out[1] - out[0];
    for (size_t i = 1; i < out.size(); ++i)
        if (step == 0 || std::abs(out[i] - out[i - 1] - step) > std::abs(step) * 1e-4)
            return {};
    return out;
}

ScanPlacement placementOf(const FrameTags &tags, int k, const DicomParser &dicom, int frames)
{
    ScanPlacement p;
    p.hasOrientation = numbersIn(tags.text(k, PlaneOrientation, tagOf(0x0020, 0x0037)), p.orientation.data(), 6);
    if (p.hasOrientation) {
        // Two directions that span no plane place nothing.
        const auto n = p.normal();
        const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        p.hasOrientation = std::isfinite(n2) && n2 > 1e-6;
    }
    p.hasPosition = numbersIn(tags.text(k, PlanePosition, tagOf(0x0020, 0x0032)), p.position.data(), 3);
    double spacing[2];
    if (numbersIn(tags.text(k, PixelMeasures, tagOf(0x0028, 0x0030)), spacing, 2) && spacing[0] > 0
        && spacing[1] > 0) {
        p.hasPixelSpacing = true;
        p.rowSpacing = spacing[0];
        p.columnSpacing = spacing[1];
    }
    if (frames > 1) {
        // One position for all frames, and their offsets along the normal
        // in GridFrameOffsetVector: each frame placed at its own.
        if (p.hasPosition && p.hasOrientation && !tags.grouped(k, PlanePosition)) {
            const std::vector<double> offsets = gridOffsets(dicom, frames);
            if (!offsets.empty()) {
                const auto n = p.normal();
                const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                const double d = offsets[size_t(k)] - offsets[0];
                for (int i = 0; i < 3; ++i)
                    p.position[size_t(i)] += n[size_t(i)] / length * d;
            }
        }
        // Frames at one position keep the file's order.
        p.hasInstance = true;
        p.instance = k;
        return p;
    }
    bool ok = false;
    const qlonglong instance = dicom.text(tagOf(0x0020, 0x0013)).toLongLong(&ok);
    if (ok) {
        p.hasInstance = true;
        p.instance = instance;
    }
    return p;
}

// The samples of frame k, little endian; nullptr or why there are none.
const char *frameSamples(const DicomParser &dicom, const DicomImage &image, int k, std::vector<uchar> &decoded,
                         const uchar *&samples, QByteArray &model, bool &planar)
{
    const PixelLayout &layout = image.layout;
    const Element &pixels = dicom.elements.at(PixelData);
    const qint64 cells = layout.cells();
    model = layout.model;
    planar = layout.planar;
    if (dicom.encapsulated) {
        if (const char *failed = decodePixels(image.encoded[size_t(k)], layout, decoded, model, planar))
            return failed;
        samples = decoded.data();
    } else if (image.bitmap) {
        // Pixel i is bit i % 8 of byte i / 8; rows and frames are not padded.
        const uchar *bits = dicom.at(pixels.offset);
        decoded.resize(size_t(cells));
        const qint64 first = cells * k;
        for (qint64 i = 0; i < cells; ++i)
            decoded[size_t(i)] = uchar((bits[(first + i) >> 3] >> ((first + i) & 7)) & 1);
        samples = decoded.data();
    } else if (image.ybr422) {
        // Y1 Y2 Cb Cr for each pair of pixels, made three samples a pixel.
        const uchar *in = dicom.at(pixels.offset + cells * 2 * k);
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
        samples = dicom.at(pixels.offset + image.frameBytes() * k);
        if (!image.inPlace) {
            // Big-endian samples, turned to little endian.
            decoded.assign(samples, samples + layout.sampleBytes());
            for (size_t i = 0; i + size_t(layout.bytes) <= decoded.size(); i += size_t(layout.bytes))
                std::reverse(decoded.begin() + qsizetype(i), decoded.begin() + qsizetype(i) + layout.bytes);
            samples = decoded.data();
        }
    }
    return nullptr;
}

// Fills a slice from one frame's samples: a colour picture, or the values
// the scanner means as codes or doubles; nullptr or why not.
const char *fillSlice(SliceData &slice, const DicomImage &image, const uchar *samples, const QByteArray &model,
                      bool planar, double slope, double intercept)
{
    const PixelLayout &layout = image.layout;
    if (layout.samples == 3) {
        slice.image = colourPicture(model, samples, layout.bytes, planar, layout.width, layout.height);
        if (slice.image.isNull())
            return "a colour model other than RGB, YBR_FULL or YBR_FULL_422";
        slice.scanImage();
        return nullptr;
    }
    const qint64 cells = layout.cells();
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
        return "a rescale that takes values beyond the range of numbers";
    slice.vmin = lo;
    slice.vmax = hi;
    slice.isImage = false;
    return nullptr;
}

} // namespace

bool readDicom(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control)
{
    const QString &fname = head.path;
    if (control.stop && control.stop->load(std::memory_order_relaxed)) {
        control.result = SliceLoad::Stopped;
        return false;
    }
    QFile file(fname);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only a file that starts as DICOM files do is read any further.
    const QByteArray start = file.read(132);
    if (!startsLikeDicom(reinterpret_cast<const uchar *>(start.constData()), start.size()))
        return false;
    // The file is mapped, not copied; where it cannot be, it is read whole
    // (and charged while it is held).
    const qint64 fileSize = file.size();
    QByteArray whole;
    SliceData copyCharge;
    copyCharge.reportTo(&control);
    const uchar *data = file.map(0, fileSize);
    if (!data) {
        if (!copyCharge.charge(fileSize))
            return false;
        file.seek(0);
        whole = file.readAll();
        if (whole.size() != fileSize)
            return false;
        data = reinterpret_cast<const uchar *>(whole.constData());
    }
    const auto noSlice = [&](const char *why, int frame, int frames) {
        if (frames > 1)
            qDebug().noquote() << "DICOM file gives no slice:" << fname << "- frame" << frame + 1 << "of" << frames
                               << "-" << why;
        else
            qDebug().noquote() << "DICOM file gives no slice:" << fname << "-" << why;
        if (sink.given() == 0) {
            control.result = SliceLoad::NotSliceFile;
            control.note = QString::fromLatin1(why);
        } else
            control.note = QCoreApplication::translate("SlicesCtrl", "%1 of %2 frames").arg(frame).arg(frames);
        return true;
    };

    DicomParser dicom(data, fileSize);
    const char *why = nullptr;
    DicomImage image;
    if (!dicom.parse(why) || (why = imageOf(dicom, image)))
        return noSlice(why, 0, 1);
    const FrameTags tags(dicom, image.frames);
    sink.expect(image.frames);
    if (control.countOnly)
        return true;
    control.fileBytes = image.wanted * image.frames;
    std::vector<uchar> decoded;
    for (int k = 0; k < image.frames; ++k) {
        if (k > 0 && control.stop && control.stop->load(std::memory_order_relaxed)) {
            control.result = SliceLoad::Stopped;
            return true;
        }
        std::unique_ptr<SliceData> slice = sink.newSlice();
        // The slice's cells (and decoded samples) are charged before
        // anything is allocated; a compressed frame's decoder also copies
        // its fragments.
        qint64 wanted = image.wanted;
        if (dicom.encapsulated)
            for (size_t i = 1; i < image.encoded[size_t(k)].fragments.size(); ++i)
                wanted += image.encoded[size_t(k)].fragments[i].length;
        if (!slice->charge(wanted)) {
            control.wanted = wanted + image.wanted * (image.frames - k - 1);
            return true;
        }
        const uchar *samples = nullptr;
        QByteArray model;
        bool planar = false;
        if ((why = frameSamples(dicom, image, k, decoded, samples, model, planar)))
            return noSlice(why, k, image.frames);
        double rescale[2] = {1.0, 0.0};
        numbersIn(tags.text(k, PixelValueTransformation, tagOf(0x0028, 0x1053)), &rescale[0], 1);
        numbersIn(tags.text(k, PixelValueTransformation, tagOf(0x0028, 0x1052)), &rescale[1], 1);
        if ((why = fillSlice(*slice, image, samples, model, planar, rescale[0], rescale[1])))
            return noSlice(why, k, image.frames);
        slice->placement = placementOf(tags, k, dicom, image.frames);
        // Only the cells stay.
        if (!slice->keepCharged(slice->cellBytes())) {
            control.wanted = image.wanted * (image.frames - k);
            return true;
        }
        if (!sink.put(std::move(slice)) && k + 1 < image.frames) {
            if (control.result == SliceLoad::Slice)
                control.result = SliceLoad::Stopped;
            return true;
        }
    }
    return true;
}

bool dicomPlacements(const QString &path, std::vector<ScanPlacement> &frames)
{
    frames.clear();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(132);
    if (!startsLikeDicom(reinterpret_cast<const uchar *>(start.constData()), start.size()))
        return false;
    // Only the header's pages are touched.
    const qint64 fileSize = file.size();
    const uchar *data = file.map(0, fileSize);
    if (!data)
        return false;
    DicomParser dicom(data, fileSize);
    const char *why = nullptr;
    DicomImage image;
    if (!dicom.parse(why) || (why = imageOf(dicom, image)))
        return false;
    const FrameTags tags(dicom, image.frames);
    frames.reserve(size_t(image.frames));
    for (int k = 0; k < image.frames; ++k)
        frames.push_back(placementOf(tags, k, dicom, image.frames));
    return true;
}
