#include "view/renderer.h"

#include "data/slicedata.h"
#include "referencerenderer.h"
#include "testviews.h"
#include "teststack.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <vector>

// Space skipping must never change a picture. The stack is built to trip
// it: air with noise below every window, a body, a ball whose values
// straddle the soft-tissue window's top, bone above it, an empty block of
// the lowest value, sizes that cut the last tiles short; every picture is
// compared with the literal reference and with skipping off, for both
// loops and every kind of cell that skips.
namespace {

enum class Cells { Codes, Bytes, Indexed, FewMaps };

// Hounsfield-like values of cell (x, y) of slice j.
int valueAt(int x, int y, int j, int w, int h, int n, QRandomGenerator &rng)
{
    const double dx = (x - w * 0.5) / (w * 0.3), dy = (y - h * 0.5) / (h * 0.3), dz = (j - n * 0.5) / (n * 0.45);
    const double r2 = dx * dx + dy * dy + dz * dz;
    const double bx = (x - w * 0.6) / 5.0, by = (y - h * 0.45) / 5.0, bz = (j - n * 0.55) / 4.0;
    if (x == 0 && y == 0)
        return 235; // a bright speck: a lane that reads a wrong cell reads this one
    if (x >= w - 20 && y >= h - 20 && j < n / 2)
        return -1024; // an empty block
    if (bx * bx + by * by + bz * bz < 1)
        return 225 + int(rng.bounded(30)); // straddles 240
    if ((x - w * 0.4) * (x - w * 0.4) + (y - h * 0.6) * (y - h * 0.6) < 9)
        return 700; // bone, above every window but the full one
    if (r2 < 1)
        // The body: few values, so that rays soon hold a tile's highest, and
        // neighbours one apart, so that a skip off by one shows.
        return 20 + 20 * int(rng.bounded(3)) + int(rng.bounded(2));
    return -1000 + int(rng.bounded(20)); // air
}

class Stack : public SliceStack
{
public:
    Stack(Cells kind, int w, int h, int n, quint32 seed)
    {
        QRandomGenerator rng(seed);
        QList<QRgb> reversed;
        for (int i = 0; i < 256; ++i)
            reversed.append(qRgb(i, i, 255 - i));
        for (int j = 0; j < n; ++j) {
            const auto value = [&](int x, int y) { return valueAt(x, y, j, w, h, n, rng); };
            const auto grey = [&](int x, int y) { return std::clamp((value(x, y) + 1024) / 8, 0, 255); };
            if (kind == Cells::Codes || kind == Cells::FewMaps) {
                const int shift = kind == Cells::FewMaps ? 3 * (j % 3) : 0;
                addCodes(w, h, CodeMap{0, 1, -1024.0 - shift}, [&](int x, int y) { return value(x, y) + 1024 + shift; });
            } else if (kind == Cells::Indexed) {
                addIndexed(w, h, reversed, [&](int x, int y) { return 255 - grey(x, y); });
            } else {
                addGrey(w, h, grey);
            }
        }
    }
};

} // namespace

class TestSkipping : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matchesReference_data();
    void matchesReference();
    void skipsWhereItCan();
    void windowChangesBetweenFrames();

private:
    std::unique_ptr<Stack> codes, bytes, indexed, fewMaps;
};

void TestSkipping::initTestCase()
{
    // 90 x 85: the last column and row of tiles are cut short.
    codes = std::make_unique<Stack>(Cells::Codes, 90, 85, 20, 11);
    bytes = std::make_unique<Stack>(Cells::Bytes, 90, 85, 20, 12);
    indexed = std::make_unique<Stack>(Cells::Indexed, 90, 85, 20, 13);
    fewMaps = std::make_unique<Stack>(Cells::FewMaps, 90, 85, 20, 14);
}

void TestSkipping::matchesReference_data()
{
    QTest::addColumn<QString>("cells");
    QTest::addColumn<QString>("view");
    QTest::addColumn<double>("lo"); // Hounsfield-like: bytes take (v + 1024) / 8
    QTest::addColumn<double>("hi");
    QTest::addColumn<int>("cut"); // -1: off, else the slider
    QTest::addColumn<double>("slab");
    QTest::addColumn<bool>("ownNormal");

    const auto row = [](const char *name, const char *cells, const char *view, double lo, double hi, int cut = -1,
                        double slab = 0, bool ownNormal = false) {
        QTest::newRow(name) << cells << view << lo << hi << cut << slab << ownNormal;
    };
    row("soft tissue, oblique", "codes", "oblique", -160, 240);
    row("narrow window", "codes", "negative", 30, 60);
    row("top inside a block", "codes", "steep", 0, 245);
    row("top inside a block, bytes", "bytes", "oblique", 0, 245);
    row("reversed window", "codes", "oblique", 240, -160);
    row("full range", "codes", "behindTurned", -1024, 1000);
    row("behind", "codes", "behind", -160, 240);
    row("about x", "codes", "aboutX", -160, 240);
    row("about y", "bytes", "aboutY", -160, 240);
    row("start view", "codes", "start", -160, 240);
    row("nearly edge-on", "codes", "nearlyEdgeOn", -160, 240);
    row("edge-on", "codes", "edgeOn", -160, 240, 0);
    row("cut through blocks", "codes", "oblique", -160, 240, 10);
    row("cut, own normal", "codes", "negative", -160, 240, -20, 0, true);
    row("cut from behind", "bytes", "behindTurned", -160, 240, 0);
    row("slab", "codes", "steep", -160, 240, 15, 3);
    row("thin slab, own normal", "bytes", "oblique", 0, 245, -10, 1.5, true);
    row("indexed cells", "indexed", "oblique", -160, 240, 20);
    row("codes of three mappings", "fewMaps", "negative", -160, 240);
    row("two overlapping sets", "two", "oblique", -160, 240, 5);
}

void TestSkipping::matchesReference()
{
    QFETCH(QString, cells);
    QFETCH(QString, view);
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(int, cut);
    QFETCH(double, slab);
    QFETCH(bool, ownNormal);

    RenderView v = view == QLatin1String("nearlyEdgeOn") ? turnedView({1, 0.3, 0}, 1.5607) : namedView(view);
    v.scale = 1.2;
    const auto setOf = [&](const Stack &s, bool byteCells) {
        RenderSet set = byteCells ? s.set((lo + 1024) / 8, (hi + 1024) / 8) : s.set(lo, hi);
        set.look.cut = cutModeOf(cut >= 0, slab);
        set.look.slider = std::max(cut, 0);
        set.look.slab = slab;
        set.look.normal = ownNormal ? turnedView({0.5, -0.2, 1}, 0.9).nz : v.nz;
        return set;
    };
    QList<RenderSet> sets;
    if (cells == QLatin1String("two")) {
        sets = {setOf(*codes, false), setOf(*bytes, true)};
        sets[1].look.alpha = 150;
        sets[1].look.vColor = QColor(127, 0, 127);
    } else {
        const Stack &s = cells == QLatin1String("bytes")     ? *bytes
                         : cells == QLatin1String("indexed") ? *indexed
                         : cells == QLatin1String("fewMaps") ? *fewMaps
                                                             : *codes;
        sets = {setOf(s, cells == QLatin1String("bytes") || cells == QLatin1String("indexed"))};
    }
    const int pw = 92, ph = 87;
    const QImage want = reference::picture(v, sets, pw, ph);
    const std::pair<VolumeLoop, const char *> loops[4] = {{VolumeLoop::Vector, "gathering"},
                                                          {VolumeLoop::VectorLoads, "loading"},
                                                          {VolumeLoop::Scalar, "scalar"},
                                                          {VolumeLoop::Wide, "wide"}};
    // With the straight path off too, so that views straight down the
    // slices walk (and skip) as every other view does.
    for (const auto &loop : loops)
        for (const bool skipping : {true, false})
            for (const bool straight : {true, false}) {
                VolumeOptions options = withLoop(loop.first);
                options.skipping = skipping;
                options.straight = straight;
                const QString diff = firstDifference(renderPicture(v, sets, pw, ph, nullptr, options), want);
                QVERIFY2(diff.isEmpty(),
                         qPrintable(QStringLiteral("%1 loop, skipping %2, straight path %3: %4")
                                        .arg(loop.second, skipping ? "on" : "off", straight ? "on" : "off", diff)));
            }
}

// The stack gives skipping something to do in a soft-tissue window: the
// air and the bone lie outside it, and rays soon hold the highest level of
// many tiles of the body. Over the whole range no tile lies outside the
// window, and such a frame is drawn without skipping.
void TestSkipping::skipsWhereItCan()
{
    RenderView v = namedView(QStringLiteral("oblique"));
    v.scale = 1.2;
    struct Case
    {
        double lo, hi, leastShare;
    };
    for (const Case window : {Case{-160, 240, 0.4}, Case{-1024, 1000, 0}}) {
        takeVolumeCounts();
        renderPicture(v, {codes->set(window.lo, window.hi)}, 92, 87);
        const VolumeCounts counts = takeVolumeCounts();
        QVERIFY(counts.samples > 0);
        qInfo("window %g to %g: %lld of %lld samples passed by", window.lo, window.hi, counts.skipped, counts.samples);
        if (window.leastShare > 0) {
            QVERIFY(counts.skipped > counts.samples * window.leastShare);
            QVERIFY(counts.skipped < counts.samples);
        } else {
            QCOMPARE(counts.skipped, 0);
        }
    }
}

// Dragging a threshold marker changes the window at every step: each frame
// must take its bounds and levels from its own window, never from the frame
// before. The windows follow one another on the same set, narrow to wide and
// back, with the bounds of one window lying just above what the other's rays
// hold.
void TestSkipping::windowChangesBetweenFrames()
{
    const int pw = 92, ph = 87;
    struct Window
    {
        double lo, hi;
    };
    const Window windows[] = {{-160, 240}, {0, 245}, {-160, 241}, {240, -160}, {-1024, 1000}, {20, 60}, {-160, 240}};
    for (const char *name : {"oblique", "start"}) {
        RenderView v = namedView(QLatin1String(name));
        v.scale = 1.2;
        for (const bool straight : {true, false}) {
            VolumeOptions options;
            options.straight = straight;
            for (const Window w : windows) {
                const RenderSet set = codes->set(w.lo, w.hi);
                const QString diff = firstDifference(renderPicture(v, {set}, pw, ph, nullptr, options),
                                                     reference::picture(v, {set}, pw, ph));
                QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("%1 view, window %2 to %3, straight path %4: %5")
                                                        .arg(QLatin1String(name))
                                                        .arg(w.lo)
                                                        .arg(w.hi)
                                                        .arg(straight ? "on" : "off", diff)));
            }
        }
    }
}

QTEST_MAIN(TestSkipping)
#include "tst_skipping.moc"
