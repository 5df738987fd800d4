// DICOM slices. The file's structure is walked here, with every length
// checked against the file, so that a truncated or garbled file is left out
// before anything trusts it; the pixels of the native transfer syntaxes and
// of RLE are read here too, JPEG 2000 through OpenJPEG with its header
// checked first. The JPEG family (lossless, baseline, JPEG-LS) is handed, as
// a clean in-memory image, to GDCM's decoders. This file is the only one
// that sees either library.

#include "data/dicomslice.h"
#include "data/slicedata.h"

#include <QDebug>
#include <QFile>
#include <QImage>
#include <QStringList>

#include <gdcmImage.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>

#include <openjpeg.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

std::array<double, 3> ScanPlacement::normal() const
{
    const auto &o = orientation;
    return {o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3]};
}

namespace {

constexpr uint32_t tagOf(uint16_t group, uint16_t element)
{
    return uint32_t(group) << 16 | element;
}

constexpr uint32_t PixelData = tagOf(0x7fe0, 0x0010);
constexpr uint32_t Item = tagOf(0xfffe, 0xe000);
constexpr uint32_t ItemEnd = tagOf(0xfffe, 0xe00d);
constexpr uint32_t SequenceEnd = tagOf(0xfffe, 0xe0dd);
constexpr uint32_t UndefinedLength = 0xffffffffu;

bool startsLikeDicom(const uchar *data, qint64 size)
{
    if (size >= 132 && std::memcmp(data + 128, "DICM", 4) == 0)
        return true;
    // Files without the preamble begin with their first data element; its
    // group (little endian) is the file meta group or the identifying group.
    if (size < 8)
        return false;
    const int group = data[0] | (data[1] << 8);
    return group == 0x0002 || group == 0x0008;
}

// A data element's value within the file.
struct Element
{
    qint64 offset = 0;
    qint64 length = 0;
};

// The top-level elements of a DICOM file up to its pixel data. Every
// length is checked against the file; sequences are walked (not kept) to
// find where they end.
class DicomParser
{
public:
    DicomParser(const uchar *data, qint64 size)
        : data(data)
        , size(size)
    {
    }

    // False when the file is not well formed; why says how.
    bool parse(const char *&why);

    bool explicitVR = true;
    bool bigEndian = false;
    QByteArray syntax; // the transfer syntax UID, trimmed
    std::map<uint32_t, Element> elements;
    bool encapsulated = false;
    std::vector<Element> fragments; // of encapsulated pixel data, offset table first

    bool has(uint32_t tag) const { return elements.count(tag) != 0; }
    // An unsigned short value (US), or fallback.
    int us(uint32_t tag, int fallback) const
    {
        const auto it = elements.find(tag);
        if (it == elements.end() || it->second.length < 2)
            return fallback;
        return u16(it->second.offset, bigEndian);
    }
    // The text of a string value with its padding (spaces, NULs) removed.
    QByteArray text(uint32_t tag) const
    {
        const auto it = elements.find(tag);
        if (it == elements.end())
            return {};
        QByteArray t(reinterpret_cast<const char *>(data + it->second.offset), qsizetype(it->second.length));
        t.replace('\0', ' ');
        return t.trimmed();
    }
    const uchar *at(qint64 offset) const { return data + offset; }

private:
    static constexpr int MaxDepth = 32;
    static constexpr size_t MaxFragments = size_t(1) << 20;

    int u16(qint64 at, bool be) const
    {
        return be ? (data[at] << 8 | data[at + 1]) : (data[at] | data[at + 1] << 8);
    }
    uint32_t u32(qint64 at, bool be) const
    {
        const uint32_t a = data[at], b = data[at + 1], c = data[at + 2], d = data[at + 3];
        return be ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
    }

    struct Header
    {
        uint32_t tag = 0;
        uint32_t length = 0;
        bool sequenceOfUnknown = false; // UN of undefined length: implicit VR inside
    };
    // Reads one element header at pos; false when it does not fit or is not one.
    bool header(qint64 &pos, bool explicitVr, bool be, Header &h, const char *&why) const;
    // Skips the value of the element whose header was just read.
    bool skipValue(qint64 &pos, const Header &h, bool explicitVr, bool be, int depth, const char *&why) const;
    bool skipItems(qint64 &pos, bool explicitVr, bool be, int depth, const char *&why) const;
    bool readFragments(qint64 &pos, const char *&why);

    const uchar *data;
    qint64 size;
};

bool DicomParser::header(qint64 &pos, bool explicitVr, bool be, Header &h, const char *&why) const
{
    if (size - pos < 8) {
        why = "the file ends inside an element";
        return false;
    }
    h.tag = uint32_t(u16(pos, be)) << 16 | uint32_t(u16(pos + 2, be));
    h.sequenceOfUnknown = false;
    if (!explicitVr || (h.tag >> 16) == 0xfffe) {
        // Items and delimiters carry no VR in any syntax.
        h.length = u32(pos + 4, be);
        pos += 8;
        return true;
    }
    const char v0 = char(data[pos + 4]), v1 = char(data[pos + 5]);
    if (v0 < 'A' || v0 > 'Z' || v1 < 'A' || v1 > 'Z') {
        why = "an element without a valid VR";
        return false;
    }
    static const char *const longForms[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    const bool longForm = std::any_of(std::begin(longForms), std::end(longForms),
                                      [&](const char *vr) { return vr[0] == v0 && vr[1] == v1; });
    if (longForm) {
        if (size - pos < 12) {
            why = "the file ends inside an element";
            return false;
        }
        h.length = u32(pos + 8, be);
        h.sequenceOfUnknown = v0 == 'U' && v1 == 'N';
        pos += 12;
    } else {
        h.length = uint32_t(u16(pos + 6, be));
        pos += 8;
    }
    return true;
}

bool DicomParser::skipValue(qint64 &pos, const Header &h, bool explicitVr, bool be, int depth, const char *&why) const
{
    if (h.length != UndefinedLength) {
        if (qint64(h.length) > size - pos) {
            why = "an element runs past the end of the file";
            return false;
        }
        pos += h.length;
        return true;
    }
    if (depth >= MaxDepth) {
        why = "sequences nested too deep";
        return false;
    }
    // A sequence of undefined length; an unknown one holds implicit little endian.
    if (h.sequenceOfUnknown)
        return skipItems(pos, false, false, depth + 1, why);
    return skipItems(pos, explicitVr, be, depth + 1, why);
}

bool DicomParser::skipItems(qint64 &pos, bool explicitVr, bool be, int depth, const char *&why) const
{
    for (;;) {
        Header item;
        if (!header(pos, explicitVr, be, item, why))
            return false;
        if (item.tag == SequenceEnd)
            return true;
        if (item.tag != Item) {
            why = "a sequence holds something other than items";
            return false;
        }
        if (item.length != UndefinedLength) {
            if (qint64(item.length) > size - pos) {
                why = "an item runs past the end of the file";
                return false;
            }
            pos += item.length;
            continue;
        }
        // An item of undefined length: its elements up to the item's end.
        for (;;) {
            Header h;
            if (!header(pos, explicitVr, be, h, why))
                return false;
            if (h.tag == ItemEnd)
                break;
            if ((h.tag >> 16) == 0xfffe) {
                why = "a misplaced delimiter";
                return false;
            }
            if (!skipValue(pos, h, explicitVr, be, depth, why))
                return false;
        }
    }
}

bool DicomParser::readFragments(qint64 &pos, const char *&why)
{
    for (;;) {
        Header item;
        if (!header(pos, false, bigEndian, item, why))
            return false;
        if (item.tag == SequenceEnd)
            return true;
        if (item.tag != Item || item.length == UndefinedLength || qint64(item.length) > size - pos
            || fragments.size() >= MaxFragments) {
            why = "the compressed pixel data is not a sequence of fragments within the file";
            return false;
        }
        fragments.push_back({pos, qint64(item.length)});
        pos += item.length;
    }
}

bool DicomParser::parse(const char *&why)
{
    qint64 pos = 0;
    if (size >= 132 && std::memcmp(data + 128, "DICM", 4) == 0)
        pos = 132;
    // The file meta group is always explicit VR little endian.
    while (size - pos >= 8 && u16(pos, false) == 0x0002) {
        Header h;
        if (!header(pos, true, false, h, why))
            return false;
        if (h.length == UndefinedLength || qint64(h.length) > size - pos) {
            why = "the file meta information runs past the end of the file";
            return false;
        }
        if (h.tag == tagOf(0x0002, 0x0010)) {
            syntax = QByteArray(reinterpret_cast<const char *>(data + pos), qsizetype(h.length));
            syntax.replace('\0', ' ');
            syntax = syntax.trimmed();
        }
        pos += h.length;
    }
    if (syntax == "1.2.840.10008.1.2") {
        explicitVR = false;
    } else if (syntax == "1.2.840.10008.1.2.2") {
        bigEndian = true;
    } else if (syntax == "1.2.840.10008.1.2.1.99") {
        why = "deflated files are not read";
        return false;
    } else if (syntax.isEmpty()) {
        // No meta information (older files): explicit VR shows as two capitals.
        explicitVR = size - pos >= 6 && data[pos + 4] >= 'A' && data[pos + 4] <= 'Z' && data[pos + 5] >= 'A'
                     && data[pos + 5] <= 'Z';
    }
    while (pos < size) {
        Header h;
        if (!header(pos, explicitVR, bigEndian, h, why))
            return false;
        if ((h.tag >> 16) == 0xfffe) {
            why = "a delimiter outside any sequence";
            return false;
        }
        if (h.tag == PixelData) {
            if (h.length == UndefinedLength) {
                encapsulated = true;
                elements[h.tag] = {pos, 0};
                return readFragments(pos, why);
            }
            if (qint64(h.length) > size - pos) {
                why = "the pixel data runs past the end of the file";
                return false;
            }
            elements[h.tag] = {pos, qint64(h.length)};
            return true; // what follows the pixels is not needed
        }
        const qint64 valueAt = pos;
        if (!skipValue(pos, h, explicitVR, bigEndian, 0, why))
            return false;
        if (h.length != UndefinedLength)
            elements[h.tag] = {valueAt, qint64(h.length)};
    }
    return true;
}

// The library reports on standard error by default; the loader says in one
// line of its own why a file gave no slice.
void quietLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
    });
}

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

// What the image tags say, checked.
struct PixelLayout
{
    int width = 0;
    int height = 0;
    int samples = 1;
    int bytes = 2; // a sample
    int bitsStored = 16;
    int highBit = 15;
    bool isSigned = false;
    bool planar = false;
    QByteArray model; // the photometric interpretation
    qint64 cells() const { return qint64(width) * height; }
    qint64 sampleBytes() const { return cells() * samples * bytes; }
};

// The compressed frame: the fragments after the offset table, joined.
std::vector<uchar> frameBytes(const DicomParser &file)
{
    std::vector<uchar> bytes;
    for (size_t i = 1; i < file.fragments.size(); ++i) {
        const uchar *p = file.at(file.fragments[i].offset);
        bytes.insert(bytes.end(), p, p + file.fragments[i].length);
    }
    return bytes;
}

// Decodes RLE Lossless pixel data (PS3.5 annex G): a header of segment
// offsets, then one PackBits-coded segment per byte of each sample, most
// significant byte first. Read here, with every count checked, rather than
// by GDCM's decoder, which gives up on corrupt streams by aborting.
const char *decodeRle(const DicomParser &file, const PixelLayout &layout, std::vector<uchar> &out)
{
    const std::vector<uchar> stream = frameBytes(file);
    const auto u32 = [&stream](size_t at) {
        return uint32_t(stream[at]) | uint32_t(stream[at + 1]) << 8 | uint32_t(stream[at + 2]) << 16
               | uint32_t(stream[at + 3]) << 24;
    };
    const size_t segments = size_t(layout.samples) * size_t(layout.bytes);
    if (stream.size() < 64 || u32(0) != segments)
        return "RLE data without one segment for each byte of a sample";
    const size_t cells = size_t(layout.cells());
    out.assign(size_t(layout.sampleBytes()), 0);
    for (size_t k = 0; k < segments; ++k) {
        const size_t begin = u32(4 + 4 * k);
        const size_t end = k + 1 < segments ? u32(8 + 4 * k) : stream.size();
        if (begin < 64 || begin > end || end > stream.size())
            return "RLE segments outside the data";
        // Segment k holds byte (bytes - 1 - k % bytes) of sample k / bytes,
        // for every pixel in turn.
        const size_t sample = k / size_t(layout.bytes);
        const size_t byte = size_t(layout.bytes) - 1 - k % size_t(layout.bytes);
        const size_t stride = size_t(layout.samples) * size_t(layout.bytes);
        uchar *target = out.data() + sample * size_t(layout.bytes) + byte;
        size_t done = 0;
        size_t at = begin;
        while (done < cells && at < end) {
            const int n = int(int8_t(stream[at++]));
            if (n >= 0) {
                const size_t count = size_t(n) + 1;
                if (count > end - at || count > cells - done)
                    return "an RLE segment runs past its end";
                for (size_t c = 0; c < count; ++c)
                    target[(done + c) * stride] = stream[at + c];
                at += count;
                done += count;
            } else if (n != -128) {
                const size_t count = size_t(1 - n);
                if (at >= end || count > cells - done)
                    return "an RLE segment runs past its end";
                const uchar v = stream[at++];
                for (size_t c = 0; c < count; ++c)
                    target[(done + c) * stride] = v;
                done += count;
            }
        }
        if (done != cells)
            return "an RLE segment is shorter than the image";
    }
    return nullptr;
}

// Compressed transfer syntaxes by decoder: JPEG 2000 (parts 1 and 2), and
// the JPEG family GDCM decodes (baseline, extended, lossless, JPEG-LS).
const char *const Jpeg2000Syntaxes[] = {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.92",
                                        "1.2.840.10008.1.2.4.93"};
const char *const JpegSyntaxes[] = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57",
                                    "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"};

template <size_t N>
bool isOneOf(const QByteArray &syntax, const char *const (&list)[N])
{
    return std::any_of(std::begin(list), std::end(list), [&](const char *uid) { return syntax == uid; });
}

// JPEG 2000 pixel data, decoded with OpenJPEG directly: the code stream's
// own header is checked against the image tags before anything is decoded
// or copied (GDCM's JPEG 2000 glue trusts it, and writes past its buffer
// when the two disagree).
struct MemoryStream
{
    const uchar *data = nullptr;
    OPJ_SIZE_T size = 0;
    OPJ_SIZE_T pos = 0;
};

OPJ_SIZE_T readMemory(void *buffer, OPJ_SIZE_T count, void *user)
{
    auto *m = static_cast<MemoryStream *>(user);
    if (m->pos >= m->size)
        return OPJ_SIZE_T(-1);
    count = std::min(count, m->size - m->pos);
    std::memcpy(buffer, m->data + m->pos, count);
    m->pos += count;
    return count;
}

OPJ_OFF_T skipMemory(OPJ_OFF_T count, void *user)
{
    auto *m = static_cast<MemoryStream *>(user);
    const OPJ_OFF_T target = std::clamp<OPJ_OFF_T>(OPJ_OFF_T(m->pos) + count, 0, OPJ_OFF_T(m->size));
    const OPJ_OFF_T moved = target - OPJ_OFF_T(m->pos);
    m->pos = OPJ_SIZE_T(target);
    return moved;
}

OPJ_BOOL seekMemory(OPJ_OFF_T to, void *user)
{
    auto *m = static_cast<MemoryStream *>(user);
    if (to < 0 || OPJ_SIZE_T(to) > m->size)
        return OPJ_FALSE;
    m->pos = OPJ_SIZE_T(to);
    return OPJ_TRUE;
}

void quietOpenJpeg(const char *, void *) {}

const char *decodeJpeg2000(const DicomParser &file, const PixelLayout &layout, std::vector<uchar> &out,
                           QByteArray &model)
{
    const std::vector<uchar> bytes = frameBytes(file);
    static const uchar codestream[] = {0xff, 0x4f, 0xff, 0x51};
    static const uchar jp2[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
    OPJ_CODEC_FORMAT format;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), codestream, 4) == 0)
        format = OPJ_CODEC_J2K;
    else if (bytes.size() >= 8 && std::memcmp(bytes.data(), jp2, 8) == 0)
        format = OPJ_CODEC_JP2;
    else
        return "JPEG 2000 pixel data without a code stream";

    const std::unique_ptr<opj_codec_t, void (*)(opj_codec_t *)> codec(opj_create_decompress(format),
                                                                      opj_destroy_codec);
    if (!codec)
        throw std::bad_alloc();
    opj_set_error_handler(codec.get(), quietOpenJpeg, nullptr);
    opj_set_warning_handler(codec.get(), quietOpenJpeg, nullptr);
    opj_set_info_handler(codec.get(), quietOpenJpeg, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return "the JPEG 2000 decoder could not be set up";
    MemoryStream memory{bytes.data(), bytes.size(), 0};
    const std::unique_ptr<opj_stream_t, void (*)(opj_stream_t *)> stream(
        opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE), opj_stream_destroy);
    if (!stream)
        throw std::bad_alloc();
    opj_stream_set_read_function(stream.get(), readMemory);
    opj_stream_set_skip_function(stream.get(), skipMemory);
    opj_stream_set_seek_function(stream.get(), seekMemory);
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), memory.size);

    opj_image_t *raw = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &raw);
    const std::unique_ptr<opj_image_t, void (*)(opj_image_t *)> image(raw, opj_image_destroy);
    if (!headerRead || !image)
        return "the JPEG 2000 header could not be read";
    const auto matches = [&layout](const opj_image_t &im) {
        if (int(im.numcomps) != layout.samples || !im.comps || im.x1 <= im.x0 || im.y1 <= im.y0
            || im.x1 - im.x0 != OPJ_UINT32(layout.width) || im.y1 - im.y0 != OPJ_UINT32(layout.height))
            return false;
        for (OPJ_UINT32 c = 0; c < im.numcomps; ++c) {
            const opj_image_comp_t &comp = im.comps[c];
            if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > OPJ_UINT32(layout.bytes * 8))
                return false;
        }
        return true;
    };
    if (!matches(*image))
        return "a JPEG 2000 image of another size or layout than the tags say";
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return "the JPEG 2000 pixel data could not be decoded";
    if (!matches(*image))
        return "a JPEG 2000 image of another size or layout than the tags say";
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
        if (!image->comps[c].data || image->comps[c].w != OPJ_UINT32(layout.width)
            || image->comps[c].h != OPJ_UINT32(layout.height))
            return "the JPEG 2000 pixel data could not be decoded";

    out.assign(size_t(layout.sampleBytes()), 0);
    const size_t cells = size_t(layout.cells());
    for (int c = 0; c < layout.samples; ++c) {
        const OPJ_INT32 *values = image->comps[c].data;
        for (size_t i = 0; i < cells; ++i) {
            const uint32_t v = uint32_t(values[i]);
            uchar *target = out.data() + (i * size_t(layout.samples) + size_t(c)) * size_t(layout.bytes);
            for (int b = 0; b < layout.bytes; ++b)
                target[b] = uchar(v >> (8 * b));
        }
    }
    // The decoder undoes the colour transform of the code stream.
    if (model == "YBR_RCT" || model == "YBR_ICT")
        model = "RGB";
    return nullptr;
}

// The frame header of a JPEG or JPEG-LS stream (the first SOF marker)
// against the image tags: GDCM's JPEG decoders copy as many bytes as the
// tags describe from what the stream decodes to, whatever its size.
bool jpegFrameMatches(const DicomParser &file, const PixelLayout &layout)
{
    if (file.fragments.size() < 2)
        return false;
    const uchar *p = file.at(file.fragments[1].offset);
    const size_t n = size_t(file.fragments[1].length);
    if (n < 4 || p[0] != 0xff || p[1] != 0xd8)
        return false;
    size_t at = 2;
    while (at + 4 <= n) {
        if (p[at] != 0xff)
            return false;
        const uchar marker = p[at + 1];
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 2 || at + 2 + length > n)
            return false;
        // SOF0..SOF15 (not DHT, JPG or DAC), and SOF55 of JPEG-LS.
        const bool frame = (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
                           || marker == 0xf7;
        if (frame) {
            if (length < 8)
                return false;
            const int precision = p[at + 4];
            const int height = p[at + 5] << 8 | p[at + 6];
            const int width = p[at + 7] << 8 | p[at + 8];
            const int components = p[at + 9];
            return width == layout.width && height == layout.height && components == layout.samples
                   && precision >= 2 && precision <= layout.bytes * 8;
        }
        if (marker == 0xda || marker == 0xd9) // scan data or the end before any frame
            return false;
        at += 2 + length;
    }
    return false;
}

// Decodes compressed pixel data with GDCM into little-endian samples, and
// tells the colour model they come in.
const char *decodeFragments(const DicomParser &file, const PixelLayout &layout, std::vector<uchar> &out,
                            QByteArray &model, bool &planar)
{
    const gdcm::TransferSyntax syntax(gdcm::TransferSyntax::GetTSType(file.syntax.constData()));
    if (!syntax.IsValid() || !syntax.IsEncapsulated())
        return "a transfer syntax that is not read";
    if (file.fragments.size() < 2)
        return "compressed pixel data without fragments";
    gdcm::PhotometricInterpretation::PIType pi = gdcm::PhotometricInterpretation::GetPIType(layout.model.constData());
    if (pi == gdcm::PhotometricInterpretation::UNKNOWN || pi == gdcm::PhotometricInterpretation::PI_END)
        pi = layout.samples == 3 ? gdcm::PhotometricInterpretation::RGB : gdcm::PhotometricInterpretation::MONOCHROME2;

    gdcm::Image image;
    image.SetNumberOfDimensions(2);
    image.SetDimension(0, unsigned(layout.width));
    image.SetDimension(1, unsigned(layout.height));
    image.SetPixelFormat(gdcm::PixelFormat(uint16_t(layout.samples), uint16_t(layout.bytes * 8),
                                           uint16_t(layout.bitsStored), uint16_t(layout.highBit),
                                           uint16_t(layout.isSigned ? 1 : 0)));
    image.SetPhotometricInterpretation(pi);
    if (layout.samples == 3)
        image.SetPlanarConfiguration(layout.planar ? 1 : 0);
    image.SetTransferSyntax(syntax);
    gdcm::SmartPointer<gdcm::SequenceOfFragments> fragments = new gdcm::SequenceOfFragments;
    // The first item is the offset table; the frame is the rest.
    for (size_t i = 1; i < file.fragments.size(); ++i) {
        gdcm::Fragment fragment;
        fragment.SetByteValue(reinterpret_cast<const char *>(file.at(file.fragments[i].offset)),
                              uint32_t(file.fragments[i].length));
        fragments->AddFragment(fragment);
    }
    gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
    pixels.SetValue(*fragments);
    pixels.SetVLToUndefined();
    image.SetDataElement(pixels);
    if (qint64(image.GetBufferLength()) != layout.sampleBytes())
        return "the decoder expects another size";
    out.resize(size_t(layout.sampleBytes()));
    if (!image.GetBuffer(reinterpret_cast<char *>(out.data())))
        return "the compressed pixel data could not be decoded";
    // Decoders may deliver another colour model than the file states.
    model = QByteArray(gdcm::PhotometricInterpretation::GetPIString(image.GetPhotometricInterpretation()));
    model = model.trimmed();
    planar = layout.samples == 3 && image.GetPlanarConfiguration() == 1;
    return nullptr;
}

} // namespace

bool SliceData::readDicom(const QString &fname)
{
    if (control && control->stop && control->stop->load(std::memory_order_relaxed)) {
        control->result = SliceLoad::Stopped;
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
        if (!charge(fileSize))
            return false;
        file.seek(0);
        whole = file.readAll();
        if (whole.size() != fileSize) {
            discharge();
            return false;
        }
        data = reinterpret_cast<const uchar *>(whole.constData());
    }
    const auto noSlice = [&](const char *why) {
        qDebug().noquote() << "DICOM file gives no slice:" << fname << "-" << why;
        values.clear();
        codes.clear();
        image = QImage();
        width = height = 0;
        discharge();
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
    if (!isSaneGrid(layout.width, layout.height))
        return noSlice("no image of a size a slice can have");
    bool framesOk = false;
    const int frames = dicom.text(tagOf(0x0028, 0x0008)).toInt(&framesOk);
    if (framesOk && frames > 1)
        return noSlice("a multi-frame image");
    layout.samples = dicom.us(tagOf(0x0028, 0x0002), 1);
    if (layout.samples != 1 && layout.samples != 3)
        return noSlice("neither one nor three samples a pixel");
    const int allocated = dicom.us(tagOf(0x0028, 0x0100), 0);
    if (allocated != 8 && allocated != 16 && allocated != 32)
        return noSlice("samples that are not 8, 16 or 32 bits");
    layout.bytes = allocated / 8;
    layout.bitsStored = dicom.us(tagOf(0x0028, 0x0101), allocated);
    if (layout.bitsStored < 1 || layout.bitsStored > allocated)
        layout.bitsStored = allocated;
    layout.highBit = dicom.us(tagOf(0x0028, 0x0102), layout.bitsStored - 1);
    if (layout.highBit < layout.bitsStored - 1 || layout.highBit >= allocated)
        layout.highBit = layout.bitsStored - 1;
    layout.isSigned = dicom.us(tagOf(0x0028, 0x0103), 0) == 1;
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
    const bool inPlace = !dicom.encapsulated && (!dicom.bigEndian || layout.bytes == 1);
    // Grey cells of up to 16 bits are kept as 16-bit codes, wider ones as
    // codes or doubles; colour as a 32-bit picture.
    qint64 wanted = cells * (layout.samples == 1 && layout.bytes <= 2 ? qint64(sizeof(uint16_t)) : qint64(sizeof(double)));
    if (!inPlace)
        wanted += layout.sampleBytes();
    if (dicom.encapsulated)
        for (size_t i = 1; i < dicom.fragments.size(); ++i)
            wanted += dicom.fragments[i].length; // the decoder's copy
    if (!charge(wanted)) {
        whole = QByteArray();
        discharge();
        return false;
    }

    quietLibrary();
    std::vector<uchar> decoded;
    const uchar *samples = nullptr;
    QByteArray model = layout.model;
    bool planar = layout.planar;
    if (dicom.encapsulated) {
        try {
            const char *failed = nullptr;
            if (dicom.syntax == "1.2.840.10008.1.2.5") {
                failed = decodeRle(dicom, layout, decoded);
                planar = false; // the segments are interleaved into pixels here
            } else if (isOneOf(dicom.syntax, Jpeg2000Syntaxes)) {
                failed = decodeJpeg2000(dicom, layout, decoded, model);
                planar = false;
            } else if (isOneOf(dicom.syntax, JpegSyntaxes)) {
                failed = jpegFrameMatches(dicom, layout) ? decodeFragments(dicom, layout, decoded, model, planar)
                                                         : "a JPEG frame of another size or layout than the tags say";
            } else {
                failed = "a transfer syntax that is not read";
            }
            if (failed)
                return noSlice(failed);
        } catch (const std::bad_alloc &) {
            throw;
        } catch (...) {
            return noSlice("the decoder failed on the pixel data");
        }
        samples = decoded.data();
    } else {
        if (pixels.length < layout.sampleBytes())
            return noSlice("less pixel data than the image needs");
        if (layout.samples == 3 && model != "RGB" && model != "YBR_FULL")
            return noSlice("a colour model other than RGB or YBR_FULL");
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
        image = colourPicture(model, samples, layout.bytes, planar, layout.width, layout.height);
        if (image.isNull())
            return noSlice("a colour model other than RGB or YBR_FULL");
        std::vector<uchar>().swap(decoded);
        scanImage();
        placement = where;
        return keepCharged(image.sizeInBytes());
    }

    const double slope = numberOr(dicom, tagOf(0x0028, 0x1053), 1.0);
    const double intercept = numberOr(dicom, tagOf(0x0028, 0x1052), 0.0);
    const StoredValue storedAt(layout.bytes, layout.bitsStored, layout.highBit, layout.isSigned);
    width = layout.width;
    height = layout.height;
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
        codeMap = CodeMap{CodeMap::baseFor(low, high), slope, intercept};
        codes.create(layout.width, layout.height);
        int64_t used0 = INT64_MAX, used1 = INT64_MIN;
        for (int y = 0; y < height; ++y) {
            uint16_t *row = codes[y];
            for (int x = 0; x < width; ++x, p += layout.bytes) {
                const int64_t s = storedAt.at(p);
                row[x] = uint16_t(s - codeMap.base);
                used0 = std::min(used0, s);
                used1 = std::max(used1, s);
            }
        }
        // The value is monotone in the stored value, so the range is that
        // of the lowest and the highest one.
        const double a = codeMap.value(uint32_t(used0 - codeMap.base));
        const double b = codeMap.value(uint32_t(used1 - codeMap.base));
        lo = std::min(a, b);
        hi = std::max(a, b);
    } else {
        values.create(layout.width, layout.height);
        for (int y = 0; y < height; ++y) {
            double *row = values[y];
            for (int x = 0; x < width; ++x, p += layout.bytes) {
                const double v = double(storedAt.at(p)) * slope + intercept;
                row[x] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return noSlice("a rescale that takes values beyond the range of numbers");
    vmin = lo;
    vmax = hi;
    isImage = false;
    placement = where;
    // Only the cells stay.
    return keepCharged(cellBytes());
}
