/*
 * Checks the DICOM reader and the ways a series becomes a volume. Stored-value decoding covers bit
 * depths, sign, masking of unused high bits, rescale strings, every listed transfer syntax, colour
 * layouts and one-bit masks. Damaged or foreign files must be refused cleanly, with nothing left
 * charged against the slice budget, and a TIFF hidden in the preamble must not change how the file
 * is read. Through SliceDatas, the slice panel and the render command, it also checks how a series
 * is sorted and what voxel proportions it takes from positions, pixel spacing, frame offsets or a
 * TIFF stack's description. Each test writes its files with dicomfixtures into a new folder from
 * fresh, then loads them.
 */
#include "app/rendercommand.h"
#include "controls/slicesctrl.h"
#include "data/slicebudget.h"
#include "data/slicedatas.h"

#include "dicomfixtures.h"
#include "messagelog.h"
#include "slicefixtures.h"
#include "tifffixtures.h"

#include <gdcmTrace.h>

#include <QImageWriter>
#include <QComboBox>
#include <QtEndian>
#include <QtTest>

#include <cfloat>

using dicomfixtures::Fixture;

// norv-render's picture of a folder, turned a little, with extra options;
// a null image when the command or the load fails.
QImage turnedPicture(const QString &folder, const QStringList &extra)
{
    // Loads the folder given after --set, adds the extra options, and always turns the view by
    // 0.4,0.3. Renders differing in voxel size therefore differ in the picture. A parse or load
    // failure gives a null image.
    RenderCommand cmd;
    QString error;
    if (!cmd.parse(QStringList{QStringLiteral("--set"), folder} + extra
                       + QStringList{QStringLiteral("--turn"), QStringLiteral("0.4,0.3")},
                   error))
        return QImage();
    RenderJob job;
    return job.load(cmd, error) ? job.render(cmd) : QImage();
}

class TestDicom : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test in the class.
    void initTestCase()
    {
        // The fixture writer's own notes on standard error.
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetDebug(false);
    }
    void storedValues_data();
    void storedValues();
    void transferSyntaxes_data();
    void transferSyntaxes();
    void colour_data();
    void colour();
    void kindsUsersHave_data();
    void kindsUsersHave();
    void leftOut_data();
    void leftOut();
    void tiffPreamble_data();
    void tiffPreamble();
    void framesOfOnePosition_data();
    void framesOfOnePosition();
    void overBudget();
    void seriesOrder_data();
    void seriesOrder();
    void voxelSize_data();
    void voxelSize();
    void realSeriesEqualsRangeGrids();
    void panelTakesTheSeriesGeometry();
    void tiffVoxelSizeInPanelAndCommand();
    void renderCommandTakesTheSeriesGeometry();
    void tiffStackEqualsPng();

private:
    // Each call makes a new numbered subfolder under dir, so files from different tests or rows
    // never share a folder. A whole folder can then be loaded as one set.
    QString fresh(const QString &name)
    {
        const QString sub = dir.filePath(QString::number(++folders));
        QDir().mkpath(sub);
        return sub + u'/' + name;
    }
    // A folder of one-slice files, one for each z (position along z), whose
    // cells are 100 x file index + cell index.
    QStringList writeSeries(const QList<double> &z, const QList<qint64> &instances = {},
                            const QList<QByteArray> &orientations = {}, const QByteArray &pixelSpacing = "0.7\\0.7");
    QTemporaryDir dir;
    // Counts the folders made so far; it only grows.
    int folders = 0;
};

// Twelve significant digits keep values such as 2.5 or -30 exact in the text of DICOM decimal
// tags.
static QByteArray number(double v)
{
    return QByteArray::number(v, 'g', 12);
}

// Each row is a 3 x 2 file of six stored values with the expected rescaled values. The bit depth,
// stored bits and sign decide how the raw integers are read.
void TestDicom::storedValues_data()
{
    QTest::addColumn<int>("bitsAllocated");
    QTest::addColumn<int>("bitsStored");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<QList<qint64>>("raw");
    QTest::addColumn<QByteArray>("slope"); // empty: no tag
    QTest::addColumn<QByteArray>("intercept");
    QTest::addColumn<QList<double>>("expected");

    QTest::newRow("8-bit unsigned, no rescale") << 8 << 8 << false << QList<qint64>{0, 1, 2, 254, 255, 128} << QByteArray()
                                                << QByteArray() << QList<double>{0, 1, 2, 254, 255, 128};
    // Stored bytes read as two's complement in 8 bits: 0x80 gives -128 and 0xff gives -1.
    QTest::newRow("8-bit signed") << 8 << 8 << true << QList<qint64>{0x80, 0xff, 0, 1, 127, 5} << QByteArray()
                                  << QByteArray() << QList<double>{-128, -1, 0, 1, 127, 5};
    QTest::newRow("16-bit unsigned, CT intercept")
        << 16 << 16 << false << QList<qint64>{0, 1024, 4095, 65535, 2000, 1} << QByteArray("1") << QByteArray("-1024")
        << QList<double>{-1024, 0, 3071, 64511, 976, -1023};
    // 0x8000 is -32768, so -32768 * 2.5 - 10 = -81930; 0x7fff gives 32767 * 2.5 - 10 = 81907.5.
    QTest::newRow("16-bit signed, slope 2.5")
        << 16 << 16 << true << QList<qint64>{0x8000, 0xffff, 0, 1, 0x7fff, 100} << QByteArray("2.5")
        << QByteArray("-10") << QList<double>{-81930, -12.5, -10, -7.5, 81907.5, 240};
    QTest::newRow("32-bit unsigned") << 32 << 32 << false << QList<qint64>{0, 4294967295LL, 70000, 1, 2, 3}
                                     << QByteArray() << QByteArray() << QList<double>{0, 4294967295.0, 70000, 1, 2, 3};
    QTest::newRow("32-bit signed") << 32 << 32 << true << QList<qint64>{0x80000000LL, 0xffffffffLL, 0, 1, 0x7fffffffLL, -0}
                                   << QByteArray("1") << QByteArray("0.5")
                                   << QList<double>{-2147483647.5, -0.5, 0.5, 1.5, 2147483647.5, 0.5};
    // Bits above the stored ones (overlays, junk) do not count.
    QTest::newRow("12 of 16 bits, signed, high bits set")
        << 16 << 12 << true << QList<qint64>{0xf805, 0x07ff, 0x0800, 0xffff, 0x1001, 0} << QByteArray()
        << QByteArray() << QList<double>{-2043, 2047, -2048, -1, 1, 0};
    // Unsigned, the same masking gives 0xf00a to 10, so 10 - 1024 = -1014, and 0x8000 to 0, so
    // -1024.
    QTest::newRow("12 of 16 bits, unsigned, high bits set")
        << 16 << 12 << false << QList<qint64>{0xf00a, 0x0fff, 0x8000, 0xffff, 0x1001, 7} << QByteArray("1")
        << QByteArray("-1024") << QList<double>{-1014, 3071, -1024, 3071, -1023, -1017};
    // Spaces around a number and a leading plus sign with an exponent must parse, as slope 0.5 and
    // intercept 30.
    QTest::newRow("padded decimal strings") << 16 << 16 << false << QList<qint64>{0, 1, 2, 3, 4, 5}
                                            << QByteArray(" 0.5 ") << QByteArray("+3E1")
                                            << QList<double>{30, 30.5, 31, 31.5, 32, 32.5};
    // An unparsable slope counts as 1, while the intercept -1 still applies, so stored 0 becomes
    // -1.
    QTest::newRow("malformed slope counts as absent") << 16 << 16 << false << QList<qint64>{0, 1, 2, 3, 4, 5}
                                                      << QByteArray("two") << QByteArray("-1")
                                                      << QList<double>{-1, 0, 1, 2, 3, 4};
}

void TestDicom::storedValues()
{
    QFETCH(int, bitsAllocated);
    QFETCH(int, bitsStored);
    QFETCH(bool, isSigned);
    QFETCH(QList<qint64>, raw);
    QFETCH(QByteArray, slope);
    QFETCH(QByteArray, intercept);
    QFETCH(QList<double>, expected);

    Fixture fixture;
    fixture.width = 3;
    fixture.height = 2;
    fixture.bitsAllocated = bitsAllocated;
    fixture.bitsStored = bitsStored;
    fixture.isSigned = isSigned;
    fixture.raw.assign(raw.begin(), raw.end());
    fixture.tags = {dicomfixtures::slopeTag(slope), dicomfixtures::interceptTag(intercept)};
    const QString path = fresh(QStringLiteral("s.dcm"));
    QString why;
    QVERIFY2(dicomfixtures::write(path, fixture, &why), qPrintable(why));

    // A loaded DICOM slice must carry placement data as well as its cells.
    TestSlice s;
    QVERIFY(s.load(path));
    QVERIFY(!s->isImage); // a grid of doubles, as text slices are
    QCOMPARE(QSize(s->width, s->height), QSize(3, 2));
    QVERIFY(s->placement.has_value());
    for (int i = 0; i < 6; ++i)
        QCOMPARE(s->value(i % 3, i / 3), expected[i]);
    // The range is the extreme of the rescaled values, not of the stored ones; with a slope of
    // 2.5, -81930 is the minimum.
    QCOMPARE(s->vmin, *std::min_element(expected.begin(), expected.end()));
    QCOMPARE(s->vmax, *std::max_element(expected.begin(), expected.end()));
}

// Each syntax runs with unsigned and signed samples. Three more rows nest sequences of undefined
// length, one for each uncompressed encoding.
void TestDicom::transferSyntaxes_data()
{
    QTest::addColumn<int>("syntax");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<bool>("nestedSequence");

    using TS = gdcm::TransferSyntax;
    const struct
    {
        const char *name;
        TS::TSType ts;
    } syntaxes[] = {
        {"explicit VR little endian", TS::ExplicitVRLittleEndian},
        {"implicit VR little endian", TS::ImplicitVRLittleEndian},
        {"explicit VR big endian", TS::ExplicitVRBigEndian},
        {"RLE", TS::RLELossless},
        {"JPEG lossless", TS::JPEGLosslessProcess14_1},
        {"JPEG-LS lossless", TS::JPEGLSLossless},
        {"JPEG 2000 lossless", TS::JPEG2000Lossless},
    };
    for (const auto &s : syntaxes) {
        QTest::addRow("%s, unsigned", s.name) << int(s.ts) << false << false;
        QTest::addRow("%s, signed", s.name) << int(s.ts) << true << false;
    }
    // Sequences of undefined length are walked past, in each encoding.
    QTest::newRow("nested sequences, explicit VR") << int(TS::ExplicitVRLittleEndian) << true << true;
    QTest::newRow("nested sequences, implicit VR") << int(TS::ImplicitVRLittleEndian) << true << true;
    QTest::newRow("nested sequences, big endian") << int(TS::ExplicitVRBigEndian) << true << true;
}

void TestDicom::transferSyntaxes()
{
    QFETCH(int, syntax);
    QFETCH(bool, isSigned);
    QFETCH(bool, nestedSequence);

    // CT-like values in 12 stored bits: air, tissue, bone, the extremes.
    // (Not tiny: GDCM's JPEG 2000 encoder overruns its buffer when the code
    // stream is larger than the raw pixels.)
    Fixture fixture;
    // 33 x 31 = 1023 cells.
    fixture.width = 33;
    fixture.height = 31;
    fixture.bitsStored = 12;
    fixture.isSigned = isSigned;
    fixture.syntax = gdcm::TransferSyntax::TSType(syntax);
    fixture.nestedSequence = nestedSequence;
    std::vector<double> expected;
    for (int i = 0; i < fixture.width * fixture.height; ++i) {
        // Stepping by 977 modulo 4096 spreads the values over the whole 12-bit range. Signed
        // values are shifted down by 2048, so they cover -2048..2047.
        const int v = isSigned ? -2048 + (i * 977) % 4096 : (i * 977) % 4096;
        // A signed value is stored as its 16-bit two's complement, so the reader must take the low
        // 12 bits and sign-extend them. For example, -1071 is stored as 0xfbd1.
        fixture.raw.push_back(isSigned ? int64_t(uint16_t(int16_t(v))) & 0xffff : v);
        // The slope of 2 and intercept of -1024 turn stored 977 into 930.
        expected.push_back(v * 2.0 - 1024);
    }
    fixture.tags = {dicomfixtures::slopeTag("2"), dicomfixtures::interceptTag("-1024")};
    const QString path = fresh(QStringLiteral("t.dcm"));
    QString why;
    QVERIFY2(dicomfixtures::write(path, fixture, &why), qPrintable(why));
    if (nestedSequence) {
        // The fixture holds the delimiters of undefined lengths.
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        // The delimiter's four bytes appear in the written order of the syntax, so big endian
        // swaps each 16-bit half.
        const bool bigEndian = fixture.syntax == gdcm::TransferSyntax::ExplicitVRBigEndian;
        // Exactly three delimiters must be present, so that the reader really meets undefined
        // lengths in this file.
        QCOMPARE(bytes.count(bigEndian ? QByteArray("\xff\xfe\xe0\xdd") : QByteArray("\xfe\xff\xdd\xe0")), 3);
    }

    TestSlice s;
    QVERIFY(s.load(path));
    QVERIFY(!s->isImage);
    for (int i = 0; i < fixture.width * fixture.height; ++i)
        QCOMPARE(s->value(i % fixture.width, i / fixture.width), expected[size_t(i)]);
}

void TestDicom::colour_data()
{
    QTest::addColumn<int>("planar");
    QTest::addColumn<int>("syntax");

    QTest::newRow("RGB, pixel by pixel") << 0 << int(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    QTest::newRow("RGB, plane by plane") << 1 << int(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    QTest::newRow("RGB, RLE") << 0 << int(gdcm::TransferSyntax::RLELossless);
}

// A 4 x 3 colour file loads as an image. Its value() is the blue sample, so both the picture and
// the cell values are checked.
void TestDicom::colour()
{
    QFETCH(int, planar);
    QFETCH(int, syntax);

    Fixture fixture;
    fixture.width = 4;
    fixture.height = 3;
    fixture.samples = 3;
    fixture.planar = planar;
    fixture.bitsAllocated = fixture.bitsStored = 8;
    fixture.syntax = gdcm::TransferSyntax::TSType(syntax);
    const int n = fixture.width * fixture.height;
    const auto red = [](int i) { return 200 - 10 * i; };
    const auto green = [](int i) { return 7 * i; };
    const auto blue = [](int i) { return 30 + 19 * i; };
    fixture.raw.resize(size_t(3 * n));
    // With planar 0, samples go R G B for each pixel in turn. With planar 1, all red samples come
    // first, then all green, then all blue, so sample c of pixel i sits at c * 12 + i.
    for (int i = 0; i < n; ++i) {
        const int rgb[3] = {red(i), green(i), blue(i)};
        for (int c = 0; c < 3; ++c)
            fixture.raw[size_t(planar ? c * n + i : 3 * i + c)] = rgb[c];
    }
    const QString path = fresh(QStringLiteral("c.dcm"));
    QString why;
    QVERIFY2(dicomfixtures::write(path, fixture, &why), qPrintable(why));

    TestSlice s;
    QVERIFY(s.load(path));
    QVERIFY(s->isImage);
    for (int i = 0; i < n; ++i) {
        QCOMPARE(s->value(i % fixture.width, i / fixture.width), double(blue(i)));
        QCOMPARE(s->image.pixel(i % fixture.width, i / fixture.width), qRgb(red(i), green(i), blue(i)));
    }
    // Blue rises with i, so its least is blue(0) = 30 and its greatest is blue(11) = 239.
    QCOMPARE(s->vmin, double(blue(0)));
    QCOMPARE(s->vmax, double(blue(n - 1)));
}

// Kinds of file other toolkits write that other readers load.
void TestDicom::kindsUsersHave_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("RGB, JPEG baseline") << "jpeg rgb";
    QTest::newRow("YBR_FULL_422, JPEG baseline") << "jpeg ybr";
    QTest::newRow("YBR_FULL_422, uncompressed") << "ybr422";
    QTest::newRow("deflated explicit little endian") << "deflated";
    QTest::newRow("1 bit a pixel") << "1 bit";
    QTest::newRow("1 bit a pixel, odd size") << "1 bit odd";
}

// Colour rows compare the decoded picture with a tolerance and take value() as blue. The deflated
// row checks rescaled codes, and the one-bit rows check a mask grid of 0 and 1. Each branch
// returns when it is done.
void TestDicom::kindsUsersHave()
{
    QFETCH(QString, kind);
    Fixture fixture;
    fixture.width = 16;
    fixture.height = 8;
    const int n = fixture.width * fixture.height;
    const QString path = fresh(QStringLiteral("k.dcm"));
    QString why;
    TestSlice s;
    if (kind.startsWith(QLatin1String("jpeg")) || kind == QLatin1String("ybr422")) {
        fixture.samples = 3;
        fixture.bitsAllocated = fixture.bitsStored = 8;
        // Smooth colours, so that a lossy code keeps them within a few levels.
        const auto rgb = [&](int i, int c) {
            const int x = i % fixture.width, y = i / fixture.width;
            // Red rises across the columns (60..180), green falls down the rows (200..130) and
            // blue grows with both, so neighbouring pixels differ by only a few levels.
            return c == 0 ? 60 + 8 * x : c == 1 ? 200 - 10 * y : 90 + 4 * x + 5 * y;
        };
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                fixture.raw.push_back(rgb(i, c));
        int tolerance = 0;
        if (kind.startsWith(QLatin1String("jpeg"))) {
            fixture.syntax = gdcm::TransferSyntax::JPEGBaselineProcess1;
            if (kind == QLatin1String("jpeg ybr"))
                fixture.tags = {{0x0028, 0x0004, gdcm::VR::CS, "YBR_FULL_422"}};
            // Baseline JPEG is lossy, so each channel may be off by up to 12 levels.
            tolerance = 12;
        } else {
            // Two pixels share one Cb and Cr: Y1 Y2 Cb Cr, in full-range YCbCr.
            QByteArray ybr;
            // The width of 16 is even, so pixels i and i + 1 always share a row and one chroma
            // pair.
            for (int i = 0; i < n; i += 2) {
                const auto luma = [&](int k) {
                    return std::lround(0.299 * rgb(k, 0) + 0.587 * rgb(k, 1) + 0.114 * rgb(k, 2));
                };
                // The chroma of a pair is taken from the mean of its two colours, so neither pixel
                // comes back exactly; luma is kept for each pixel.
                const double r = (rgb(i, 0) + rgb(i + 1, 0)) / 2.0, g = (rgb(i, 1) + rgb(i + 1, 1)) / 2.0,
                             b = (rgb(i, 2) + rgb(i + 1, 2)) / 2.0;
                ybr += char(luma(i));
                ybr += char(luma(i + 1));
                ybr += char(std::clamp(std::lround(-0.168736 * r - 0.331264 * g + 0.5 * b + 128), 0L, 255L));
                ybr += char(std::clamp(std::lround(0.5 * r - 0.418688 * g - 0.081312 * b + 128), 0L, 255L));
            }
            // The hand-built bytes are given as the pixel data element, with the colour space tag
            // declaring them as YBR_FULL_422.
            fixture.tags = {{0x0028, 0x0004, gdcm::VR::CS, "YBR_FULL_422"}, {0x7fe0, 0x0010, gdcm::VR::OB, ybr}};
            tolerance = 6; // the shared chroma of neighbours a few levels apart
        }
        QVERIFY2(dicomfixtures::write(path, fixture, &why), qPrintable(why));
        QVERIFY(s.load(path));
        QVERIFY(s->isImage);
        for (int i = 0; i < n; ++i) {
            const QRgb p = s->image.pixel(i % fixture.width, i / fixture.width);
            QVERIFY2(std::abs(qRed(p) - rgb(i, 0)) <= tolerance && std::abs(qGreen(p) - rgb(i, 1)) <= tolerance
                         && std::abs(qBlue(p) - rgb(i, 2)) <= tolerance,
                     qPrintable(QStringLiteral("pixel %1: %2 %3 %4").arg(i).arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p))));
            QCOMPARE(s->value(i % fixture.width, i / fixture.width), double(qBlue(p)));
        }
        return;
    }
    if (kind == QLatin1String("deflated")) {
        // Stored values are 37 * i for i up to 127, at most 4699, so with the intercept of -1024
        // the cells still fit codes.
        fixture.raw = dicomfixtures::ramp(size_t(n), 0, 37);
        fixture.deflated = true;
        fixture.tags = {dicomfixtures::slopeTag("1"), dicomfixtures::interceptTag("-1024")};
        QVERIFY2(dicomfixtures::write(path, fixture, &why), qPrintable(why));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The written bytes must carry the deflated syntax's UID, so the reader is truly handed a
        // deflated data set.
        QVERIFY(written.readAll().contains("1.2.840.10008.1.2.1.99"));
        QVERIFY(s.load(path));
        QCOMPARE(s->cellKind(), CellKind::Codes);
        for (int i = 0; i < n; ++i)
            QCOMPARE(s->value(i % fixture.width, i / fixture.width), 37.0 * i - 1024);
        return;
    }
    // A mask: one bit a pixel, 0 or 1.
    if (kind == QLatin1String("1 bit odd")) {
        // 13 x 7 = 91 cells is not a multiple of 8, so the last byte of bits is only partly used.
        fixture.width = 13;
        fixture.height = 7;
    }
    const int cells = fixture.width * fixture.height;
    fixture.bitsAllocated = fixture.bitsStored = 1;
    for (int i = 0; i < cells; ++i)
        fixture.raw.push_back((i * 7 + i / 5) % 3 == 0 ? 1 : 0);
    QVERIFY2(dicomfixtures::write(path, fixture, &why), qPrintable(why));
    QVERIFY(s.load(path));
    QVERIFY(!s->isImage);
    QCOMPARE(QSize(s->width, s->height), QSize(fixture.width, fixture.height));
    for (int i = 0; i < cells; ++i)
        QCOMPARE(s->value(i % fixture.width, i / fixture.width), double(fixture.raw[size_t(i)]));
    QCOMPARE(s->vmin, 0.0);
    QCOMPARE(s->vmax, 1.0);
}

// Each row damages a valid file in one way. Where debugLine is not empty, exactly one debug line
// must be logged, containing that text.
void TestDicom::leftOut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("debugLine"); // part of the one line said, or empty

    QTest::newRow("truncated in the pixels") << "truncated" << "";
    QTest::newRow("truncated in the header") << "header" << "";
    QTest::newRow("compressed pixels garbled") << "garbled" << "";
    QTest::newRow("preamble and magic only") << "magic" << "";
    QTest::newRow("JPEG 2000 of another width than the tags") << "j2k width" << "another size";
    QTest::newRow("JPEG-LS of another width than the tags") << "jpegls width" << "another size";
    QTest::newRow("element group 8 then noise") << "noise" << "";
    QTest::newRow("deflated, the stream garbled") << "deflate garbled" << "deflated data set is corrupt";
    QTest::newRow("deflated, the stream cut short") << "deflate cut" << "";
}

// Writes a 16 x 16 ramp, damages it according to the kind, and expects the load to fail as a
// non-slice file. Nothing may stay charged to the budget.
void TestDicom::leftOut()
{
    QFETCH(QString, kind);
    QFETCH(QString, debugLine);

    Fixture fixture;
    fixture.width = 16;
    fixture.height = 16;
    fixture.raw = dicomfixtures::ramp(256, 0, 13);
    if (kind == QLatin1String("garbled"))
        fixture.syntax = gdcm::TransferSyntax::JPEGLosslessProcess14_1;
    fixture.deflated = kind.startsWith(QLatin1String("deflate"));
    // Width-mismatch rows use a lossless compressed syntax and a 64 x 64 image, and state 63
    // columns in the tag.
    if (kind.endsWith(QLatin1String(" width"))) {
        fixture.syntax = kind.startsWith(QLatin1String("j2k")) ? gdcm::TransferSyntax::JPEG2000Lossless
                                                             : gdcm::TransferSyntax::JPEGLSLossless;
        // Columns says 63 where the code stream has 64 (not tiny: GDCM's
        // JPEG 2000 encoder overruns its buffer on tiny images).
        fixture.width = fixture.height = 64;
        fixture.raw = dicomfixtures::ramp(64 * 64, 0, 7);
        fixture.tags = {{0x0028, 0x0011, gdcm::VR::US, QByteArray("\x3f\x00", 2)}};
    }
    const QString path = fresh(QStringLiteral("x.dcm"));
    QVERIFY(dicomfixtures::write(path, fixture));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The 16 x 16 16-bit pixels take 512 bytes, so cutting 200 from the end leaves them short.
    // Keeping only 200 bytes stops the file inside its header.
    if (kind == QLatin1String("truncated"))
        bytes.chop(200);
    else if (kind == QLatin1String("header"))
        bytes.truncate(200);
    else if (kind == QLatin1String("garbled"))
        for (qsizetype i = bytes.size() - 120; i < bytes.size() - 20; ++i)
            bytes[i] = char(0xff ^ (i * 37));
    else if (kind == QLatin1String("magic"))
        bytes.truncate(132);
    else if (kind == QLatin1String("deflate garbled")) {
        // The deflate stream starts after the meta group, whose length
        // (0002,0000) leads it: a first block of the reserved type.
        QCOMPARE(bytes.mid(132, 6), QByteArray("\x02\x00\x00\x00UL", 6));
        // The group length value sits at 140, after the tag at 132, "UL" at 136 and the two-byte
        // length at 138. The meta group begins at 144, so the deflated data set starts 144 + that
        // length in.
        const qsizetype start = 144 + qFromLittleEndian<quint32>(bytes.constData() + 140);
        // A first byte of 0xff has block type bits 11, which deflate reserves, so inflating must
        // fail at once.
        bytes[start] = char(0xff);
    }
    else if (kind == QLatin1String("deflate cut"))
        bytes.chop(150);
    else if (kind == QLatin1String("noise")) {
        // Starts with a valid-looking group 8 element, then 3000 bytes of noise that no parser can
        // make sense of.
        bytes = QByteArray("\x08\x00\x05\x00", 4);
        for (int i = 0; i < 3000; ++i)
            bytes += char((i * 7919) >> 3);
    }
    // Rewrites the file in place with the damaged bytes.
    file.resize(0);
    file.write(bytes);
    file.close();

    MessageLog log;
    SliceLoadControl control;
    TestSlice s;
    QVERIFY(!s.load(path, &control));
    QCOMPARE(control.result, SliceLoad::NotSliceFile);
    // A refused load must release whatever it charged before failing.
    QCOMPARE(SliceBudget::instance().used(), qint64(0));
    if (!debugLine.isEmpty()) {
        QCOMPARE(log.debugLines().size(), 1);
        QVERIFY2(log.debugLines().first().contains(debugLine), qPrintable(log.debugLines().first()));
    }
}

// A TIFF of 4 x 4 8-bit grey cells wholly inside a DICOM file's 128-byte
// preamble: its directory at 8, its strip at 110.
static QByteArray tiffInPreamble()
{
    // The layout fits in 128 bytes. The header at 0 names the directory at 8, whose count at 8 is
    // followed by eight 12-byte entries from 10 to 106. The four-byte zero "next directory" offset
    // at 106 ends at 110, and the 16 strip bytes run from 110 to 126.
    QByteArray p(128, '\0');
    const auto put16 = [&p](int at, int v) { qToLittleEndian<quint16>(quint16(v), p.data() + at); };
    const auto put32 = [&p](int at, quint32 v) { qToLittleEndian<quint32>(v, p.data() + at); };
    p.replace(0, 4, QByteArray("II*\0", 4));
    put32(4, 8);
    // Each entry is {tag, TIFF type, value}: type 3 is a 16-bit short and type 4 a 32-bit long.
    // The entries give width and height 4, 8 bits, no compression, the strip at 110 and 16 strip
    // bytes.
    const int tags[][3] = {{256, 3, 4},  {257, 3, 4},   {258, 3, 8},  {259, 3, 1},
                           {262, 3, 1},  {273, 4, 110}, {278, 3, 4},  {279, 4, 16}};
    put16(8, 8);
    for (int i = 0; i < 8; ++i) {
        const int at = 10 + 12 * i;
        put16(at, tags[i][0]);
        put16(at + 2, tags[i][1]);
        put32(at + 4, 1);
        if (tags[i][1] == 3)
            put16(at + 8, tags[i][2]);
        else
            put32(at + 8, quint32(tags[i][2]));
    }
    put32(10 + 12 * 8, 0);
    // Cell i of the strip holds i * 10, so cell (3, 3), the sixteenth, is 150.
    for (int i = 0; i < 16; ++i)
        p[110 + i] = char(i * 10);
    return p;
}

void TestDicom::tiffPreamble_data()
{
    QTest::addColumn<QByteArray>("preamble");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("broken"); // the DICOM data cut short
    QTest::addColumn<int>("slices");
    QTest::addColumn<QString>("message");

    // Both headers name a directory offset far beyond the file's length, so no TIFF can be read
    // from them.
    const QByteArray nowhereLe = QByteArray("II*\0\x00\xff\xff\x7f", 8) + QByteArray(120, 'x');
    const QByteArray nowhereBe = QByteArray("MM\0*\x7f\xff\xff\x00", 8) + QByteArray(120, '\0');
    QTest::newRow("series, a TIFF header that points nowhere") << nowhereLe << 3 << false << 3 << QString();
    QTest::newRow("big-endian TIFF header") << nowhereBe << 1 << false << 1 << QString();
    QTest::newRow("a valid TIFF and a valid DICOM") << tiffInPreamble() << 2 << false << 2 << QString();
    // A cut-short DICOM is refused even though its preamble looks like TIFF. The report names the
    // DICOM error, not a TIFF one.
    QTest::newRow("TIFF preamble, the DICOM data cut short")
        << nowhereLe << 1 << true << 0
        << "1 of 1 files skipped: 1 not slice files (refused: 1 as DICOM); s0.dcm: the pixel data runs past the end "
           "of the file";
}

// Writes files DICOM files, overwrites the preamble of each, and loads them as a set. The set must
// keep the DICOM cells, ordered by position.
void TestDicom::tiffPreamble()
{
    QFETCH(QByteArray, preamble);
    QFETCH(int, files);
    QFETCH(bool, broken);
    QFETCH(int, slices);
    QFETCH(QString, message);

    QStringList paths;
    // fresh makes the folder; only its path is used, and every file of the row is written there.
    const QString folder = QFileInfo(fresh(QStringLiteral("x"))).path();
    for (int k = 0; k < files; ++k) {
        Fixture fixture;
        fixture.width = 16;
        fixture.height = 16;
        // Slice k starts at 1000 * (k + 1) and steps by 3, so its last cell (index 255) is that
        // plus 765.
        fixture.raw = dicomfixtures::ramp(256, 1000 * (k + 1), 3);
        fixture.tags = {dicomfixtures::positionTag("0\\0\\" + number(k))};
        const QString path = folder + QStringLiteral("/s%1.dcm").arg(k);
        QVERIFY(dicomfixtures::write(path, fixture));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        QCOMPARE(bytes.mid(128, 4), QByteArray("DICM"));
        // The magic at 128 is left untouched; only the preamble is replaced.
        bytes.replace(0, 128, preamble);
        if (broken)
            bytes.chop(200);
        file.resize(0);
        file.write(bytes);
        paths.append(path);
    }
    SliceDatas set;
    set.filesSelected(paths);
    QCOMPARE(set.slices.size(), slices);
    QCOMPARE(set.report.message(), message);
    for (int k = 0; k < slices; ++k) {
        // The DICOM's own cells, in the order of their positions.
        QCOMPARE(set.slices[k]->width, 16);
        QCOMPARE(set.slices[k]->value(0, 0), 1000.0 * (k + 1));
        QCOMPARE(set.slices[k]->value(15, 15), 1000.0 * (k + 1) + 3 * 255);
    }
    // Only the row with a real TIFF in its preamble goes on to break the magic.
    if (preamble == tiffInPreamble()) {
        // Without "DICM" the same bytes are the TIFF of the preamble.
        QFile file(paths.first());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(128));
        file.write("NOPE");
        file.close();
        TestSlice s;
        QVERIFY(s.load(paths.first()));
        QCOMPARE(s->width, 4);
        QCOMPARE(s->value(3, 3), 150.0);
    }
}

// Spacing is given relative to the column spacing of 0.7 mm; 0 means no spacing is expected. Only
// equal steps between offsets give a spacing.
void TestDicom::framesOfOnePosition_data()
{
    QTest::addColumn<QByteArray>("numberOfFrames"); // as the tag holds it
    QTest::addColumn<QByteArray>("offsets");        // GridFrameOffsetVector, or empty
    QTest::addColumn<int>("slices");
    QTest::addColumn<double>("spacingZ"); // relative to the columns' spacing; 0: none
    QTest::addColumn<QString>("said");    // in the set's line

    QTest::newRow("offsets from 0") << QByteArray("3") << QByteArray("0\\2.5\\5") << 3 << 2.5 / 0.7 << QString();
    QTest::newRow("offsets as positions") << QByteArray("3") << QByteArray("-30\\-27.5\\-25") << 3 << 2.5 / 0.7
                                          << QString();
    QTest::newRow("offsets downward") << QByteArray("3") << QByteArray("0\\-2\\-4") << 3 << 2 / 0.7 << QString();
    // Steps of 2.5 and 3.5 are unequal, so no z spacing is taken, though all three frames still
    // load.
    QTest::newRow("offsets unequal") << QByteArray("3") << QByteArray("0\\2.5\\6") << 3 << 0.0 << QString();
    QTest::newRow("offsets one short") << QByteArray("3") << QByteArray("0\\2.5") << 3 << 0.0 << QString();
    QTest::newRow("no offsets") << QByteArray("3") << QByteArray() << 3 << 0.0 << QString();
    QTest::newRow("empty number of frames")
        << QByteArray("  ") << QByteArray() << 0 << 0.0
        << "1 of 1 files skipped: 1 not slice files (refused: 1 as DICOM); f.dcm: an empty number of frames";
}

// A multi-frame file with one position for all its frames (RT dose) and
// the frames' offsets along the normal: each frame at its place, the voxel
// size from the offsets where their steps are equal. An empty number of
// frames refuses the file, saying so.
void TestDicom::framesOfOnePosition()
{
    QFETCH(QByteArray, numberOfFrames);
    QFETCH(QByteArray, offsets);
    QFETCH(int, slices);
    QFETCH(double, spacingZ);
    QFETCH(QString, said);

    // A 6 x 4 file of three frames, so frame f starts at f * 24 * 5 = f * 120.
    Fixture fixture;
    fixture.width = 6;
    fixture.height = 4;
    fixture.frames = 3;
    fixture.raw = dicomfixtures::ramp(6 * 4 * 3, 0, 5);
    fixture.tags = {dicomfixtures::positionTag("-10\\-20\\-30"), dicomfixtures::orientationTag("1\\0\\0\\0\\1\\0"),
                    dicomfixtures::spacingTag("0.7\\0.7"), {0x0028, 0x0008, gdcm::VR::IS, numberOfFrames},
                    // No functional groups, as an RT dose file has none.
                    {0x5200, 0x9229, gdcm::VR::SQ, {}}, {0x5200, 0x9230, gdcm::VR::SQ, {}}};
    // The offset tag is added only when the row gives one, so "no offsets" lacks the tag entirely.
    if (!offsets.isEmpty())
        fixture.tags.append({0x3004, 0x000c, gdcm::VR::DS, offsets});
    const QString path = fresh(QStringLiteral("f.dcm"));
    QString why;
    QVERIFY2(dicomfixtures::write(path, fixture, &why), qPrintable(why));
    SliceDatas set;
    set.filesSelected({path});
    QCOMPARE(set.slices.size(), slices);
    QCOMPARE(set.report.message(), said);
    if (slices == 0)
        return;
    // The frames in the order of their places along the normal, lowest
    // first: the file's order, or its reverse where the offsets fall.
    const bool falling = offsets.startsWith("0\\-");
    for (int k = 0; k < slices; ++k)
        QCOMPARE(set.slices[k]->value(0, 0), double((falling ? slices - 1 - k : k) * 6 * 4 * 5));
    // A spacing counts as taken only if one is present and its z is not the default 1.
    QCOMPARE(set.scanSpacing.has_value() && set.scanSpacing->z != 1.0, spacingZ != 0);
    if (spacingZ != 0)
        QVERIFY2(std::abs(set.scanSpacing->z - spacingZ) < 1e-9, qPrintable(QString::number(set.scanSpacing->z)));
}

// Sets the budget's limit to just above or below what a load needs, and checks that refused loads
// charge nothing. It also checks that compressed loads ask for more than their grid and
// uncompressed ones for the grid alone.
void TestDicom::overBudget()
{
    // Compressed: the decoded samples and the decoder's copy of the
    // fragments are charged as well as the grid, before decoding.
    Fixture fixture;
    fixture.width = 64;
    fixture.height = 32;
    fixture.raw = dicomfixtures::ramp(64 * 32, 0, 3);
    fixture.syntax = gdcm::TransferSyntax::JPEGLSLossless;
    const QString path = fresh(QStringLiteral("b.dcm"));
    QVERIFY(dicomfixtures::write(path, fixture));
    // 16-bit samples are kept as 16-bit codes: two bytes a cell.
    const qint64 grid = 64 * 32 * 2;

    struct Restore
    {
        // Puts the limit back to 0 when the test leaves, even when a failed check returns early.
        ~Restore() { SliceBudget::instance().setLimit(0); }
    } restore;
    // 64 * 32 * 2 = 4096 bytes of grid, plus 100: too small once the decoder's buffers are
    // counted.
    SliceBudget::instance().setLimit(grid + 100);
    SliceLoadControl control;
    TestSlice s;
    QVERIFY(!s.load(path, &control));
    QCOMPARE(control.result, SliceLoad::OverBudget);
    // The compressed load must ask for more than twice the grid, for the decoded samples and the
    // copied fragments as well.
    QVERIFY(control.wanted > 2 * grid);
    QCOMPARE(SliceBudget::instance().used(), qint64(0));

    // With room, it loads and keeps only its grid charged (and its record).
    SliceBudget::instance().setLimit(4 * grid);
    QVERIFY(s.load(path, &control));
    const qint64 record = s->recordCharge();
    QVERIFY(record > 0 && record < grid);
    QCOMPARE(SliceBudget::instance().used(), grid + record);

    // Uncompressed little-endian samples are read in place: the grid alone.
    fixture.syntax = gdcm::TransferSyntax::ExplicitVRLittleEndian;
    QVERIFY(dicomfixtures::write(path, fixture));
    // s still holds grid + record, so this leaves grid - 1 bytes: one byte short for t.
    SliceBudget::instance().setLimit(grid + record + grid - 1); // the first slice holds one grid
    TestSlice t;
    QVERIFY(!t.load(path, &control));
    QCOMPARE(control.result, SliceLoad::OverBudget);
    // Read in place, the uncompressed load asks for exactly its grid.
    QCOMPARE(control.wanted, grid);
    SliceBudget::instance().setLimit(2 * (grid + record));
    QVERIFY(t.load(path, &control));
    QCOMPARE(SliceBudget::instance().used(), 2 * (grid + record));
}

// Each file is 5 x 4 with cells from 100 * i, so value(0, 0) of a loaded slice names its file. A
// NaN z writes an empty position. Instance numbers go only to the first instances.size() files,
// and a missing orientation is axial. The result is empty if any write fails.
QStringList TestDicom::writeSeries(const QList<double> &z, const QList<qint64> &instances,
                                   const QList<QByteArray> &orientations, const QByteArray &pixelSpacing)
{
    const QString folder = QFileInfo(fresh(QStringLiteral("x"))).path();
    QStringList files;
    for (int i = 0; i < z.size(); ++i) {
        Fixture fixture;
        fixture.width = 5;
        fixture.height = 4;
        fixture.raw = dicomfixtures::ramp(20, 100 * i, 1);
        QByteArray position = "-10\\20\\" + number(z[i]);
        const QByteArray orientation = i < orientations.size() ? orientations[i] : QByteArray("1\\0\\0\\0\\1\\0");
        // This orientation puts the position's value along y instead of z.
        if (orientation == "1\\0\\0\\0\\0\\-1") // an oblique set: positions along y
            position = "0\\" + number(z[i]) + "\\0";
        fixture.tags = {dicomfixtures::positionTag(std::isnan(z[i]) ? QByteArray() : position),
                     dicomfixtures::orientationTag(orientation), dicomfixtures::spacingTag(pixelSpacing)};
        if (i < instances.size())
            fixture.tags.append(dicomfixtures::instanceTag(QByteArray::number(instances[i])));
        // Names are IM0000, IM0001 and so on, so name order is file order.
        const QString path = folder + QStringLiteral("/IM%1").arg(i, 4, 10, QLatin1Char('0'));
        if (!dicomfixtures::write(path, fixture))
            return {};
        files.append(path);
    }
    return files;
}

// order lists, for each slice after loading, which file it came from. inScanOrder says whether the
// set was sorted by position at all.
void TestDicom::seriesOrder_data()
{
    QTest::addColumn<QList<double>>("z"); // NaN: no position
    QTest::addColumn<QList<qint64>>("instances");
    QTest::addColumn<QList<QByteArray>>("orientations");
    QTest::addColumn<QList<int>>("order"); // the file index of each slice
    QTest::addColumn<bool>("inScanOrder");

    const QList<qint64> none;
    const QList<QByteArray> axial;
    QTest::newRow("in file order") << QList<double>{0, 2.5, 5} << none << axial << QList<int>{0, 1, 2} << true;
    // Sorted by z, -2.5, 0, 2.5 and 5 are files 1, 2, 3 and 0.
    QTest::newRow("names shuffled") << QList<double>{5, -2.5, 0, 2.5} << none << axial << QList<int>{1, 2, 3, 0}
                                    << true;
    QTest::newRow("positions descending") << QList<double>{3, 2, 1, 0} << none << axial << QList<int>{3, 2, 1, 0}
                                          << true;
    // File 2 alone is at z 0. The three at z 1 follow by instance number: 2 (file 1), 3 (file 3),
    // 5 (file 0).
    QTest::newRow("ties by instance number") << QList<double>{1, 1, 0, 1} << QList<qint64>{5, 2, 9, 3} << axial
                                             << QList<int>{2, 1, 3, 0} << true;
    const QByteArray coronal = "1\\0\\0\\0\\0\\-1"; // normal along +y
    QTest::newRow("along another normal") << QList<double>{5, -5, 0} << none
                                          << QList<QByteArray>{coronal, coronal, coronal} << QList<int>{1, 2, 0}
                                          << true;
    // When orientations differ or a position is missing, the set keeps file order and reports that
    // it is not in scan order.
    QTest::newRow("orientations differ: file order")
        << QList<double>{2, 1, 0} << none << QList<QByteArray>{"1\\0\\0\\0\\1\\0", "1\\0\\0\\0\\1\\0", "0\\1\\0\\0\\0\\1"}
        << QList<int>{0, 1, 2} << false;
    QTest::newRow("a slice without a position: file order")
        << QList<double>{2, qQNaN(), 0} << none << axial << QList<int>{0, 1, 2} << false;
}

void TestDicom::seriesOrder()
{
    QFETCH(QList<double>, z);
    QFETCH(QList<qint64>, instances);
    QFETCH(QList<QByteArray>, orientations);
    QFETCH(QList<int>, order);
    QFETCH(bool, inScanOrder);

    // The size check catches a failed write, which returns an empty list.
    const QStringList files = writeSeries(z, instances, orientations);
    QCOMPARE(files.size(), z.size());
    SliceDatas set;
    set.filesSelected(files);
    QCOMPARE(set.slices.size(), order.size());
    QCOMPARE(set.inScanOrder, inScanOrder);
    for (int k = 0; k < order.size(); ++k) {
        QCOMPARE(set.slices[k]->value(0, 0), 100.0 * order[k]);
        // sliceNames must follow the sorted order, not the order the files were given in.
        QCOMPARE(set.sliceNames[k], files[order[k]]);
    }
}

// Spacing is the voxel's proportions with x as 1: y is the row spacing over the column spacing,
// and z is the mean gap over the column spacing.
void TestDicom::voxelSize_data()
{
    QTest::addColumn<QList<double>>("z");
    QTest::addColumn<QByteArray>("pixelSpacing"); // rows, columns
    QTest::addColumn<bool>("given");
    QTest::addColumn<Vec3>("spacing");

    QTest::newRow("square pixels, 2.5 apart") << QList<double>{10, 12.5, 15} << QByteArray("0.7\\0.7") << true
                                               << Vec3{1, 1, 2.5 / 0.7};
    // Columns 0.8 and rows 0.5 give y = 0.625; the gap of 2 gives z = 2.5.
    QTest::newRow("rows 0.5, columns 0.8") << QList<double>{0, -2} << QByteArray("0.5\\0.8") << true
                                           << Vec3{1, 0.5 / 0.8, 2 / 0.8};
    QTest::newRow("isotropic: proportions one") << QList<double>{1500, 1504, 1508} << QByteArray("4\\4") << true
                                                << Vec3{1, 1, 1};
    // Positions 0, 1 and 3 span 3 over two gaps, so z is 1.5 even though the steps are unequal.
    QTest::newRow("uneven gaps: the extent over the gaps") << QList<double>{0, 1, 3} << QByteArray("1\\1") << true
                                                           << Vec3{1, 1, 1.5};
    QTest::newRow("one slice") << QList<double>{7} << QByteArray("0.5\\0.5") << true << Vec3{1, 1, 1};
    QTest::newRow("no pixel spacing") << QList<double>{0, 1} << QByteArray() << false << Vec3{};
    QTest::newRow("zero pixel spacing") << QList<double>{0, 1} << QByteArray("0\\0") << false << Vec3{};
    // Without pixel spacing, with zero spacing, or with every slice at one place, no spacing is
    // given.
    QTest::newRow("all in one place") << QList<double>{2, 2} << QByteArray("1\\1") << false << Vec3{};
}

void TestDicom::voxelSize()
{
    QFETCH(QList<double>, z);
    QFETCH(QByteArray, pixelSpacing);
    QFETCH(bool, given);
    QFETCH(Vec3, spacing);

    SliceDatas set;
    set.filesSelected(writeSeries(z, {}, {}, pixelSpacing));
    QCOMPARE(set.slices.size(), z.size());
    QCOMPARE(set.scanSpacing.has_value(), given);
    if (given) {
        QCOMPARE(set.scanSpacing->x, spacing.x);
        QCOMPARE(set.scanSpacing->y, spacing.y);
        QCOMPARE(set.scanSpacing->z, spacing.z);
    }
}

// The shared series must match the range text grids of the same head: same count, range, histogram
// and every cell.
void TestDicom::realSeriesEqualsRangeGrids()
{
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small/dicom"));
    SliceDatas series, grids;
    const QStringList files = fixtures::sharedFiles(QStringLiteral("vhf-head-small/dicom"));
    series.filesSelected(files);
    grids.filesSelected(fixtures::sharedFiles(QStringLiteral("vhf-head-small/range")));
    QCOMPARE(series.slices.size(), 58);
    QCOMPARE(series.slices.size(), grids.slices.size());
    QVERIFY(series.inScanOrder);
    QCOMPARE(series.sliceNames, files); // positions ascend with the names
    QVERIFY(series.scanSpacing.has_value());
    // Pixels and gaps are equal, so every proportion is 1.
    QCOMPARE(series.scanSpacing->x, 1.0); // 4 x 4 x 4 mm
    QCOMPARE(series.scanSpacing->y, 1.0);
    QCOMPARE(series.scanSpacing->z, 1.0);
    QCOMPARE(series.vmin, grids.vmin);
    QCOMPARE(series.vmax, grids.vmax);
    QCOMPARE(series.hist, grids.hist);
    for (int k = 0; k < series.slices.size(); ++k) {
        const SliceData &a = *series.slices[k];
        const SliceData &b = *grids.slices[k];
        QCOMPARE(QSize(a.width, a.height), QSize(b.width, b.height));
        // Stops at the first differing cell and names the slice, the cell and both values.
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                if (a.value(x, y) != b.value(x, y))
                    QFAIL(qPrintable(QStringLiteral("slice %1 cell %2, %3: %4 against %5")
                                         .arg(k).arg(x).arg(y).arg(a.value(x, y)).arg(b.value(x, y))));
    }
}

// The panel loads in the background, so loadAndWait waits for a new finished signal and for data.
void TestDicom::panelTakesTheSeriesGeometry()
{
    const QStringList files = writeSeries({5, 0, 2.5}, {}, {}, "0.5\\0.5");
    SlicesCtrl panel;
    // The end of a load as the panel hears it, on this thread.
    int finished = 0;
    // Counts the panel's finished loads, so each wait can tell its own load from an earlier one.
    QObject::connect(&panel.sliceDatas, &SliceDatas::loadFilesFinished, &panel, [&finished] { ++finished; });
    const auto loadAndWait = [&](const QStringList &list) {
        const int before = finished;
        panel.loadFiles(list);
        // Waits up to 60 seconds; a count above before shows this load, not an earlier one, has
        // finished.
        QTRY_VERIFY_WITH_TIMEOUT(finished > before && panel.dataReady(), 60000);
    };
    loadAndWait(files);
    QCOMPARE(panel.spacing.x, 1.0);
    QCOMPARE(panel.spacing.y, 1.0);
    // z is 2.5 / 0.5 = 5.
    QCOMPARE(panel.spacing.z, 5.0); // 2.5 mm slices of 0.5 mm pixels
    // The list shows the files in the slices' order.
    const QComboBox *list = panel.ui.nameList_;
    QCOMPARE(list->count(), 3);
    // Sorted by z (0, 2.5, 5), the files come in the order 1, 2, 0.
    QCOMPARE(list->itemText(0), files[1]);
    QCOMPARE(list->itemText(1), files[2]);
    QCOMPARE(list->itemText(2), files[0]);

    // Other sets have cubic cells again...
    const QString png = fresh(QStringLiteral("a.png"));
    // A single PNG carries no spacing, so z must fall back to 1.
    QVERIFY(fixtures::writeGrey(png, 5, 4, [](int x, int y) { return x + 10 * y; }));
    loadAndWait({png});
    QCOMPARE(panel.spacing.z, 1.0);
    // ... and a voxel size the user gave stays.
    QVERIFY(panel.setSpacingText(QStringLiteral("1, 1, 3")));
    // Loading the series again must keep the spacing the user typed, not take the series' 5.
    loadAndWait(files);
    QCOMPARE(panel.spacing.z, 3.0);
}

// Gaps of 3 with 1 mm pixels give 1,1,3. The default render must equal one with that spacing given
// and differ from cubic voxels.
void TestDicom::renderCommandTakesTheSeriesGeometry()
{
    const QStringList files = writeSeries({0, 3, 6}, {}, {}, "1\\1");
    const QString folder = QFileInfo(files.first()).path();
    const auto picture = [&folder](const QStringList &extra) { return turnedPicture(folder, extra); };
    const QImage own = picture({});
    QVERIFY(!own.isNull());
    QCOMPARE(own, picture({QStringLiteral("--spacing"), QStringLiteral("1,1,3")}));
    QVERIFY(own != picture({QStringLiteral("--spacing"), QStringLiteral("1,1,1")}));
}

// The voxel size a TIFF stack states (ImageJ's description with the
// resolution tags, as Fiji writes them) is the panel's, as a DICOM
// series' spacing is, in millimetres for the scale bar, and norv-render's;
// a voxel size given overrides it.
void TestDicom::tiffVoxelSizeInPanelAndCommand()
{
    const QString first = fresh(QStringLiteral("s0.tif"));
    const QString folder = QFileInfo(first).path();
    // 4 pixels and 2 pixels per millimetre give 0.25 mm columns and 0.5 mm rows. With a spacing of
    // 1.0 mm, y is 0.5 / 0.25 = 2 and z is 1.0 / 0.25 = 4.
    const float resolution[2] = {4.0f, 2.0f}; // 0.25 mm columns, 0.5 mm rows
    for (int j = 0; j < 3; ++j)
        QVERIFY(tiffs::writeTiff(folder + QStringLiteral("/s%1.tif").arg(j), tiffs::Kind::U16, tiffs::TiffLayout(), 12,
                                 10, [j](int x, int y) { return double(x * 100 + y * 7 + j * 50); },
                                 "ImageJ=1.54f\nimages=3\nslices=3\nunit=mm\nspacing=1.0\n", resolution));
    SlicesCtrl panel;
    int finished = 0;
    QObject::connect(&panel.sliceDatas, &SliceDatas::loadFilesFinished, &panel, [&finished] { ++finished; });
    // sliceFilesOf picks the slice files of the folder, here the three TIFFs.
    panel.loadFiles(sliceFilesOf(folder));
    QTRY_VERIFY_WITH_TIMEOUT(finished > 0 && panel.dataReady(), 60000);
    QCOMPARE(panel.spacing.x, 1.0);
    QCOMPARE(panel.spacing.y, 2.0);
    QCOMPARE(panel.spacing.z, 4.0);
    // The unit is the size of one column in millimetres, which the scale bar uses.
    QCOMPARE(panel.sliceDatas.scanUnitMm.value_or(0), 0.25);

    const auto picture = [&folder](const QStringList &extra) { return turnedPicture(folder, extra); };
    const QImage own = picture({});
    QVERIFY(!own.isNull());
    // The command reads the same stated voxel size, so its default picture equals one drawn with
    // 1,2,4 given.
    QCOMPARE(own, picture({QStringLiteral("--spacing"), QStringLiteral("1,2,4")}));
    QVERIFY(own != picture({QStringLiteral("--spacing"), QStringLiteral("1,1,1")}));
}

// TIFF slices read through Qt's image plugins exactly as the PNG slices
// they were made from.
void TestDicom::tiffStackEqualsPng()
{
    // Twelve PNGs from the shared head, from index 20 on, are written as LZW TIFFs and loaded both
    // ways.
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small/png"));
    QVERIFY2(QImageWriter::supportedImageFormats().contains("tiff"), "Qt's TIFF plugin is not installed");
    const QStringList pngs = fixtures::sharedFiles(QStringLiteral("vhf-head-small/png")).mid(20, 12);
    QStringList tiffs;
    const QString folder = QFileInfo(fresh(QStringLiteral("x"))).path();
    for (const QString &png : pngs) {
        const QString tiff = folder + u'/' + QFileInfo(png).completeBaseName() + QStringLiteral(".tif");
        QImageWriter writer(tiff, "tiff");
        writer.setCompression(1); // LZW
        QVERIFY(writer.write(QImage(png)));
        tiffs.append(tiff);
    }
    SliceDatas fromPng, fromTiff;
    fromPng.filesSelected(pngs);
    fromTiff.filesSelected(tiffs);
    QCOMPARE(fromTiff.slices.size(), pngs.size());
    // Plain TIFFs written this way state no voxel size, so none is taken.
    QVERIFY(!fromTiff.scanSpacing.has_value());
    QCOMPARE(fromTiff.vmin, fromPng.vmin);
    QCOMPARE(fromTiff.vmax, fromPng.vmax);
    QCOMPARE(fromTiff.hist, fromPng.hist);
    // Every cell of the matching slices must be equal, and each TIFF slice must load as an image.
    for (int k = 0; k < pngs.size(); ++k) {
        const SliceData &a = *fromTiff.slices[k];
        const SliceData &b = *fromPng.slices[k];
        QVERIFY(a.isImage);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                QCOMPARE(a.value(x, y), b.value(x, y));
    }
}

QTEST_MAIN(TestDicom)
#include "tst_dicom.moc"
