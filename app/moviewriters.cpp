// The movie files: the format a name asks for, and a writer for each
// format, each frame written as it comes.

#include "app/movie.h"
#include "app/movieffmpeg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The printf-style number in a file name (%d, %03d), or none.
QRegularExpressionMatch numberIn(const QString &name)
{
    // Captures an optional zero flag and a single width digit from 1 to 9. "%d" gives neither,
    // "%3d" gives width 3, and "%03d" gives zero-padded width 3. A two-digit width such as "%10d"
    // is not matched, and only the first match in the name counts.
    static const QRegularExpression number(QStringLiteral("%(0?)([1-9]?)d"));
    return number.match(name);
}

// A name ending in a slash counts as a folder even before it exists; any other name counts only
// when a folder of that name is already there.
bool isFolderName(const QString &file)
{
    return file.endsWith(QLatin1Char('/')) || QFileInfo(file).isDir();
}

// A PNG series: each frame a PNG of its own, written as it comes.
class SeriesWriter : public MovieWriter
{
public:
    SeriesWriter(const MovieOptions &o)
        : file(o.file), frames(o.frames)
    {
    }
    // A writer dropped before finish, as when a movie is interrupted or fails midway, removes
    // every PNG it wrote, so an unfinished series leaves no files behind.
    ~SeriesWriter() override
    {
        if (!done)
            for (const QString &f : written)
                QFile::remove(f);
    }
    bool add(const QImage &frame, QString &error) override
    {
        // The frame's number is how many frames were written before it, so numbering runs 0, 1, 2
        // in call order. frames only sets the width of the number inside a folder.
        const QString name = movieSeriesFile(file, int(written.size()), frames);
        QString why;
        // writePng fills why with the reason. The name is recorded only after success, so the
        // destructor removes only files this writer made.
        if (!writePng(frame, name, &why)) {
            error = QStringLiteral("cannot write %1: %2").arg(name, why);
            return false;
        }
        written.append(name);
        return true;
    }
    bool finish(QString &) override
    {
        // Nothing is left to write; marking done keeps the files when the writer is destroyed.
        done = true;
        return true;
    }

private:
    QString file;
    int frames;
    // Every file written so far, in order; its size is also the next frame's number.
    QStringList written;
    bool done = false;
};

// An animated PNG (PNG third edition): the signature, IHDR, acTL, then per
// frame fcTL and its data (IDAT for the first, fdAT after), IEND. Frames
// are 8-bit RGB, each row filtered as libpng's heuristic filters it (the
// filter whose bytes sum smallest as signed), deflated with zlib.
class ApngWriter : public MovieWriter
{
public:
    ApngWriter(const MovieOptions &o, int w, int h)
        : out(o.file), w(w), h(h), frames(o.frames), once(o.once)
    {
        // The frame's delay as a fraction of a second: 1/fps where fps is
        // whole, else in thousandths.
        if (o.fps == std::floor(o.fps) && o.fps <= 65535) {
            // At fps 20 each frame lasts 1/20 of a second. Both fields are written as 16-bit
            // values, hence the limit of 65535 on a whole fps.
            delayNum = 1;
            delayDen = int(o.fps);
        } else {
            // At fps 29.97 this gives lround(33.37) = 33, so each frame lasts 33/1000 of a second;
            // fps 0.5 gives 2000/1000.
            delayNum = int(std::lround(1000 / o.fps));
            delayDen = 1000;
        }
    }
    bool start(QString &error)
    {
        // QSaveFile writes to a temporary file and puts it in the target's place only at commit in
        // finish, so a writer destroyed earlier leaves the target untouched.
        if (!out.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
            return false;
        }
        out.write("\x89PNG\r\n\x1a\n", 8);
        QByteArray ihdr;
        u32(ihdr, uint32_t(w));
        u32(ihdr, uint32_t(h));
        // Bit depth 8, colour type 2 (truecolour RGB, no alpha), then compression, filter and
        // interlace methods 0: deflate, adaptive filtering, not interlaced.
        ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
        chunk("IHDR", ihdr);
        QByteArray actl;
        // acTL holds the frame count taken from the options, so the caller must add exactly that
        // many frames. Then comes the number of plays: 1 to play once, 0 to loop forever.
        u32(actl, uint32_t(frames));
        u32(actl, once ? 1u : 0u);
        chunk("acTL", actl);
        // Writes are not checked one by one. A failure stays in out's error state, and check reads
        // that state once for the whole header.
        return check(error);
    }
    bool add(const QImage &frame, QString &error) override
    {
        QByteArray fctl;
        // fcTL holds its sequence number, the frame's full size, its offset 0,0 on the canvas, and
        // then the delay as numerator and denominator.
        u32(fctl, sequence++);
        u32(fctl, uint32_t(w));
        u32(fctl, uint32_t(h));
        u32(fctl, 0);
        u32(fctl, 0);
        u16(fctl, delayNum);
        u16(fctl, delayDen);
        fctl.append(char(0)).append(char(0)); // dispose none, blend source
        chunk("fcTL", fctl);
        const QByteArray data = deflated(frame);
        // An empty result means compress2 failed.
        if (data.isEmpty()) {
            error = QStringLiteral("no room to compress a frame of %1 x %2").arg(w).arg(h);
            return false;
        }
        // The first frame's data goes in IDAT, which has no sequence number; later frames use
        // fdAT, which takes the next number. Sequence numbers run across both chunk types: frame 1
        // is fcTL 0 plus IDAT, frame 2 is fcTL 1 plus fdAT 2, and frame 3 is fcTL 3 plus fdAT 4.
        if (first) {
            chunk("IDAT", data);
            first = false;
        } else {
            QByteArray fdat;
            u32(fdat, sequence++);
            fdat.append(data);
            chunk("fdAT", fdat);
        }
        return check(error);
    }
    bool finish(QString &error) override
    {
        chunk("IEND", QByteArray());
        if (!check(error))
            return false;
        // commit flushes the temporary file and renames it onto the target; only here does the
        // movie appear under its name.
        if (!out.commit()) {
            error = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
            return false;
        }
        return true;
    }

private:
    // PNG stores integers big-endian, most significant byte first.
    static void u32(QByteArray &b, uint32_t v)
    {
        b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    }
    static void u16(QByteArray &b, int v) { b.append(char(v >> 8)).append(char(v)); }
    // A chunk is its data length, the four-letter type, the data, and a CRC-32 of type and data.
    // The CRC starts four bytes in so that the length field is left out of it.
    void chunk(const char *type, const QByteArray &data)
    {
        QByteArray c;
        u32(c, uint32_t(data.size()));
        c.append(type, 4).append(data);
        // crc32 with a null buffer returns the starting value for a new CRC.
        uLong crc = crc32(0, nullptr, 0);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(c.constData() + 4), uInt(c.size() - 4));
        u32(c, uint32_t(crc));
        out.write(c);
    }
    bool check(QString &error)
    {
        if (out.error() == QFileDevice::NoError)
            return true;
        error = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
        return false;
    }
    // The frame's rows, each filtered, deflated.
    QByteArray deflated(const QImage &frame) const
    {
        // Each pixel takes three bytes, so w 100 gives rows of 300 bytes. Each row is stored with
        // one filter-type byte in front of it, hence the reserve of stride + 1 per row.
        const size_t stride = size_t(w) * 3;
        std::vector<uchar> raw(stride), prior(stride, 0), rows;
        rows.reserve((stride + 1) * size_t(h));
        std::vector<uchar> trial[5];
        for (auto &t : trial)
            t.resize(stride);
        for (int y = 0; y < h; ++y) {
            // Each scan line is read as QRgb words, so the frame is expected to be a 32-bit RGB
            // image at least w by h.
            const auto *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                raw[size_t(x) * 3] = uchar(qRed(line[x]));
                raw[size_t(x) * 3 + 1] = uchar(qGreen(line[x]));
                raw[size_t(x) * 3 + 2] = uchar(qBlue(line[x]));
            }
            // Each of the five PNG filter types is tried on the row: 0 none, 1 Sub, 2 Up, 3
            // Average, 4 Paeth. a is the same channel of the pixel to the left, b the byte above
            // and c the byte above-left; each is 0 outside the image, and on the first row prior
            // is all zeros.
            int best = 0;
            long bestSum = -1;
            for (int f = 0; f < 5; ++f) {
                long sum = 0;
                for (size_t i = 0; i < stride; ++i) {
                    const int a = i >= 3 ? raw[i - 3] : 0, b = prior[i], c = i >= 3 ? prior[i - 3] : 0;
                    int predicted = 0;
                    if (f == 1)
                        predicted = a;
                    else if (f == 2)
                        predicted = b;
                    else if (f == 3)
                        predicted = (a + b) / 2;
                    else if (f == 4) {
                        // Paeth predicts with whichever of a, b and c lies closest to a + b - c,
                        // with ties going to a and then b. For a 10, b 20, c 15: p is 15 and the
                        // distances are 5, 5 and 0, so c is chosen.
                        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    }
                    // The difference wraps modulo 256, as PNG filters require.
                    const uchar v = uchar(raw[i] - predicted);
                    trial[f][i] = v;
                    // Bytes count as signed magnitudes: 3 counts 3, and 253 (that is, -3) also
                    // counts 3. The filter with the smallest sum for the row wins.
                    sum += v < 128 ? v : 256 - v;
                }
                // A bestSum of -1 means no filter has been tried yet. The strict less-than keeps
                // the lower filter number on a tie.
                if (bestSum < 0 || sum < bestSum)
                    best = f, bestSum = sum;
            }
            rows.push_back(uchar(best));
            rows.insert(rows.end(), trial[best].begin(), trial[best].end());
            // The raw row becomes the next row's prior. The old prior's buffer is reused for the
            // next raw row, which overwrites all of its bytes.
            std::swap(prior, raw);
        }
        // compressBound is the most that compress2 can need, so the buffer is sized once and then
        // cut to the real size. Level 6 is zlib's usual balance of speed and size.
        uLongf size = compressBound(uLong(rows.size()));
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        if (compress2(reinterpret_cast<Bytef *>(data.data()), &size, rows.data(), uLong(rows.size()), 6) != Z_OK)
            return QByteArray();
        data.resize(qsizetype(size));
        return data;
    }

    QSaveFile out;
    int w, h, frames;
    bool once;
    int delayNum = 1, delayDen = 20;
    // Shared by the fcTL and fdAT chunks and starting at 0, so the numbers count chunks across
    // both types.
    uint32_t sequence = 0;
    // True until the first frame is written; only that frame goes into IDAT.
    bool first = true;
};

// An animated WebP, every frame lossless, through libwebp's animation
// encoder; assembled and written at the end.
class WebPWriter : public MovieWriter
{
public:
    WebPWriter(const MovieOptions &o, int w, int h)
        : out(o.file), w(w), h(h), fps(o.fps), once(o.once)
    {
    }
    // The encoder exists only after start succeeds, and it is freed here whether or not the movie
    // was finished.
    ~WebPWriter() override
    {
        if (encoder)
            WebPAnimEncoderDelete(encoder);
    }
    bool start(QString &error)
    {
        // The file is made now, so that a place it cannot go is told at
        // once; the movie goes into it at the end.
        if (!out.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
            return false;
        }
        WebPAnimEncoderOptions options;
        // Both Init calls check that the library's ABI version matches the headers built against,
        // and fail if not.
        if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) {
            error = QStringLiteral("libwebp does not match the version built against");
            return false;
        }
        // loop_count is the number of plays, with 0 meaning forever.
        options.anim_params.loop_count = once ? 1 : 0;
        // allow_mixed 0 together with lossless 1 keeps every frame lossless, instead of letting
        // the encoder pick lossy frames.
        options.allow_mixed = 0;
        config.lossless = 1;
        // In lossless mode, quality and method choose compression effort rather than fidelity; 50
        // and 4 are middle settings.
        config.quality = 50;
        config.method = 4;
        // Every pixel as drawn, also under transparency (there is none).
        config.exact = 1;
        encoder = WebPAnimEncoderNew(w, h, &options);
        if (!encoder) {
            error = QStringLiteral("no room to encode a WebP of %1 x %2").arg(w).arg(h);
            return false;
        }
        return true;
    }
    bool add(const QImage &frame, QString &error) override
    {
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) {
            error = QStringLiteral("libwebp does not match the version built against");
            return false;
        }
        // use_argb makes the picture hold 32-bit ARGB words. That is the in-memory layout of Qt's
        // Format_ARGB32, so rows are copied word for word.
        picture.use_argb = 1;
        picture.width = w;
        picture.height = h;
        const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
        // argb_stride may be wider than w, hence the copy row by row. A failed allocation skips
        // the copy and the add.
        bool ok = WebPPictureAlloc(&picture);
        for (int y = 0; ok && y < h; ++y)
            std::copy_n(reinterpret_cast<const uint32_t *>(argb.constScanLine(y)), w,
                        picture.argb + size_t(y) * size_t(picture.argb_stride));
        // The timestamp is the frame's start in milliseconds; at 20 fps, frame k 3 starts at 150.
        // The picture is freed on every path, whether the add succeeded or not.
        ok = ok && WebPAnimEncoderAdd(encoder, &picture, timestamp(added), &config);
        WebPPictureFree(&picture);
        if (!ok) {
            error = QStringLiteral("libwebp could not encode frame %1: %2")
                        .arg(added + 1)
                        .arg(QString::fromUtf8(WebPAnimEncoderGetError(encoder)));
            return false;
        }
        ++added;
        return true;
    }
    bool finish(QString &error) override
    {
        WebPData data;
        WebPDataInit(&data);
        // A null frame at the time the next frame would start ends the movie and gives the last
        // frame its full length. For example, 60 frames at 20 fps end at 3000 ms.
        if (!WebPAnimEncoderAdd(encoder, nullptr, timestamp(added), nullptr)
            || !WebPAnimEncoderAssemble(encoder, &data)) {
            error = QStringLiteral("libwebp could not assemble the movie: %1")
                        .arg(QString::fromUtf8(WebPAnimEncoderGetError(encoder)));
            return false;
        }
        // Success needs every byte written and a successful commit. The assembled data is cleared
        // either way.
        const bool written = out.write(reinterpret_cast<const char *>(data.bytes), qint64(data.size))
                                 == qint64(data.size)
                             && out.commit();
        WebPDataClear(&data);
        if (!written) {
            error = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
            return false;
        }
        return true;
    }

private:
    // Each timestamp is rounded from the start rather than by adding delays, so rounding never
    // builds up. At 30 fps, frames start at 0, 33, 67 and 100 ms.
    int timestamp(int k) const { return int(std::lround(k * 1000.0 / fps)); }
    QSaveFile out;
    int w, h;
    double fps;
    bool once;
    // Frames added so far; also the index of the next frame, which sets its timestamp.
    int added = 0;
    WebPConfig config;
    WebPAnimEncoder *encoder = nullptr;
};

// An animated GIF through giflib: each frame with a colour table of its
// own, its exact colours where it has at most 256, else giflib's
// quantiser's; the NETSCAPE extension loops it unless it plays once.
class GifWriter : public MovieWriter
{
public:
    // GIF delays are in hundredths of a second. At 20 fps this gives 5; at 30 fps it gives
    // lround(3.33) = 3, so the GIF plays at about 33 fps.
    GifWriter(const MovieOptions &o, int w, int h)
        : out(o.file), w(w), h(h), once(o.once), delay(int(std::lround(100 / o.fps)))
    {
    }
    ~GifWriter() override
    {
        // A GIF still open here was never finished. Closing it frees giflib's state, and the
        // uncommitted QSaveFile leaves the target untouched.
        if (gif) {
            int error = 0;
            EGifCloseFile(gif, &error);
        }
    }
    bool start(QString &error)
    {
        if (!out.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
            return false;
        }
        int code = 0;
        // giflib passes every byte to write through this callback, with this writer as UserData,
        // so the bytes land in the QSaveFile.
        gif = EGifOpen(this, &GifWriter::write, &code);
        // A screen of w by h with colour resolution 8, background colour 0 and no global colour
        // table, because each frame brings its own.
        if (!gif || EGifPutScreenDesc(gif, w, h, 8, 0, nullptr) == GIF_ERROR)
            return failed(error);
        // GIF89a is required for the graphics control and application extensions written later.
        EGifSetGifVersion(gif, true);
        if (!once) {
            // Loop forever: the NETSCAPE2.0 application extension, count 0.
            unsigned char loop[3] = {1, 0, 0};
            // The block after the NETSCAPE2.0 identifier is sub-block 1, holding a little-endian
            // loop count of 0, which means loop forever. A movie played once gets no extension.
            if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR
                || EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR
                || EGifPutExtensionBlock(gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
                return failed(error);
        }
        return true;
    }
    bool add(const QImage &frame, QString &error) override
    {
        const size_t pixels = size_t(w) * size_t(h);
        std::vector<GifByteType> index(pixels);
        std::vector<GifColorType> colours;
        // The frame's own colours where they are few enough.
        std::vector<QRgb> seen;
        bool few = true;
        for (int y = 0; y < h && few; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                // Alpha is forced to full, so colours that differ only in alpha count as one
                // colour.
                const QRgb c = line[x] | 0xff000000u;
                // seen stays sorted, so lookup is a binary search and a colour's index is its
                // place in the sorted list.
                auto at = std::lower_bound(seen.begin(), seen.end(), c);
                if (at == seen.end() || *at != c) {
                    // A 257th distinct colour ends the scan, including the row loop, and the frame
                    // falls back to quantising.
                    if (seen.size() == 256) {
                        few = false;
                        break;
                    }
                    seen.insert(at, c);
                }
            }
        }
        // Every pixel's colour is in seen, so lower_bound finds it exactly. Its position, 0 to
        // 255, fits in a byte.
        if (few) {
            for (const QRgb c : seen)
                colours.push_back(GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))});
            for (int y = 0; y < h; ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
                for (int x = 0; x < w; ++x)
                    index[size_t(y) * size_t(w) + size_t(x)] = GifByteType(
                        std::lower_bound(seen.begin(), seen.end(), line[x] | 0xff000000u) - seen.begin());
            }
        } else {
            // GifQuantizeBuffer takes separate red, green and blue planes of w times h bytes each.
            std::vector<GifByteType> r(pixels), g(pixels), b(pixels);
            for (int y = 0; y < h; ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    r[i] = GifByteType(qRed(line[x]));
                    g[i] = GifByteType(qGreen(line[x]));
                    b[i] = GifByteType(qBlue(line[x]));
                }
            }
            // size goes in as the most colours allowed and comes back as the number used; the
            // table is then cut to that size.
            int size = 256;
            colours.resize(256);
            if (GifQuantizeBuffer(unsigned(w), unsigned(h), &size, r.data(), g.data(), b.data(), index.data(),
                                  colours.data())
                == GIF_ERROR) {
                error = QStringLiteral("giflib could not reduce frame %1 to 256 colours").arg(added + 1);
                return false;
            }
            colours.resize(size_t(size));
        }
        // A colour table's size is a power of two, at least 2.
        size_t tableSize = 2;
        // 5 colours give a table of 8, and 1 colour gives a table of 2. The extra entries are
        // black, and no pixel points at them.
        while (tableSize < colours.size())
            tableSize *= 2;
        colours.resize(tableSize, GifColorType{0, 0, 0});
        // The map is freed after the frame's lines are written, on success and on failure alike.
        ColorMapObject *map = GifMakeMapObject(int(tableSize), colours.data());
        if (!map) {
            error = QStringLiteral("no room for a colour table");
            return false;
        }
        // Do-not-dispose leaves each full frame over the last one. No user input is awaited, the
        // delay is in hundredths, and no colour is transparent.
        GraphicsControlBlock control{DISPOSE_DO_NOT, false, delay, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        // The graphics control extension comes first, then an image descriptor at 0,0 covering the
        // screen, not interlaced, with the frame's local colour table, then each row of indices.
        bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR
                  && EGifPutImageDesc(gif, 0, 0, w, h, false, map) != GIF_ERROR;
        for (int y = 0; ok && y < h; ++y)
            ok = EGifPutLine(gif, index.data() + size_t(y) * size_t(w), w) != GIF_ERROR;
        GifFreeMapObject(map);
        if (!ok)
            return failed(error);
        ++added;
        return true;
    }
    bool finish(QString &error) override
    {
        int code = 0;
        const int closed = EGifCloseFile(gif, &code);
        // gif is cleared at once, so the destructor does not close it a second time.
        gif = nullptr;
        if (closed == GIF_ERROR) {
            error = QStringLiteral("cannot write %1: %2").arg(out.fileName(), QString::fromUtf8(GifErrorString(code)));
            return false;
        }
        if (!out.commit()) {
            error = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
            return false;
        }
        return true;
    }

private:
    static int write(GifFileType *gif, const GifByteType *data, int length)
    {
        auto *self = static_cast<GifWriter *>(gif->UserData);
        // Returns the number of bytes written, or -1 on failure as QIODevice does, for giflib to
        // compare with length.
        return int(self->out.write(reinterpret_cast<const char *>(data), length));
    }
    bool failed(QString &error)
    {
        // The QSaveFile's error, when there is one, is reported instead of giflib's code. gif is
        // null when EGifOpen itself failed, and code is then 0.
        const int code = gif ? gif->Error : 0;
        error = out.error() != QFileDevice::NoError
                    ? QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString())
                    : QStringLiteral("giflib could not write %1: %2")
                          .arg(out.fileName(), QString::fromUtf8(GifErrorString(code)));
        return false;
    }

    QSaveFile out;
    int w, h;
    bool once;
    int delay; // hundredths of a second
    int added = 0;
    GifFileType *gif = nullptr;
};

} // namespace

// Extensions are compared in lower case, and the order of tests matters. A folder, or a .png name
// holding a number such as "turn-%03d.png", is a PNG series; only after that does a plain
// "turn.png" count as an animated PNG. A name like "turn.mkv" is refused with the list of formats.
bool movieFormatOf(const QString &file, MovieFormat &format, QString &error)
{
    const QString lower = file.toLower();
    if (isFolderName(file) || (lower.endsWith(QLatin1String(".png")) && numberIn(file).hasMatch()))
        format = MovieFormat::PngSeries;
    else if (lower.endsWith(QLatin1String(".apng")) || lower.endsWith(QLatin1String(".png")))
        format = MovieFormat::Apng;
    else if (lower.endsWith(QLatin1String(".webp")))
        format = MovieFormat::WebP;
    else if (lower.endsWith(QLatin1String(".gif")))
        format = MovieFormat::Gif;
    else if (lower.endsWith(QLatin1String(".mp4")))
        format = MovieFormat::Mp4;
    else if (lower.endsWith(QLatin1String(".webm")))
        format = MovieFormat::WebM;
    else {
        error = QStringLiteral("%1 is not a movie this program writes: %2").arg(file, movieFormatsText());
        return false;
    }
    return true;
}

QString movieFormatsText()
{
    return QStringLiteral("a PNG series (NAME-%03d.png, or a folder), .apng (or .png), .webp, .gif, and with "
                          "ffmpeg .mp4 and .webm");
}

QString movieSeriesFile(const QString &file, int k, int frames)
{
    if (isFolderName(file)) {
        // In a folder, frames are named frame-NNN.png with at least three digits, more when the
        // last number needs them. 60 frames give frame-000.png to frame-059.png; 1500 frames give
        // frame-0000.png to frame-1499.png.
        const int digits = std::max(3, int(QString::number(std::max(frames - 1, 0)).size()));
        return QDir(file).filePath(QStringLiteral("frame-%1.png").arg(k, digits, 10, QLatin1Char('0')));
    }
    // Otherwise the number pattern in the name is replaced. With "a-%03d.png", frame 7 is
    // "a-007.png". With "a-%3d.png", the number is padded with spaces to "  7" and then trimmed,
    // giving "a-7.png", the same as "a-%d.png".
    const QRegularExpressionMatch m = numberIn(file);
    const int width = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
    const QString number = QStringLiteral("%1").arg(k, width, 10, QLatin1Char(m.captured(1).isEmpty() ? ' ' : '0'));
    return file.left(m.capturedStart()) + number.trimmed() + file.mid(m.capturedEnd());
}

// A PNG series makes its folder, when the name is one, and opens nothing more. The other writers
// open their file in start, so an unwritable place is reported before any frame is drawn. MP4 and
// WebM go to the ffmpeg writer.
std::unique_ptr<MovieWriter> MovieWriter::open(MovieFormat format, const MovieOptions &options, int w, int h,
                                               QString &error)
{
    switch (format) {
    case MovieFormat::PngSeries:
        if (isFolderName(options.file) && !QDir().mkpath(options.file)) {
            error = QStringLiteral("cannot make the folder %1").arg(options.file);
            return nullptr;
        }
        return std::make_unique<SeriesWriter>(options);
    case MovieFormat::Apng: {
        auto writer = std::make_unique<ApngWriter>(options, w, h);
        if (!writer->start(error))
            return nullptr;
        return writer;
    }
    case MovieFormat::WebP: {
        auto writer = std::make_unique<WebPWriter>(options, w, h);
        if (!writer->start(error))
            return nullptr;
        return writer;
    }
    case MovieFormat::Gif: {
        auto writer = std::make_unique<GifWriter>(options, w, h);
        if (!writer->start(error))
            return nullptr;
        return writer;
    }
    case MovieFormat::Mp4:
    case MovieFormat::WebM:
        return openFfmpegWriter(format, options, w, h, error);
    }
    return nullptr;
}
