/*
 * Checks ColourMap's built-in maps, its name lookup and its reading of colour tables against
 * colours fixed in each test. Built-in maps are fetched by display name and by a lower-case,
 * hyphenated form, and unknown names fall back to the tint. Tables are built in memory from the
 * red/green/blue pattern in three layouts: raw planar bytes, an NIH Image header followed by
 * planes, and text rows. Each layout must load back to exactly that pattern. Malformed tables must
 * come back as the tint with an error naming the file and a reason.
 */
#include "view/colourmap.h"

#include <QTemporaryDir>
#include <QtTest>

#include <array>

// The built-in maps and ImageJ's three .lut layouts, each against colours
// worked out by hand or written into the file; broken and hostile tables
// are refused with a reason.
namespace {

// The header is "ICOL" then four big-endian 16-bit fields (version 1, colour count, first index 0,
// last index colours - 1) and 20 zero bytes, 32 bytes in all.
QByteArray nihHeader(int colours)
{
    QByteArray b("ICOL");
    // High byte first: 300 is written as 0x01 0x2c.
    const auto u16 = [&b](int v) { b.append(char(v >> 8)).append(char(v & 0xff)); };
    u16(1);       // version
    u16(colours); // nColors
    u16(0);       // start
    u16(colours - 1);
    b.append(QByteArray(20, '\0'));
    return b;
}

// Channels of entry k of a test table: a pattern no map has by chance.
int red(int k) { return k; }
// Green wraps rather than rising: k = 40 gives 280 % 256 = 24.
int green(int k) { return (k * 7) % 256; }
int blue(int k) { return 255 - k; }

// Builds 256 rows, each ending in a newline, with an optional index column and an optional header
// row, all joined by sep.
QString textTable(bool index, bool header, const char *sep)
{
    QString t = header ? QStringLiteral("Index%1Red%1Green%1Blue\n").arg(QLatin1String(sep)) : QString();
    for (int k = 0; k < 256; ++k) {
        QStringList f;
        if (index)
            f << QString::number(k);
        f << QString::number(red(k)) << QString::number(green(k)) << QString::number(blue(k));
        t += f.join(QLatin1String(sep)) + QLatin1Char('\n');
    }
    return t;
}

} // namespace

class TestColourMap : public QObject
{
    Q_OBJECT

private slots:
    void builtInMaps_data();
    void builtInMaps();
    void namesRoundTrip();
    void lutLayouts_data();
    void lutLayouts();
    void nihWidened();
    void hostileLutsRefused_data();
    void hostileLutsRefused();
    void lutFromFile();
};

void TestColourMap::builtInMaps_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QRgb>("colour");
    QTest::newRow("grey 0") << "Grey" << 0 << qRgb(0, 0, 0);
    QTest::newRow("grey 200") << "Grey" << 200 << qRgb(200, 200, 200);
    QTest::newRow("inverted grey 0") << "Inverted Grey" << 0 << qRgb(255, 255, 255);
    QTest::newRow("inverted grey 255") << "Inverted Grey" << 255 << qRgb(0, 0, 0);
    // ImageJ widens 32 colours: entry i lies between colours i/8 and the next.
    QTest::newRow("fire 4, half way 0 to 1") << "Fire" << 4 << qRgb(0, 0, 30);
    QTest::newRow("fire 8, colour 1") << "Fire" << 8 << qRgb(0, 0, 61);
    QTest::newRow("fire 100, colour 12.5") << "Fire" << 100 << qRgb(201, 7, 78);
    QTest::newRow("fire 255, the last") << "Fire" << 255 << qRgb(255, 255, 255);
    QTest::newRow("ice 0") << "Ice" << 0 << qRgb(0, 156, 140);
    QTest::newRow("ice 255") << "Ice" << 255 << qRgb(230, 0, 27);
    // The published tables' ends, round(255 x value).
    QTest::newRow("viridis 0") << "Viridis" << 0 << qRgb(68, 1, 84);
    QTest::newRow("viridis 255") << "Viridis" << 255 << qRgb(253, 231, 37);
    QTest::newRow("magma 255") << "Magma" << 255 << qRgb(252, 253, 191);
    QTest::newRow("inferno 0") << "Inferno" << 0 << qRgb(0, 0, 4);
    QTest::newRow("plasma 0") << "Plasma" << 0 << qRgb(13, 8, 135);
    QTest::newRow("cividis 0") << "Cividis" << 0 << qRgb(0, 34, 78);
    QTest::newRow("cividis 255") << "Cividis" << 255 << qRgb(254, 232, 56);
}

void TestColourMap::builtInMaps()
{
    QFETCH(QString, name);
    QFETCH(int, entry);
    QFETCH(QRgb, colour);
    bool ok = false;
    const ColourMap map = ColourMap::builtIn(name, &ok);
    QVERIFY(ok);
    QCOMPARE(map.name(), name);
    QVERIFY(map.entries());
    QCOMPARE(QColor(map.entries()[entry]), QColor(colour));
    // A level takes entry min(255, int(level)).
    QCOMPARE(map.colourAt(entry + 0.99, 0), map.entries()[entry]);
}

void TestColourMap::namesRoundTrip()
{
    for (const QString &name : ColourMap::builtInNames()) {
        bool ok = false;
        const ColourMap map = ColourMap::builtIn(name, &ok);
        QVERIFY(ok);
        QCOMPARE(map.name(), name);
        QCOMPARE(map.isTint(), name == QLatin1String("Tint"));
        // The lower-case form with spaces as hyphens, e.g. "inverted-grey", must give an equal map
        // even without the ok pointer.
        QCOMPARE(ColourMap::builtIn(name.toLower().replace(QLatin1Char(' '), QLatin1Char('-'))), map);
    }
    // ok starts true, so the check below shows that builtIn clears it for an unknown name while
    // still returning the tint.
    bool ok = true;
    QVERIFY(ColourMap::builtIn(QStringLiteral("jet"), &ok).isTint());
    QVERIFY(!ok);
    // The tint is white toward the colour, by the drawing rule.
    QCOMPARE(ColourMap().colourAt(255, qRgb(0, 127, 255)), qRgb(0, 127, 255));
    QCOMPARE(ColourMap().colourAt(0, qRgb(0, 127, 255)), qRgb(255, 255, 255));
}

void TestColourMap::lutLayouts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The raw layout is planar: 256 reds, then 256 greens, then 256 blues, with no interleaving.
    QByteArray raw(768, '\0');
    for (int k = 0; k < 256; ++k) {
        raw[k] = char(red(k));
        raw[256 + k] = char(green(k));
        raw[512 + k] = char(blue(k));
    }
    QTest::newRow("raw 768 bytes") << raw;
    // The NIH layout is the 32-byte header followed by the same three planes.
    QTest::newRow("NIH Image, 256 colours") << nihHeader(256) + raw;
    QTest::newRow("text, 3 columns") << textTable(false, false, " ").toLatin1();
    QTest::newRow("text, index, tabs") << textTable(true, false, "\t").toLatin1();
    QTest::newRow("text, header, index, commas") << textTable(true, true, ",").toLatin1();
    // Only the line ends change, so the parser must accept "\r\n" as a row end.
    QTest::newRow("text, header, 3 columns, CRLF")
        << textTable(false, true, "\t").replace(QLatin1String("\n"), QLatin1String("\r\n")).toLatin1();
}

void TestColourMap::lutLayouts()
{
    QFETCH(QByteArray, bytes);
    QString error;
    const ColourMap map = ColourMap::fromLut(bytes, QStringLiteral("pattern"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(map.name(), QStringLiteral("pattern"));
    QVERIFY(map.entries());
    for (int k = 0; k < 256; ++k)
        QCOMPARE(QColor(map.entries()[k]), QColor(red(k), green(k), blue(k)));
}

// NIH Image tables of fewer colours are widened as ImageJ widens them: the
// built-in Fire is its own 32 colours in that layout.
void TestColourMap::nihWidened()
{
    const ColourMap fire = ColourMap::builtIn(QStringLiteral("Fire"));
    QByteArray b = nihHeader(32);
    QByteArray r, g, bl;
    // Entry i * 8 of Fire is colour i of the 32-colour table (0, 8, ..., 248), so the planes
    // rebuilt here are that table.
    for (int i = 0; i < 32; ++i) {
        const QRgb c = fire.entries()[i * 8];
        r.append(char(qRed(c)));
        g.append(char(qGreen(c)));
        bl.append(char(qBlue(c)));
    }
    QString error;
    const ColourMap map = ColourMap::fromLut(b + r + g + bl, QStringLiteral("fire32"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    for (int k = 0; k < 256; ++k)
        QCOMPARE(QColor(map.entries()[k]), QColor(fire.entries()[k]));
    // Two colours: a ramp between them.
    QString e2;
    // Each plane holds 0 then 255, giving two colours, black and white.
    const ColourMap two = ColourMap::fromLut(nihHeader(2) + QByteArray("\x00\xff\x00\xff\x00\xff", 6), QString(), &e2);
    QVERIFY(e2.isEmpty());
    QCOMPARE(QColor(two.entries()[64]), QColor(127, 127, 127));
    QCOMPARE(QColor(two.entries()[255]), QColor(255, 255, 255));
}

void TestColourMap::hostileLutsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // A valid 256-row, three-column table that the broken cases below cut or extend.
    const QByteArray ok = textTable(false, false, " ").toLatin1();
    QTest::newRow("empty") << QByteArray() << "0 rows";
    // 767 and 769 bytes match neither the raw length of 768 nor the NIH header, since '\x01' is
    // not "ICOL".
    QTest::newRow("767 raw bytes") << QByteArray(767, '\x01') << "neither";
    QTest::newRow("769 raw bytes") << QByteArray(769, '\x01') << "neither";
    QTest::newRow("NIH, no colours") << nihHeader(0) << "holds 0 colours";
    QTest::newRow("NIH, 300 colours") << nihHeader(300) + QByteArray(900, '\x01') << "holds 300 colours";
    // This header claims 65535 colours but carries no bytes after it; the refusal must name the
    // count.
    QTest::newRow("NIH, 65535 colours") << nihHeader(65535) << "holds 65535 colours";
    QTest::newRow("NIH, cut short") << nihHeader(256) + QByteArray(700, '\x01') << "cut short";
    QTest::newRow("NIH header cut short") << QByteArray("ICOL\x00\x01", 6) << "header is cut short";
    // lastIndexOf searches from size - 2, past the final newline, so it finds the newline ending
    // row 255 and the last row is dropped.
    QTest::newRow("text, 255 rows") << ok.left(ok.lastIndexOf('\n', ok.size() - 2) + 1) << "255 rows";
    QTest::newRow("text, 257 rows") << ok + "1 2 3\n" << "more than 256";
    QTest::newRow("text, 256 in a channel") << QByteArray("256 0 0\n") + ok << "outside 0 to 255";
    QTest::newRow("text, negative") << QByteArray("-1 0 0\n") + ok << "outside 0 to 255";
    QTest::newRow("text, nan") << QByteArray("nan 0 0\n") + ok << "outside 0 to 255";
    // The last row is "255 249 0\n", 10 bytes; dropping 8 leaves "25", so row 256 reads "25inf 1
    // 1".
    QTest::newRow("text, infinite") << ok.left(ok.size() - 8) + "inf 1 1\n" << "row 256 is not numbers";
    QTest::newRow("text, two columns") << QByteArray("1 2\n") + ok << "2 columns";
    // The first row has 4 columns and the next has 3, so the mismatch is reported against the rows
    // before it.
    QTest::newRow("text, mixed columns") << QByteArray("0 1 2 3\n") + ok << "the rows before it 4";
    // The first 20 bytes end inside row 2 after "2 14", so that row becomes "2 14Red Green Blue"
    // and the next row becomes " 253".
    QTest::newRow("text, header in the middle") << ok.left(20) + "Red Green Blue\n" + ok.mid(20) << "not numbers";
    // 1 MiB plus one byte of spaces; the reason asserted is the size limit, not a parsing failure.
    QTest::newRow("huge") << QByteArray((1 << 20) + 1, ' ') << "larger than any";
}

void TestColourMap::hostileLutsRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QString error;
    const ColourMap map = ColourMap::fromLut(bytes, QStringLiteral("bad.lut"), &error);
    // Every refused table yields the tint map, and error carries the reason.
    QVERIFY(map.isTint());
    QVERIFY2(error.startsWith(QLatin1String("bad.lut is not a colour table: ")), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestColourMap::lutFromFile()
{
    QTemporaryDir dir;
    // The map takes its name from the file's base name, space kept and ".lut" dropped, as checked
    // below.
    const QString path = dir.filePath(QStringLiteral("Lab Blues.lut"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(textTable(true, true, "\t").toLatin1());
    f.close();
    QString error;
    const ColourMap map = ColourMap::fromLutFile(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(map.name(), QStringLiteral("Lab Blues"));
    QCOMPARE(map.file(), path);
    QCOMPARE(QColor(map.entries()[9]), QColor(red(9), green(9), blue(9)));
    // error is reused here; it must now hold the read failure for the missing file.
    const ColourMap none = ColourMap::fromLutFile(dir.filePath(QStringLiteral("missing.lut")), &error);
    QVERIFY(none.isTint());
    QVERIFY(error.contains(QLatin1String("Cannot read the colour table")));
}

// Runs without a GUI application; the tests only build QColor values and never show a widget.
QTEST_GUILESS_MAIN(TestColourMap)
#include "tst_colourmap.moc"
