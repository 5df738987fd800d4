/*
 * Checks the minimum, mean and maximum projections drawn by renderPicture and streamedPicture
 * against reference::picture, pixel for pixel. Six stacks of 42 by 37 cells and 14 slices are
 * built once in initTestCase from one value field. Each stack stores that field in another cell
 * kind, and the tests look the stacks up by the names in their data rows. For each row,
 * matchesReference builds a set from its projection, cells, view and mode, then renders it under
 * every combination of the listed loops, skipping, straight path and float classes, and finally
 * streamed. Two further tests check that the three projections give three pictures, and that the
 * mean of one known column leaves out NaN and follows the crop.
 */
#include "view/renderer.h"

#include "data/slicedata.h"
#include "referencerenderer.h"
#include "testviews.h"
#include "teststack.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

// The minimum and mean projections against their literal definitions, on
// every path the volume pass may take: each loop, skipping on and off, the
// straight path on and off, and the picture drawn as the slices come. The
// stack is built to tell the rules apart: air below the window, a body of
// few values one apart (a minimum off by one level shows), bright specks
// in dark tissue (a minimum taken as a maximum shows), NaN cells for the
// floats (a NaN taken by a mean blanks a ray), and slices of the lowest
// value only (a mean that counts the wrong samples shifts).
namespace {

// Names the cell storage each Stack fills: Codes and ManyMaps go through addCodes, Bytes through
// addGrey, Indexed through addIndexed, Floats through addFloats and Values through addValues.
enum class Cells { Codes, Bytes, Indexed, ManyMaps, Floats, Values };

// Gives the value of cell (x, y) in slice j of a w by h by n stack. The tests run in order, so all
// of slice 1 is air and a speck wins over bone and body. The body is an ellipsoid about the
// stack's centre with half-axes 0.32 w, 0.32 h and 0.4 n, which is 13.44, 11.84 and 5.6 cells for
// the 42 by 37 by 14 stacks. Body cells take 20, 21, 50, 51, 80, 81, 110 or 111 and air takes
// -1000 to -981. Only those two branches draw from rng, so the sequence of draws depends on which
// branch each cell takes.
double valueAt(int x, int y, int j, int w, int h, int n, QRandomGenerator &rng)
{
    const double dx = (x - w * 0.5) / (w * 0.32), dy = (y - h * 0.5) / (h * 0.32), dz = (j - n * 0.5) / (n * 0.4);
    if (j == 1)
        return -1000; // all air
    // Specks sit where 7x + 3y + 5j is a multiple of 23; cell (0, 0) of slice 0 is one. At 230 a
    // speck lies inside the default -160..240 window, near its top, at level (230 + 160) / 400 *
    // 256 = 249.6.
    if ((x * 7 + y * 3 + j * 5) % 23 == 0)
        return 230; // a bright speck
    // A disc whose squared radius is below 6 (radius just under 2.45), centred at (0.4 w, 0.6 h)
    // in every slice but slice 1. At 700 it lies above the default window.
    if ((x - w * 0.4) * (x - w * 0.4) + (y - h * 0.6) * (y - h * 0.6) < 6)
        return 700; // bone
    if (dx * dx + dy * dy + dz * dz < 1)
        return 20 + 30 * int(rng.bounded(4)) + int(rng.bounded(2)); // the body
    return -1000 + int(rng.bounded(20)); // air
}

class Stack : public SliceStack
{
public:
    Stack(Cells kind, int w, int h, int n, quint32 seed)
    {
        // One generator per stack, seeded by the caller, so each stack is the same on every run
        // and no two of the six stacks are alike.
        QRandomGenerator rng(seed);
        // A palette whose entry i is (i, i, 255 - i); the Indexed slices store 255 - grey as their
        // index into it.
        QList<QRgb> reversed;
        for (int i = 0; i < 256; ++i)
            reversed.append(qRgb(i, i, 255 - i));
        for (int j = 0; j < n; ++j) {
            const auto value = [&](int x, int y) { return valueAt(x, y, j, w, h, n, rng); };
            // Turns a value into a byte as (value + 1024) / 8 in integer division, clamped to
            // 0..255. Air at -1000 becomes 3, body 20 becomes 130, a speck 156 and bone 215. The
            // window -160..240 becomes 108..158, which is how matchesReference converts it for
            // bytes and indexed.
            const auto grey = [&](int x, int y) { return std::clamp((int(value(x, y)) + 1024) / 8, 0, 255); };
            switch (kind) {
            case Cells::Codes:
            case Cells::ManyMaps: {
                // Many mappings: each slice its own, beyond what tables are made for.
                const int shift = kind == Cells::ManyMaps ? j : 0;
                // For Codes the shift is 0 and the slope 1. For ManyMaps, slice j gets shift j and
                // slope 0.5 + 0.05 j, so slice 13 has slope 1.15 and every slice has a different
                // pair.
                const double slope = kind == Cells::ManyMaps ? 0.5 + 0.05 * j : 1;
                // Each stored code is the value plus 1024 plus the shift, cut to an int; air at
                // -1000 in ManyMaps slice 5 is stored as 29.
                addCodes(w, h, CodeMap{0, slope, -1024.0 * slope - shift},
                         [&](int x, int y) { return int((value(x, y) + 1024 + shift) / 1); });
                break;
            }
            case Cells::Indexed:
                addIndexed(w, h, reversed, [&](int x, int y) { return 255 - grey(x, y); });
                break;
            case Cells::Bytes:
                addGrey(w, h, grey);
                break;
            case Cells::Floats:
                addFloats(w, h, [&](int x, int y) {
                    // A cell is NaN where x + 2y + j is a multiple of 17, so the NaN diagonals
                    // move from slice to slice. The NaN test comes first, so those cells draw
                    // nothing from rng. The other cells map -160 to 0.09 and 240 to 0.49, the
                    // float window that matchesReference uses.
                    return (x + 2 * y + j) % 17 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                                      : value(x, y) * 0.001 + 0.25;
                });
                break;
            case Cells::Values:
                // Every stored value gets a fraction of one half.
                addValues(w, h, [&](int x, int y) { return value(x, y) + 0.5; });
                break;
            }
        }
    }
};

// Maps a row's projection name to the enum; any name other than "min" or "mean", "max" included,
// gives Projection::Maximum.
Projection projectionNamed(const QString &name)
{
    return name == QLatin1String("min")    ? Projection::Minimum
           : name == QLatin1String("mean") ? Projection::Mean
                                           : Projection::Maximum;
}


} // namespace

class TestProjections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matchesReference_data();
    void matchesReference();
    void projectionsDiffer();
    void meanOfOneRay();
    void colourMapsMatchReference_data();
    void colourMapsMatchReference();

private:
    const Stack &stack(const QString &name) const;
    std::unique_ptr<Stack> codes, bytes, indexed, manyMaps, floats, values;
};

// Builds the six stacks once for every row, with seeds 21 to 26. The tests reach them through
// stack(), or by name for bytes and codes, and render them many times each.
void TestProjections::initTestCase()
{
    // 42 x 37: the last tiles are cut short.
    codes = std::make_unique<Stack>(Cells::Codes, 42, 37, 14, 21);
    bytes = std::make_unique<Stack>(Cells::Bytes, 42, 37, 14, 22);
    indexed = std::make_unique<Stack>(Cells::Indexed, 42, 37, 14, 23);
    manyMaps = std::make_unique<Stack>(Cells::ManyMaps, 42, 37, 14, 24);
    floats = std::make_unique<Stack>(Cells::Floats, 42, 37, 14, 25);
    values = std::make_unique<Stack>(Cells::Values, 42, 37, 14, 26);
}

// Looks a stack up by a row's cells name; "codes" and any unknown name fall through to the Codes
// stack.
const Stack &TestProjections::stack(const QString &name) const
{
    if (name == QLatin1String("bytes"))
        return *bytes;
    if (name == QLatin1String("indexed"))
        return *indexed;
    if (name == QLatin1String("manyMaps"))
        return *manyMaps;
    if (name == QLatin1String("floats"))
        return *floats;
    if (name == QLatin1String("values"))
        return *values;
    return *codes;
}

void TestProjections::matchesReference_data()
{
    QTest::addColumn<QString>("projection");
    QTest::addColumn<QString>("cells");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("lo"); // Hounsfield-like: bytes and floats take their own
    QTest::addColumn<double>("hi");

    // setOf in matchesReference reads these mode strings by substring. "cut" and "crop cut" turn
    // on the layer cut, "crop" and "crop cut" the crop box, and "slab", "smooth" and "two sets"
    // their own settings; "plain" matches none of them.
    const char *modes[] = {"plain", "cut", "slab", "crop", "smooth", "two sets", "crop cut"};
    // Each row is added once per projection: 25 rows each, 75 in all.
    for (const char *projection : {"max", "min", "mean"}) {
        // lo and hi are in the value units of the Codes and Values stacks; setOf converts them for
        // the byte, indexed and float stacks.
        const auto row = [projection](const char *cells, const char *view, const char *mode, double lo = -160,
                                      double hi = 240) {
            QTest::addRow("%s, %s, %s, %s", projection, cells, view, mode)
                << projection << cells << view << mode << lo << hi;
        };
        for (const char *mode : modes)
            row("codes", "oblique", mode);
        row("codes", "start", "plain");
        row("codes", "start", "cut");
        row("codes", "behind", "crop");
        row("codes", "aboutX", "plain");
        row("codes", "steep", "plain", -1024, 1000);
        // A window with hi below lo, so the projection is drawn through an upside-down window.
        row("codes", "negative", "plain", 240, -160);
        row("bytes", "oblique", "plain");
        row("bytes", "start", "crop");
        row("bytes", "aboutY", "cut");
        row("indexed", "oblique", "cut");
        row("manyMaps", "negative", "plain");
        row("manyMaps", "start", "slab");
        row("floats", "oblique", "plain");
        row("floats", "start", "crop cut");
        row("floats", "steep", "smooth");
        row("values", "oblique", "slab");
        row("values", "start", "plain");
        row("values", "behindTurned", "smooth");
    }
}

// Every path against the reference.
void TestProjections::matchesReference()
{
    QFETCH(QString, projection);
    QFETCH(QString, cells);
    QFETCH(QString, view);
    QFETCH(QString, mode);
    QFETCH(double, lo);
    QFETCH(double, hi);

    RenderView v = namedView(view);
    v.scale = 0.9;
    // Builds one set from a stack. The window is converted to that stack's units: -160..240
    // becomes 108..158 for bytes and indexed and 0.09..0.49 for floats. The cut normal is the
    // view's nz, and the mode flags combine, so "crop cut" both crops and cuts.
    const auto setOf = [&](const Stack &s, const QString &kind) {
        RenderSet set = kind == QLatin1String("bytes") || kind == QLatin1String("indexed")
                            ? s.set((lo + 1024) / 8, (hi + 1024) / 8)
                        : kind == QLatin1String("floats") ? s.set(lo * 0.001 + 0.25, hi * 0.001 + 0.25)
                                                          : s.set(lo, hi);
        set.look.projection = projectionNamed(projection);
        set.look.normal = v.nz;
        if (mode.contains(QLatin1String("cut")))
            set.look.cut = CutMode::Layer, set.look.slider = 10;
        if (mode == QLatin1String("slab"))
            set.look.cut = CutMode::Slab, set.look.slab = 3, set.look.slider = 20;
        if (mode.startsWith(QLatin1String("crop")))
            set.look.crop = CropBox{5, 30, 4, 27, 3, 10};
        if (mode == QLatin1String("smooth"))
            set.look.sampling = Sampling::Bilinear;
        return set;
    };
    QList<RenderSet> sets{setOf(stack(cells), cells)};
    // The second set always comes from the bytes stack and always takes the maximum, at opacity
    // 150 in its own colour. The first set's projection is therefore checked under a blend with a
    // second volume.
    if (mode == QLatin1String("two sets")) {
        RenderSet second = setOf(*bytes, QStringLiteral("bytes"));
        second.look.alpha = 150;
        second.look.vColor = QColor(127, 0, 127);
        second.look.projection = Projection::Maximum;
        sets.append(second);
    }
    // The reference is drawn once. Every option set below must reproduce it exactly; an empty
    // firstDifference is the passing case.
    const int pw = 52, ph = 47;
    const QImage want = reference::picture(v, sets, pw, ph);
    // Four loops, skipping on and off and the straight path on and off make 16 renders. The
    // message names the combination that failed.
    for (const VolumeLoop loop : {VolumeLoop::Vector, VolumeLoop::VectorLoads, VolumeLoop::Scalar, VolumeLoop::Wide})
        for (const bool skipping : {true, false})
            for (const bool straight : {true, false}) {
                VolumeOptions options = withLoop(loop);
                options.skipping = skipping;
                options.straight = straight;
                const QString diff = firstDifference(renderPicture(v, sets, pw, ph, nullptr, options), want);
                QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("loop %1, skipping %2, straight %3: %4")
                                                        .arg(int(loop))
                                                        .arg(skipping)
                                                        .arg(straight)
                                                        .arg(diff)));
            }
    // Then the default loop with float classes on and off, and last the streamed picture with the
    // default loop and with the scalar loop.
    for (const bool classes : {true, false}) {
        VolumeOptions options;
        options.floatClasses = classes;
        QCOMPARE(firstDifference(renderPicture(v, sets, pw, ph, nullptr, options), want), QString());
    }
    QCOMPARE(firstDifference(streamedPicture(v, sets, pw, ph), want), QString());
    QCOMPARE(firstDifference(streamedPicture(v, sets, pw, ph, withLoop(VolumeLoop::Scalar)), want), QString());
}

// The three projections of one view are three pictures.
void TestProjections::projectionsDiffer()
{
    const RenderView v = namedView(QStringLiteral("oblique"));
    QList<QImage> pictures;
    // All three use the same Codes set, window and view, so two equal pictures would mean two
    // projections agree on every pixel.
    for (const Projection p : {Projection::Maximum, Projection::Minimum, Projection::Mean}) {
        RenderSet set = codes->set(-160, 240);
        set.look.projection = p;
        pictures.append(renderPicture(v, {set}, 52, 47));
    }
    QVERIFY(pictures[0] != pictures[1]);
    QVERIFY(pictures[0] != pictures[2]);
    QVERIFY(pictures[1] != pictures[2]);
}

// One ray straight down a column of known values: the mean of those in the
// box that are numbers, at its level.
void TestProjections::meanOfOneRay()
{
    // A 1 by 1 stack of five slices, one value each, in the window 0..100 with a black volume
    // colour and no frame, so the single pixel shows only the projected level.
    SliceStack s;
    const double column[] = {10, std::numeric_limits<double>::quiet_NaN(), 40, 70, 1000};
    for (const double c : column)
        s.addValues(1, 1, [c](int, int) { return c; });
    RenderSet set = s.set(0, 100);
    set.look.projection = Projection::Mean;
    set.look.showFrame = false;
    set.look.vColor = QColor(0, 0, 0);
    // Captures set by reference, so each call renders the crop the test has just set.
    const auto drawn = [&set] { return renderPicture(RenderView(), {set}, 1, 1).pixel(0, 0); };
    // (10 + 40 + 70 + 1000) / 4 = 280: above the window, no colour.
    QCOMPARE(drawn(), qRgb(255, 255, 255));
    // The first four slices: (10 + 40 + 70) / 3 = 40, level 102.4.
    set.look.crop = CropBox{0, 0, 0, 0, 0, 3};
    const int c = channelAt(0, 40 / 100.0 * 256);
    QCOMPARE(drawn(), qRgb(c, c, c));
    // Only the NaN: no sample taken, no colour.
    set.look.crop = CropBox{0, 0, 0, 0, 1, 1};
    QCOMPARE(drawn(), qRgb(255, 255, 255));
}

void TestProjections::colourMapsMatchReference_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<QString>("projection");
    QTest::addColumn<QString>("cells");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QRgb>("background");
    const char *projections[] = {"max", "min", "mean"};
    const char *cells[] = {"codes", "floats", "bytes", "values"};
    const char *views[] = {"oblique", "start", "steep"};
    // One row per built-in map. i picks the projection and the view together (i % 3) and the cells
    // separately (i % 4); for example, the sixth map, i = 5, is drawn with the mean, the floats
    // stack and the steep view.
    int i = 0;
    for (const QString &name : ColourMap::builtInNames()) {
        QTest::addRow("%s, %s, %s", qPrintable(name), projections[i % 3], cells[i % 4])
            << name << projections[i % 3] << cells[i % 4] << views[i % 3] << qRgb(255, 255, 255);
        ++i;
    }
    // "lut" is not a built-in name: the test builds that table itself. This row and the next two
    // use black or grey backgrounds.
    QTest::newRow("text lut, floats, black") << "lut" << "max" << "floats" << "oblique" << qRgb(0, 0, 0);
    QTest::newRow("viridis, black") << "Viridis" << "max" << "codes" << "oblique" << qRgb(0, 0, 0);
    QTest::newRow("tint, grey background, min") << "Tint" << "min" << "codes" << "start" << qRgb(40, 50, 60);
}

// Each map, and a table of one's own, on the volume (the section keeps its
// tint), on a background of any colour.
void TestProjections::colourMapsMatchReference()
{
    QFETCH(QString, map);
    QFETCH(QString, projection);
    QFETCH(QString, cells);
    QFETCH(QString, view);
    QFETCH(QRgb, background);
    RenderView v = namedView(view);
    v.scale = 0.9;
    const double lo = -160, hi = 240;
    // The window -160..240 in each stack's units: 108..158 for bytes, 0.09..0.49 for floats, and
    // unchanged for codes and values through stack().
    RenderSet set = cells == QLatin1String("bytes")    ? bytes->set((lo + 1024) / 8, (hi + 1024) / 8)
                    : cells == QLatin1String("floats") ? floats->set(lo * 0.001 + 0.25, hi * 0.001 + 0.25)
                                                       : stack(cells).set(lo, hi);
    set.look.projection = projectionNamed(projection);
    // Every row is cut at slider 30 along a normal apart from the view's, so each picture holds
    // both volume and section.
    set.look.cut = CutMode::Layer;
    set.look.slider = 30;
    set.look.normal = turnedView({0.5, -0.2, 1}, 0.9).nz;
    if (map == QLatin1String("lut")) {
        // Entries that change at every level: a class or entry off by one shows.
        QByteArray table;
        for (int k = 0; k < 256; ++k)
            table += QByteArray::number(k) + ' ' + QByteArray::number((k * 37) % 256) + ' ' + QByteArray::number(k % 2 * 255) + '\n';
        QString error;
        // fromLut reports problems through error, and an empty error is required.
        set.look.colourMap = ColourMap::fromLut(table, QStringLiteral("odd"), &error);
        QVERIFY(error.isEmpty());
    } else {
        set.look.colourMap = ColourMap::builtIn(map);
    }
    const int pw = 52, ph = 47;
    const QImage want = reference::picture(v, {set}, pw, ph, QColor(background));
    // Two loops, each with float classes on and off: four renders against one reference drawn on
    // the row's background.
    for (const VolumeLoop loop : {VolumeLoop::Chosen, VolumeLoop::Scalar})
        for (const bool classes : {true, false}) {
            VolumeOptions options = withLoop(loop);
            options.floatClasses = classes;
            QCOMPARE(firstDifference(renderPicture(v, {set}, pw, ph, nullptr, options, background), want), QString());
        }
    // Streams the set by hand in the order the stream takes it: beginSet with the slice count,
    // each slice through add, endSet, then picture.
    PictureStream stream(v, pw, ph, {}, background);
    stream.beginSet(set, int(set.slices.size()));
    for (const SliceData *slice : set.slices)
        stream.add(*slice);
    stream.endSet();
    QCOMPARE(firstDifference(stream.picture(), want), QString());
    // The map shows: the picture is not the tint's.
    if (map != QLatin1String("Tint")) {
        // A copy with a default ColourMap must draw differently, which shows the map was applied;
        // the Tint row is left out.
        RenderSet tint = set;
        tint.look.colourMap = ColourMap();
        QVERIFY(renderPicture(v, {tint}, pw, ph, nullptr, {}, background) != want);
    }
}

QTEST_GUILESS_MAIN(TestProjections)
#include "tst_projections.moc"
