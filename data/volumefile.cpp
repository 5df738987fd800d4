// The cells of volume files (NRRD, MetaImage, NIfTI): one slice at a time
// from a raw, compressed or text stream, whatever header described them.

#include "data/volumefile.h"

#include "data/filemessages.h"
#include "data/slicereaders.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Bytes per sample of each type; Float64, and any value the switch does not list, falls through to
// the 8 at the end.
int sampleBytes(SampleType type)
{
    switch (type) {
    case SampleType::Int8:
    case SampleType::UInt8:
        return 1;
    case SampleType::Int16:
    case SampleType::UInt16:
        return 2;
    case SampleType::Int32:
    case SampleType::UInt32:
    case SampleType::Float32:
        return 4;
    case SampleType::Float64:
        break;
    }
    return 8;
}

QString dataFileOf(const QString &header, const QString &name)
{
    if (QFileInfo(name).isAbsolute())
        return name;
    return QFileInfo(header).dir().filePath(name);
}

void logVolumeMessage(const QString &file, const QString &message)
{
    // noquote keeps the file name and message free of the quotes qDebug would otherwise add around
    // strings.
    qDebug().noquote() << "Volume file" << file << "-" << message;
}

namespace {

// Integer samples end up in one of three forms: unscaled 8-bit samples as a grey QImage, samples
// whose span fits CodeMap::Codes as 16-bit codes over a base, and the rest as doubles with slope
// and intercept already applied. ok becomes false only when a charge against the slice's budget
// fails.
template <typename T>
void keepIntegers(SliceData &slice, const T *s, int64_t n, double slope, double intercept, bool &ok)
{
    // Samples of up to 16 bits always fit one span of codes, with the base
    // of their type's range (as other readers give them); wider ones where
    // their range does.
    int64_t a = std::numeric_limits<T>::min(), b = std::numeric_limits<T>::max();
    // Only 32-bit types pay for a min/max scan; for 8- and 16-bit types the span is the type's
    // whole range.
    if (sizeof(T) > 2) {
        const auto [lo, hi] = std::minmax_element(s, s + n);
        a = int64_t(*lo);
        b = int64_t(*hi);
    }
    // -0.0 compares equal to 0.0, so signbit is what keeps an intercept of -0.0 off the image path
    // and sends it on to the code map.
    const bool plain = slope == 1.0 && intercept == 0.0 && !std::signbit(intercept);
    if (plain && std::is_same<T, uint8_t>::value) {
        // 8-bit levels: one byte a cell, as a grey picture.
        if (!slice.charge(n)) {
            ok = false;
            return;
        }
        QImage image(slice.width, slice.height, QImage::Format_Grayscale8);
        // A null image here means the allocation failed, and that is reported as bad_alloc rather
        // than as a budget failure.
        if (image.isNull())
            throw std::bad_alloc();
        // Rows are copied one by one because QImage pads each scan line to a 4-byte boundary: a
        // width of 5 has 8 bytes per line.
        for (int y = 0; y < slice.height; ++y)
            std::memcpy(image.scanLine(y), s + int64_t(y) * slice.width, size_t(slice.width));
        slice.image = image;
        slice.scanImage();
        // The estimate of n bytes is replaced by the image's true size, padding included, which
        // can still fail the budget.
        ok = slice.keepCharged(slice.image.sizeInBytes());
        return;
    }
    // Example: int32 samples from -100 to 3000 span 3100 and are kept as codes whenever that is
    // below CodeMap::Codes.
    if (b - a < CodeMap::Codes) {
        // Codes take two bytes a cell, whatever the width of the sample type.
        if (!slice.charge(n * 2)) {
            ok = false;
            return;
        }
        slice.codeMap = CodeMap{CodeMap::baseFor(a, b), slope, intercept};
        slice.codes.createUnset(slice.width, slice.height);
        uint16_t *out = slice.codes[0];
        if (std::is_same<T, uint16_t>::value) {
            // Unsigned 16-bit samples are copied bit for bit, with no per-cell arithmetic.
            std::memcpy(out, s, size_t(n) * 2);
        } else if (std::is_same<T, int16_t>::value) {
            // Two's complement to offset: the value is code - 32768.
            for (int64_t i = 0; i < n; ++i)
                out[i] = uint16_t(uint16_t(s[i]) ^ 0x8000u);
        } else {
            // The remaining types (8-bit ones with scaling, and 32-bit ones with a narrow span)
            // store each sample less the map's base.
            const int64_t base = slice.codeMap.base;
            for (int64_t i = 0; i < n; ++i)
                out[i] = uint16_t(int64_t(s[i]) - base);
        }
        return;
    }
    // Too wide a span for codes: eight bytes a cell, with the scaling applied to each cell now
    // rather than kept in a map.
    if (!slice.charge(n * 8)) {
        ok = false;
        return;
    }
    slice.values.createUnset(slice.width, slice.height);
    double *out = slice.values[0];
    for (int64_t i = 0; i < n; ++i)
        out[i] = double(s[i]) * slope + intercept;
}

template <typename T>
void swapSamples(uchar *bytes, int64_t n)
{
    // Each sample is reversed in place; floats are swapped as unsigned integers of the same width,
    // so their bits are moved without being read as numbers.
    T *s = reinterpret_cast<T *>(bytes);
    for (int64_t i = 0; i < n; ++i)
        s[i] = qbswap(s[i]);
}

} // namespace

// Turns one slice of native-order samples into the slice's cells. It returns false, with the grid
// discarded, when a charge fails or narrowCells refuses.
bool keepSamples(SliceData &slice, int width, int height, const uchar *samples, SampleType type, double slope,
                 double intercept)
{
    // Cleared first so that a slice left as an image by an earlier call is not taken for one now.
    slice.isImage = false;
    slice.width = width;
    slice.height = height;
    // Counted in 64 bits so width times height cannot overflow int.
    const int64_t n = int64_t(width) * height;
    bool ok = true;
    switch (type) {
    case SampleType::Int8:
        keepIntegers(slice, reinterpret_cast<const int8_t *>(samples), n, slope, intercept, ok);
        break;
    case SampleType::UInt8:
        keepIntegers(slice, reinterpret_cast<const uint8_t *>(samples), n, slope, intercept, ok);
        break;
    case SampleType::Int16:
        keepIntegers(slice, reinterpret_cast<const int16_t *>(samples), n, slope, intercept, ok);
        break;
    case SampleType::UInt16:
        keepIntegers(slice, reinterpret_cast<const uint16_t *>(samples), n, slope, intercept, ok);
        break;
    case SampleType::Int32:
        keepIntegers(slice, reinterpret_cast<const int32_t *>(samples), n, slope, intercept, ok);
        break;
    case SampleType::UInt32:
        keepIntegers(slice, reinterpret_cast<const uint32_t *>(samples), n, slope, intercept, ok);
        break;
    case SampleType::Float32: {
        const float *f = reinterpret_cast<const float *>(samples);
        // Unscaled float samples are kept at four bytes a cell; scaled ones become doubles so the
        // slope and intercept are applied once.
        if (slope == 1.0 && intercept == 0.0) {
            // ok takes the charge's result, so a break here reaches the failure handling below.
            if (!(ok = slice.charge(n * 4)))
                break;
            slice.floats.createUnset(width, height);
            std::memcpy(slice.floats[0], f, size_t(n) * 4);
        } else {
            if (!(ok = slice.charge(n * 8)))
                break;
            slice.values.createUnset(width, height);
            double *out = slice.values[0];
            for (int64_t i = 0; i < n; ++i)
                out[i] = double(f[i]) * slope + intercept;
        }
        break;
    }
    case SampleType::Float64: {
        const double *d = reinterpret_cast<const double *>(samples);
        if (!(ok = slice.charge(n * 8)))
            break;
        slice.values.createUnset(width, height);
        double *out = slice.values[0];
        // With no scaling the doubles are copied unchanged.
        if (slope == 1.0 && intercept == 0.0)
            std::memcpy(out, d, size_t(n) * 8);
        else
            for (int64_t i = 0; i < n; ++i)
                out[i] = d[i] * slope + intercept;
        break;
    }
    }
    if (!ok) {
        // The 8-bit path may have set an image before its final charge failed, so the image is
        // cleared along with the grid.
        slice.image = QImage();
        return slice.discardGrid();
    }
    // An image slice returns here without narrowCells or rangeOfCells.
    if (slice.isImage)
        return true;
    if (!slice.narrowCells())
        return slice.discardGrid();
    slice.rangeOfCells();
    return true;
}

namespace {

// The bytes of a data file from where its cells start: as they are, or
// inflated from a gzip or zlib stream (several gzip members one after
// another read as one).
class CellStream
{
public:
    // Compressed streams get a zlib inflater and a 256 KiB input buffer; uncompressed ones read
    // the file directly.
    CellStream(QFile &file, bool compressed)
        : file(file)
        , compressed(compressed)
    {
        if (compressed) {
            // Zeroing leaves zalloc, zfree and opaque null, so zlib uses its default allocators,
            // and starts the input empty.
            std::memset(&z, 0, sizeof z);
            // 32 added: a gzip or a zlib header, whichever is there.
            open = inflateInit2(&z, 15 + 32) == Z_OK;
            input.resize(256 * 1024);
        }
    }
    ~CellStream()
    {
        // inflateEnd is called only when inflateInit2 succeeded.
        if (compressed && open)
            inflateEnd(&z);
    }
    // Copying is disabled: two copies would share the zlib state and each would end it.
    CellStream(const CellStream &) = delete;
    CellStream &operator=(const CellStream &) = delete;

    // Exactly n bytes into out; false (why says why) when they are not
    // there.
    bool read(uchar *out, int64_t n)
    {
        if (!compressed) {
            // QFile::read may return fewer bytes than asked, so it is called until n are in; a
            // result of zero or less means the end of the file or an error.
            while (n > 0) {
                const qint64 got = file.read(reinterpret_cast<char *>(out), n);
                if (got <= 0) {
                    why = QStringLiteral("the data ends early");
                    return false;
                }
                out += got;
                n -= got;
            }
            return true;
        }
        if (!open) {
            why = QStringLiteral("the inflater could not start");
            return false;
        }
        while (n > 0) {
            // Input is read only when zlib has used all of it, so unused input carries over to the
            // next call through z.
            if (z.avail_in == 0) {
                const qint64 got = file.read(reinterpret_cast<char *>(input.data()), qint64(input.size()));
                if (got <= 0) {
                    why = QStringLiteral("the compressed data ends early");
                    return false;
                }
                z.next_in = input.data();
                z.avail_in = uInt(got);
            }
            // The reset follows the refill, so a stream that ends exactly at the end of the file
            // reports "ends early" instead of resetting on no input.
            if (ended) {
                // Another gzip member follows the one that ended.
                if (inflateReset(&z) != Z_OK) {
                    why = QStringLiteral("the compressed data is damaged");
                    return false;
                }
                ended = false;
            }
            // avail_out is a uInt, so one pass asks for at most 2^30 bytes and the loop covers the
            // rest.
            const uInt chunk = uInt(std::min<int64_t>(n, 1 << 30));
            z.next_out = out;
            z.avail_out = chunk;
            const int r = inflate(&z, Z_NO_FLUSH);
            const uInt made = chunk - z.avail_out;
            out += made;
            n -= made;
            if (r == Z_STREAM_END) {
                ended = true;
            } else if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_in == 0)) {
                why = QStringLiteral("the compressed data is damaged (%1)")
                          .arg(QString::fromLatin1(z.msg ? z.msg : "zlib error"));
                return false;
            }
        }
        return true;
    }
    // Passes over n bytes of the stream.
    bool skip(int64_t n)
    {
        // The scratch buffer is at most 1 MiB; skipping goes through read, so compressed bytes are
        // inflated and counted after inflation. With n of zero nothing is read.
        std::vector<uchar> scratch(size_t(std::min<int64_t>(n, 1 << 20)));
        while (n > 0) {
            const int64_t part = std::min<int64_t>(n, int64_t(scratch.size()));
            if (!read(scratch.data(), part))
                return false;
            n -= part;
        }
        return true;
    }
    QString why;

private:
    QFile &file;
    const bool compressed;
    z_stream z;
    bool open = true;
    bool ended = false;
    std::vector<uchar> input;
};

// Numbers as text: one sample after another, separated by white space.
class TextSamples
{
public:
    explicit TextSamples(QFile &file)
        : file(file)
    {
    }
    // n samples of the type into out; false (why says why) otherwise.
    bool read(uchar *out, int64_t n, SampleType type)
    {
        // Samples are written to out at i times the type's width, in host byte order.
        const int bytes = sampleBytes(type);
        for (int64_t i = 0; i < n; ++i) {
            double v = 0;
            if (!next(v))
                return false;
            if (!store(out + i * bytes, v, type)) {
                // With 17 significant digits the message shows the value exactly as parsed.
                why = QStringLiteral("%1 is no sample of the file's type").arg(v, 0, 'g', 17);
                return false;
            }
        }
        return true;
    }
    QString why;

private:
    bool fill()
    {
        buffer.resize(64 * 1024);
        const qint64 got = file.read(buffer.data(), qint64(buffer.size()));
        at = 0;
        // A failed read counts as zero bytes, which ends the numbers.
        size = got > 0 ? size_t(got) : 0;
        return size > 0;
    }
    // Spaces, tabs, line breaks and commas separate numbers, and runs of them are skipped. The end
    // of the file ends the last number.
    bool next(double &v)
    {
        std::string token;
        for (;;) {
            if (at == size && !fill()) {
                if (!token.empty())
                    break;
                why = QStringLiteral("the numbers end early");
                return false;
            }
            const char c = buffer[at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
                ++at;
                if (!token.empty())
                    break;
                continue;
            }
            // The check comes before the push, so tokens of up to 65 characters are accepted.
            if (token.size() > 64) {
                why = QStringLiteral("a number is too long");
                return false;
            }
            token.push_back(c);
            ++at;
        }
        const char *begin = token.c_str();
        char *end = nullptr;
        v = std::strtod(begin, &end);
        // strtod must take the whole token: "12abc" fails, while forms strtod accepts, such as
        // "1e3" or "nan", pass.
        if (end != begin + token.size()) {
            why = QStringLiteral("\"%1\" is not a number").arg(QString::fromLatin1(token.c_str()));
            return false;
        }
        return true;
    }
    template <typename T>
    static bool storeInteger(uchar *out, double v)
    {
        // NaN fails every comparison and so is refused, as are fractions and out-of-range values:
        // 3.5 for Int16 and 300 for UInt8 both fail.
        if (!(v >= double(std::numeric_limits<T>::min()) && v <= double(std::numeric_limits<T>::max()))
            || v != std::floor(v))
            return false;
        // By this point v is whole and in range, so the conversion is exact.
        const T t = T(v);
        std::memcpy(out, &t, sizeof t);
        return true;
    }
    static bool store(uchar *out, double v, SampleType type)
    {
        switch (type) {
        case SampleType::Int8:
            return storeInteger<int8_t>(out, v);
        case SampleType::UInt8:
            return storeInteger<uint8_t>(out, v);
        case SampleType::Int16:
            return storeInteger<int16_t>(out, v);
        case SampleType::UInt16:
            return storeInteger<uint16_t>(out, v);
        case SampleType::Int32:
            return storeInteger<int32_t>(out, v);
        case SampleType::UInt32:
            return storeInteger<uint32_t>(out, v);
        case SampleType::Float32: {
            const float f = float(v);
            std::memcpy(out, &f, sizeof f);
            return true;
        }
        case SampleType::Float64:
            std::memcpy(out, &v, sizeof v);
            return true;
        }
        // Reached only by a type value the switch does not list.
        return false;
    }

    QFile &file;
    std::vector<char> buffer;
    size_t at = 0;
    size_t size = 0;
};

// Passes over n lines of a file; false when it ends first.
bool skipLines(QFile &file, int64_t n)
{
    // Each line must end in '\n'; a last line with no line break counts as missing. With n of zero
    // nothing is read.
    char c = 0;
    for (int64_t i = 0; i < n; ++i) {
        do {
            if (!file.getChar(&c))
                return false;
        } while (c != '\n');
    }
    return true;
}

} // namespace

// Every path returns true: the outcome is left in control.result and control.note, with the slices
// already given to the sink.
bool readVolume(const VolumeLayout &v, SliceSink &sink, SliceLoadControl &control)
{
    const QString &data = v.dataFile;
    // Said on the debug log with the data file's name, and to the user as
    // the reason the file is left out.
    const auto refuse = [&](SliceLoad result, const QString &why) {
        logVolumeMessage(data, why);
        control.result = result;
        control.note = why;
        return true;
    };
    // Between 1 and 2^32 slices, on a grid that isSaneGrid accepts.
    if (!SliceData::isSaneGrid(v.columns, v.rows) || v.slices < 1 || v.slices > int64_t(1) << 32)
        return refuse(SliceLoad::NotSliceFile, QStringLiteral("the header's sizes (%1 x %2 x %3) are no slice set's")
                                                   .arg(v.columns)
                                                   .arg(v.rows)
                                                   .arg(v.slices));
    if (v.lineSkip < 0 || v.byteSkip < 0 || !std::isfinite(v.slope) || !std::isfinite(v.intercept))
        return refuse(SliceLoad::NotSliceFile, QStringLiteral("the header is not well formed"));
    // Only a regular file is opened: a pipe or a device could block or
    // never end.
    const QFileInfo info(data);
    if (!info.exists())
        return refuse(SliceLoad::Unreadable, QStringLiteral("its data file %1 is missing").arg(info.fileName()));
    if (!info.isFile())
        return refuse(SliceLoad::NotRegularFile,
                      QStringLiteral("its data file %1 is not a regular file").arg(info.fileName()));
    QFile file(data);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(SliceLoad::Unreadable, file.errorString());

    const int bytes = sampleBytes(v.sample);
    const int width = int(v.columns), height = int(v.rows);
    const int64_t cells = v.columns * v.rows;
    const int64_t sliceBytes = cells * bytes;
    // The offset must lie within the file; lineSkip whole lines are then passed over before any
    // byte skip.
    if (v.offset < 0 || v.offset > file.size() || !file.seek(v.offset) || !skipLines(file, v.lineSkip))
        return refuse(SliceLoad::NotSliceFile, QStringLiteral("the data ends early"));
    if (v.encoding == VolumeLayout::Encoding::Raw) {
        // The file must hold every cell the header announces.
        const int64_t available = file.size() - file.pos();
        // fromEnd places the cells at the file's end: with 1000 bytes available and 8 slices of
        // 100 bytes, they start at byte 200. Otherwise byteSkip is the start.
        const int64_t start = v.fromEnd ? available - sliceBytes * v.slices : v.byteSkip;
        // Example: 1000 bytes available, byteSkip 300 and 800 bytes announced leaves 700, so the
        // file is refused and 700 is reported.
        if (v.slices > available / sliceBytes || start < 0 || available - start < sliceBytes * v.slices)
            return refuse(SliceLoad::NotSliceFile,
                          QStringLiteral("the header announces %1 bytes of cells; the file holds %2")
                              .arg(sliceBytes * v.slices)
                              .arg(std::max<int64_t>(available - std::max<int64_t>(start, 0), 0)));
        // The start is taken from the position after the skipped lines, not from the file's first
        // byte.
        file.seek(file.pos() + start);
    } else if (v.encoding == VolumeLayout::Encoding::Ascii && v.byteSkip > 0) {
        if (!file.seek(file.pos() + v.byteSkip))
            return refuse(SliceLoad::NotSliceFile, QStringLiteral("the data ends early"));
    }
    CellStream stream(file, v.encoding == VolumeLayout::Encoding::Compressed);
    // For compressed data, byteSkip counts bytes after inflation, so they are read and dropped
    // rather than sought past.
    if (v.encoding == VolumeLayout::Encoding::Compressed && v.byteSkip > 0 && !stream.skip(v.byteSkip))
        return refuse(SliceLoad::NotSliceFile, stream.why);
    // Constructed for every encoding but read only for Ascii.
    TextSamples text(file);

    // The sink learns the slice count before the countOnly return, so a count-only pass still
    // reports it.
    sink.expect(v.slices);
    if (control.countOnly)
        return true;
    // For compressed data this is the size of the cells after inflation, not of the file.
    control.fileBytes = sliceBytes * v.slices;
    // A single buffer of one slice is reused for every slice.
    std::vector<uchar> samples(static_cast<size_t>(sliceBytes));
    const bool swap = v.bigEndian != (Q_BYTE_ORDER == Q_BIG_ENDIAN);
    for (int64_t k = 0; k < v.slices; ++k) {
        // The stop flag is checked once per slice, before it is read.
        if (control.stop && control.stop->load(std::memory_order_relaxed)) {
            control.result = SliceLoad::Stopped;
            return true;
        }
        const bool got = v.encoding == VolumeLayout::Encoding::Ascii ? text.read(samples.data(), cells, v.sample)
                                                                      : stream.read(samples.data(), sliceBytes);
        if (!got) {
            const QString why = v.encoding == VolumeLayout::Encoding::Ascii ? text.why : stream.why;
            // A failure on the first slice refuses the file outright; later, the slices already
            // put stay with the sink and the note says how far the read got.
            if (k == 0)
                return refuse(SliceLoad::NotSliceFile, why);
            // As a raw file that holds less than its header announces: the
            // file is left out, with the slices it gave.
            const QString said = QStringLiteral("%1 after %2 of %3 slices").arg(why).arg(k).arg(v.slices);
            logVolumeMessage(data, said);
            control.result = SliceLoad::NotSliceFile;
            control.note = said;
            return true;
        }
        // Text samples are parsed straight into host order, and single bytes have no order, so
        // neither is swapped.
        if (swap && v.encoding != VolumeLayout::Encoding::Ascii) {
            if (bytes == 2)
                swapSamples<uint16_t>(samples.data(), cells);
            else if (bytes == 4)
                swapSamples<uint32_t>(samples.data(), cells);
            else if (bytes == 8)
                swapSamples<uint64_t>(samples.data(), cells);
        }
        std::unique_ptr<SliceData> slice = sink.newSlice();
        if (!keepSamples(*slice, width, height, samples.data(), v.sample, v.slope, v.intercept)) {
            // Over the budget: the rest of the file is what it would need.
            if (control.result == SliceLoad::OverBudget)
                control.wanted = std::max<qint64>(control.wanted, 1) * (v.slices - k);
            else if (control.result == SliceLoad::Slice)
                control.result = SliceLoad::NotSliceFile;
            return true;
        }
        // Only the first slice carries the file's voxel size.
        if (k == 0)
            slice->fileVoxel = v.voxel;
        // The sink refusing the last slice needs no stop; refusing an earlier one ends the read as
        // Stopped, unless some other result is already set.
        if (!sink.put(std::move(slice)) && k + 1 < v.slices) {
            if (control.result == SliceLoad::Slice)
                control.result = SliceLoad::Stopped;
            return true;
        }
    }
    return true;
}
