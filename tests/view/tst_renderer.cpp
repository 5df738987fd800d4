/*
 * Checks renderPicture, the volume and box renderer, against reference::picture and against
 * properties it must have on its own. Stacks of every cell kind are built in memory from one
 * seeded noise field and kept for the whole run. The data-driven tests pick a stack, view and mode
 * by name, set the RenderSet's look, and compare pictures with firstDifference, where an empty
 * result passes. Most tests repeat the render under several VolumeLoop values, and the streamed,
 * crop and straight-path tests also vary skipping, streaming and the straight path. Other tests
 * pin exact pixels: cell maxima, window ends, box edges, half-pixel offsets, blending against
 * QPainter, extreme views and the largest picture.
 */
#include "view/renderer.h"

#include "data/slicedata.h"
#include "referencerenderer.h"
#include "testviews.h"
#include "teststack.h"
#include "slicefixtures.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <limits>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Slices made in memory: a bright ellipsoid in a noisy body, so that every
// picture has edges, levels across the window and values outside it.
class Stack : public SliceStack
{
public:
    // Codes: 16-bit codes with a DICOM-like rescale; ManyMaps: the same with
    // another intercept for every slice, FewMaps with one of three.
    // FloatNaN: floats with a NaN in every seventh cell.
    enum Kind { Grey, Rgb, Indexed, Text, Codes, ManyMaps, FewMaps, FloatNaN };

    // Every kind is built from the same cell field, so stacks of one size and seed differ only in
    // how their slices store it.
    Stack(Kind kind, int w, int h, int n, quint32 seed)
    {
        QRandomGenerator rng(seed);
        // Blue runs backwards through the table, red and green carry noise.
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i)
            table.append(qRgb((i * 7) & 255, (i * 13) & 255, 255 - i));
        for (int j = 0; j < n; ++j) {
            // Base level of cell (x, y) in slice j. It is 150 inside an ellipsoid with half-axes w
            // / 2.5, h / 2.2 and n / 2 about the centre and 30 outside, plus a draw of 0..99, so
            // body cells span 150..249 and the rest 30..129. Each call takes one draw from rng, so
            // calling it twice for one cell may give two levels.
            const auto cell = [&](int x, int y) {
                const double dx = (x - w / 2.0) / (w / 2.5), dy = (y - h / 2.0) / (h / 2.2),
                             dz = (j - n / 2.0) / (n / 2.0);
                const double inside = dx * dx + dy * dy + dz * dz < 1 ? 150 : 30;
                return inside + rng.bounded(100);
            };
            // Values in Hounsfield-like units with fractions.
            const auto value = [&](int x, int y) { return (cell(x, y) - 60) * 9.75 + 0.125; };
            switch (kind) {
            case Codes:
            case ManyMaps:
            case FewMaps: {
                // Codes keeps one mapping for all slices, FewMaps cycles the shift through 0, 1
                // and 2, and ManyMaps uses j. Slice 7 therefore has shift 1 in FewMaps and 7 in
                // ManyMaps. The shift moves only the third CodeMap field, by 3 per step.
                const int shift = kind == Codes ? 0 : kind == FewMaps ? j % 3 : j;
                // Stored codes are 32768 + 7 × cell - 300: cell 30 gives 32678 and cell 249 gives
                // 34211.
                addCodes(w, h, CodeMap{-32768, 2.5, -1000.25 - shift * 3},
                         [&](int x, int y) { return 32768 + int(cell(x, y)) * 7 - 300; });
                break;
            }
            case Text:
                // value is (cell - 60) * 9.75 + 0.125, so cell 30 gives -292.375 and cell 249
                // gives 1842.875; the 0.125 keeps every value off a whole number.
                addValues(w, h, value);
                break;
            case FloatNaN:
                addFloats(w, h, [&](int x, int y) {
                    // The value is drawn before the NaN test. Every cell therefore takes one draw,
                    // and the noise does not depend on where the NaNs fall. Cells at raster index
                    // (x + y w) % 7 == 3 are NaN: (3, 0), and in a 37-wide slice also (1, 1).
                    const double v = value(x, y);
                    return (x + y * w) % 7 == 3 ? std::numeric_limits<double>::quiet_NaN() : v;
                });
                break;
            case Rgb:
                // The first lambda gives the cell's level. The second returns the colour for it,
                // taking its third argument as blue, with red and green drawn anew on each call.
                addColour(w, h, [&](int x, int y) { return int(cell(x, y)); },
                          [&](int, int, int blue) { return qRgb(rng.bounded(256), rng.bounded(256), blue); });
                break;
            case Indexed:
                // The index is 255 - cell: 225 for the lowest cell and 6 for the highest.
                addIndexed(w, h, table, [&](int x, int y) { return 255 - int(cell(x, y)); });
                break;
            case Grey:
                addGrey(w, h, [&](int x, int y) { return int(cell(x, y)); });
                break;
            }
        }
    }

    // A window inside the value range: values on both sides of it.
    RenderSet set() const
    {
        // Every test that takes set() gets this window; matchesReference replaces it for the
        // mixed, mixed-codes and flat cases.
        return SliceStack::set(windowEnd(lowest(), highest(), 20), windowEnd(lowest(), highest(), 85));
    }
};

} // namespace

class TestRenderer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matchesReference_data();
    void matchesReference();
    void randomViewsMatchReference();
    void voxelSizeMatchesReference_data();
    void voxelSizeMatchesReference();
    void voxelSizeStretchesTheBox();
    void blendingMatchesPainter();
    void startViewIsCellMaximum();
    void startViewBoxEdges();
    void windowEndsNotPainted_data();
    void windowEndsNotPainted();
    void sliderAtHundredCutsNothing();
    void smoothMatchesReference_data();
    void smoothMatchesReference();
    void slabMatchesReference_data();
    void slabMatchesReference();
    void cutFaceIsSolid_data();
    void cutFaceIsSolid();
    void sectionShowsSectionColour();
    void opacityZeroLeavesEdges();
    void secondSetHidesFirst();
    void oddSizeOffsetsBoxByHalfPixel();
    void opacityOutOfRangeIsClamped();
    void extremeViews_data();
    void extremeViews();
    void largestPicture();
    void realStackMatchesReference_data();
    void realStackMatchesReference();
    void streamedMatchesInMemory_data();
    void streamedMatchesInMemory();
    void cropMatchesDefinition_data();
    void cropMatchesDefinition();
    void straightViewsMatchReference_data();
    void straightViewsMatchReference();

private:
    // Built once in initTestCase. The RenderSets taken from them hold pointers to their slices, so
    // the stacks live as long as the test object.
    std::unique_ptr<Stack> grey, rgb, indexed, text, small, greyText, codes, manyMaps, fewMaps;
};

void TestRenderer::initTestCase()
{
    // greyText has grey's size, 14 by 11 by 9, so the "mixed" case can swap their slices one for
    // one. grey's 9 slices are an odd count, which sectionShowsSectionColour requires.
    grey = std::make_unique<Stack>(Stack::Grey, 14, 11, 9, 1);
    rgb = std::make_unique<Stack>(Stack::Rgb, 12, 12, 7, 2);
    indexed = std::make_unique<Stack>(Stack::Indexed, 10, 13, 8, 3);
    text = std::make_unique<Stack>(Stack::Text, 9, 7, 6, 4);
    // A second, smaller grey stack, drawn over grey in secondSetHidesFirst and alone in the "grey
    // 257" row.
    small = std::make_unique<Stack>(Stack::Grey, 6, 5, 4, 5);
    greyText = std::make_unique<Stack>(Stack::Text, 14, 11, 9, 6);
    codes = std::make_unique<Stack>(Stack::Codes, 11, 9, 8, 7);
    manyMaps = std::make_unique<Stack>(Stack::ManyMaps, 9, 10, 12, 8);
    fewMaps = std::make_unique<Stack>(Stack::FewMaps, 13, 10, 9, 9);
}

void TestRenderer::matchesReference_data()
{
    QTest::addColumn<QString>("stacks");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("scale");
    QTest::addColumn<Vec3>("center");
    QTest::addColumn<bool>("cs");
    QTest::addColumn<int>("slider");
    QTest::addColumn<bool>("ownNormal"); // the panel's normal differs from nz
    QTest::addColumn<int>("alpha");

    // o is the zero centre. The even and odd sizes exercise the half-pixel offset of odd pictures
    // that oddSizeOffsetsBoxByHalfPixel pins down.
    const Vec3 o;
    const QSize even(32, 32), odd(33, 27);
    QTest::newRow("grey start even") << "grey" << "start" << even << 0.5 << o << false << 0 << false << 255;
    QTest::newRow("grey start odd") << "grey" << "start" << odd << 0.5 << o << false << 0 << false << 255;
    QTest::newRow("grey 257") << "small" << "start" << QSize(17, 17) << 1.0 << o << false << 0 << false << 255;
    QTest::newRow("grey oblique") << "grey" << "oblique" << even << 0.6 << o << false << 0 << false << 255;
    QTest::newRow("grey oblique odd") << "grey" << "oblique" << odd << 0.6 << o << false << 0 << false << 128;
    QTest::newRow("grey negative") << "grey" << "negative" << even << 0.7 << o << false << 0 << false << 255;
    QTest::newRow("grey steep") << "grey" << "steep" << even << 0.8 << o << false << 0 << false << 255;
    QTest::newRow("grey about x") << "grey" << "aboutX" << odd << 0.6 << o << true << 0 << false << 255;
    QTest::newRow("grey about y") << "grey" << "aboutY" << even << 0.6 << Vec3{0.5, 1, 0} << true << 20 << false
                                  << 255;
    QTest::newRow("grey nearly straight") << "grey" << "nearlyStraight" << even << 0.5 << o << false << 0 << false
                                          << 255;
    QTest::newRow("grey behind") << "grey" << "behind" << even << 0.5 << o << false << 0 << false << 255;
    QTest::newRow("grey behind turned") << "grey" << "behindTurned" << odd << 0.6 << o << true << 10 << false
                                        << 255;
    QTest::newRow("grey edge-on") << "grey" << "edgeOn" << even << 0.5 << o << false << 0 << false << 255;
    QTest::newRow("grey zoomed out") << "grey" << "oblique" << even << 1.7 << o << false << 0 << false << 255;
    QTest::newRow("grey panned") << "grey" << "oblique" << even << 0.5 << Vec3{3, -2, 1.5} << false << 0 << false
                                 << 255;
    // The cs rows cut at sliders from -60 to 100. Rows with ownNormal cut along a normal turned
    // apart from the view's nz, so the plane is not square to the rays.
    QTest::newRow("cs 0 along nz") << "grey" << "oblique" << even << 0.6 << o << true << 0 << false << 255;
    QTest::newRow("cs -40 along nz") << "grey" << "oblique" << odd << 0.6 << o << true << -40 << false << 255;
    QTest::newRow("cs 30 own normal") << "grey" << "negative" << even << 0.6 << o << true << 30 << true << 255;
    QTest::newRow("cs 0 own normal") << "grey" << "start" << even << 0.5 << o << true << 0 << true << 128;
    QTest::newRow("cs 100") << "grey" << "oblique" << even << 0.6 << o << true << 100 << false << 255;
    QTest::newRow("cs -100 panned") << "grey" << "steep" << even << 0.6 << Vec3{1, 2, -3} << true << -60 << true
                                    << 255;
    // At opacity 0 only the box is drawn, so the painted check in matchesReference expects nothing
    // besides the edges.
    QTest::newRow("opacity 0") << "grey" << "oblique" << even << 0.6 << o << false << 0 << false << 0;
    QTest::newRow("opacity 128") << "grey" << "oblique" << even << 0.6 << o << true << 0 << false << 128;
    QTest::newRow("rgb oblique") << "rgb" << "oblique" << even << 0.6 << o << false << 0 << false << 255;
    QTest::newRow("indexed oblique") << "indexed" << "negative" << odd << 0.6 << o << true << -20 << false << 200;
    QTest::newRow("text start") << "text" << "start" << even << 0.4 << o << false << 0 << false << 255;
    QTest::newRow("text oblique cs") << "text" << "oblique" << even << 0.4 << o << true << 20 << true << 255;
    QTest::newRow("codes start") << "codes" << "start" << odd << 0.4 << o << false << 0 << false << 255;
    QTest::newRow("codes oblique cs") << "codes" << "oblique" << even << 0.4 << o << true << 20 << true << 200;
    QTest::newRow("codes of many mappings") << "manyMaps" << "behindTurned" << odd << 0.5 << o << true << -10
                                            << false << 255;
    QTest::newRow("codes of three mappings") << "fewMaps" << "oblique" << even << 0.4 << o << true << 10 << false
                                             << 255;
    // "mixedCodes", "mixed", "two" and "flat" select sets built in the test rather than a stored
    // stack.
    QTest::newRow("image and code slices in one set") << "mixedCodes" << "steep" << even << 0.6 << o << true << -10
                                                      << false << 255;
    QTest::newRow("image and text slices in one set") << "mixed" << "negative" << odd << 0.6 << o << true << 10
                                                      << false << 255;
    QTest::newRow("two sets") << "two" << "oblique" << even << 0.6 << o << false << 0 << false << 128;
    QTest::newRow("two sets cs") << "two" << "behindTurned" << odd << 0.6 << o << true << 0 << false << 255;
    // matchesReference gives this set an empty window (hi = lo), so nothing of the volume may
    // show.
    QTest::newRow("flat window") << "flat" << "oblique" << even << 0.6 << o << true << 0 << false << 255;
}

void TestRenderer::matchesReference()
{
    QFETCH(QString, stacks);
    QFETCH(QString, view);
    QFETCH(QSize, size);
    QFETCH(double, scale);
    QFETCH(Vec3, center);
    QFETCH(bool, cs);
    QFETCH(int, slider);
    QFETCH(bool, ownNormal);
    QFETCH(int, alpha);

    RenderView v = namedView(view);
    v.scale = scale;
    v.center = center;
    QList<RenderSet> sets;
    // Grey below text, each in its own colours. The second set's slider is lowered by slider / 2
    // before the loop below adds slider to both: slider 20 adds 20 to the grey set and 10 to the
    // text set.
    if (stacks == QLatin1String("two")) {
        sets = {grey->set(), text->set()};
        sets[1].look.vColor = QColor(127, 0, 127);
        sets[1].look.sColor = QColor(0, 127, 0);
        sets[1].look.slider = -slider / 2;
    } else if (stacks == QLatin1String("mixed")) {
        // Grey and text slices of one size, alternating in one set.
        RenderSet a = grey->set(), b = greyText->set();
        // m keeps a's look and size and takes the odd slices from text. The window 50..900 reaches
        // into both the grey levels, at most 249, and the text values.
        RenderSet m = a;
        for (int j = 0; j < a.slices.size(); ++j)
            m.slices[j] = j % 2 ? b.slices[j] : a.slices[j];
        m.look.lo = 50;
        m.look.hi = 900;
        sets = {m};
    } else if (stacks == QLatin1String("mixedCodes")) {
        // Grey and code slices alternating, the window across both.
        RenderSet a = grey->set(), b = fewMaps->set();
        // Both sets take the narrower width, 13 from fewMaps against grey's 14, and the merged set
        // takes the lower height, 10. Every slice, of either kind, then covers the set's area.
        a.sw = b.sw = std::min(a.sw, b.sw);
        RenderSet m = b;
        m.sh = std::min(a.sh, b.sh);
        // Odd slices come from grey and even ones from fewMaps; both stacks have 9 slices.
        for (int j = 0; j < m.slices.size(); ++j)
            m.slices[j] = j % 2 ? a.slices[j] : b.slices[j];
        m.look.lo = 100;
        m.look.hi = 1200;
        sets = {m};
    } else {
        // Any other name, "grey" and "flat" included, takes the grey stack.
        const Stack *s = stacks == QLatin1String("rgb")       ? rgb.get()
                         : stacks == QLatin1String("indexed") ? indexed.get()
                         : stacks == QLatin1String("text")    ? text.get()
                         : stacks == QLatin1String("small")   ? small.get()
                         : stacks == QLatin1String("codes")   ? codes.get()
                         : stacks == QLatin1String("manyMaps") ? manyMaps.get()
                         : stacks == QLatin1String("fewMaps") ? fewMaps.get()
                                                              : grey.get();
        sets = {s->set()};
        // An empty window, hi = lo, for which windowEndsNotPainted shows no value is drawn.
        if (stacks == QLatin1String("flat"))
            sets[0].look.hi = sets[0].look.lo;
    }
    // Every set gets the row's cut, opacity and normal. The row's slider is added to the slider
    // the set already has.
    for (RenderSet &s : sets) {
        s.look.cut = cs ? CutMode::Layer : CutMode::None;
        s.look.slider += slider;
        s.look.alpha = alpha;
        s.look.normal = ownNormal ? turnedView({0.5, -0.2, 1}, 0.9).nz : v.nz;
    }
    // The default loop first, then the three named loops, all against the same reference.
    const QImage got = renderPicture(v, sets, size.width(), size.height());
    const QImage want = reference::picture(v, sets, size.width(), size.height());
    QCOMPARE(firstDifference(got, want), QString());
    for (const VolumeLoop loop : {VolumeLoop::Scalar, VolumeLoop::VectorLoads, VolumeLoop::Wide})
        QCOMPARE(firstDifference(renderPicture(v, sets, size.width(), size.height(), nullptr, withLoop(loop)), want),
                 QString());
    // The case draws something besides the background, unless nothing can be seen.
    const bool visible = alpha > 0 && stacks != QLatin1String("flat") && view != QLatin1String("edgeOn");
    // Looks for a pixel that is neither white nor the first set's volume colour, since the box
    // edges are drawn in that colour (see opacityZeroLeavesEdges). The loops stop at the first
    // such pixel.
    bool painted = false;
    for (int y = 0; y < got.height() && !painted; ++y)
        for (int x = 0; x < got.width() && !painted; ++x)
            painted = got.pixel(x, y) != qRgb(255, 255, 255) && got.pixel(x, y) != sets[0].look.vColor.rgb();
    // Rows with opacity 0, the flat window or the edge-on view must draw nothing of the volume;
    // every other row must draw something.
    QCOMPARE(painted, visible);
}

// Many views at random, with positions, scales and cuts of every kind, so
// that samples fall near cell edges and cut limits in every way.
void TestRenderer::randomViewsMatchReference()
{
    // A fixed seed makes the 60 cases the same on every run, so the case number in a failure
    // message finds the same view again.
    QRandomGenerator rng(20261212);
    const auto uniform = [&rng](double lo, double hi) { return lo + (hi - lo) * rng.generateDouble(); };
    for (int i = 0; i < 60; ++i) {
        // Each view turns about a random axis by up to half a turn either way.
        RenderView v = turnedView({uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)}, uniform(-Pi, Pi));
        // One case in three at scale 1, the rest between 0.2 and 2.
        v.scale = i % 3 == 0 ? 1.0 : uniform(0.2, 2.0);
        // Whole and half units put samples exactly on cell edges.
        v.center = i % 4 == 0 ? Vec3{double(rng.bounded(5)) / 2, double(rng.bounded(5)) / 2, 0.5}
                              : Vec3{uniform(-3, 3), uniform(-3, 3), uniform(-3, 3)};
        // Cases cycle by i % 5: 3 takes codes, 4 takes text and the others grey. Odd cases cut,
        // and cases with i % 3 == 1 cut along a normal of their own.
        RenderSet set = (i % 5 == 4 ? text : i % 5 == 3 ? codes : grey)->set();
        set.look.cut = (i % 2 == 1) ? CutMode::Layer : CutMode::None;
        set.look.slider = int(rng.bounded(201)) - 100;
        set.look.normal = i % 3 == 1 ? turnedView({0.3, 0.2, 1}, uniform(0, 2)).nz : v.nz;
        // Sizes of 20 to 28 each way, so even and odd sides both occur.
        const int pw = 20 + int(rng.bounded(9)), ph = 20 + int(rng.bounded(9));
        const QImage want = reference::picture(v, {set}, pw, ph);
        for (const VolumeLoop loop :
             {VolumeLoop::Vector, VolumeLoop::VectorLoads, VolumeLoop::Scalar, VolumeLoop::Wide}) {
            const QString diff = firstDifference(renderPicture(v, {set}, pw, ph, nullptr, withLoop(loop)), want);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("case %1, loop %2: %3").arg(i).arg(int(loop)).arg(diff)));
        }
    }
}

void TestRenderer::voxelSizeMatchesReference_data()
{
    QTest::addColumn<Vec3>("spacing");
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("cs");
    QTest::newRow("1,1,2 oblique") << Vec3{1, 1, 2} << "oblique" << false;
    QTest::newRow("1,1,2 oblique cut") << Vec3{1, 1, 2} << "negative" << true;
    QTest::newRow("0.5,2,1.5 steep cut") << Vec3{0.5, 2, 1.5} << "steep" << true;
    QTest::newRow("0.75,0.75,3 start") << Vec3{0.75, 0.75, 3} << "start" << true;
    QTest::newRow("2,1,0.5 about x") << Vec3{2, 1, 0.5} << "aboutX" << true;
}

// Anisotropic voxels against the reference, with both sampling loops.
void TestRenderer::voxelSizeMatchesReference()
{
    QFETCH(Vec3, spacing);
    QFETCH(QString, view);
    QFETCH(bool, cs);
    RenderView v = namedView(view);
    v.scale = 0.8;
    // The same cut at slider -15 on a grey set and a text set, each against its own reference with
    // the default loop and the scalar loop.
    for (RenderSet set : {grey->set(), text->set()}) {
        set.look.spacing = spacing;
        set.look.cut = cs ? CutMode::Layer : CutMode::None;
        set.look.slider = -15;
        set.look.normal = v.nz;
        const QImage want = reference::picture(v, {set}, 36, 31);
        QCOMPARE(firstDifference(renderPicture(v, {set}, 36, 31), want), QString());
        const QString scalar =
            firstDifference(renderPicture(v, {set}, 36, 31, nullptr, withLoop(VolumeLoop::Scalar)), want);
        QCOMPARE(scalar, QString());
    }
}

// A box of n slices 2 units apart is the box of 2n slices 1 apart.
void TestRenderer::voxelSizeStretchesTheBox()
{
    const RenderView v = turnedView({1, 2, 3}, 0.7);
    QImage a(60, 60, QImage::Format_ARGB32), b(60, 60, QImage::Format_ARGB32);
    a.fill(Qt::white);
    b.fill(Qt::white);
    // paintBox takes the slice count before width and height, as in opacityZeroLeavesEdges. Box a
    // has 9 slices 2 apart and box b has 18 slices with no spacing given, so both span the same
    // depth and must draw the same lines. The painters are made inside the loop, so they have
    // finished when the images are compared.
    for (const bool front : {false, true}) {
        QPainter pa(&a), pb(&b);
        paintBox(pa, v, a.size(), 9, 14, 11, front, Qt::black, Vec3{1, 1, 2});
        paintBox(pb, v, b.size(), 18, 14, 11, front, Qt::black);
    }
    QCOMPARE(a, b);
    QImage c(60, 60, QImage::Format_ARGB32);
    c.fill(Qt::white);
    QPainter pc(&c);
    // Without the spacing, 9 slices make a shallower box and only the front pass is drawn, so c
    // must differ from a.
    paintBox(pc, v, c.size(), 9, 14, 11, true, Qt::black);
    pc.end();
    QVERIFY(c != a);
}

// Every opacity, every colour level over every background level: writing
// the blend into the picture gives what QPainter's point gives.
void TestRenderer::blendingMatchesPainter()
{
    // One row holds the background ramp. It is reset for every opacity and colour, so the painter
    // always blends over the same levels.
    QImage row(256, 1, QImage::Format_ARGB32);
    QList<QPoint> points;
    for (int x = 0; x < 256; ++x)
        points.append(QPoint(x, 0));
    int mismatches = 0;
    QString first;
    // 256 opacities by 256 colour levels by 256 backgrounds gives about 16.8 million pixels. Every
    // mismatch is counted, and only the first is described.
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            // Background level x in red and blue, 255 - x in green; colour c, c, 255 - c.
            auto *line = reinterpret_cast<QRgb *>(row.scanLine(0));
            for (int x = 0; x < 256; ++x)
                line[x] = qRgb(x, 255 - x, x);
            {
                QPainter p(&row);
                p.setPen(QColor(c, c, 255 - c, a));
                p.drawPoints(points.constData(), int(points.size()));
            }
            for (int x = 0; x < 256; ++x) {
                const QRgb want = line[x];
                // Red blends c over x, green c over 255 - x, and blue 255 - c over x: each pen
                // channel over the matching background channel.
                const QRgb got = qRgb(blendChannel(a, c, x), blendChannel(a, c, 255 - x), blendChannel(a, 255 - c, x));
                // mismatches++ == 0 is true only for the first mismatch, so first names that one
                // and later ones only raise the count.
                if (got != want && mismatches++ == 0)
                    first = QStringLiteral("alpha %1 colour %2 background %3").arg(a).arg(c).arg(x);
            }
        }
    }
    QVERIFY2(mismatches == 0, qPrintable(QStringLiteral("%1 mismatches, first at %2").arg(mismatches).arg(first)));
}

// Along the start axes each pixel of a picture of the stack's size shows
// its cell's largest level over all slices.
void TestRenderer::startViewIsCellMaximum()
{
    RenderSet set = grey->set();
    set.look.showFrame = false;
    // A picture of the slice's size in the default view, which the test takes to put pixel (x, y)
    // over cell (x, y) of every slice.
    const QImage got = renderPicture(RenderView(), {set}, set.sw, set.sh);
    for (int y = 0; y < set.sh; ++y) {
        for (int x = 0; x < set.sw; ++x) {
            double peak = 0;
            for (const SliceData *s : set.slices) {
                // The window's top 1/256, its top included, shows at 255.
                const double level = (s->value(x, y) - set.look.lo) / (set.look.hi - set.look.lo) * 256;
                // With lo 10 and hi 20, a value of 15 gives level 128. Values at or below lo give
                // level 0 or less and are skipped, and values above hi give more than 256 and are
                // skipped too.
                if (level > 0 && level <= 256)
                    peak = std::max(peak, std::min(level, 255.0));
            }
            // A pixel with no in-window sample stays white. Otherwise the peak sets the three
            // channels through channelAt from bases 0, 127 and 127.
            const QRgb want = peak > 0 ? qRgb(channelAt(0, peak), channelAt(127, peak), channelAt(127, peak))
                                       : qRgb(255, 255, 255);
            QCOMPARE(got.pixel(x, y), want);
        }
    }
}

// Seen along z, the back pass draws the Z- face, the front pass the Z+
// face, both the same rectangle; the X and Y faces are edge-on and drawn in
// neither.
void TestRenderer::startViewBoxEdges()
{
    const QColor edge(0, 127, 127);
    for (const bool front : {false, true}) {
        QImage img(20, 20, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        // A box of 4 slices and 10 by 8 cells in a 20 by 20 picture. Centred, it spans columns 10
        // - 5 to 10 + 5 and rows 10 - 4 to 10 + 4, the rectangle checked below, and each pass must
        // draw exactly that.
        paintBox(p, RenderView(), img.size(), 4, 10, 8, front, edge);
        p.end();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool onRect = ((y == 6 || y == 14) && x >= 5 && x <= 15) || ((x == 5 || x == 15) && y >= 6 && y <= 14);
                QCOMPARE(img.pixel(x, y), onRect ? edge.rgb() : qRgb(255, 255, 255));
            }
    }
}

void TestRenderer::windowEndsNotPainted_data()
{
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("grey"); // of a black volume colour: 255 - level; -1 not drawn
    // Window 10..20: level = (v - 10) / 10 * 256; the top 1/256 shows as 255.
    QTest::newRow("at lo") << 10.0 << 20.0 << 10.0 << -1;
    QTest::newRow("below lo") << 10.0 << 20.0 << 9.0 << -1;
    // 10.001 is level 0.256, just inside the window, so it is drawn, at 254.
    QTest::newRow("just above lo") << 10.0 << 20.0 << 10.001 << 254;
    QTest::newRow("middle") << 10.0 << 20.0 << 15.0 << 127;
    QTest::newRow("level 255 exactly") << 10.0 << 20.0 << 10 + 255 / 25.6 << 0;
    QTest::newRow("in the top 1/256") << 10.0 << 20.0 << 19.99 << 0;
    QTest::newRow("at hi") << 10.0 << 20.0 << 20.0 << 0;
    QTest::newRow("just above hi") << 10.0 << 20.0 << 20.001 << -1;
    // With hi below lo the window runs downward: the value at hi takes the top level, and the
    // value at lo is left out, just as lo is in the upright window.
    QTest::newRow("hi below lo: at hi") << 20.0 << 10.0 << 10.0 << 0;
    QTest::newRow("hi below lo: middle") << 20.0 << 10.0 << 15.0 << 127;
    QTest::newRow("hi below lo: at lo") << 20.0 << 10.0 << 20.0 << -1;
    QTest::newRow("hi below lo: beyond hi") << 20.0 << 10.0 << 9.99 << -1;
    // hi = lo: no value is drawn, whether at it, above it or below it.
    QTest::newRow("hi = lo: at it") << 10.0 << 10.0 << 10.0 << -1;
    QTest::newRow("hi = lo: above") << 10.0 << 10.0 << 11.0 << -1;
    QTest::newRow("hi = lo: below") << 10.0 << 10.0 << 9.0 << -1;
}

void TestRenderer::windowEndsNotPainted()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(double, value);
    QFETCH(int, grey);
    // One 1 by 1 slice whose only cell holds the row's value.
    SliceData s;
    s.width = s.height = 1;
    s.values.create(1, 1);
    s.values[0][0] = value;
    RenderSet set;
    set.sw = set.sh = 1;
    // The same slice twice, so the set has two slices of one value.
    set.slices = {&s, &s};
    set.look.lo = lo;
    set.look.hi = hi;
    set.look.showFrame = false;
    // A black volume colour makes a drawn pixel's grey 255 minus its level, which the row's grey
    // column encodes.
    set.look.vColor = QColor(0, 0, 0);
    const QImage got = renderPicture(RenderView(), {set}, 1, 1);
    QCOMPARE(got.pixel(0, 0), grey < 0 ? qRgb(255, 255, 255) : qRgb(grey, grey, grey));
    // The reference must agree on the same single pixel.
    QCOMPARE(firstDifference(got, reference::picture(RenderView(), {set}, 1, 1)), QString());
}

void TestRenderer::smoothMatchesReference_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QString>("view");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("cs");
    QTest::addColumn<double>("slab");
    QTest::newRow("grey start, zoomed in") << "grey" << "start" << 0.3 << false << 0.0;
    QTest::newRow("grey oblique, cut") << "grey" << "oblique" << 0.4 << true << 0.0;
    QTest::newRow("grey behind turned, slab") << "grey" << "behindTurned" << 0.5 << true << 2.0;
    QTest::newRow("rgb steep") << "rgb" << "steep" << 0.35 << false << 0.0;
    QTest::newRow("indexed negative, cut") << "indexed" << "negative" << 0.4 << true << 0.0;
    QTest::newRow("text oblique") << "text" << "oblique" << 0.3 << false << 0.0;
    QTest::newRow("codes about y, cut") << "codes" << "aboutY" << 0.3 << true << 0.0;
    QTest::newRow("grey edge-on") << "grey" << "edgeOn" << 0.5 << false << 0.0;
}

// Smooth sampling against its literal reference: the bilinear blend of
// the four cells around each sample, the window applied to the blend.
void TestRenderer::smoothMatchesReference()
{
    QFETCH(QString, stack);
    QFETCH(QString, view);
    QFETCH(double, scale);
    QFETCH(bool, cs);
    QFETCH(double, slab);
    RenderView v = namedView(view);
    v.scale = scale;
    const Stack *s = stack == QLatin1String("rgb")       ? rgb.get()
                     : stack == QLatin1String("indexed") ? indexed.get()
                     : stack == QLatin1String("text")    ? text.get()
                     : stack == QLatin1String("codes")   ? codes.get()
                                                         : grey.get();
    RenderSet set = s->set();
    set.look.sampling = Sampling::Bilinear;
    // cutModeOf chooses the mode from the row's cs and slab; the slab thickness is set beside it.
    set.look.cut = cutModeOf(cs, slab);
    set.look.slab = slab;
    set.look.slider = 10;
    set.look.normal = v.nz;
    const QImage want = reference::picture(v, {set}, 37, 31);
    QCOMPARE(firstDifference(renderPicture(v, {set}, 37, 31), want), QString());
    QCOMPARE(firstDifference(renderPicture(v, {set}, 37, 31, nullptr, withLoop(VolumeLoop::Scalar)), want), QString());
    // Zoomed in, the blend is not the nearest cell.
    set.look.sampling = Sampling::Nearest;
    // matchesReference requires that nothing of the volume shows edge-on, so both samplings give
    // the same picture there and the check is skipped.
    if (view != QLatin1String("edgeOn"))
        QVERIFY(renderPicture(v, {set}, 37, 31) != want);
}

void TestRenderer::slabMatchesReference_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QString>("view");
    QTest::addColumn<double>("slab");
    QTest::addColumn<int>("slider");
    QTest::addColumn<bool>("ownNormal");
    QTest::newRow("grey oblique, 2 slices") << "grey" << "oblique" << 2.0 << 10 << false;
    QTest::newRow("grey behind turned, 0.5") << "grey" << "behindTurned" << 0.5 << -20 << true;
    QTest::newRow("grey start, 3 along the slices") << "grey" << "start" << 3.0 << 0 << true;
    QTest::newRow("codes steep, 4.5") << "codes" << "steep" << 4.5 << 30 << false;
    QTest::newRow("text negative, 1") << "text" << "negative" << 1.0 << 0 << true;
    QTest::newRow("wider than the set") << "grey" << "oblique" << 1000.0 << 40 << false;
}

// A thin slab: only the samples less than its thickness behind the plane,
// in the volume colour; every loop against the reference.
void TestRenderer::slabMatchesReference()
{
    QFETCH(QString, stack);
    QFETCH(QString, view);
    QFETCH(double, slab);
    QFETCH(int, slider);
    QFETCH(bool, ownNormal);
    RenderView v = namedView(view);
    v.scale = 0.5;
    const Stack *s = stack == QLatin1String("codes") ? codes.get() : stack == QLatin1String("text") ? text.get()
                                                                                                      : grey.get();
    RenderSet set = s->set();
    set.look.cut = CutMode::Slab;
    set.look.slider = slider;
    set.look.slab = slab;
    set.look.normal = ownNormal ? turnedView({0.5, -0.2, 1}, 0.9).nz : v.nz;
    // For the start rows the own normal is the slice axis, so the slab lies along the slices.
    if (view == QLatin1String("start") && ownNormal)
        set.look.normal = {0, 0, 1};
    const QImage want = reference::picture(v, {set}, 33, 29);
    QCOMPARE(firstDifference(renderPicture(v, {set}, 33, 29), want), QString());
    QCOMPARE(firstDifference(renderPicture(v, {set}, 33, 29, nullptr, withLoop(VolumeLoop::Scalar)), want), QString());
    // Never the section colour, and not the plain cut.
    RenderSet cut = set;
    cut.look.cut = CutMode::Layer;
    const QImage plain = renderPicture(v, {cut}, 33, 29);
    bool differs = false;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            differs = differs || want.pixel(x, y) != plain.pixel(x, y);
            const QColor c(want.pixel(x, y));
            QVERIFY(!(c.red() > c.green() && c.red() > c.blue())); // the section colour is red
        }
    QVERIFY(differs);
}

void TestRenderer::cutFaceIsSolid_data()
{
    QTest::addColumn<double>("degrees");
    QTest::addColumn<Vec3>("axis");
    QTest::addColumn<Vec3>("spacing");
    QTest::addColumn<int>("sliceCount");
    QTest::addColumn<int>("slider");
    QTest::newRow("30 degrees") << 30.0 << Vec3{0, 1, 0} << Vec3{1, 1, 1} << 30 << 0;
    QTest::newRow("60 degrees") << 60.0 << Vec3{0, 1, 0} << Vec3{1, 1, 1} << 30 << 0;
    QTest::newRow("80 degrees") << 80.0 << Vec3{1, 0.3, 0} << Vec3{1, 1, 1} << 30 << 0;
    QTest::newRow("60 degrees, 2.5 between slices") << 60.0 << Vec3{1, 1, 0} << Vec3{1, 1, 2.5} << 30 << 0;
    QTest::newRow("30 degrees, plane off the centre") << 30.0 << Vec3{0, 1, 0} << Vec3{1, 1, 1} << 30 << 20;
    // Planes along the slices: with an even number of slices (or a slider
    // that puts the plane on a slice) the plane and the samples lie at
    // whole depths, and the layer's far end holds the slice behind it.
    QTest::newRow("start view, 30 slices, plane at the centre") << 0.0 << Vec3{0, 0, 1} << Vec3{1, 1, 1} << 30 << 0;
    QTest::newRow("start view, 100 slices, slider 20") << 0.0 << Vec3{0, 0, 1} << Vec3{1, 1, 1} << 100 << 20;
    QTest::newRow("start view, 100 slices, slider -37") << 0.0 << Vec3{0, 0, 1} << Vec3{1, 1, 1} << 100 << -37;
    QTest::newRow("start view, 31 slices (off slice depths)") << 0.0 << Vec3{0, 0, 1} << Vec3{1, 1, 1} << 31 << 0;
    QTest::newRow("start view, 2.5 between slices") << 0.0 << Vec3{0, 0, 1} << Vec3{1, 1, 2.5} << 30 << 10;
    // For the 180-degree rows the axis is not read: the test takes the named "behind" view
    // instead.
    QTest::newRow("from behind, 30 slices") << 180.0 << Vec3{0, 0, 0} << Vec3{1, 1, 1} << 30 << 0;
    QTest::newRow("from behind, 100 slices, slider 30") << 180.0 << Vec3{0, 0, 0} << Vec3{1, 1, 1} << 100 << 30;
    QTest::newRow("turned about z, 100 slices, slider -10") << 40.0 << Vec3{0, 0, 1} << Vec3{1, 1, 1} << 100 << -10;
}

// A uniform block cut along the viewing direction: every ray that crosses
// the plane inside the block shows the section colour (the layer is as
// thick as the samples along the ray lie apart in depth), with the plane
// between slices or on one.
void TestRenderer::cutFaceIsSolid()
{
    QFETCH(double, degrees);
    QFETCH(Vec3, axis);
    QFETCH(Vec3, spacing);
    QFETCH(int, sliceCount);
    QFETCH(int, slider);
    constexpr int W = 40, H = 36;
    const int N = sliceCount;
    // The block's slices are owned here, and the set holds raw pointers to them, so this vector
    // outlives every render below.
    std::vector<std::unique_ptr<SliceData>> slices;
    RenderSet set;
    for (int j = 0; j < N; ++j) {
        auto s = std::make_unique<SliceData>();
        s->width = W;
        s->height = H;
        s->values.create(W, H);
        // Every cell holds 100 in the window 0..200, so every in-window sample is at level 128.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                s->values[y][x] = 100;
        set.slices.append(s.get());
        slices.push_back(std::move(s));
    }
    set.sw = W;
    set.sh = H;
    set.look.lo = 0;
    set.look.hi = 200;
    set.look.vColor = QColor(0, 127, 127);
    set.look.sColor = QColor(200, 0, 0);
    set.look.showFrame = false;
    set.look.cut = true ? CutMode::Layer : CutMode::None;
    set.look.spacing = spacing;
    set.look.slider = slider;
    // From behind exactly: the Shift+Z view (no rounding of a turn).
    RenderView v = degrees == 180 ? namedView(QStringLiteral("behind")) : turnedView(axis, degrees * Pi / 180);
    v.scale = 0.5;
    set.look.normal = v.nz;
    // Slider 20 with 100 slices 1 apart gives B = 20. Slider 10 with 30 slices 2.5 apart gives 0.1
    // × 30 × 2.5 = 7.5.
    const double B = slider / 100.0 * N * spacing.z;
    constexpr int P = 96;
    const QImage got = renderPicture(v, {set}, P, P);
    QCOMPARE(firstDifference(got, reference::picture(v, {set}, P, P)), QString());
    // 100 in 0..200 is level 128, so every solid face pixel is the section colour at that level.
    const QColor face = reference::colourAt(set.look.sColor, 128, 255);
    int inside = 0;
    for (int py = 0; py < P; ++py)
        for (int px = 0; px < P; ++px) {
            // The ray meets the plane (at depth B along nz) B from its
            // origin; its samples lie a layer's thickness apart there.
            const double u = v.scale * (px - P / 2.0), w = v.scale * (py - P / 2.0);
            const Vec3 a{u * v.nx.x + w * v.ny.x + B * v.nz.x, u * v.nx.y + w * v.ny.y + B * v.nz.y,
                         u * v.nx.z + w * v.ny.z + B * v.nz.z};
            // reach moves the tested region in from each face by the depth between samples along
            // the ray plus one unit. Rays near the block's walls, where the layer may leave the
            // block, are therefore not checked. Spacing 2.5 with |nz.z| 0.5 gives 6.
            const double reach = spacing.z / std::abs(v.nz.z) + 1;
            if (std::abs(a.x) < W / 2.0 - reach && std::abs(a.y) < H / 2.0 - reach
                && std::abs(a.z) < N * spacing.z / 2 - reach) {
                ++inside;
                QVERIFY2(got.pixel(px, py) == face.rgb(), qPrintable(QStringLiteral("pixel %1, %2: %3, face %4").arg(px).arg(py).arg(got.pixel(px, py), 0, 16).arg(face.rgb(), 0, 16)));
            }
        }
    // More than 300 rays must fall inside, so the check cannot pass by testing too few pixels.
    QVERIFY2(inside > 300, qPrintable(QString::number(inside)));
}

void TestRenderer::sliderAtHundredCutsNothing()
{
    RenderSet set = grey->set();
    const QImage whole = renderPicture(RenderView(), {set}, 24, 24);
    set.look.cut = true ? CutMode::Layer : CutMode::None;
    // At slider 100 the cut must leave the picture exactly as uncut. At slider 0 the plane passes
    // through the middle and must change it.
    set.look.slider = 100;
    QCOMPARE(renderPicture(RenderView(), {set}, 24, 24), whole);
    set.look.slider = 0;
    QVERIFY(renderPicture(RenderView(), {set}, 24, 24) != whole);
}

// Cut at the middle along the viewing direction: where the layer just
// behind the plane holds a positive level, the pixel has the section colour.
void TestRenderer::sectionShowsSectionColour()
{
    RenderSet set = grey->set();
    set.look.showFrame = false;
    set.look.cut = true ? CutMode::Layer : CutMode::None;
    set.look.sColor = QColor(255, 0, 0);
    const QImage got = renderPicture(RenderView(), {set}, set.sw, set.sh);
    // The layer of depth j - n/2 in (-1, 0), for an odd number of slices.
    const int n = int(set.slices.size());
    QCOMPARE(n % 2, 1);
    // For the grey stack's 9 slices this is slice 4, at depth 4 - 4.5 = -0.5.
    const int layer = (n - 1) / 2;
    int shown = 0;
    for (int y = 0; y < set.sh; ++y)
        for (int x = 0; x < set.sw; ++x) {
            const double level = levelOf(set.slices[layer]->value(x, y), set.look.lo, set.look.hi);
            if (level > 0) {
                // The section colour is pure red, so red stays 255 while green and blue follow the
                // level from base 0.
                QCOMPARE(got.pixel(x, y), qRgb(255, channelAt(0, level), channelAt(0, level)));
                ++shown;
            }
        }
    // More than half the cells must have been checked, so a mostly empty layer cannot pass the
    // test.
    QVERIFY(shown > set.sw * set.sh / 2);
}

void TestRenderer::opacityZeroLeavesEdges()
{
    RenderSet set = grey->set();
    set.look.alpha = 0;
    const RenderView v = turnedView({1, 2, 3}, 0.7);
    const QImage got = renderPicture(v, {set}, 40, 40);
    QImage edges(40, 40, QImage::Format_ARGB32);
    edges.fill(Qt::white);
    QPainter p(&edges);
    // The expected picture is the box of both passes in the volume colour and nothing else, in the
    // same view and at the same size.
    paintBox(p, v, edges.size(), 9, set.sw, set.sh, false, set.look.vColor);
    paintBox(p, v, edges.size(), 9, set.sw, set.sh, true, set.look.vColor);
    p.end();
    QCOMPARE(got, edges);
}

// At full opacity the second set's painted pixels hide the first's; where
// it paints nothing the first shows through.
void TestRenderer::secondSetHidesFirst()
{
    RenderSet first = grey->set(), second = small->set();
    // Frames off, so a painted pixel comes only from a volume; the second set's own colour keeps
    // its pixels apart from the first's.
    first.look.showFrame = second.look.showFrame = false;
    second.look.vColor = QColor(127, 0, 127);
    const RenderView v = turnedView({1, 2, 3}, 0.7);
    const QImage alone1 = renderPicture(v, {first}, 30, 30);
    const QImage alone2 = renderPicture(v, {second}, 30, 30);
    const QImage both = renderPicture(v, {first, second}, 30, 30);
    int hidden = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool secondPaints = alone2.pixel(x, y) != qRgb(255, 255, 255);
            QCOMPARE(both.pixel(x, y), secondPaints ? alone2.pixel(x, y) : alone1.pixel(x, y));
            hidden += secondPaints && alone1.pixel(x, y) != qRgb(255, 255, 255);
        }
    // At least one pixel must be painted by both sets, or the hiding was never tested.
    QVERIFY(hidden > 0);
}

// With an odd picture size the rays are centred half a pixel right of and
// below the box corners: the volume reaches one column beyond the right edge.
void TestRenderer::oddSizeOffsetsBoxByHalfPixel()
{
    SliceData s;
    s.width = 4;
    s.height = 4;
    s.values.create(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            s.values[y][x] = 1;
    RenderSet set;
    set.sw = set.sh = 4;
    // Two copies of one 4 by 4 slice with every cell 1, which is level 128 in the window 0..2,
    // drawn in black.
    set.slices = {&s, &s};
    set.look.lo = 0;
    set.look.hi = 2;
    set.look.vColor = QColor(0, 0, 0);
    set.look.showFrame = false;
    const QImage even = renderPicture(RenderView(), {set}, 16, 16);
    const QImage odd = renderPicture(RenderView(), {set}, 17, 17);
    const auto paintedColumns = [](const QImage &img, int row) {
        QList<int> out;
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, row) != qRgb(255, 255, 255))
                out.append(x);
        return out;
    };
    // Even: cells at x - 8 + 2 in [0, 4), columns 6..9, as the box 6..10.
    QCOMPARE(paintedColumns(even, 8), QList<int>({6, 7, 8, 9}));
    // Odd: x - 8.5 + 2 in (-1, 4) takes columns 6..10, one more (the
    // half-left column truncates to cell 0); the box stays at 6..10.
    QCOMPARE(paintedColumns(odd, 8), QList<int>({6, 7, 8, 9, 10}));
    set.look.showFrame = true;
    set.look.showVolume = false;
    // With only the frame drawn, row 6 holds the box's top edge, across columns 6 to 10 in the odd
    // picture as in the even one.
    QCOMPARE(paintedColumns(renderPicture(RenderView(), {set}, 17, 17), 6), QList<int>({6, 7, 8, 9, 10}));
}

// An opacity typed beyond 0..255 and not yet fixed up by the panel draws as
// the nearest valid opacity, not as an invalid (black) colour.
void TestRenderer::opacityOutOfRangeIsClamped()
{
    RenderSet set = grey->set();
    const RenderView v = turnedView({1, 2, 3}, 0.7);
    set.look.alpha = 255;
    const QImage opaque = renderPicture(v, {set}, 24, 24);
    set.look.alpha = 300;
    QCOMPARE(renderPicture(v, {set}, 24, 24), opaque);
    // Opacity 0 still draws the box, as opacityZeroLeavesEdges shows, so clear is not a blank
    // picture.
    set.look.alpha = 0;
    const QImage clear = renderPicture(v, {set}, 24, 24);
    set.look.alpha = -5;
    QCOMPARE(renderPicture(v, {set}, 24, 24), clear);
}

void TestRenderer::extremeViews_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<Vec3>("center");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("white");

    const Vec3 o;
    // Scales far below any use, down to the smallest subnormal double; the picture must not stay
    // all white.
    QTest::newRow("zoomed in 1e-300") << 1e-300 << o << QSize(16, 16) << false;
    QTest::newRow("zoomed in subnormal") << 4.9e-324 << o << QSize(16, 16) << false;
    // Only the middle ray meets the volume.
    QTest::newRow("zoomed out 1e300") << 1e300 << o << QSize(16, 16) << false;
    QTest::newRow("zoomed out max") << 1.7e308 << o << QSize(16, 16) << false;
    // Panned far off the volume: neither the volume nor its box may be drawn.
    QTest::newRow("panned 1e9") << 1.0 << Vec3{1e9, -1e9, 3} << QSize(16, 16) << true;
    QTest::newRow("panned 1e300") << 1.0 << Vec3{1e300, 0, -1e300} << QSize(16, 16) << true;
    QTest::newRow("panned far, zoomed in") << 1e-200 << Vec3{1e200, 1e200, 0} << QSize(16, 16) << true;
    // A one-pixel picture cut through the middle must still show something.
    QTest::newRow("one pixel") << 1.0 << o << QSize(1, 1) << false;
}

// Views far beyond any use stay defined: no huge or undefined coordinate
// reaches a conversion to int (the sanitizer builds check the conversions).
void TestRenderer::extremeViews()
{
    QFETCH(double, scale);
    QFETCH(Vec3, center);
    QFETCH(QSize, size);
    QFETCH(bool, white);
    for (const QString &name : {QStringLiteral("start"), QStringLiteral("oblique"), QStringLiteral("behindTurned")}) {
        RenderView v = namedView(name);
        v.scale = scale;
        v.center = center;
        RenderSet set = grey->set();
        set.look.cut = true ? CutMode::Layer : CutMode::None;
        set.look.normal = v.nz;
        // A black volume colour, so any drawn sample differs from white.
        set.look.vColor = QColor(0, 0, 0);
        const QImage got = renderPicture(v, {set}, size.width(), size.height());
        // Whatever the scale and pan, the picture keeps the size asked for.
        QCOMPARE(got.size(), size);
        bool allWhite = true;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                allWhite = allWhite && got.pixel(x, y) == qRgb(255, 255, 255);
        if (white)
            QVERIFY2(allWhite, qPrintable(name));
        else
            QVERIFY2(!allWhite, qPrintable(name));
    }
}

// The largest picture the help text speaks of, and beyond: the volume lands
// in the middle, the rest stays white.
void TestRenderer::largestPicture()
{
    RenderSet set = grey->set();
    set.look.showFrame = false;
    // 4096 by 4096 in the default view with no frame. Both corners must stay white, and some pixel
    // in the 14 by 10 block about the centre must be painted.
    const QImage got = renderPicture(RenderView(), {set}, 4096, 4096);
    QCOMPARE(got.size(), QSize(4096, 4096));
    QCOMPARE(got.pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(got.pixel(4095, 4095), qRgb(255, 255, 255));
    bool centrePainted = false;
    for (int y = 2048 - 5; y < 2048 + 5; ++y)
        for (int x = 2048 - 7; x < 2048 + 7; ++x)
            centrePainted = centrePainted || got.pixel(x, y) != qRgb(255, 255, 255);
    QVERIFY(centrePainted);
}

void TestRenderer::realStackMatchesReference_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::newRow("png") << "png" << 40.0 << 200.0;
    QTest::newRow("dicom") << "dicom" << -500.0 << 1200.0;
    QTest::newRow("range") << "range" << -300.0 << 900.0;
}

// A real stack from disk, oblique and cut open, against the reference.
void TestRenderer::realStackMatchesReference()
{
    QFETCH(QString, format);
    QFETCH(double, lo);
    QFETCH(double, hi);
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small/") + format);
    // Owns the slices read from disk; the set holds raw pointers into this vector.
    std::vector<std::unique_ptr<SliceData>> slices;
    const QDir dir(QStringLiteral(NORV_SHARED_DATA "/vhf-head-small/") + format);
    RenderSet set;
    // Files in name order, so the slices stack in the order of their file names.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        std::unique_ptr<SliceData> s = readFirstSlice(dir.filePath(name));
        QVERIFY(s);
        set.slices.append(s.get());
        slices.push_back(std::move(s));
    }
    // The slice size is set to 128 by 96 here, not read from the files.
    set.sw = 128;
    set.sh = 96;
    set.look.lo = lo;
    set.look.hi = hi;
    set.look.vColor = QColor(0, 127, 127);
    set.look.sColor = QColor(127, 0, 0);
    set.look.cut = true ? CutMode::Layer : CutMode::None;
    set.look.slider = -10;
    RenderView v = turnedView({-0.3, 1, 0.4}, 2.0);
    v.scale = 3.1;
    set.look.normal = v.nz;
    const QImage got = renderPicture(v, {set}, 61, 64);
    QCOMPARE(firstDifference(got, reference::picture(v, {set}, 61, 64)), QString());
    // A larger render is saved to the temporary directory and its path logged, for checking by
    // eye; the save must succeed.
    const QString out = QDir::temp().filePath(QStringLiteral("norv-render-head-%1.png").arg(format));
    QVERIFY(renderPicture(v, {set}, 400, 400).save(out));
    qInfo("picture: %s", qPrintable(out));
}

void TestRenderer::streamedMatchesInMemory_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("mode");
    QTest::newRow("grey, start") << int(Stack::Grey) << "start" << "plain";
    QTest::newRow("grey, oblique, cut") << int(Stack::Grey) << "oblique" << "cut";
    QTest::newRow("rgb, about x, slab") << int(Stack::Rgb) << "aboutX" << "slab";
    QTest::newRow("indexed, about y, cut") << int(Stack::Indexed) << "aboutY" << "cut";
    QTest::newRow("codes, oblique, smooth") << int(Stack::Codes) << "oblique" << "smooth";
    QTest::newRow("codes, negative, cut, half opaque") << int(Stack::Codes) << "negative" << "alpha";
    QTest::newRow("few maps, behind, cut") << int(Stack::FewMaps) << "behindTurned" << "cut";
    QTest::newRow("many maps, steep") << int(Stack::ManyMaps) << "steep" << "plain";
    QTest::newRow("text, nearly straight, slab") << int(Stack::Text) << "nearlyStraight" << "slab";
    QTest::newRow("floats with NaN, oblique, cut") << int(Stack::FloatNaN) << "oblique" << "cut";
    QTest::newRow("floats with NaN, smooth") << int(Stack::FloatNaN) << "aboutX" << "smooth";
    QTest::newRow("two sets, oblique") << int(Stack::Codes) << "oblique" << "two sets";
    // Nearly edge-on: too far out for the estimate, the literal arithmetic
    // throughout.
    QTest::newRow("grey, nearly edge-on, cut") << int(Stack::Grey) << "nearlyEdgeOn" << "cut";
}

// A set drawn slice by slice as it is read gives the picture drawn from
// the whole set, whatever the view, cells and mode.
void TestRenderer::streamedMatchesInMemory()
{
    QFETCH(int, kind);
    QFETCH(QString, view);
    QFETCH(QString, mode);
    // A stack of 37 by 29 by 23 cells from seed 77, built for this row alone.
    const Stack stack(Stack::Kind(kind), 37, 29, 23, 77);
    // nearlyEdgeOn turns about y by 1.5707953, about 1e-6 short of a quarter turn.
    RenderView v = view == QLatin1String("nearlyEdgeOn") ? turnedView({0, 1, 0}, 1.5707953) : namedView(view);
    v.scale = 0.4;
    QList<RenderSet> sets{stack.set()};
    RenderSet &set = sets.first();
    // Uneven spacing and a normal apart from the view's, set for every row whether or not it cuts.
    set.look.spacing = {0.8, 0.9, 1.3};
    set.look.normal = Vec3{0.3, 0.2, 0.93};
    set.look.slider = 12;
    // Only "plain" and "smooth" leave the cut off. "cut", "alpha" and "two sets" use the layer
    // cut, and "slab" replaces it with a slab.
    set.look.cut = (mode != QLatin1String("plain") && mode != QLatin1String("smooth")) ? CutMode::Layer : CutMode::None;
    set.look.sampling = (mode == QLatin1String("smooth")) ? Sampling::Bilinear : Sampling::Nearest;
    if (mode == QLatin1String("slab"))
        set.look.cut = CutMode::Slab, set.look.slab = 4;
    if (mode == QLatin1String("alpha"))
        set.look.alpha = 140;
    // other is made for every row, outside the if, so the set taken from it stays valid for as
    // long as sets is rendered.
    const Stack other(Stack::Grey, 31, 41, 17, 5);
    if (mode == QLatin1String("two sets")) {
        sets.append(other.set());
        sets.last().look.alpha = 100;
        sets.last().look.vColor = QColor(200, 90, 0);
        sets.last().look.spacing = {1.2, 1, 2};
    }
    // The in-memory picture is the expected one, and it must show something, or the comparisons
    // would prove nothing.
    const QImage want = renderPicture(v, sets, 96, 80);
    QImage white(96, 80, QImage::Format_ARGB32);
    white.fill(Qt::white);
    QVERIFY(want != white);
    // Each loop the stream may run: the scalar and the vector loops.
    for (const VolumeLoop loop : {VolumeLoop::Scalar, VolumeLoop::Vector, VolumeLoop::VectorLoads, VolumeLoop::Wide}) {
        // The vector loops run only on CPUs with AVX2; the scalar loop always runs.
        if (loop != VolumeLoop::Scalar && !__builtin_cpu_supports("avx2"))
            continue;
        QCOMPARE(firstDifference(streamedPicture(v, sets, 96, 80, withLoop(loop)), want), QString());
    }
}

void TestRenderer::cropMatchesDefinition_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("box");
    const QString middle = "6:27,5:20,4:15";
    QTest::newRow("grey, start") << int(Stack::Grey) << "start" << "plain" << middle;
    QTest::newRow("grey, oblique, cut") << int(Stack::Grey) << "oblique" << "cut" << middle;
    QTest::newRow("codes, oblique, a corner") << int(Stack::Codes) << "oblique" << "plain" << "0:17,0:13,0:10";
    QTest::newRow("codes, about x, cut") << int(Stack::Codes) << "aboutX" << "cut" << "3:30,9:28,0:22";
    QTest::newRow("codes, about y, slab") << int(Stack::Codes) << "aboutY" << "slab" << middle;
    QTest::newRow("rgb, start, cut in the box") << int(Stack::Rgb) << "start" << "cut" << "2:20,2:20,8:9";
    QTest::newRow("indexed, behind, cut") << int(Stack::Indexed) << "behindTurned" << "cut" << middle;
    QTest::newRow("many maps, steep, cut") << int(Stack::ManyMaps) << "steep" << "cut" << "0:36,0:28,6:16";
    QTest::newRow("text, negative, smooth") << int(Stack::Text) << "negative" << "smooth" << middle;
    QTest::newRow("floats with NaN, smooth cut") << int(Stack::FloatNaN) << "oblique" << "smooth cut" << middle;
    QTest::newRow("floats with NaN, about x") << int(Stack::FloatNaN) << "aboutX" << "plain" << middle;
    QTest::newRow("codes, oblique, narrow window, cut") << int(Stack::Codes) << "oblique" << "narrow cut" << middle;
    QTest::newRow("grey, start, full window") << int(Stack::Grey) << "start" << "full" << middle;
    QTest::newRow("one cell") << int(Stack::Grey) << "oblique" << "plain" << "18:18,14:14,11:11";
    QTest::newRow("one cell, cut") << int(Stack::Codes) << "start" << "cut" << "18:18,14:14,11:11";
    QTest::newRow("the whole set") << int(Stack::Codes) << "oblique" << "cut" << "0:36,0:28,0:22";
    QTest::newRow("beyond the set") << int(Stack::Grey) << "oblique" << "plain" << "30:900,20:900,15:900";
    QTest::newRow("two sets, half opaque") << int(Stack::Codes) << "oblique" << "two sets" << middle;
    // Too far out for the estimate: the literal arithmetic throughout.
    QTest::newRow("grey, nearly edge-on, cut") << int(Stack::Grey) << "nearlyEdgeOn" << "cut" << middle;
}

// A cropped set is drawn as the same set with every cell outside the box
// at the window's bottom, with the box's edges: against that definition
// for every loop, with and without skipping, and streamed.
void TestRenderer::cropMatchesDefinition()
{
    QFETCH(int, kind);
    QFETCH(QString, view);
    QFETCH(QString, mode);
    QFETCH(QString, box);
    // Seed 41, so this stack differs from the streamed test's.
    const Stack stack(Stack::Kind(kind), 37, 29, 23, 41);
    RenderView v = view == QLatin1String("nearlyEdgeOn") ? turnedView({0, 1, 0}, 1.5707953) : namedView(view);
    v.scale = 0.5;
    QList<RenderSet> sets{stack.set()};
    RenderSet &set = sets.first();
    set.look.spacing = {0.8, 0.9, 1.3};
    set.look.normal = Vec3{0.3, 0.2, 0.93};
    set.look.slider = 10;
    // Substring tests: "narrow cut", "smooth cut" and "cut" all cut, and "smooth" and "smooth cut"
    // both sample bilinearly.
    set.look.cut = mode.contains(QLatin1String("cut")) ? CutMode::Layer : CutMode::None;
    set.look.sampling = mode.contains(QLatin1String("smooth")) ? Sampling::Bilinear : Sampling::Nearest;
    if (mode == QLatin1String("slab"))
        set.look.cut = CutMode::Slab, set.look.slab = 4;
    // Other windows: a narrow one high in the range, and the whole range.
    if (mode.startsWith(QLatin1String("narrow")))
        set.look.lo = windowEnd(stack.lowest(), stack.highest(), 60),
        set.look.hi = windowEnd(stack.lowest(), stack.highest(), 70);
    if (mode == QLatin1String("full"))
        set.look.lo = stack.lowest(), set.look.hi = stack.highest();
    const Stack other(Stack::Grey, 31, 41, 17, 5);
    if (mode == QLatin1String("two sets")) {
        set.look.alpha = 150;
        // (set refers to the list's first entry until the list grows)
        sets.append(other.set());
        sets.last().look.alpha = 120;
        sets.last().look.vColor = QColor(200, 90, 0);
    }
    // Parses the row's "lo:hi" for x, y and z in order into b, so "6:27,5:20,4:15" gives 6, 27, 5,
    // 20, 4, 15.
    int b[6];
    const QStringList axes = box.split(QLatin1Char(','));
    for (int a = 0; a < 3; ++a) {
        b[2 * a] = axes[a].section(QLatin1Char(':'), 0, 0).toInt();
        b[2 * a + 1] = axes[a].section(QLatin1Char(':'), 1, 1).toInt();
    }
    // The uncropped picture, drawn before the crop is set.
    const QImage whole = renderPicture(v, sets, 70, 60);
    // Only the first set is cropped; a second set is drawn whole.
    sets.first().look.crop = CropBox{b[0], b[1], b[2], b[3], b[4], b[5]};
    const QImage want = reference::picture(v, sets, 70, 60);
    // A box short of the set changes the picture; one holding it does not.
    const bool holdsAll = sets.first().look.crop.wholeOf(37, 29, 23);
    // wholeOf(37, 29, 23) holds for a box that takes in the whole set, such as "0:36,0:28,0:22".
    // "30:900,20:900,15:900" starts inside the set, cuts cells off and so must change the picture.
    QCOMPARE(want == whole, holdsAll);
    for (const VolumeLoop loop : {VolumeLoop::Scalar, VolumeLoop::Vector, VolumeLoop::VectorLoads, VolumeLoop::Wide}) {
        if (loop != VolumeLoop::Scalar && !__builtin_cpu_supports("avx2"))
            continue;
        VolumeOptions options = withLoop(loop);
        for (const bool skipping : {true, false}) {
            // After this loop skipping is false, so the streamed picture below runs with skipping
            // off.
            options.skipping = skipping;
            QCOMPARE(firstDifference(renderPicture(v, sets, 70, 60, nullptr, options), want), QString());
        }
        // The streamed picture takes the same loop and must also equal the definition.
        QCOMPARE(firstDifference(streamedPicture(v, sets, 70, 60, options), want), QString());
    }
}

void TestRenderer::straightViewsMatchReference_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("view");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("straight"); // drawn from the cell columns' peaks
    QTest::newRow("grey, start") << int(Stack::Grey) << "start" << 0.5 << "" << true;
    QTest::newRow("grey, from behind") << int(Stack::Grey) << "behind" << 0.5 << "" << true;
    QTest::newRow("codes, start, zoomed in") << int(Stack::Codes) << "start" << 0.37 << "" << true;
    QTest::newRow("codes, from behind, zoomed out") << int(Stack::Codes) << "behind" << 1.3 << "" << true;
    QTest::newRow("codes, turned about z") << int(Stack::Codes) << "aboutZ" << 0.6 << "" << true;
    QTest::newRow("codes, behind turned about z") << int(Stack::Codes) << "behindAboutZ" << 0.6 << "" << true;
    QTest::newRow("codes, narrow window") << int(Stack::Codes) << "start" << 0.5 << "narrow" << true;
    QTest::newRow("codes, window upside down") << int(Stack::Codes) << "behind" << 0.5 << "reversed" << true;
    QTest::newRow("grey, window from below 0") << int(Stack::Grey) << "start" << 0.5 << "from below" << true;
    QTest::newRow("codes, window from the first code") << int(Stack::Codes) << "start" << 0.5 << "from below" << true;
    QTest::newRow("codes, window to the last code, upside down") << int(Stack::Codes) << "behind" << 0.5
                                                                  << "to above" << true;
    QTest::newRow("codes, full window, cropped") << int(Stack::Codes) << "start" << 0.5 << "full crop" << true;
    QTest::newRow("grey, cropped, panned") << int(Stack::Grey) << "behindAboutZ" << 0.45 << "crop panned" << true;
    QTest::newRow("rgb") << int(Stack::Rgb) << "start" << 0.5 << "" << true;
    QTest::newRow("indexed, from behind") << int(Stack::Indexed) << "behind" << 0.5 << "" << true;
    QTest::newRow("many maps") << int(Stack::ManyMaps) << "aboutZ" << 0.5 << "" << true;
    QTest::newRow("text") << int(Stack::Text) << "start" << 0.5 << "" << true;
    QTest::newRow("floats with NaN") << int(Stack::FloatNaN) << "behind" << 0.5 << "" << true;
    QTest::newRow("floats with NaN, one by one") << int(Stack::FloatNaN) << "start" << 0.5 << "no classes" << true;
    // Cut along the slices: each slice is cut, in the layer or kept whole.
    QTest::newRow("codes, start, cut") << int(Stack::Codes) << "start" << 0.5 << "cut" << true;
    QTest::newRow("grey, from behind, cut") << int(Stack::Grey) << "behind" << 0.5 << "cut" << true;
    QTest::newRow("codes, cut, normal reversed") << int(Stack::Codes) << "aboutZ" << 0.5 << "cut reversed" << true;
    QTest::newRow("codes, cut, short normal") << int(Stack::Codes) << "start" << 0.5 << "cut short" << true;
    QTest::newRow("codes, cut at every slice edge") << int(Stack::Codes) << "start" << 0.5 << "cut edges" << true;
    QTest::newRow("grey, cut, layer outside the box") << int(Stack::Grey) << "start" << 0.5 << "cut crop" << true;
    QTest::newRow("floats with NaN, cut") << int(Stack::FloatNaN) << "behind" << 0.5 << "cut" << true;
    QTest::newRow("codes, slab") << int(Stack::Codes) << "start" << 0.5 << "slab" << true;
    QTest::newRow("codes, thin slab from behind") << int(Stack::Codes) << "behind" << 0.5 << "slab thin" << true;
    // Not straight down the slices, or cut across them: the rows are walked.
    QTest::newRow("codes, start, cut across") << int(Stack::Codes) << "start" << 0.5 << "cut across" << false;
    QTest::newRow("codes, start, smooth") << int(Stack::Codes) << "start" << 0.5 << "smooth" << false;
    QTest::newRow("codes, nearly straight") << int(Stack::Codes) << "nearlyStraight" << 0.5 << "" << false;
    for (const char *axis : {"x", "-x", "y", "-y"})
        QTest::newRow(qPrintable(QStringLiteral("grey, along %1").arg(QLatin1String(axis))))
            << int(Stack::Grey) << QStringLiteral("along %1").arg(QLatin1String(axis)) << 0.5 << "" << false;
}

// A view straight down the slices drawn from the largest value of each cell
// column equals the definition, for every loop, and so do the views along
// the other axes (which meet no slice) and the cases the path leaves alone.
void TestRenderer::straightViewsMatchReference()
{
    QFETCH(int, kind);
    QFETCH(QString, view);
    QFETCH(double, scale);
    QFETCH(QString, mode);
    QFETCH(bool, straight);
    // Seed 43, so this stack differs from the streamed and crop tests'.
    const Stack stack(Stack::Kind(kind), 37, 29, 23, 43);
    RenderView v;
    if (view == QLatin1String("aboutZ")) {
        v = turnedView({0, 0, 1}, 0.6);
    } else if (view == QLatin1String("behindAboutZ")) {
        // Looking down -z, with the x and y axes turned in the slice plane; nx and ny are unit and
        // square to each other.
        v.nx = {-0.8, 0.6, 0};
        v.ny = {0.6, 0.8, 0};
        v.nz = {0, 0, -1};
    } else if (view.startsWith(QLatin1String("along"))) {
        // The window's X and Y keys, with Shift for the far side.
        const double s = view.contains(QLatin1Char('-')) ? -1 : 1;
        // Along x, nz is ±x, nx runs along ∓z and ny along y. Along y, nz is ±y, ny runs along ∓z
        // and nx along x.
        if (view.endsWith(QLatin1Char('x')))
            v.nx = {0, 0, -s}, v.ny = {0, 1, 0}, v.nz = {s, 0, 0};
        else
            v.nx = {1, 0, 0}, v.ny = {0, 0, -s}, v.nz = {0, s, 0};
    } else {
        v = namedView(view);
    }
    v.scale = scale;
    QList<RenderSet> sets{stack.set()};
    RenderSet &set = sets.first();
    set.look.spacing = {0.8, 1.1, 1.3};
    if (mode.contains(QLatin1String("panned")))
        v.center = {2.5, -3.25, 7};
    if (mode.contains(QLatin1String("crop")))
        set.look.crop = CropBox{5, 30, 3, 21, 4, 17};
    if (mode == QLatin1String("narrow"))
        set.look.lo = windowEnd(stack.lowest(), stack.highest(), 60),
        set.look.hi = windowEnd(stack.lowest(), stack.highest(), 66);
    if (mode == QLatin1String("reversed"))
        std::swap(set.look.lo, set.look.hi);
    // Windows whose in-window cells start at the first stored value (byte
    // or code 0), or end at the last one.
    const CellView cells = stack.set().slices.first()->cells();
    // For codes, one below the value of code 0 and one above the value of code UINT16_MAX; for the
    // other kinds, -1 and 256 around the bytes 0..255.
    const double below = cells.kind == CellKind::Codes ? cells.map.value(0) - 1 : -1;
    const double above = cells.kind == CellKind::Codes ? cells.map.value(UINT16_MAX) + 1 : 256;
    if (mode == QLatin1String("from below"))
        set.look.lo = below;
    // lo above the whole range and hi at the lowest value: an upside-down window that ends at the
    // last stored value.
    if (mode == QLatin1String("to above"))
        set.look.lo = above, set.look.hi = stack.lowest();
    if (mode.startsWith(QLatin1String("full")))
        set.look.lo = stack.lowest(), set.look.hi = stack.highest();
    if (mode.startsWith(QLatin1String("cut"))) {
        set.look.cut = CutMode::Layer;
        set.look.slider = 10;
        // The reversed normal and the short normal, of length 0.37, still lie along the slices.
        // The tilted normal of "cut across" does not, which is why that row expects no straight
        // path.
        set.look.normal = mode.endsWith(QLatin1String("reversed")) ? Vec3{0, 0, -1}
                          : mode.endsWith(QLatin1String("short"))  ? Vec3{0, 0, 0.37}
                          : mode.endsWith(QLatin1String("across")) ? Vec3{0.1, 0, 0.995}
                                                                   : Vec3{0, 0, 1};
        if (mode.endsWith(QLatin1String("crop")))
            set.look.crop = CropBox{0, 100, 0, 100, 0, 11}; // the layer lies at slice 13 or 14
    }
    if (mode.startsWith(QLatin1String("slab"))) {
        set.look.cut = CutMode::Slab;
        set.look.slider = -20;
        set.look.normal = Vec3{0, 0, 1};
        // The slab lies along the slices, 0.5 or 4 thick, at slider -20.
        set.look.slab = mode.endsWith(QLatin1String("thin")) ? 0.5 : 4;
    }
    if (mode == QLatin1String("smooth"))
        set.look.sampling = Sampling::Bilinear;
    VolumeOptions options;
    // Only the "no classes" row turns float classes off.
    options.floatClasses = mode != QLatin1String("no classes");
    // Slider positions that put the plane on slice edges and between them.
    const QList<int> sliders =
        mode == QLatin1String("cut edges") ? QList<int>{-100, -50, -26, 0, 13, 50, 87, 100} : QList<int>{set.look.slider};
    // The "cut edges" row steps through eight sliders; every other row uses its one slider.
    for (const int slider : sliders) {
        sets.first().look.slider = slider;
        const QImage want = reference::picture(v, sets, 41, 35);
        // VectorLoads is not among the loops here.
        for (const VolumeLoop loop : {VolumeLoop::Scalar, VolumeLoop::Vector, VolumeLoop::Wide}) {
            if (loop != VolumeLoop::Scalar && !__builtin_cpu_supports("avx2"))
                continue;
            options.loop = loop;
            for (const bool on : {true, false}) {
                options.straight = on;
                // This first call clears the counts, so the call after the render reads that
                // render alone.
                takeVolumeCounts();
                QCOMPARE(firstDifference(renderPicture(v, sets, 41, 35, nullptr, options), want), QString());
                // The straight path must run exactly once when it is on and the row expects it,
                // and never otherwise: qint64(on && straight) is 1 or 0.
                QCOMPARE(takeVolumeCounts().straight, qint64(on && straight));
            }
        }
    }
}

QTEST_MAIN(TestRenderer)
#include "tst_renderer.moc"
