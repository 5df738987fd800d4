/*
 * Tests norv-render's --movie output through runRenderCommand, using a phantom head written once
 * as PNG slices in initTestCase. Each format is read back by a separate decoder: an APNG is
 * rebuilt into one standalone PNG per frame for QImage, WebP goes through libwebp's animation
 * decoder, GIF through giflib, and a PNG series file by file. Every frame is then compared pixel
 * for pixel with drawPicture of that frame's view. Other tests check the frame angles, option
 * refusals (status 2 and one stderr line), that stopped or abandoned writers leave no file, GIF
 * colour reduction, and MP4/WebM output through ffprobe, a missing ffmpeg or a failing one.
 */
#include "app/movie.h"
#include "app/rendercommand.h"

#include "data/phantom.h"
#include "slicefixtures.h"
#include "view/viewgeometry.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <gif_lib.h>
#include <webp/demux.h>
#include <zlib.h>

#include <atomic>
#include <cstring>

// norv-render --movie: each format's frames read back by a decoder of its
// own against the single pictures of their views, the options' views and
// timing, and every refusal with status 2 and one line.
namespace {

// Reads four bytes starting at `at` as a big-endian unsigned integer; the caller must keep at + 3
// inside b.
uint32_t be32(const QByteArray &b, qsizetype at)
{
    return uint32_t(uchar(b[at])) << 24 | uint32_t(uchar(b[at + 1])) << 16 | uint32_t(uchar(b[at + 2])) << 8
           | uint32_t(uchar(b[at + 3]));
}

// Builds a PNG chunk: the data's length big-endian, the four type letters, the data, then a CRC-32
// over the type and data only, hence the offset of 4 past the length.
QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray c;
    const uint32_t n = uint32_t(data.size());
    c.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    c.append(type, 4).append(data);
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(c.constData() + 4), uInt(c.size() - 4));
    c.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    return c;
}

// frames and plays come from acTL. Each fcTL adds one delay as a numerator and denominator pair.
// sequenceInOrder turns false at the first fcTL or fdAT whose sequence number is not the next
// expected one.
struct Apng
{
    uint32_t frames = 0, plays = 0;
    QList<QImage> pictures;
    QList<QPair<int, int>> delays;
    bool sequenceInOrder = true;
};

// An APNG's frames, each made a PNG of its own (its IHDR, its data as
// IDAT) and decoded by libpng through QImage; chunk CRCs checked.
Apng readApng(const QByteArray &file)
{
    Apng a;
    // Without the PNG signature the result is empty, with no frames and no pictures, so every
    // later comparison fails.
    if (!file.startsWith("\x89PNG\r\n\x1a\n"))
        return a;
    QByteArray ihdr;
    QByteArray data;
    uint32_t expected = 0;
    // Wraps one frame's gathered stream in the file's IHDR and an IEND so QImage decodes it as a
    // plain PNG; nothing happens when no data has been gathered yet.
    const auto flush = [&] {
        if (data.isEmpty())
            return;
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", data)
                               + chunk("IEND", QByteArray());
        a.pictures.append(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32));
        data.clear();
    };
    // Stops when fewer than 12 bytes remain, the size of a chunk's length, type and CRC with empty
    // data.
    for (qsizetype at = 8; at + 12 <= file.size();) {
        const uint32_t n = be32(file, at);
        const QByteArray type = file.mid(at + 4, 4), body = file.mid(at + 8, n);
        const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(file.constData() + at + 4), uInt(n + 4));
        // A bad CRC anywhere discards the whole result, so the frame counts and pictures no longer
        // match.
        if (uint32_t(crc) != be32(file, at + 8 + n))
            return Apng();
        if (type == "IHDR") {
            ihdr = body;
        } else if (type == "acTL") {
            a.frames = be32(body, 0);
            a.plays = be32(body, 4);
        } else if (type == "fcTL") {
            flush();
            a.sequenceInOrder = a.sequenceInOrder && be32(body, 0) == expected++;
            // In fcTL, bytes 20 to 23 hold the delay numerator and denominator, each two bytes
            // big-endian.
            a.delays.append({(uchar(body[20]) << 8) | uchar(body[21]), (uchar(body[22]) << 8) | uchar(body[23])});
        } else if (type == "IDAT") {
            data += body;
        } else if (type == "fdAT") {
            a.sequenceInOrder = a.sequenceInOrder && be32(body, 0) == expected++;
            // An fdAT body is a 4-byte sequence number followed by the same kind of zlib data an
            // IDAT holds.
            data += body.mid(4);
        }
        at += 12 + n;
    }
    // The last frame has no fcTL after it to trigger its flush.
    flush();
    return a;
}

struct WebP
{
    // Stays -1 when decoding fails; libwebp reports 0 for a movie that loops without end.
    int loops = -1;
    QList<QImage> pictures;
    // Each frame's end time in milliseconds, as libwebp reports it.
    QList<int> timestamps;
};

// An animated WebP decoded by libwebp's own animation decoder.
WebP readWebP(const QByteArray &file)
{
    WebP w;
    WebPData data{reinterpret_cast<const uint8_t *>(file.constData()), size_t(file.size())};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return w;
    // BGRA bytes are the in-memory layout of QImage::Format_ARGB32 on a little-endian machine.
    options.color_mode = MODE_BGRA;
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder)
        return w;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    w.loops = int(info.loop_count);
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t *rgba = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &rgba, &timestamp))
            break;
        QImage picture(rgba, int(info.canvas_width), int(info.canvas_height), QImage::Format_ARGB32);
        // The frame buffer belongs to the decoder and is reused by the next call and freed with
        // it, so the picture is copied.
        w.pictures.append(picture.copy());
        w.timestamps.append(timestamp);
    }
    WebPAnimDecoderDelete(decoder);
    return w;
}

struct Gif
{
    // True when any image carries a NETSCAPE2.0 application extension, the block that makes a GIF
    // loop.
    bool loops = false;
    QList<QImage> pictures;
    // Delays in hundredths of a second, one per image that has a graphics control block.
    QList<int> delays;
};

// An animated GIF decoded by giflib's own reader.
Gif readGif(const QString &path)
{
    Gif g;
    int error = 0;
    GifFileType *gif = DGifOpenFileName(QFile::encodeName(path).constData(), &error);
    if (!gif)
        return g;
    if (DGifSlurp(gif) == GIF_OK) {
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage &s = gif->SavedImages[i];
            for (int e = 0; e < s.ExtensionBlockCount; ++e)
                if (s.ExtensionBlocks[e].Function == APPLICATION_EXT_FUNC_CODE && s.ExtensionBlocks[e].ByteCount == 11
                    && std::memcmp(s.ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11) == 0)
                    g.loops = true;
            GraphicsControlBlock control;
            if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK)
                g.delays.append(control.DelayTime);
            // An image's own colour map takes precedence over the global one. Every pixel is
            // written opaque, and image offsets are not applied.
            const ColorMapObject *map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : gif->SColorMap;
            QImage picture(s.ImageDesc.Width, s.ImageDesc.Height, QImage::Format_ARGB32);
            for (int y = 0; y < s.ImageDesc.Height; ++y)
                for (int x = 0; x < s.ImageDesc.Width; ++x) {
                    const GifColorType &c = map->Colors[s.RasterBits[y * s.ImageDesc.Width + x]];
                    picture.setPixel(x, y, qRgb(c.Red, c.Green, c.Blue));
                }
            g.pictures.append(picture);
        }
    }
    DGifCloseFile(gif, &error);
    return g;
}

} // namespace

class TestMovie : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void framesReadBack_data();
    void framesReadBack();
    void views_data();
    void views();
    void refused_data();
    void refused();
    void givenUpLeavesNothing();
    void gifOfManyColours();
    void ffmpegMovies_data();
    void ffmpegMovies();
    void ffmpegMissingOrFailing();

private:
    // Runs the command in-process and returns its exit status. Standard output is dropped;
    // standard error is handed back when err is given, and stop acts as the interrupt flag.
    int run(const QStringList &args, QString *err = nullptr, const std::atomic<bool> *stop = nullptr);
    QTemporaryDir tmp;
    QString head;
};

int TestMovie::run(const QStringList &args, QString *err, const std::atomic<bool> *stop)
{
    QString o, e;
    QTextStream os(&o), es(&e);
    const int status = runRenderCommand(args, os, es, {}, stop);
    if (err)
        *err = e;
    return status;
}

void TestMovie::initTestCase()
{
    QVERIFY(tmp.isValid());
    head = tmp.filePath(QStringLiteral("head"));
    // Phantom(24) writes a data set under head; the tests then point --set at the PNG folder
    // inside it.
    QVERIFY(Phantom(24).write(head, nullptr, Phantom::Png));
    head += QStringLiteral("/png");
}

void TestMovie::framesReadBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options");
    // The suffix picks the format. A .png name without a number pattern becomes an APNG, a "%03d"
    // pattern a series of PNGs, and a trailing slash a folder of PNGs.
    QTest::newRow("apng, 5 frames, turned, cut") << "turn.apng" << QStringList{"--frames", "5", "--turn", "0.1,0.2", "--section", "0"};
    QTest::newRow("png without number is apng, once, odd size") << "once.png" << QStringList{"--frames", "4", "--once", "--size", "41x37"};
    QTest::newRow("apng, rock, fps 12.5, streamed") << "rock.apng" << QStringList{"--frames", "6", "--rock", "--fps", "12.5", "--stream"};
    QTest::newRow("webp, horizontal, fire, bar") << "axis.webp" << QStringList{"--frames", "4", "--axis", "horizontal", "--colour-map", "fire", "--colour-bar"};
    QTest::newRow("webp once, 90 degrees") << "quarter.webp" << QStringList{"--frames", "3", "--degrees", "90", "--once"};
    QTest::newRow("png series") << "series-%03d.png" << QStringList{"--frames", "3", "--projection", "min"};
    // At most 256 pixels, so at most 256 colours: exact.
    QTest::newRow("gif, 15 x 15, fps 8") << "small.gif" << QStringList{"--frames", "4", "--size", "15", "--fps", "8"};
    QTest::newRow("gif once, 12 x 20, cut") << "once.gif" << QStringList{"--frames", "3", "--size", "12x20", "--once", "--section", "0"};
    QTest::newRow("folder of pngs, streamed") << "frames/" << QStringList{"--frames", "3", "--stream", "--fit"};
}

// Frame k of the movie is the picture of its view alone, as norv-render
// draws one picture with --axes of that view.
void TestMovie::framesReadBack()
{
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    const QString file = tmp.filePath(name);
    // The same argument list is parsed again below, so the reference pictures use the same data
    // window, size and options as the movie.
    const QStringList args = QStringList{"--set", head, "--range", "-1000:1000", "--quiet", "--movie", file} + options;
    QString err;
    QCOMPARE(run(args, &err), 0);
    QCOMPARE(err, QString());
    RenderCommand cmd;
    QString error;
    QVERIFY2(cmd.parse(args, error), qPrintable(error));
    RenderJob job;
    QVERIFY(job.load(cmd, error));
    // With --fit the command is replaced by the fitted one before the views are taken, as the
    // movie's frames would be.
    if (cmd.fit)
        cmd = job.fitted(cmd);
    const std::vector<RenderView> views = RenderJob::views(cmd);
    QCOMPARE(int(views.size()), cmd.movie.frames);
    QList<QImage> got;
    if (cmd.movieFormat == MovieFormat::Apng) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Apng a = readApng(f.readAll());
        QCOMPARE(int(a.frames), cmd.movie.frames);
        // 0 plays means endless, 1 means once.
        QCOMPARE(int(a.plays), cmd.movie.once ? 1 : 0);
        QVERIFY(a.sequenceInOrder);
        for (const auto &d : a.delays)
            QCOMPARE(double(d.first) / d.second, cmd.movie.fps == 12.5 ? 0.08 : 1 / cmd.movie.fps);
        got = a.pictures;
    } else if (cmd.movieFormat == MovieFormat::WebP) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const WebP w = readWebP(f.readAll());
        QCOMPARE(w.loops, cmd.movie.once ? 1 : 0);
        for (int k = 0; k < w.timestamps.size(); ++k)
            QCOMPARE(w.timestamps[k], int(std::lround((k + 1) * 1000 / cmd.movie.fps)));
        got = w.pictures;
    } else if (cmd.movieFormat == MovieFormat::Gif) {
        const Gif g = readGif(file);
        QCOMPARE(g.loops, !cmd.movie.once);
        for (const int d : g.delays)
            QCOMPARE(d, int(std::lround(100 / cmd.movie.fps)));
        got = g.pictures;
    } else {
        for (int k = 0; k < cmd.movie.frames; ++k)
            got.append(QImage(movieSeriesFile(file, k, cmd.movie.frames)).convertToFormat(QImage::Format_ARGB32));
        // The file one number past the last must not exist, so the series holds exactly `frames`
        // files.
        QVERIFY(!QFileInfo::exists(movieSeriesFile(file, cmd.movie.frames, cmd.movie.frames)));
    }
    QCOMPARE(got.size(), cmd.movie.frames);
    for (int k = 0; k < cmd.movie.frames; ++k) {
        PictureJob one = job.pictureJob(cmd);
        one.view = views[size_t(k)];
        for (RenderSet &s : one.sets)
            s.look.normal = one.view.nz;
        QCOMPARE(got[k], drawPicture(one));
    }
}

void TestMovie::views_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<double>>("degrees"); // each frame's turn
    QTest::addColumn<bool>("horizontal");
    // A full turn in 4 frames gives steps of 90 degrees, never repeating 360.
    QTest::newRow("a turn of 4") << QStringList{"--frames", "4"} << QList<double>{0, 90, 180, 270} << false;
    QTest::newRow("90 degrees in 3") << QStringList{"--frames", "3", "--degrees", "90"} << QList<double>{0, 30, 60} << false;
    // A rock swings to half the angle on each side and back: 8 frames over 80 degrees run 0, 20,
    // 40, 20, 0, -20, -40, -20.
    QTest::newRow("rock 8 of 80") << QStringList{"--frames", "8", "--degrees", "80", "--rock"}
                                  << QList<double>{0, 20, 40, 20, 0, -20, -40, -20} << false;
    QTest::newRow("horizontal") << QStringList{"--frames", "2", "--axis", "horizontal"} << QList<double>{0, 180} << true;
}

// The views turn the start view about its own vertical (or horizontal)
// axis by the frames' angles.
void TestMovie::views()
{
    QFETCH(QStringList, options);
    QFETCH(QList<double>, degrees);
    QFETCH(bool, horizontal);
    RenderCommand cmd;
    QString error;
    QVERIFY(cmd.parse(QStringList{"--set", head, "--turn", "0.2,0.1", "--movie", "m.apng"} + options, error));
    const std::vector<RenderView> views = RenderJob::views(cmd);
    QCOMPARE(int(views.size()), degrees.size());
    const RenderView start = cmd.view();
    for (int k = 0; k < degrees.size(); ++k) {
        RenderView want = start;
        // The expected view is the start view turned about its own ny axis (nx when horizontal) by
        // the frame's angle in radians; nz and ny must match within 1e-12.
        turnAxes(want.nx, want.ny, want.nz, horizontal ? start.nx : start.ny, degrees[k] * 3.141592653589793 / 180);
        const auto near = [](const Vec3 &a, const Vec3 &b) {
            return std::abs(a.x - b.x) < 1e-12 && std::abs(a.y - b.y) < 1e-12 && std::abs(a.z - b.z) < 1e-12;
        };
        QVERIFY2(near(views[size_t(k)].nz, want.nz) && near(views[size_t(k)].ny, want.ny),
                 qPrintable(QStringLiteral("frame %1").arg(k)));
    }
}

void TestMovie::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("bmp") << QStringList{"--movie", "m.bmp"} << "m.bmp is not a movie this program writes: a PNG series";
    QTest::newRow("unwritable gif") << QStringList{"--movie", "NOWHERE/m.gif"} << "cannot write";
    QTest::newRow("no suffix") << QStringList{"--movie", "movie"} << "is not a movie this program writes";
    QTest::newRow("0 frames") << QStringList{"--movie", "m.apng", "--frames", "0"} << "--frames: 0 is not a whole number 1..3600";
    QTest::newRow("100000 frames") << QStringList{"--movie", "m.apng", "--frames", "100000"} << "--frames: 100000";
    QTest::newRow("negative fps") << QStringList{"--movie", "m.apng", "--fps", "-1"} << "--fps: -1 is not frames a second";
    QTest::newRow("zero degrees") << QStringList{"--movie", "m.apng", "--degrees", "0"} << "--degrees: 0";
    QTest::newRow("axis diagonal") << QStringList{"--movie", "m.apng", "--axis", "diagonal"} << "--axis: diagonal";
    QTest::newRow("frames without movie") << QStringList{"--frames", "3"} << "--frames needs --movie FILE";
    QTest::newRow("rock without movie") << QStringList{"--rock"} << "--rock needs --movie FILE";
    QTest::newRow("with series") << QStringList{"--movie", "m.apng", "--series", "3", "--out", "x.png"}
                                 << "--movie cannot be used with --series";
    QTest::newRow("with out") << QStringList{"--movie", "m.apng", "--out", "x.png"} << "--movie cannot be used with --out";
    QTest::newRow("unwritable apng") << QStringList{"--movie", "NOWHERE/m.apng"} << "cannot write";
    QTest::newRow("unwritable webp") << QStringList{"--movie", "NOWHERE/m.webp", "--frames", "2"} << "cannot write";
    QTest::newRow("unwritable series") << QStringList{"--movie", "NOWHERE/m-%d.png", "--frames", "2"} << "cannot write";
}

// Each refusal: status 2, one line naming it, no file.
void TestMovie::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    // NOWHERE becomes a folder path under the temporary folder whose parents do not exist.
    for (QString &a : args)
        a.replace(QLatin1String("NOWHERE"), tmp.filePath(QStringLiteral("no/such/folder")));
    QString err;
    QCOMPARE(run(QStringList{"--set", head, "--size", "16"} + args, &err), 2);
    QVERIFY2(err.contains(reason), qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    // The refused run must not have created the missing folders either.
    QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("no"))));
}

// An interrupted run (the stop flag of Ctrl+C) and a writer given up
// leave no file behind.
void TestMovie::givenUpLeavesNothing()
{
    // The flag is already set before the run, so the command stops at once and must return 130
    // having written nothing.
    const std::atomic<bool> stop{true};
    const QString file = tmp.filePath(QStringLiteral("stopped.apng"));
    QString err;
    QCOMPARE(run({"--set", head, "--size", "16", "--movie", file, "--frames", "3"}, &err, &stop), 130);
    QVERIFY(err.contains(QLatin1String("interrupted")));
    QVERIFY(!QFileInfo::exists(file));
    QImage frame(8, 8, QImage::Format_ARGB32);
    frame.fill(Qt::white);
    for (const char *name : {"given-up.apng", "given-up.webp", "given-up.gif", "given-up-%02d.png"}) {
        MovieOptions o;
        o.file = tmp.filePath(QLatin1String(name));
        o.frames = 3;
        MovieFormat format;
        QString error;
        QVERIFY(movieFormatOf(o.file, format, error));
        {
            // Each writer gets two of its three frames and is then destroyed at the end of the
            // block without finishing; no given-up file, series files included, may be left
            // behind.
            std::unique_ptr<MovieWriter> w = MovieWriter::open(format, o, 8, 8, error);
            QVERIFY2(w, qPrintable(error));
            QVERIFY(w->add(frame, error));
            QVERIFY(w->add(frame, error));
        }
        QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral("given-up*")}, QDir::Files), QStringList());
    }
}

// A frame of more than 256 colours is reduced by giflib's quantiser: each
// frame decodes at its size, near the picture, in at most 256 colours.
void TestMovie::gifOfManyColours()
{
    // Slices of every grey, drawn twice, the second half opaque in a colour
    // of its own over the first.
    const QString dir = tmp.filePath(QStringLiteral("greys"));
    QVERIFY(QDir().mkpath(dir));
    for (int j = 0; j < 4; ++j)
        QVERIFY(fixtures::writeGrey(QDir(dir).filePath(QStringLiteral("g%1.png").arg(j)), 64, 64,
                                    [j](int x, int y) { return (x * 3 + y * 5 + j * 7) % 256; }));
    const QString file = tmp.filePath(QStringLiteral("many.gif"));
    const QStringList args{"--set", dir, "--set", dir, "--alpha", "128", "--turn", "0.15,0.1", "--quiet", "--size", "64",
                           "--movie", file, "--frames", "2"};
    QCOMPARE(run(args), 0);
    RenderCommand cmd;
    QString error;
    QVERIFY(cmd.parse(args, error));
    RenderJob job;
    QVERIFY(job.load(cmd, error));
    PictureJob one = job.pictureJob(cmd);
    const QImage want = drawPicture(one);
    QSet<QRgb> colours;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            colours.insert(want.pixel(x, y));
    // More than 256 colours in the reference ensures the GIF writer had to reduce them.
    QVERIFY(colours.size() > 256);
    const Gif g = readGif(file);
    QCOMPARE(g.pictures.size(), 2);
    QCOMPARE(g.pictures[0].size(), QSize(64, 64));
    long error2 = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const QRgb a = g.pictures[0].pixel(x, y), b = want.pixel(x, y);
            error2 += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    // The summed channel error must stay under 8 per channel per pixel on average: 64 * 64 * 3 * 8
    // = 98304.
    QVERIFY2(error2 < 64 * 64 * 3 * 8, qPrintable(QString::number(error2)));
}

void TestMovie::ffmpegMovies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("shown"); // the movie's frame size
    QTest::newRow("mp4, even") << "even.mp4" << "48x32" << "h264" << "48,32";
    // H.264 output is padded up to even sides, 41 x 37 becoming 42 x 38; the WebM row keeps the
    // odd size.
    QTest::newRow("mp4, odd sides padded") << "odd.mp4" << "41x37" << "h264" << "42,38";
    QTest::newRow("webm, odd sides") << "odd.webm" << "41x37" << "vp9" << "41,37";
}

// Through the ffmpeg installed (the tests install it): the stream's codec,
// its frame size and its frame count, as ffprobe reads them.
void TestMovie::ffmpegMovies()
{
    QFETCH(QString, name);
    QFETCH(QString, size);
    QFETCH(QString, codec);
    QFETCH(QString, shown);
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() || ffprobe.isEmpty())
        QSKIP("no ffmpeg and ffprobe on PATH: install ffmpeg to test MP4 and WebM movies");
    const QString file = tmp.filePath(name);
    QString err;
    QCOMPARE(run({"--set", head, "--size", size, "--movie", file, "--frames", "5", "--turn", "0.1,0.1"}, &err), 0);
    // The padding notice appears only in the odd MP4 run.
    QCOMPARE(err.contains(QLatin1String("padded to 42 x 38")), name == QLatin1String("odd.mp4"));
    QVERIFY(err.contains(QLatin1String("frame 5 of 5")));
    QProcess probe;
    // -count_frames makes ffprobe decode the stream to count its frames. csv=p=0 prints codec,
    // width, height and count on one line, e.g. "h264,42,38,5".
    probe.start(ffprobe, {"-v", "error", "-count_frames", "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                          "-of", "csv=p=0", file});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(QString::fromLatin1(probe.readAllStandardOutput()).trimmed(), codec + "," + shown + ",5");
    // No hidden ".part" file may remain in the folder after the movie is written.
    QVERIFY(QDir(tmp.path()).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden).isEmpty());
}

// Without ffmpeg on PATH the command says so in one line and names what
// it can write; an ffmpeg that fails leaves no file either.
void TestMovie::ffmpegMissingOrFailing()
{
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir bin;
    // PATH is replaced by an empty folder, so no ffmpeg can be found.
    qputenv("PATH", QFile::encodeName(bin.path()));
    const QString file = tmp.filePath(QStringLiteral("none.mp4"));
    QString err;
    const int missing = run({"--set", head, "--size", "16", "--movie", file, "--frames", "2"}, &err);
    QCOMPARE(missing, 2);
    // The single line must say ffmpeg is needed and name .gif among the formats written without
    // it.
    QVERIFY2(err.contains(QLatin1String("needs an ffmpeg program on PATH")) && err.contains(QLatin1String(".gif")),
             qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    QVERIFY(!QFileInfo::exists(file));
    // An ffmpeg that reads its input and fails.
    QVERIFY(fixtures::writeBytes(bin.filePath(QStringLiteral("ffmpeg")),
                                 "#!/bin/sh\ncat > /dev/null\necho 'no encoder here' >&2\nexit 1\n"));
    QFile(bin.filePath(QStringLiteral("ffmpeg"))).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin.path()) + ":/bin:/usr/bin");
    const QString webm = tmp.filePath(QStringLiteral("fails.webm"));
    const int failed = run({"--set", head, "--size", "16", "--movie", webm, "--frames", "2", "--quiet"}, &err);
    // PATH is restored before any check, so a failing comparison, which returns early, cannot
    // leave it changed.
    qputenv("PATH", path);
    QCOMPARE(failed, 2);
    QVERIFY2(err.contains(QLatin1String("ffmpeg failed to write")) && err.contains(QLatin1String("no encoder here")),
             qPrintable(err));
    QVERIFY(!QFileInfo::exists(webm));
    QVERIFY(QDir(tmp.path()).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(TestMovie)
#include "tst_movie.moc"
