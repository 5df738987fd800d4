/*
 * Checks how one SliceData record reads a slice file: two text layouts told apart by their first
 * line, and images through Qt's readers, where the content rather than the suffix decides the
 * reader. Data-driven rows give file bytes and the expected size, range and sample cells, and the
 * tests compare them with what load, readRangeFormat or readNumFormat leave in the record. Other
 * tests push the side and cell-count bounds, feed broken or unreadable files, and check that the
 * bytes the record holds are counted in SliceBudget and handed back. The last test loads one
 * shared stack in three formats and checks they agree cell for cell.
 */
#include "data/slicebudget.h"
#include "data/slicedata.h"

#include "slicefixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QtTest>

#include <cfloat>

class TestSliceData : public QObject
{
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void recordInterface_data();
    void recordInterface();
    void imageValues_data();
    void imageValues();
    void absurdGrids_data();
    void absurdGrids();
    void imageHeadersBeyondBounds_data();
    void imageHeadersBeyondBounds();
    void imageSideBound();
    void brokenFiles_data();
    void brokenFiles();
    void unreadable();
    void realStackFormatsAgree();

private:
    // Holds the files the tests write; rows reuse the same names and overwrite earlier files.
    QTemporaryDir dir;
};

// A text slice case: the file, then the expected size, range and cells
// (x, y, value triples).
void TestSliceData::formats_data()
{
    // Size, vmin and vmax are checked only for rows where ok is true.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("vmin");
    QTest::addColumn<double>("vmax");
    QTest::addColumn<QList<double>>("cells");

    // Bounds 0..255 and 0..127 give a 256 x 128 grid.
    const QByteArray range256 = "#VOXA-CTImg\n# Range_X0 = 0\n# Range_Y0 = 0\n# Range_X1 = 255\n# Range_Y1 = 127\n";
    // A single data line: vmin and vmax are both 1.5, and unlisted cells are 0.
    QTest::newRow("range grid") << range256 + "10 20 1.5\n" << true << QSize(256, 128) << 1.5 << 1.5
                                << QList<double>{10, 20, 1.5, 0, 0, 0.0};
    // Extra text after the first-line marker and CRLF line ends are still accepted.
    QTest::newRow("range magic with trailing text") << QByteArray("#VOXA-CTImg v2\r\n# Range_X1 = 3\r\n# Range_Y1 = 1\r\n1 1 -4\r\n0 0 9\r\n")
                                                    << true << QSize(4, 2) << -4.0 << 9.0
                                                    << QList<double>{1, 1, -4, 0, 0, 9};
    // A header without Range_X1 is refused.
    QTest::newRow("range no X1") << QByteArray("#VOXA-CTImg\n# Range_Y1 = 5\n1 1 1\n") << false << QSize() << 0.0
                                 << 0.0 << QList<double>{};
    QTest::newRow("range X1 zero") << QByteArray("#VOXA-CTImg\n# Range_X1 = 0\n# Range_Y1 = 5\n1 1 1\n") << false
                                   << QSize() << 0.0 << 0.0 << QList<double>{};
    // A hash line with only three fields is a comment, so the size comes from the later X1 = 1
    // line.
    QTest::newRow("range three-field hash line is a comment")
        << QByteArray("#VOXA-CTImg\n# Range_X1 255\n# Range_X1 = 1\n# Range_Y1 = 1\n0 0 2\n1 0 3\n") << true
        << QSize(2, 2) << 2.0 << 3.0 << QList<double>{1, 0, 3};
    // The joined "#Range_X1" line does not change the 3 x 3 size, and the row expects cell (0, 0)
    // to hold 9.
    QTest::newRow("range joined hash is data")
        << QByteArray("#VOXA-CTImg\n# Range_X1 = 2\n# Range_Y1 = 2\n#Range_X1 = 9\n1 1 5\n") << true << QSize(3, 3)
        << 5.0 << 9.0 << QList<double>{0, 0, 9, 1, 1, 5};
    // The third header field may be any token, "is" or ":" alike.
    QTest::newRow("range third field any token")
        << QByteArray("#VOXA-CTImg\n# Range_X1 is 1\n# Range_Y1 : 1\n1 1 7\n0 0 6\n") << true << QSize(2, 2) << 6.0
        << 7.0 << QList<double>{1, 1, 7};
    // X0 = 2 and X1 = 4 give a width of 3, but cell (1, 1) stays at column 1 rather than being
    // shifted by X0.
    QTest::newRow("range no offset by X0") << QByteArray("#VOXA-CTImg\n# Range_X0 = 2\n# Range_X1 = 4\n# Range_Y1 = 1\n1 1 8\n")
                                           << true << QSize(3, 2) << 8.0 << 8.0 << QList<double>{1, 1, 8};
    // A header line after the data has started does not enlarge the grid to 99.
    QTest::newRow("range lines after grid ignored")
        << QByteArray("#VOXA-CTImg\n# Range_X1 = 1\n# Range_Y1 = 1\n0 0 1\n# Range_X1 = 99\n1 1 2\n") << true
        << QSize(2, 2) << 1.0 << 2.0 << QList<double>{1, 1, 2};
    // A blank line ends the header, so the later X1 = 5 is ignored.
    QTest::newRow("range blank line makes the grid")
        << QByteArray("#VOXA-CTImg\n# Range_X1 = 1\n# Range_Y1 = 1\n\n# Range_X1 = 5\n1 1 2\n") << true << QSize(2, 2)
        << 2.0 << 2.0 << QList<double>{1, 1, 2};
    QTest::newRow("range integer rules") << QByteArray("#VOXA-CTImg\n# Range_X1 = 3\n# Range_Y1 = 3\n3.0 1 4\n+2 x 5\n2 2 abc\n")
                                         << true << QSize(4, 4) << 0.0 << 5.0
                                         << QList<double>{0, 1, 4, 2, 0, 5, 2, 2, 0.0};
    // Cells outside the 2 x 2 grid are not stored, yet -50 and 70 still set the range. Cell (1, 0)
    // stays 0.
    QTest::newRow("range out-of-grid cells dropped, range kept")
        << QByteArray("#VOXA-CTImg\n# Range_X1 = 1\n# Range_Y1 = 1\n-1 0 -50\n2 0 60\n0 9 70\n1 1 3\n0 0 2\n") << true
        << QSize(2, 2) << -50.0 << 70.0 << QList<double>{1, 1, 3, 0, 0, 2, 1, 0, 0};
    // 2.0 and 2 are the same value, so the range is flat.
    QTest::newRow("range flat values") << QByteArray("#VOXA-CTImg\n# Range_X1 = 2\n# Range_Y1 = 2\n0 0 2.0\n1 1 2\n")
                                       << true << QSize(3, 3) << 2.0 << 2.0 << QList<double>{0, 0, 2, 2, 2, 0};
    QTest::newRow("range magic only") << QByteArray("#VOXA-CTImg\n") << false << QSize() << 0.0 << 0.0
                                      << QList<double>{};
    // A UTF-8 byte-order mark before the marker is skipped.
    QTest::newRow("range utf-8 bom") << QByteArray("\xEF\xBB\xBF#VOXA-CTImg\n# Range_X1 = 1\n# Range_Y1 = 1\n1 1 4\n0 0 1\n")
                                     << true << QSize(2, 2) << 1.0 << 4.0 << QList<double>{1, 1, 4};
    // A UTF-8 no-break space separates fields like a plain space.
    QTest::newRow("range no-break space separates")
        << QByteArray("#VOXA-CTImg\n# Range_X1 = 1\n# Range_Y1 = 1\n1\xC2\xA0" "1 4\n0 0 1\n") << true << QSize(2, 2)
        << 1.0 << 4.0 << QList<double>{1, 1, 4};
    // The marker is matched case-sensitively.
    QTest::newRow("range wrong case magic") << QByteArray("#voxa-CTImg\n# Range_X1 = 1\n# Range_Y1 = 1\n1 1 4\n")
                                            << false << QSize() << 0.0 << 0.0 << QList<double>{};

    const QByteArray num = "## 240301\n# X-NUM 100\n# Y-NUM 50\n# Format1 = XYV\n";
    // X-NUM 100 and Y-NUM 50 give 99 x 49. The first data point (5, 7) becomes the origin, so (6,
    // 7) lands at (1, 0).
    QTest::newRow("num one-smaller grid and origin") << num + "5,7,0.25\n6 7 1\n" << true << QSize(99, 49) << 0.25 << 1.0
                                                     << QList<double>{0, 0, 0.25, 1, 0, 1};
    // A count line with a fourth field is ignored, so X-NUM 3 stands.
    QTest::newRow("num count with fourth field ignored")
        << QByteArray("## 240301\n# X-NUM 3\n# Y-NUM 3\n# X-NUM 9 extra\n0,0,1\n1,1,2\n") << true << QSize(2, 2) << 1.0
        << 2.0 << QList<double>{1, 1, 2};
    // The line before the counts is dropped: 99999 shows in neither the cells nor the range.
    QTest::newRow("num data before counts dropped")
        << QByteArray("## 240301\n7,5,99999\n# X-NUM 3\n# Y-NUM 3\n0,0,1\n1,1,2\n") << true << QSize(2, 2) << 1.0 << 2.0
        << QList<double>{0, 0, 1, 1, 1, 2};
    // A count after the data has started is ignored.
    QTest::newRow("num counts after grid ignored")
        << QByteArray("## 240301\n# X-NUM 3\n# Y-NUM 3\n0,0,1\n# X-NUM 9000\n1,1,2\n") << true << QSize(2, 2) << 1.0
        << 2.0 << QList<double>{1, 1, 2};
    // After the blank line, the first point (1, 1) is the origin, so (2, 2) lands at (1, 1).
    QTest::newRow("num blank line before data") << QByteArray("## 240301\n# X-NUM 3\n# Y-NUM 3\n\n1,1,5\n2,2,6\n")
                                                << true << QSize(2, 2) << 5.0 << 6.0 << QList<double>{0, 0, 5, 1, 1, 6};
    // X-NUM 2 gives a 1 x 1 grid. (1, 0) and (0, 1) fall outside, yet 7 and -7 still set the
    // range.
    QTest::newRow("num last row and column outside")
        << QByteArray("## 240301\n# X-NUM 2\n# Y-NUM 2\n0,0,1\n1,0,7\n0,1,-7\n") << true << QSize(1, 1) << -7.0
        << 7.0 << QList<double>{0, 0, 1};
    // A count that is not an integer is refused.
    QTest::newRow("num non-integer count") << QByteArray("## 240301\n# X-NUM abc\n# Y-NUM 3\n0,0,1\n") << false
                                           << QSize() << 0.0 << 0.0 << QList<double>{};
    // Space-separated data is read too. The origin is (1, 1), so "0 0 1" would land at (-1, -1)
    // and is dropped, while its value 1 still sets vmin.
    QTest::newRow("num format line does not matter")
        << QByteArray("## 240301\n# X-NUM 3\n# Y-NUM 3\n# Format2 = SPACE-Separated\n1 1 2\n0 0 1\n") << true
        << QSize(2, 2) << 1.0 << 2.0 << QList<double>{0, 0, 2, 1, 1, 0};
    QTest::newRow("num no data") << QByteArray("## 240301\n# X-NUM 3\n# Y-NUM 3\n") << false << QSize() << 0.0 << 0.0
                                 << QList<double>{};
    // A marker line one character short is refused.
    QTest::newRow("num magic too short") << QByteArray("## 24030\n# X-NUM 3\n# Y-NUM 3\n0 0 1\n") << false << QSize()
                                         << 0.0 << 0.0 << QList<double>{};
}

void TestSliceData::formats()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QSize, size);
    QFETCH(double, vmin);
    QFETCH(double, vmax);
    QFETCH(QList<double>, cells);

    // A .png suffix on purpose: the content decides the kind.
    const QString path = dir.filePath(QStringLiteral("slice.png"));
    QVERIFY(fixtures::writeBytes(path, content));
    TestSlice s;
    QCOMPARE(s.load(path), ok);
    if (!ok)
        return;
    // Text slices are never images and leave image null.
    QVERIFY(!s->isImage);
    QVERIFY(s->image.isNull());
    QCOMPARE(QSize(s->width, s->height), size);
    const CodeGrid &codes = s->codes;
    // Rows and columns are checked on whichever grid holds the cells: codes for the Codes kind,
    // values otherwise.
    QCOMPARE(s->cellKind() == CellKind::Codes ? codes.rows() : s->values.rows(), size.height());
    QCOMPARE(s->cellKind() == CellKind::Codes ? codes.columns() : s->values.columns(), size.width());
    QCOMPARE(s->vmin, vmin);
    QCOMPARE(s->vmax, vmax);
    // Every (x, y, value) triple is checked; a list with no full triple checks nothing.
    for (int i = 0; i + 2 < cells.size(); i += 3)
        QCOMPARE(s->value(int(cells[i]), int(cells[i + 1])), cells[i + 2]);
}

// The record's own entries: load tries the readers in order and fills the
// record, the two text readers read their format alone.
void TestSliceData::recordInterface_data()
{
    // entry chooses load, readRangeFormat ("range") or readNumFormat (any other text).
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("isImage");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("value"); // of cell (1, 1)
    QTest::addColumn<double>("vmax");

    // A 3 x 2 image filled with red 200, green 100, blue 30, whose pixel (1, 1) has blue 60. It is
    // saved as PNG bytes into png.
    QImage colour(3, 2, QImage::Format_RGB32);
    colour.fill(QColor(200, 100, 30));
    colour.setPixel(1, 1, qRgb(1, 2, 60));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(colour.save(&buffer, "PNG"));
    }
    const QByteArray range = "#VOXA-CTImg\n# Range_X1 = 3\n# Range_Y1 = 2\n1 1 7.5\n0 0 -2\n";
    const QByteArray num = "## 240301\n# X-NUM 5\n# Y-NUM 4\n0,0,1\n1,1,9.25\n";
    // An image cell reads as its blue channel, so (1, 1) is 60 and the others are 30.
    QTest::newRow("load: a PNG named .dat") << "a.dat" << png << "load" << true << true << QSize(3, 2) << 60.0 << 60.0;
    // X1 = 3 and Y1 = 2 give a 4 x 3 grid.
    QTest::newRow("load: range text named .png") << "a.png" << range << "load" << true << false << QSize(4, 3) << 7.5
                                                << 7.5;
    // X-NUM 5 and Y-NUM 4 give 4 x 3, with the origin at (0, 0).
    QTest::newRow("load: numbered text") << "a.txt" << num << "load" << true << false << QSize(4, 3) << 9.25 << 9.25;
    QTest::newRow("load: no slice file") << "a.dat" << QByteArray("plain words\n") << "load" << false << false
                                         << QSize() << 0.0 << 0.0;
    QTest::newRow("load: range magic, no data") << "a.dat" << QByteArray("#VOXA-CTImg\n") << "load" << false << false
                                                << QSize() << 0.0 << 0.0;
    QTest::newRow("readRangeFormat: range") << "a.png" << range << "range" << true << false << QSize(4, 3) << 7.5
                                            << 7.5;
    // readRangeFormat refuses the other text layout.
    QTest::newRow("readRangeFormat: numbered") << "a.txt" << num << "range" << false << false << QSize() << 0.0 << 0.0;
    QTest::newRow("readNumFormat: numbered") << "a.txt" << num << "num" << true << false << QSize(4, 3) << 9.25
                                             << 9.25;
    // readNumFormat refuses an image.
    QTest::newRow("readNumFormat: a PNG") << "a.png" << png << "num" << false << false << QSize() << 0.0 << 0.0;
}

void TestSliceData::recordInterface()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, entry);
    QFETCH(bool, ok);
    QFETCH(bool, isImage);
    QFETCH(QSize, size);
    QFETCH(double, value);
    QFETCH(double, vmax);

    const QString path = dir.filePath(name);
    QVERIFY(fixtures::writeBytes(path, content));
    {
        SliceData s;
        const bool read = entry == QLatin1String("load")    ? s.load(path)
                          : entry == QLatin1String("range") ? s.readRangeFormat(path)
                                                            : s.readNumFormat(path);
        QCOMPARE(read, ok);
        // A failed read leaves the record at 0 x 0.
        if (!ok) {
            QCOMPARE(s.width, 0);
            QCOMPARE(s.height, 0);
        } else {
            QCOMPARE(s.isImage, isImage);
            QCOMPARE(s.image.isNull(), !isImage);
            QCOMPARE(QSize(s.width, s.height), size);
            QCOMPARE(s.value(1, 1), value);
            QCOMPARE(s.vmax, vmax);
            QVERIFY(s.vmin < s.vmax);
            // The cells as the renderer reads them agree with value().
            QCOMPARE(s.cells().value(1, 1), value);
            // A loaded record's bytes are counted in SliceBudget.
            QVERIFY(SliceBudget::instance().used() > 0);
            // A record loaded again takes the new file whole.
            const QString other = dir.filePath(QStringLiteral("other.dat"));
            // A 5 x 5 grey image with cells x + 10y: (1, 1) is 11, and the range is 0 to 44.
            QVERIFY(fixtures::writeGrey(other, 5, 5, [](int x, int y) { return x + 10 * y; }));
            QVERIFY(s.load(other));
            QVERIFY(s.isImage);
            QCOMPARE(QSize(s.width, s.height), QSize(5, 5));
            QCOMPARE(s.value(1, 1), 11.0);
            QCOMPARE(s.vmin, 0.0);
            QCOMPARE(s.vmax, 44.0);
        }
    }
    // Whatever the record held is given back with it.
    QCOMPARE(SliceBudget::instance().used(), qint64(0));
}

void TestSliceData::imageValues_data()
{
    // Each row gives a file name, the pixel format to save in, and the writer's format name.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("fileFormat");

    QTest::newRow("rgb png as .dat") << "rgb.dat" << int(QImage::Format_RGB32) << QByteArray("PNG");
    QTest::newRow("argb png") << "argb.png" << int(QImage::Format_ARGB32) << QByteArray("PNG");
    QTest::newRow("grey png") << "grey.png" << int(QImage::Format_Grayscale8) << QByteArray("PNG");
    QTest::newRow("indexed png") << "indexed.png" << int(QImage::Format_Indexed8) << QByteArray("PNG");
    QTest::newRow("16-bit grey png") << "grey16.png" << int(QImage::Format_Grayscale16) << QByteArray("PNG");
    QTest::newRow("bmp with png suffix") << "bmp.png" << int(QImage::Format_RGB32) << QByteArray("BMP");
    QTest::newRow("pgm") << "grey.pgm" << int(QImage::Format_Grayscale8) << QByteArray("PGM");
    // Through the image-formats plugins the set-up installs.
    QTest::newRow("grey tiff") << "grey.tif" << int(QImage::Format_Grayscale8) << QByteArray("TIFF");
    QTest::newRow("16-bit grey tiff") << "grey16.tif" << int(QImage::Format_Grayscale16) << QByteArray("TIFF");
    QTest::newRow("rgb tiff") << "rgb.tiff" << int(QImage::Format_RGB32) << QByteArray("TIFF");
    QTest::newRow("webp") << "argb.webp" << int(QImage::Format_ARGB32) << QByteArray("WEBP");
    QTest::newRow("tga") << "rgb.tga" << int(QImage::Format_RGB32) << QByteArray("TGA");
}

void TestSliceData::imageValues()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QFETCH(QByteArray, fileFormat);

    // Pixels of varied colours; red 200, green 100, blue 30 among them.
    QImage src(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            src.setPixel(x, y, qRgba(200 - 20 * x, 100 + 10 * y, 30 + 31 * x + 7 * y, 255 - 9 * x));
    // Converted so the file is saved in the row's pixel format.
    QImage img = src.convertToFormat(QImage::Format(format));
    const QString path = dir.filePath(name);
    if (fileFormat == "TGA") {
        // Qt reads TGA but does not write it: an uncompressed 24-bit file,
        // rows from the top, pixels as blue, green, red.
        QByteArray tga(18, '\0');
        tga[2] = 2;
        // Only the low byte of the width and height is written; the high bytes stay 0, which is
        // enough for 7 x 5.
        tga[12] = char(img.width());
        tga[14] = char(img.height());
        tga[16] = 24;
        tga[17] = 0x20;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                tga += char(qBlue(c));
                tga += char(qGreen(c));
                tga += char(qRed(c));
            }
        // The TGA 2.0 footer, without which Qt's reader takes no file.
        tga += QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
        QVERIFY(fixtures::writeBytes(path, tga));
    } else {
        // All other formats are written by Qt's writer for that format name.
        QVERIFY(img.save(path, fileFormat.constData()));
    }

    // The file is read back through Qt, so lossy formats are compared with what was actually
    // stored.
    const QImage reference(path);
    QVERIFY(!reference.isNull());
    TestSlice s;
    QVERIFY(s.load(path));
    if (format == QImage::Format_Grayscale16) {
        // Grey of more than 8 bits keeps every bit: the stored grey itself.
        QVERIFY(!s->isImage);
        QCOMPARE(s->cellKind(), CellKind::Codes);
        QCOMPARE(QSize(s->width, s->height), src.size());
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x)
                QCOMPARE(s->value(x, y), double(reinterpret_cast<const quint16 *>(reference.constScanLine(y))[x]));
        return;
    }
    // Every other format keeps the image and leaves values empty. Each cell reads as the pixel's
    // blue channel.
    QVERIFY(s->isImage);
    QCOMPARE(QSize(s->width, s->height), src.size());
    QVERIFY(s->values.isEmpty());
    // lo and hi collect the expected range over all cells.
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (int y = 0; y < s->height; ++y) {
        for (int x = 0; x < s->width; ++x) {
            const double expected = qBlue(reference.pixel(x, y));
            QCOMPARE(s->value(x, y), expected);
            lo = qMin(lo, expected);
            hi = qMax(hi, expected);
        }
    }
    QCOMPARE(s->vmin, lo);
    QCOMPARE(s->vmax, hi);
    if (format == QImage::Format_RGB32)
        QCOMPARE(s->value(0, 0), 30.0);
    if (format == QImage::Format_Grayscale8)
        QCOMPARE(s->image.format(), QImage::Format_Grayscale8); // kept at one byte a cell
}

void TestSliceData::absurdGrids_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QSize>("size");

    // Two data lines, (0, 0) = 1 and (1, 0) = 2; absurdGrids reads the second back.
    const auto range = [](const QByteArray &x1, const QByteArray &y1) {
        return "#VOXA-CTImg\n# Range_X1 = " + x1 + "\n# Range_Y1 = " + y1 + "\n0 0 1\n1 0 2\n";
    };
    const auto num = [](const QByteArray &xn, const QByteArray &yn) {
        return "## 240301\n# X-NUM " + xn + "\n# Y-NUM " + yn + "\n0,0,1\n1,0,2\n";
    };
    // The side bound is 65536: X1 = 65535 gives 65536 and loads, while X1 = 65536 gives 65537 and
    // is refused.
    QTest::newRow("range 65536 wide") << range("65535", "1") << true << QSize(65536, 2);
    QTest::newRow("range 65537 wide") << range("65536", "1") << false << QSize();
    QTest::newRow("range 2e9 wide") << range("2000000000", "1") << false << QSize();
    QTest::newRow("range int max") << range("2147483647", "2147483647") << false << QSize();
    // 65536 × 1024 = 67108864 = 2^26 cells load; one more row is refused.
    QTest::newRow("range 2^26 cells") << range("65535", "1023") << true << QSize(65536, 1024);
    QTest::newRow("range over 2^26 cells") << range("65535", "1024") << false << QSize();
    // X1 - X0 + 1 here exceeds the int range.
    QTest::newRow("range X0 most negative") << QByteArray("#VOXA-CTImg\n# Range_X0 = -2147483648\n# Range_X1 = 2147483647\n"
                                                          "# Range_Y1 = 1\n0 0 1\n")
                                            << false << QSize();
    QTest::newRow("num int max") << num("2147483647", "3") << false << QSize();
    QTest::newRow("num int min") << num("-2147483648", "3") << false << QSize();
    // The num layout is one smaller: X-NUM 65537 gives 65536 columns, and Y-NUM 2 gives one row.
    QTest::newRow("num 65537") << num("65537", "2") << true << QSize(65536, 1);
    QTest::newRow("num 65538") << num("65538", "2") << false << QSize();
}

void TestSliceData::absurdGrids()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QSize, size);

    const QString path = dir.filePath(QStringLiteral("absurd.dat"));
    QVERIFY(fixtures::writeBytes(path, content));
    TestSlice s;
    QCOMPARE(s.load(path), ok);
    if (ok) {
        QCOMPARE(QSize(s->width, s->height), size);
        // The second data line of every accepted row.
        QCOMPARE(s->value(1, 0), 2.0);
    }
}

// PNG files whose header claims a size beyond the bounds (with a few bytes
// of pixel data): refused before any pixel memory is allocated.
void TestSliceData::imageHeadersBeyondBounds_data()
{
    QTest::addColumn<QByteArray>("png");

    QTest::newRow("100000 x 100000") << QByteArray(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x00"
        "\x00\x00\x00\x8d\x39\x54\x14\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x60\xa0\x0c\x00\x00\x00\x40\x00"
        "\x01\xb7\x34\x7c\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        69);
    QTest::newRow("20000 x 20000") << QByteArray(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x4e\x20\x00\x00\x4e\x20\x08\x00"
        "\x00\x00\x00\xc6\x1b\x19\xe5\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x60\xa0\x0c\x00\x00\x00\x40\x00"
        "\x01\xb7\x34\x7c\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        69);
}

void TestSliceData::imageHeadersBeyondBounds()
{
    QFETCH(QByteArray, png);
    const QString path = dir.filePath(QStringLiteral("huge.png"));
    QVERIFY(fixtures::writeBytes(path, png));
    // The header itself gives a positive width, so the refusal comes from load.
    QCOMPARE(QImageReader(path).size().width() > 0, true); // the header itself reads
    TestSlice s;
    QVERIFY(!s.load(path));
}

// A real image one pixel wider than the side bound is refused; one at the
// bound loads.
void TestSliceData::imageSideBound()
{
    // One at the bound and one past it.
    for (const int w : {65536, 65537}) {
        const QString path = dir.filePath(QStringLiteral("wide%1.png").arg(w));
        // A grey image whose cells are (7x + y) mod 256.
        QVERIFY(fixtures::writeGrey(path, w, 2, [](int x, int y) { return (x * 7 + y) % 256; }));
        TestSlice s;
        QCOMPARE(s.load(path), w <= SliceData::MaxSide);
        if (w <= SliceData::MaxSide)
            QCOMPARE(s->value(w - 1, 1), double(((w - 1) * 7 + 1) % 256));
    }
}

void TestSliceData::brokenFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QSize>("size");

    // Files from the shared broken set, each with the expected outcome and size.
    QTest::newRow("good") << "00_good_0.png" << true << QSize(128, 96);
    QTest::newRow("truncated png") << "10_truncated.png" << false << QSize();
    QTest::newRow("empty") << "20_empty.dat" << false << QSize();
    QTest::newRow("range X1 zero") << "30_range_x1_zero.dat" << false << QSize();
    QTest::newRow("num data before counts") << "40_num_data_before_counts.dat" << true << QSize(128, 96);
    QTest::newRow("magic then garbage") << "50_magic_then_garbage.dat" << false << QSize();
    // A picture of the other orientation loads at its own 96 x 128.
    QTest::newRow("transposed png") << "60_wrong_size_96x128.png" << true << QSize(96, 128);
    QTest::newRow("flat png") << "70_all_equal_128.png" << true << QSize(128, 96);
}

void TestSliceData::brokenFiles()
{
    QFETCH(QString, name);
    QFETCH(bool, ok);
    QFETCH(QSize, size);
    NORV_REQUIRE_SHARED(QStringLiteral("broken"));

    TestSlice s;
    QCOMPARE(s.load(fixtures::sharedData(QStringLiteral("broken/") + name)), ok);
    if (ok)
        QCOMPARE(QSize(s->width, s->height), size);
    // The file with data before its counts still reads as text, with -1024 at (7, 5).
    if (name.startsWith(QLatin1String("40_"))) {
        QVERIFY(!s->isImage);
        QCOMPARE(s->value(7, 5), -1024.0);
        QCOMPARE(s->vmin, -1024.0);
        QCOMPARE(s->vmax, 678.0);
    }
    // A picture of one value has an equal minimum and maximum.
    if (name.startsWith(QLatin1String("70_")))
        QCOMPARE(s->vmin, s->vmax);
}

void TestSliceData::unreadable()
{
    TestSlice s;
    // A missing file, a directory and an empty path are all refused.
    QVERIFY(!s.load(dir.filePath(QStringLiteral("does-not-exist.png"))));
    QVERIFY(!s.load(dir.path()));
    QVERIFY(!s.load(QString()));

    const QString locked = dir.filePath(QStringLiteral("locked.dat"));
    QVERIFY(fixtures::writeBytes(locked, "#VOXA-CTImg\n# Range_X1 = 1\n# Range_Y1 = 1\n0 0 1\n"));
    // All permission bits are removed.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    QFile probe(locked);
    // If the file still opens, the process can read anything and the case cannot be built.
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("running with rights that read any file (root): the unreadable case cannot be made");
    QVERIFY(!s.load(locked));
}

// The same stack in the three formats: every PNG pixel is the window
// formula applied to the text value of the same cell, and range and num
// hold the same grid.
void TestSliceData::realStackFormatsAgree()
{
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small"));
    const QStringList png = fixtures::sharedFiles(QStringLiteral("vhf-head-small/png"));
    const QStringList range = fixtures::sharedFiles(QStringLiteral("vhf-head-small/range"));
    const QStringList num = fixtures::sharedFiles(QStringLiteral("vhf-head-small/num"));
    // Each format holds 58 slices.
    QCOMPARE(png.size(), 58);
    QCOMPARE(range.size(), 58);
    QCOMPARE(num.size(), 58);

    // i takes 0, 19, 38 and 57: four slices in each format.
    for (int i = 0; i < png.size(); i += 19) {
        TestSlice p, r, n;
        QVERIFY(p.load(png[i]));
        QVERIFY(r.load(range[i]));
        QVERIFY(n.load(num[i]));
        QVERIFY(p->isImage && !r->isImage && !n->isImage);
        for (const SliceData *s : {&*p, &*r, &*n})
            QCOMPARE(QSize(s->width, s->height), QSize(128, 96));
        for (int y = 0; y < 96; ++y) {
            for (int x = 0; x < 128; ++x) {
                const double v = r->value(x, y);
                QCOMPARE(n->value(x, y), v);
                // The cast truncates toward zero, then the value is clamped to -1024..2000.
                const long long hu = qBound(-1024LL, (long long)v, 2000LL);
                // The span is 2000 + 1024 = 3024, and adding half of it (1512) rounds to the
                // nearest integer. So -1024 gives 0, 2000 gives 255, and 0 gives 262632 / 3024 =
                // 86.
                QCOMPARE(p->value(x, y), double((255 * (hu + 1024) + 1512) / 3024));
            }
        }
        // The two text layouts must also report the same range.
        QCOMPARE(n->vmin, r->vmin);
        QCOMPARE(n->vmax, r->vmax);
    }
}

QTEST_GUILESS_MAIN(TestSliceData)
#include "tst_slicedata.moc"
