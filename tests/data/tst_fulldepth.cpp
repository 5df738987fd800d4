// Full-depth slices: TIFF pages of every sample kind, compression,
// predictor, byte order and layout (written here with libtiff's own
// writer), 16-bit grey PNG, float cells with values that are not finite,
// voxel sizes from the files, hostile headers, and the libraries' messages
// kept off standard error.

#include "data/slicebudget.h"
#include "data/slicedatas.h"
#include "messagelog.h"
#include "slicefixtures.h"
#include "data/tifffixtures.h"
#include "view/referencerenderer.h"
#include "view/testviews.h"

#include <QTemporaryDir>
#include <QtTest>

#include <tiffio.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unistd.h>

namespace {

using namespace tiffs;

// The cell kind each sample kind is kept in: the narrowest exact one.
CellKind keptAs(Kind k)
{
    switch (k) {
    case Kind::U32Wide:
    case Kind::S32:
    case Kind::F64:
        return CellKind::Doubles;
    case Kind::F32:
        return CellKind::Floats;
    default:
        return CellKind::Codes;
    }
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A slice set loaded here, synchronously.
std::unique_ptr<SliceDatas> loadSet(const QStringList &files)
{
    auto set = std::make_unique<SliceDatas>();
    set->filesSelected(files);
    return set;
}

// Standard error's bytes written while it lives, caught in a file.
class StderrCatch
{
public:
    explicit StderrCatch(const QString &path)
        : file(path)
    {
        std::fflush(stderr);
        saved = dup(2);
        file.open(QIODevice::ReadWrite | QIODevice::Truncate);
        dup2(file.handle(), 2);
    }
    ~StderrCatch() { restore(); }
    QByteArray text()
    {
        restore();
        file.seek(0);
        return file.readAll();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }
    QFile file;
    int saved = -1;
};

} // namespace

class TestFullDepth : public QObject
{
    Q_OBJECT

private slots:
    void tiffPages_data();
    void tiffPages();
    void minIsWhiteKeepsTheStoredValue();
    void manyPages_data();
    void manyPages();
    void skippedSlicesAndFiles_data();
    void skippedSlicesAndFiles();
    void greyPng16();
    void eightBitPngAsTheToolkitDecodes();
    void nonFiniteFloats();
    void nonFiniteTextCells();
    void nonFinitePicture_data();
    void nonFinitePicture();
    void floatClassesWithinTheBudget();
    void voxelSizeFromTheFile_data();
    void voxelSizeFromTheFile();
    void hostileFiles_data();
    void hostileFiles();
    void messagesGoToTheDebugLog();
    void renderCommandIsQuiet();

private:
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }
};

void TestFullDepth::tiffPages_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("predictor");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<bool>("tiled");
    QTest::addColumn<bool>("bigTiff");

    struct Codec
    {
        const char *name;
        uint16_t compression;
        bool predictors;
    };
    const Codec codecs[] = {{"none", COMPRESSION_NONE, false},          {"lzw", COMPRESSION_LZW, true},
                            {"deflate", COMPRESSION_ADOBE_DEFLATE, true}, {"old deflate", COMPRESSION_DEFLATE, false},
                            {"packbits", COMPRESSION_PACKBITS, false},  {"zstd", COMPRESSION_ZSTD, true},
                            {"lzma", COMPRESSION_LZMA, false}};
    const Kind kinds[] = {Kind::U16, Kind::S16,  Kind::S8,       Kind::U32Narrow, Kind::U32Wide,
                          Kind::S32, Kind::F32, Kind::F32Whole, Kind::F64};
    int row = 0;
    for (const Kind k : kinds)
        for (const Codec &c : codecs) {
            if (!TIFFIsCODECConfigured(c.compression))
                continue;
            const bool isFloat = formatOf(k) == SAMPLEFORMAT_IEEEFP;
            // Predictors where the codec takes them: horizontal for
            // integers, floating point for floats.
            const uint16_t predictor =
                c.predictors ? (isFloat ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL) : PREDICTOR_NONE;
            for (const bool tiled : {false, true}) {
                // Byte orders taken in turn; BigTIFF every third row.
                const bool bigEndian = (row & 1) != 0, bigTiff = row % 3 == 0;
                ++row;
                QTest::addRow("%s %s%s %s %s%s", kindName(k), c.name, predictor ? "+predictor" : "",
                              tiled ? "tiles" : "strips", bigEndian ? "MM" : "II", bigTiff ? " bigtiff" : "")
                    << int(k) << int(c.compression) << int(predictor) << bigEndian << tiled << bigTiff;
            }
        }
}

// Every cell of a page comes back exactly (floats bit for bit: -0 and
// subnormals too), kept in the narrowest exact kind of cell.
void TestFullDepth::tiffPages()
{
    QFETCH(int, kind);
    QFETCH(int, compression);
    QFETCH(int, predictor);
    QFETCH(bool, bigEndian);
    QFETCH(bool, tiled);
    QFETCH(bool, bigTiff);
    const Kind k = Kind(kind);
    // Odd sizes: the last tiles and strips are cut short by the edge.
    const int w = 37, h = 23;
    const QString path = file(QStringLiteral("page.tif"));
    TiffLayout l;
    l.compression = uint16_t(compression);
    l.predictor = uint16_t(predictor);
    l.bigEndian = bigEndian;
    l.tiled = tiled;
    l.bigTiff = bigTiff;
    QVERIFY(writeTiff(path, k, l, w, h, [&](int x, int y) { return sampleAt(k, x, y, w, h); }));
    TestSlice s;
    QVERIFY(s.load(path));
    QVERIFY(!s->isImage);
    QCOMPARE(QSize(s->width, s->height), QSize(w, h));
    QCOMPARE(s->cellKind(), keptAs(k));
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double want = sampleAt(k, x, y, w, h);
            QVERIFY2(sameBits(s->value(x, y), want), qPrintable(QStringLiteral("cell %1,%2: %3, not %4")
                                                                    .arg(x)
                                                                    .arg(y)
                                                                    .arg(s->value(x, y), 0, 'g', 17)
                                                                    .arg(want, 0, 'g', 17)));
            lo = std::min(lo, want);
            hi = std::max(hi, want);
        }
    QCOMPARE(s->vmin, lo);
    QCOMPARE(s->vmax, hi);
    // What the slice keeps: the sample's own size, or 2 bytes as codes.
    const qint64 cells = qint64(w) * h;
    const int kept = keptAs(k) == CellKind::Codes ? 2 : keptAs(k) == CellKind::Floats ? 4 : 8;
    QCOMPARE(s->cellBytes(), cells * kept);
}

void TestFullDepth::minIsWhiteKeepsTheStoredValue()
{
    const QString path = file(QStringLiteral("white.tif"));
    TiffLayout l;
    l.photometric = PHOTOMETRIC_MINISWHITE;
    QVERIFY(writeTiff(path, Kind::U16, l, 9, 4, [](int x, int y) { return 1000.0 * x + y; }));
    TestSlice s;
    QVERIFY(s.load(path));
    QCOMPARE(s->value(0, 0), 0.0);
    QCOMPARE(s->value(8, 3), 8003.0);
}

void TestFullDepth::manyPages_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("photometric");
    for (const Kind k : {Kind::U16, Kind::U8})
        for (const int pages : {2, 300})
            for (const int compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE})
                QTest::addRow("%s, %d pages%s", kindName(k), pages, compression == COMPRESSION_NONE ? "" : ", deflate")
                    << int(k) << pages << compression << int(PHOTOMETRIC_MINISBLACK);
    // 8-bit white at 0: read by the toolkit's reader, page by page.
    QTest::newRow("8-bit min-is-white, 40 pages") << int(Kind::U8) << 40 << int(COMPRESSION_NONE)
                                                  << int(PHOTOMETRIC_MINISWHITE);
}

// Every page of a many-page file, in one walk of the file, as the reader of
// a single page takes it: 16 bits as stored, 8 bits as the toolkit decodes
// each page.
void TestFullDepth::manyPages()
{
    QFETCH(int, kind);
    QFETCH(int, pages);
    QFETCH(int, compression);
    QFETCH(int, photometric);
    const Kind k = Kind(kind);
    const int w = 19, h = 7;
    const auto sample = [k](int x, int y, int p) {
        return k == Kind::U8 ? double((x * 7 + y * 13 + p * 29) % 256) : double((x + 100 * y + 1000 * p) % 65536);
    };
    const QString path = file(QStringLiteral("pages.tif"));
    TiffLayout l;
    l.compression = uint16_t(compression);
    l.photometric = uint16_t(photometric);
    QVERIFY(writeTiffPages(path, k, l, w, h, pages, sample));
    SliceLoadControl control;
    const std::vector<std::unique_ptr<SliceData>> slices = readSlices(path, &control);
    QCOMPARE(control.result, SliceLoad::Slice);
    QCOMPARE(int(slices.size()), pages);
    QImageReader toolkit(path, "tiff");
    for (int p = 0; p < pages; ++p) {
        const SliceData &s = *slices[size_t(p)];
        QCOMPARE(s.isImage, k == Kind::U8);
        QImage decoded;
        if (k == Kind::U8) {
            QVERIFY(toolkit.jumpToImage(p) && toolkit.read(&decoded));
            QVERIFY(s.image.format() == QImage::Format_Grayscale8 || photometric == PHOTOMETRIC_MINISWHITE);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double want = k == Kind::U8 ? double(qBlue(decoded.pixel(x, y))) : sample(x, y, p);
                if (s.value(x, y) != want)
                    QFAIL(qPrintable(QStringLiteral("page %1, cell %2,%3: %4, not %5")
                                         .arg(p)
                                         .arg(x)
                                         .arg(y)
                                         .arg(s.value(x, y))
                                         .arg(want)));
            }
    }
}

void TestFullDepth::skippedSlicesAndFiles_data()
{
    QTest::addColumn<QStringList>("files"); // each: a file's page sides, "8,4,4" (0: a flat 8 x 8 page), or "text"
    QTest::addColumn<QString>("message");
    QTest::newRow("pages of two sizes") << QStringList{"8,4,4,4,8,8,8"}
                                        << "3 of 7 slices skipped (1 file): 3 of another size";
    QTest::newRow("pages of two sizes, and a file of no slice")
        << QStringList{"8,4,4,4,8,8,8", "text"}
        << "1 of 2 files skipped: 1 not slice files; 3 of 7 slices skipped (1 file): 3 of another size";
    QTest::newRow("two files with pages of another size")
        << QStringList{"8,4,8", "4,8,4"} << "3 of 6 slices skipped (2 files): 3 of another size";
    QTest::newRow("flat pages keep their place") << QStringList{"8,0,8"} << QString();
    // One-slice files: the text as it always was, of files.
    QTest::newRow("one-slice files") << QStringList{"8", "4", "8", "text"}
                                     << "2 of 4 files skipped: 1 not slice files, 1 of another size";
}

// The line counts files and slices apart once a file gives many slices.
void TestFullDepth::skippedSlicesAndFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QString, message);
    QStringList paths;
    for (int f = 0; f < files.size(); ++f) {
        paths << file(QStringLiteral("skip%1.tif").arg(f));
        if (files[f] == QLatin1String("text")) {
            QVERIFY(fixtures::writeBytes(paths.last(), "notes\n"));
            continue;
        }
        TIFF *t = openForWriting(paths.last(), TiffLayout());
        QVERIFY(t);
        bool ok = true;
        for (const QString &side : files[f].split(u',')) {
            const int n = side.toInt() == 0 ? 8 : side.toInt();
            const bool flat = side.toInt() == 0;
            ok = ok && writePage(t, Kind::U16, TiffLayout(), n, n, [flat](int x, int y) { return flat ? 7.0 : x + 10.0 * y; })
                 && TIFFWriteDirectory(t);
        }
        TIFFClose(t);
        QVERIFY(ok);
    }
    const auto set = loadSet(paths);
    QCOMPARE(set->report.message(), message);
}

// Every one of the 65,536 grey levels of a 16-bit PNG, as the toolkit's
// writer writes it, comes back as itself.
void TestFullDepth::greyPng16()
{
    QImage img(256, 256, QImage::Format_Grayscale16);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            reinterpret_cast<quint16 *>(img.scanLine(y))[x] = quint16(y * 256 + x);
    const QString path = file(QStringLiteral("grey16.png"));
    QVERIFY(img.save(path, "PNG"));
    TestSlice s;
    QVERIFY(s.load(path));
    QCOMPARE(s->cellKind(), CellKind::Codes);
    QCOMPARE(s->cellBytes(), qint64(256 * 256 * 2));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            QCOMPARE(s->value(x, y), double(y * 256 + x));
    QCOMPARE(s->vmin, 0.0);
    QCOMPARE(s->vmax, 65535.0);
}

// 8-bit grey PNG slices, now read with libpng, hold the very bytes the
// toolkit's reader decodes.
void TestFullDepth::eightBitPngAsTheToolkitDecodes()
{
    QStringList files = fixtures::sharedFiles(QStringLiteral("vhf-head/png")).mid(40, 8);
    const QString own = file(QStringLiteral("grey8.png"));
    QVERIFY(fixtures::writeGrey(own, 33, 17, [](int x, int y) { return (x * 37 + y * 11) % 256; }));
    files.append(own);
    for (const QString &path : std::as_const(files)) {
        const QImage want(path);
        QCOMPARE(want.format(), QImage::Format_Grayscale8);
        TestSlice s;
        QVERIFY(s.load(path));
        QVERIFY(s->isImage);
        QCOMPARE(s->image.format(), QImage::Format_Grayscale8);
        QCOMPARE(s->image.size(), want.size());
        for (int y = 0; y < want.height(); ++y)
            QVERIFY(std::memcmp(s->image.constScanLine(y), want.constScanLine(y), size_t(want.width())) == 0);
    }
}

// A float stack with -0, subnormals, NaN, infinities and 3e38: the values
// come back bit for bit, while the range, the histogram and the
// percentiles count the finite cells only.
void TestFullDepth::nonFiniteFloats()
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float special[] = {-0.0f, 1e-40f, nan, inf, -inf, 3e38f, -5.5f, 2.25f};
    const int w = 8, h = 4;
    QStringList files;
    for (int j = 0; j < 3; ++j) {
        const QString path = file(QStringLiteral("special%1.tif").arg(j));
        QVERIFY(writeTiff(path, Kind::F32, TiffLayout(), w, h, [&](int x, int y) {
            return double(y == 0 ? special[x] : float(x - y + j) * 0.5f);
        }));
        files.append(path);
    }
    const auto set = loadSet(files);
    QVERIFY(set->loaded);
    QCOMPARE(set->slices.size(), 3);
    const SliceData &s = *set->slices.first();
    QCOMPARE(s.cellKind(), CellKind::Floats);
    for (int x = 0; x < w; ++x) {
        const double v = s.value(x, 0);
        if (std::isnan(special[x]))
            QVERIFY(std::isnan(v));
        else
            QVERIFY(sameBits(v, double(special[x])));
    }
    QCOMPARE(s.uncounted, qint64(3));
    QCOMPARE(set->vmin, -5.5);
    QCOMPARE(set->vmax, double(3e38f));
    qint64 counted = 0;
    for (int c : set->hist)
        counted += c;
    QCOMPARE(counted, qint64(3 * (w * h - 3)));
    double low = 0, high = 0;
    set->quantiles(0, 1, low, high);
    QCOMPARE(low, -5.5);
    QCOMPARE(high, double(3e38f));
}

// A text slice whose lines give "inf" and "nan" (the C locale reads them
// as numbers): the cells keep them, the range and histogram leave them out.
void TestFullDepth::nonFiniteTextCells()
{
    const QString path = file(QStringLiteral("specials.dat"));
    QVERIFY(fixtures::writeBytes(path, fixtures::rangeText(4, 3, [](int x, int y) {
                                     return x == 0 && y == 0   ? std::numeric_limits<double>::infinity()
                                            : x == 1 && y == 0 ? std::numeric_limits<double>::quiet_NaN()
                                            : x == 2 && y == 0 ? -std::numeric_limits<double>::infinity()
                                                               : x * 0.5 - y;
                                 })));
    const auto set = loadSet({path});
    QVERIFY(set->loaded);
    const SliceData &s = *set->slices.first();
    QVERIFY(std::isinf(s.value(0, 0)) && std::isnan(s.value(1, 0)));
    QCOMPARE(s.uncounted, qint64(3));
    QCOMPARE(set->vmin, -2.0);
    QCOMPARE(set->vmax, 1.5);
    qint64 counted = 0;
    for (int c : set->hist)
        counted += c;
    QCOMPARE(counted, qint64(4 * 3 - 3));
}

void TestFullDepth::nonFinitePicture_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("smooth");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<bool>("edges");
    for (const char *view : {"start", "oblique", "steep"})
        for (const bool cut : {false, true})
            for (const bool smooth : {false, true})
                QTest::addRow("%s%s%s", view, cut ? " cut" : "", smooth ? " smooth" : "")
                    << QString::fromLatin1(view) << cut << smooth << false << false;
    // A window with hi below lo, and cells a float away from where a
    // colour channel, the window's ends or its top 1/256 begin.
    for (const bool reversed : {false, true})
        for (const bool edges : {false, true})
            QTest::addRow("oblique cut%s%s", reversed ? " reversed" : "", edges ? " edges" : "")
                << QStringLiteral("oblique") << true << false << reversed << edges;
}

// A float stack whose NaN and infinities lie among ordinary cells, in the
// middle of the window, under a cut: never drawn, and the picture is the
// literal reference's, with the classes of the floats' levels and without,
// with every loop, skipping or not.
void TestFullDepth::nonFinitePicture()
{
    QFETCH(QString, view);
    QFETCH(bool, cut);
    QFETCH(bool, smooth);
    QFETCH(bool, reversed);
    QFETCH(bool, edges);
    const int side = 40, n = 12;
    const double lo = reversed ? 90 : -20, hi = reversed ? -20 : 90;
    std::vector<std::unique_ptr<SliceData>> slices;
    RenderSet set;
    set.sw = set.sh = side;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int j = 0; j < n; ++j) {
        auto s = std::make_unique<SliceData>();
        s->width = s->height = side;
        s->floats.create(side, side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int k = (x * 7 + y * 3 + j * 5) % 11;
                float v = k == 0 ? nan : k == 1 ? inf : k == 2 ? -inf : float(x + y - j) * 3.75f - 30.0f;
                if (edges && k > 2) {
                    // The float nearest the value of level (k - 3 + x + 37 y) / 6, and its neighbours.
                    const double level = (k - 3 + x + 37 * y + 101 * j) % 1560 / 6.0;
                    const float at = float(-20 + level / 256 * 110);
                    const int step = (x + j) % 3 - 1;
                    v = step == 0 ? at : std::nextafter(at, step > 0 ? inf : -inf);
                }
                s->floats[y][x] = v;
            }
        s->rangeOfCells();
        set.slices.append(s.get());
        slices.push_back(std::move(s));
    }
    set.look.lo = lo;
    set.look.hi = hi;
    set.look.vColor = QColor(0, 127, 127);
    set.look.sColor = QColor(200, 30, 0);
    set.look.cut = cut ? CutMode::Layer : CutMode::None;
    set.look.slider = 15;
    set.look.normal = Vec3{0.3, 0.2, 0.93};
    set.look.sampling = (smooth) ? Sampling::Bilinear : Sampling::Nearest;
    const RenderView v = namedView(view);
    const int pw = 61, ph = 53;
    const QImage want = reference::picture(v, {set}, pw, ph);
    for (const bool classes : {true, false})
        for (const VolumeLoop loop :
             {VolumeLoop::Vector, VolumeLoop::VectorLoads, VolumeLoop::Scalar, VolumeLoop::Wide})
            for (const bool skipping : {true, false}) {
                VolumeOptions options = withLoop(loop);
                options.floatClasses = classes;
                options.skipping = skipping;
                const QString diff = firstDifference(renderPicture(v, {set}, pw, ph, nullptr, options), want);
                QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("classes %1, loop %2, skipping %3: %4")
                                                        .arg(classes)
                                                        .arg(int(loop))
                                                        .arg(skipping)
                                                        .arg(diff)));
            }
}

// The classes of float cells count against the memory budget: where they
// do not fit, the floats are drawn as they are, to the same picture, and
// classes of an earlier window give their room back when replaced.
void TestFullDepth::floatClassesWithinTheBudget()
{
    struct Restore
    {
        ~Restore() { SliceBudget::instance().setLimit(0); }
    } restore;
    QStringList files;
    for (int j = 0; j < 4; ++j) {
        const QString path = file(QStringLiteral("budget%1.tif").arg(j));
        QVERIFY(writeTiff(path, Kind::F32, TiffLayout(), 64, 48,
                          [j](int x, int y) { return (x - 30) * (y - 20) * 0.37 + j * 0.125; }));
        files.append(path);
    }
    const auto data = loadSet(files);
    QVERIFY(data->loaded);
    RenderSet set;
    set.sw = data->width;
    set.sh = data->height;
    for (const SliceData *s : std::as_const(data->slices))
        set.slices.append(s);
    set.look.lo = -100;
    set.look.hi = 250;
    set.look.vColor = QColor(0, 127, 127);
    set.look.sColor = QColor(200, 30, 0);
    const RenderView v = namedView(QStringLiteral("oblique"));
    const QImage want = reference::picture(v, {set}, 70, 60);
    const qint64 floats = SliceBudget::instance().used();
    // Room for the floats and less than one slice of classes.
    SliceBudget::instance().setLimit(floats + 64 * 48);
    QVERIFY(firstDifference(renderPicture(v, {set}, 70, 60), want).isEmpty());
    for (const SliceData *s : std::as_const(data->slices))
        QVERIFY(!s->derived.get());
    QCOMPARE(SliceBudget::instance().used(), floats);
    // Room enough: the classes are kept, and counted.
    SliceBudget::instance().setLimit(0);
    QVERIFY(firstDifference(renderPicture(v, {set}, 70, 60), want).isEmpty());
    QVERIFY(data->slices.first()->derived.get());
    const qint64 withClasses = SliceBudget::instance().used();
    QVERIFY(withClasses >= floats + 4 * 64 * 48 * 2);
    // Another window: new classes in place of the old, the same room.
    set.look.hi = 200;
    QVERIFY(firstDifference(renderPicture(v, {set}, 70, 60), reference::picture(v, {set}, 70, 60)).isEmpty());
    QCOMPARE(SliceBudget::instance().used(), withClasses);
}

void TestFullDepth::voxelSizeFromTheFile_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<float>("xres");
    QTest::addColumn<float>("yres");
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("known");
    QTest::addColumn<double>("mm");      // column spacing in mm (0: not a length)
    QTest::addColumn<double>("rows");    // row spacing over column spacing
    QTest::addColumn<double>("slices");  // slice spacing over column spacing

    // Fiji: pixels a unit in the resolution tags, the unit and the slice
    // spacing in the description.
    QTest::newRow("imagej mm") << QByteArray("ImageJ=1.54f\nimages=3\nslices=3\nunit=mm\nspacing=0.5\nloop=false\n")
                               << 4.0f << 2.0f << int(RESUNIT_NONE) << true << 0.25 << 2.0 << 2.0;
    QTest::newRow("imagej micron") << QByteArray("ImageJ=1.54f\nunit=micron\nspacing=3.0\n") << 0.5f << 0.5f
                                   << int(RESUNIT_NONE) << true << 0.002 << 1.0 << 1.5;
    QTest::newRow("imagej pixel") << QByteArray("ImageJ=1.54f\nunit=pixel\nspacing=2\n") << 1.0f << 1.0f
                                  << int(RESUNIT_NONE) << true << 0.0 << 1.0 << 2.0;
    QTest::newRow("centimetres") << QByteArray() << 50.0f << 25.0f << int(RESUNIT_CENTIMETER) << true << 0.2 << 2.0
                                 << 1.0;
    QTest::newRow("inches") << QByteArray() << 254.0f << 254.0f << int(RESUNIT_INCH) << true << 0.1 << 1.0 << 1.0;
    // A writer's default says nothing of the scan.
    QTest::newRow("72 dpi") << QByteArray() << 72.0f << 72.0f << int(RESUNIT_INCH) << false << 0.0 << 0.0 << 0.0;
    QTest::newRow("no unit") << QByteArray() << 3.0f << 3.0f << int(RESUNIT_NONE) << false << 0.0 << 0.0 << 0.0;
}

void TestFullDepth::voxelSizeFromTheFile()
{
    QFETCH(QByteArray, description);
    QFETCH(float, xres);
    QFETCH(float, yres);
    QFETCH(int, unit);
    QFETCH(bool, known);
    QFETCH(double, mm);
    QFETCH(double, rows);
    QFETCH(double, slices);
    QStringList files;
    const float resolution[2] = {xres, yres};
    for (int j = 0; j < 2; ++j) {
        const QString path = file(QStringLiteral("voxel%1.tif").arg(j));
        QVERIFY(writeTiff(path, Kind::U16, TiffLayout(), 6, 5, [j](int x, int y) { return double(x * y + j); },
                          description.isEmpty() ? nullptr : description.constData(), resolution, uint16_t(unit)));
        files.append(path);
    }
    const auto set = loadSet(files);
    QVERIFY(set->loaded);
    QCOMPARE(set->scanSpacing.has_value(), known);
    if (!known)
        return;
    QVERIFY(qFuzzyCompare(set->scanSpacing->y, rows));
    QVERIFY(qFuzzyCompare(set->scanSpacing->z, slices));
    QCOMPARE(set->scanUnitMm.has_value(), mm > 0);
    if (mm > 0)
        QVERIFY2(qFuzzyCompare(*set->scanUnitMm, mm), qPrintable(QString::number(*set->scanUnitMm)));
}

namespace {

// A classic little-endian TIFF of one page built by hand: the given tags
// (type LONG unless given as SHORT), then the data.
struct Tag
{
    uint16_t id;
    uint32_t value; // or, with count above 1, the offset of the values
    uint16_t type = 4; // LONG
    uint32_t count = 1;
};

QByteArray handTiff(std::vector<Tag> tags, const QByteArray &data)
{
    std::sort(tags.begin(), tags.end(), [](const Tag &a, const Tag &b) { return a.id < b.id; });
    QByteArray out("II*\0", 4);
    const auto u16 = [&out](uint16_t v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto u32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    u32(8);
    u16(uint16_t(tags.size()));
    for (const Tag &t : tags) {
        u16(t.id);
        u16(t.type);
        u32(t.count);
        if (t.type == 3) {
            u16(uint16_t(t.value));
            u16(0);
        } else {
            u32(t.value);
        }
    }
    u32(0);
    return out + data;
}

// The offset handTiff's data starts at for n tags.
uint32_t dataOffset(size_t n)
{
    return uint32_t(8 + 2 + 12 * n + 4);
}

} // namespace

void TestFullDepth::hostileFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const auto grey16 = [](uint32_t w, uint32_t h, uint32_t offset, uint32_t count, uint32_t rowsPerStrip,
                           uint32_t compression = 1) {
        return std::vector<Tag>{{256, w},           {257, h},          {258, 16, 3},        {259, compression, 3},
                                {262, 1, 3},        {273, offset},     {277, 1, 3},         {278, rowsPerStrip},
                                {279, count},       {339, 1, 3}};
    };
    const uint32_t at = dataOffset(10);
    QTest::newRow("2^31 x 2^31 cells") << handTiff(grey16(0x80000000u, 0x80000000u, at, 8, 1), QByteArray(8, 'x'));
    QTest::newRow("65537 x 1024 cells") << handTiff(grey16(65537, 1024, at, 8, 1), QByteArray(8, 'x'));
    QTest::newRow("strip beyond the file") << handTiff(grey16(16, 16, 1u << 30, 512, 16), QByteArray(8, 'x'));
    QTest::newRow("strip cut short") << handTiff(grey16(16, 16, at, 512, 16), QByteArray(100, 'x'));
    {
        // Offsets and counts of 100,000 strips of one row, each 8 bytes,
        // all read from one block.
        std::vector<Tag> tags = grey16(4, 100000, 0, 0, 1);
        constexpr uint32_t Strips = 100000;
        const uint32_t offsets = dataOffset(tags.size()), counts = offsets + 4 * Strips, block = counts + 4 * Strips;
        QByteArray data;
        const auto u32 = [&data](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                data.append(char((v >> (8 * i)) & 0xff));
        };
        for (uint32_t i = 0; i < Strips; ++i)
            u32(block);
        for (uint32_t i = 0; i < Strips; ++i)
            u32(8);
        data += QByteArray(8, 'x');
        for (Tag &t : tags)
            if (t.id == 273 || t.id == 279) {
                t.count = Strips;
                t.value = t.id == 273 ? offsets : counts;
            }
        QTest::newRow("100,000 strips of one row") << handTiff(tags, data);
    }
    // Deflate data that inflates to far more than its strip of 8 x 8 cells.
    const QByteArray bomb = qCompress(QByteArray(8 << 20, '\0'), 9).mid(4);
    QTest::newRow("strip inflates past its size")
        << handTiff(grey16(8, 8, at, uint32_t(bomb.size()), 8, 8), bomb);
    std::vector<Tag> tiled = {{256, 64},       {257, 64},     {258, 16, 3}, {259, 1, 3},  {262, 1, 3},
                              {277, 1, 3},     {322, 1u << 20}, {323, 1u << 20}, {324, at}, {325, 64},
                              {339, 1, 3}};
    QTest::newRow("tiles larger than any slice") << handTiff(tiled, QByteArray(64, 'x'));
    tiled[6].value = 16;
    tiled[7].value = 16;
    QTest::newRow("tiles beyond the file") << handTiff(tiled, QByteArray(64, 'x'));
}

// Hostile headers are refused (or read within their bounds) before
// anything large is allocated; no crash, and the rest of the stack loads.
void TestFullDepth::hostileFiles()
{
    QFETCH(QByteArray, bytes);
    const QString bad = file(QStringLiteral("hostile.tif"));
    QVERIFY(fixtures::writeBytes(bad, bytes));
    const QString a = file(QStringLiteral("a.tif")), b = file(QStringLiteral("b.tif"));
    QVERIFY(writeTiff(a, Kind::U16, TiffLayout(), 4, 8, [](int x, int y) { return double(x + y); }));
    QVERIFY(writeTiff(b, Kind::U16, TiffLayout(), 4, 8, [](int x, int y) { return double(x * y); }));
    const qint64 before = SliceBudget::instance().used();
    MessageLog log;
    const auto set = loadSet({a, bad, b});
    QVERIFY(set->loaded);
    QCOMPARE(set->slices.size(), 2);
    QCOMPARE(set->sliceNames, (QStringList{a, b}));
    QCOMPARE(set->report.notSlice + set->report.otherSize + set->report.flat, 1);
    QCOMPARE(SliceBudget::instance().used() - before,
             qint64(2 * 4 * 8 * 2) + set->slices[0]->recordCharge() + set->slices[1]->recordCharge());
}

// What libtiff and libpng say of broken files reaches the debug log, one
// line a message with the file's name, and nothing reaches standard error.
void TestFullDepth::messagesGoToTheDebugLog()
{
    const QString tiff = file(QStringLiteral("cut.tif")), png = file(QStringLiteral("cut.png")),
                  colourPng = file(QStringLiteral("cutcolour.png")), empty = file(QStringLiteral("empty.png")),
                  float16 = file(QStringLiteral("half.tif"));
    QVERIFY(writeTiff(tiff, Kind::F32, TiffLayout(), 40, 40, [](int x, int y) { return x * 0.5 + y; }));
    QFile t(tiff);
    QVERIFY(t.open(QIODevice::ReadWrite));
    QVERIFY(t.resize(t.size() / 3));
    t.close();
    QImage grey(40, 40, QImage::Format_Grayscale16), colour(40, 40, QImage::Format_RGB32);
    grey.fill(1234);
    colour.fill(QColor(10, 200, 30));
    QVERIFY(grey.save(png, "PNG") && colour.save(colourPng, "PNG"));
    for (const QString &p : {png, colourPng}) {
        QFile f(p);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(f.size() - 30));
    }
    QVERIFY(fixtures::writeBytes(empty, QByteArray()));
    QVERIFY(writeTiff(float16, Kind::U16, TiffLayout(), 4, 4, [](int, int) { return 1.0; }));
    {
        // 16-bit floats: a kind no reader takes.
        TIFF *h = TIFFOpen(QFile::encodeName(float16).constData(), "r+");
        QVERIFY(h);
        TIFFSetField(h, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
        TIFFRewriteDirectory(h);
        TIFFClose(h);
    }
    MessageLog log;
    QByteArray spilled;
    LoadReport report;
    {
        StderrCatch caught(file(QStringLiteral("stderr.txt")));
        const auto set = loadSet({tiff, png, colourPng, empty, float16});
        report = set->report;
        spilled = caught.text();
    }
    QCOMPARE(QString::fromLocal8Bit(spilled), QString());
    QCOMPARE(report.notSlice, 5);
    const QStringList lines = log.debugLines();
    for (const QString &broken : {tiff, png, colourPng}) {
        const bool named = std::any_of(lines.begin(), lines.end(), [&broken](const QString &l) {
            return l.startsWith(QLatin1String("lib")) && l.contains(broken);
        });
        QVERIFY2(named, qPrintable(broken + QLatin1String(" is named in no line of\n") + lines.join(u'\n')));
    }
}

// norv-render over a folder of empty .png files beside real slices: with
// --quiet nothing on standard error; without, one line for the set.
void TestFullDepth::renderCommandIsQuiet()
{
    const QString folder = file(QStringLiteral("quiet"));
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < 200; ++i)
        QVERIFY(fixtures::writeBytes(folder + QStringLiteral("/e%1.png").arg(i, 3, 10, QLatin1Char('0')), QByteArray()));
    for (int j = 0; j < 3; ++j)
        QVERIFY(writeTiff(folder + QStringLiteral("/s%1.tif").arg(j), Kind::F32, TiffLayout(), 9, 7,
                          [j](int x, int y) { return x * 0.25 - y + j; }));
    const auto run = [&](const QStringList &extra) {
        QProcess p;
        p.start(QStringLiteral(NORV_RENDER_BINARY),
                QStringList{QStringLiteral("--set"), folder, QStringLiteral("--out"), file(QStringLiteral("q.png"))}
                    + extra);
        p.waitForFinished(60000);
        return std::make_pair(p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError()));
    };
    const auto quiet = run({QStringLiteral("--quiet")});
    QCOMPARE(quiet.first, 0);
    QCOMPARE(quiet.second, QString());
    const auto told = run({});
    QCOMPARE(told.first, 0);
    QCOMPARE(told.second, QStringLiteral("norv-render: set 1: 200 of 203 files skipped: 200 not slice files\n"));
}

QTEST_GUILESS_MAIN(TestFullDepth)
#include "tst_fulldepth.moc"
