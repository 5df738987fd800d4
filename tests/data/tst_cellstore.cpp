/*
 * Checks how loaded slices store their cells and what they give back. Files written as range text,
 * numbered text or DICOM must load with the expected cell kind (16-bit codes or doubles) and byte
 * count. Every value() must match, bit for bit, the value the file means, and vmin and vmax must
 * be right. values_data builds the rows, textSlice writes the text bodies, and values loads each
 * file through TestSlice and reads the cells both through the slice and through its CellView.
 * sharedStackInEveryFormat compares one shared stack across four formats, and
 * histogramAndWindowOfCodes checks that sets of codes and of doubles share a histogram and that
 * quantiles pick sorted ranks.
 */
#include "data/slicedata.h"
#include "data/slicedatas.h"
#include "dicomfixtures.h"
#include "slicefixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>

// The cell store: every slice keeps its cells in the narrowest exact form,
// and value(x, y) gives back, bit for bit, the value the file means.
class TestCellStore : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void sharedStackInEveryFormat();
    void histogramAndWindowOfCodes();

private:
    // Holds the files that values and histogramAndWindowOfCodes write; each values row uses its
    // own data tag as the file name, so rows never overwrite one another.
    QTemporaryDir dir;
};

namespace {

// Every generated text slice is 4 cells wide, so cell i sits at x = i % 4, y = i / 4.
constexpr int Columns = 4;

// Compares the raw bytes rather than using ==, so -0 and 0 count as different and NaN can equal
// NaN; this is what "bit for bit" means in these checks.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A text slice of 4 columns whose cells are given in order as the text of
// their value; an empty text leaves the cell to the grid's 0.
QByteArray textSlice(const QByteArray &format, const QList<QByteArray> &cells, int rows)
{
    // The range header names the last column (3) and last row (rows - 1); the numbered header
    // carries its own counts. With 8 cells, rows is 2, so Range_Y1 is 1 and Y-NUM is 3.
    const bool range = format == "range";
    QByteArray out = range ? "#VOXA-CTImg t\n# Range_X0 = 0\n# Range_Y0 = 0\n# Range_X1 = 3\n# Range_Y1 = "
                                 + QByteArray::number(rows - 1) + "\n"
                           : "## 240301\n# X-NUM 5\n# Y-NUM " + QByteArray::number(rows + 1) + "\n";
    // Range lines are "x y value" and numbered lines are "x,y,value", in cell order.
    for (int i = 0; i < cells.size(); ++i) {
        // The numbered format's first line fixes the origin: always write it.
        if (cells[i].isEmpty() && !(i == 0 && !range))
            continue;
        // An empty first cell in the numbered format is written as "0", which matches the grid's 0
        // it would have had anyway.
        const QByteArray v = cells[i].isEmpty() ? "0" : cells[i];
        out += QByteArray::number(i % Columns) + (range ? " " : ",") + QByteArray::number(i / Columns)
               + (range ? " " : ",") + v + "\n";
    }
    return out;
}

} // namespace

// Each row gives the file format, the cells as text, the DICOM storage (bits, sign, rescale tags)
// and whether the loader must keep 16-bit codes. Text rows ignore bits, isSigned, slope and
// intercept.
void TestCellStore::values_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QList<QByteArray>>("cells"); // text: values as written; DICOM: stored values
    QTest::addColumn<int>("bits");                // DICOM: bits allocated
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<QByteArray>("slope"); // DICOM rescale, empty: no tag
    QTest::addColumn<QByteArray>("intercept");
    QTest::addColumn<bool>("codes"); // kept as 16-bit codes

    struct TextCase
    {
        const char *name;
        QList<QByteArray> cells;
        bool codes;
    };
    // Codes are chosen only when every value is a whole number and all of them, with the grid's 0
    // of unset cells, fit 65,536 consecutive codes. So 100000..165535 fits but 165536 does not.
    // Unset cells beside 70000..70004 stretch the span down to 0, which is too wide. "-0" must
    // stay a double to keep its sign bit, and 1e300 is beyond exact whole-number range.
    const QList<TextCase> text{
        {"signed 16-bit edges", {"-32768", "32767", "0", "-1", "1", "-1024", "3071", "40"}, true},
        {"unsigned 16-bit edges", {"0", "65535", "1", "65534", "32768", "7", "8", "9"}, true},
        {"span of exactly 65,536", {"100000", "165535", "120000", "100001", "165534", "130000", "140000", "150000"}, true},
        {"span of 65,537", {"100000", "165536", "120000", "100001", "165534", "130000", "140000", "150000"}, false},
        {"unset cells widen the span", {"70000", "70001", "", "", "70002", "", "70003", "70004"}, false},
        {"unset cells within the span", {"-5", "", "7", "", "", "9", "", "11"}, true},
        {"decimals", {"0.5", "1.25", "-3.75", "1e-3", "2", "3", "4", "5"}, false},
        {"minus zero", {"-0", "5", "6", "7", "8", "9", "10", "11"}, false},
        {"whole numbers and a decimal", {"1", "2", "3", "4", "5", "6", "7", "7.5"}, false},
        {"whole numbers written as decimals", {"1.0", "2e3", "-4.00", "8", "16", "32", "64", "128"}, true},
        {"beyond 2^53", {"1e300", "1", "2", "3", "4", "5", "6", "7"}, false},
    };
    // Every text case runs in both text formats, so both parsers must reach the same cell kind.
    for (const QByteArray &format : {QByteArray("range"), QByteArray("num")})
        for (const TextCase &c : text)
            QTest::newRow(qPrintable(format + ": " + c.name)) << format << c.cells << 0 << false << QByteArray()
                                                               << QByteArray() << c.codes;

    struct DicomCase
    {
        const char *name;
        QList<QByteArray> cells;
        int bits;
        bool isSigned;
        QByteArray slope, intercept;
        bool codes;
    };
    // For DICOM the span is counted in stored values after the rescale. For example,
    // -100000..-34465 covers exactly 65,536 values and keeps codes, while -34464 makes 65,537 and
    // forces doubles. A slope of 0.5 still keeps codes when the stored values fit.
    const QList<DicomCase> dicom{
        {"unsigned 16-bit, CT rescale", {"0", "65535", "1024", "2000", "3", "4", "5", "6"}, 16, false, "1", "-1024", true},
        {"signed 16-bit edges", {"-32768", "32767", "0", "-1", "1", "2", "3", "4"}, 16, true, "", "", true},
        {"slope 2.5, negative intercept", {"0", "4095", "100", "1000", "7", "8", "9", "10"}, 16, false, "2.5", "-1000.25", true},
        {"slope 0.5, signed", {"-2000", "3000", "1", "-1", "2", "3", "5", "7"}, 16, true, "0.5", "-0.125", true},
        {"8-bit", {"0", "255", "17", "18", "19", "20", "21", "22"}, 8, false, "1", "-1024", true},
        {"32-bit within one span", {"-100000", "-34465", "-50000", "-60000", "-70000", "-80000", "-90000", "-99999"},
         32, true, "1", "0", true},
        {"32-bit beyond one span", {"-100000", "-34464", "-50000", "-60000", "-70000", "-80000", "-90000", "-99999"},
         32, true, "1", "0", false},
        {"32-bit unsigned, slope 0.5", {"3000000000", "3000000007", "3000000001", "3000000002", "3000000003",
                                        "3000000004", "3000000005", "3000000006"}, 32, false, "0.5", "-7", true},
    };
    for (const DicomCase &c : dicom)
        QTest::newRow(qPrintable(QByteArray("dicom: ") + c.name)) << QByteArray("dicom") << c.cells << c.bits
                                                                  << c.isSigned << c.slope << c.intercept << c.codes;
}

// Writes the row's file, works out each expected value independently of the loader, then checks
// the kind, the storage size, every cell and the range.
void TestCellStore::values()
{
    QFETCH(QByteArray, format);
    QFETCH(QList<QByteArray>, cells);
    QFETCH(int, bits);
    QFETCH(bool, isSigned);
    QFETCH(QByteArray, slope);
    QFETCH(QByteArray, intercept);
    QFETCH(bool, codes);

    // Rounds up to whole rows; the next check rejects a case whose cell count is not a multiple of
    // 4.
    const int rows = int(cells.size() + Columns - 1) / Columns;
    QCOMPARE(cells.size(), rows * Columns);
    const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    QList<double> expected;
    if (format == "dicom") {
        dicomfixtures::Fixture fixture;
        fixture.width = Columns;
        fixture.height = rows;
        fixture.bitsAllocated = fixture.bitsStored = bits;
        fixture.isSigned = isSigned;
        // A missing slope or intercept counts as 1 or 0. For the CT case, stored 2000 gives 2000 *
        // 1 - 1024 = 976.
        const double m = slope.isEmpty() ? 1.0 : slope.toDouble();
        const double b = intercept.isEmpty() ? 0.0 : intercept.toDouble();
        for (const QByteArray &c : cells) {
            fixture.raw.push_back(c.toLongLong());
            // The rule as the reader has always computed it.
            expected.append(double(c.toLongLong()) * m + b);
        }
        if (!slope.isEmpty())
            fixture.tags = {dicomfixtures::slopeTag(slope), dicomfixtures::interceptTag(intercept)};
        QString why;
        QVERIFY2(dicomfixtures::write(path, fixture, &why), qPrintable(why));
    } else {
        // Unset cells are expected back as the grid's 0.0.
        QVERIFY(fixtures::writeBytes(path, textSlice(format, cells, rows)));
        for (const QByteArray &c : cells)
            expected.append(c.isEmpty() ? 0.0 : QString::fromLatin1(c).toDouble());
    }

    TestSlice s;
    QVERIFY(s.load(path));
    QVERIFY(!s->isImage);
    QCOMPARE(QSize(s->width, s->height), QSize(Columns, rows));
    QCOMPARE(s->cellKind(), codes ? CellKind::Codes : CellKind::Doubles);
    // Codes take 2 bytes a cell and doubles 8, so 8 cells need 16 or 64 bytes.
    QCOMPARE(s->cellBytes(), qint64(Columns) * rows * (codes ? 2 : 8));
    const CellView view = s->cells();
    for (int i = 0; i < cells.size(); ++i) {
        const int x = i % Columns, y = i / Columns;
        // On failure the message prints both numbers with 17 significant digits, enough to show
        // any difference in a double.
        QVERIFY2(sameBits(s->value(x, y), expected[i]),
                 qPrintable(QStringLiteral("cell %1, %2: %3 for %4").arg(x).arg(y).arg(s->value(x, y), 0, 'g', 17)
                                .arg(expected[i], 0, 'g', 17)));
        QVERIFY(sameBits(view.value(x, y), expected[i]));
    }
    // By default, vmin and vmax must be the extremes of all expected cells.
    double lo = expected[0], hi = expected[0];
    for (double v : std::as_const(expected))
        lo = std::min(lo, v), hi = std::max(hi, v);
    // The range covers what data lines or stored values gave: in text
    // slices, not the grid's 0 of unset cells.
    if (format != "dicom" && cells.contains(QByteArray())) {
        // For "unset cells widen the span", the grid's 0 is left out, so lo is 70000, even though
        // that same 0 forced doubles.
        lo = hi = expected[0];
        for (int i = 0; i < cells.size(); ++i)
            if (!cells[i].isEmpty())
                lo = std::min(lo, expected[i]), hi = std::max(hi, expected[i]);
    }
    QVERIFY(sameBits(s->vmin, lo));
    QVERIFY(sameBits(s->vmax, hi));
}

// The shared stack needs its data present; slices 0, 29 and 57 are read in range text, numbered
// text, DICOM and PNG.
void TestCellStore::sharedStackInEveryFormat()
{
    NORV_REQUIRE_SHARED("vhf-head-small/dicom");
    // The same cells in four files: the text formats and DICOM keep 16-bit
    // codes of the same values; the PNG's grey is the README's window of them.
    for (int k : {0, 29, 57}) {
        // The index is padded to three digits, so slice 0 is "slice_000".
        const QString name = QStringLiteral("slice_%1").arg(k, 3, 10, QLatin1Char('0'));
        TestSlice range, num, dicom, png;
        QVERIFY(range.load(fixtures::sharedData(QStringLiteral("vhf-head-small/range/") + name + ".dat")));
        QVERIFY(num.load(fixtures::sharedData(QStringLiteral("vhf-head-small/num/") + name + ".dat")));
        QVERIFY(dicom.load(fixtures::sharedData(QStringLiteral("vhf-head-small/dicom/") + name + ".dcm")));
        QVERIFY(png.load(fixtures::sharedData(QStringLiteral("vhf-head-small/png/") + name + ".png")));
        QCOMPARE(range->cellKind(), CellKind::Codes);
        QCOMPARE(num->cellKind(), CellKind::Codes);
        QCOMPARE(dicom->cellKind(), CellKind::Codes);
        QCOMPARE(png->cellKind(), CellKind::Bytes);
        for (int y = 0; y < range->height; ++y)
            for (int x = 0; x < range->width; ++x) {
                // The range text value is the reference that the other three formats must
                // reproduce.
                const double v = range->value(x, y);
                QVERIFY(sameBits(num->value(x, y), v));
                QVERIFY(sameBits(dicom->value(x, y), v));
                const long long hu = std::llround(v);
                // The grey level maps the window -1024..2000 (3024 wide) onto 0..255, adding half
                // of 3024 to round. So -1024 gives 0, 2000 gives 255, and 488 gives 387072 / 3024
                // = 128.
                const long long grey = (255 * (std::clamp(hu, -1024LL, 2000LL) + 1024) + 1512) / 3024;
                QCOMPARE(png->value(x, y), double(grey));
            }
    }
}

void TestCellStore::histogramAndWindowOfCodes()
{
    // The same cells as codes and as doubles (one cell made a decimal keeps
    // the second set in doubles; it stays in its bin): the same histogram.
    const auto cellAt = [](int x, int y, int k) { return double((x * 37 + y * 11 + k * 5) % 301 - 150); };
    // cellAt gives whole numbers in -150..150 that differ for each slice k; cell (0, 0) of slice 1
    // is -145, made -144.5 in the doubles set.
    QStringList asCodes, asDoubles;
    for (int k = 0; k < 3; ++k) {
        const QString a = dir.filePath(QStringLiteral("codes%1.dat").arg(k));
        const QString b = dir.filePath(QStringLiteral("doubles%1.dat").arg(k));
        // Each slice is 20 x 10 cells, written as range text.
        QVERIFY(fixtures::writeBytes(a, fixtures::rangeText(20, 10, [&](int x, int y) { return cellAt(x, y, k); })));
        QVERIFY(fixtures::writeBytes(b, fixtures::rangeText(20, 10, [&](int x, int y) {
                                         return x == 0 && y == 0 && k == 1 ? cellAt(0, 0, k) + 0.5 : cellAt(x, y, k);
                                     })));
        asCodes << a;
        asDoubles << b;
    }
    SliceDatas codes, doubles;
    // The checks that follow read the results at once, so loading is complete by the time
    // filesSelected returns.
    codes.filesSelected(asCodes);
    doubles.filesSelected(asDoubles);
    QVERIFY(codes.loaded && doubles.loaded);
    QCOMPARE(codes.slices.first()->cellKind(), CellKind::Codes);
    // Only slice 1 has the decimal, so it is the slice checked for doubles.
    QCOMPARE(doubles.slices[1]->cellKind(), CellKind::Doubles);
    // The half in the doubles moves no cell into another bin here.
    QCOMPARE(codes.vmin, doubles.vmin);
    QCOMPARE(codes.hist, doubles.hist);
    qint64 total = 0;
    for (int c : std::as_const(codes.hist))
        total += c;
    // Three slices of 200 cells each give 600 cells, and the histogram must count each of them
    // once.
    QCOMPARE(total, qint64(3 * 20 * 10));
    // The percentiles of the codes: the cells of those ranks in the sorted list.
    std::vector<double> all;
    for (const SliceData *slice : std::as_const(codes.slices))
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                all.push_back(slice->value(x, y));
    std::sort(all.begin(), all.end());
    // The three pairs cover the full range, the 0.5% tails and a narrow middle band.
    for (const auto &[qLow, qHigh] : {std::pair{0.0, 1.0}, {0.005, 0.995}, {0.3, 0.31}}) {
        double lo, hi;
        codes.quantiles(qLow, qHigh, lo, hi);
        // The expected rank is floor(q * 599). So 0.005 gives index 2, 0.995 gives 596, 0.3 gives
        // 179 and 0.31 gives 185.
        QCOMPARE(lo, all[size_t(std::floor(qLow * double(all.size() - 1)))]);
        QCOMPARE(hi, all[size_t(std::floor(qHigh * double(all.size() - 1)))]);
    }
}

QTEST_GUILESS_MAIN(TestCellStore)
#include "tst_cellstore.moc"
