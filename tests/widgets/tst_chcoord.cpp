/*
 * Tests ChCoord, which maps the pixel positions of a plot area to value ranges and changes those
 * ranges in response to mouse gestures. Relay builds Qt events by hand and feeds them into a
 * MouseC. Each gesture test connects that relay with setMouse before it sends anything, so ChCoord
 * sees the events only through the relay. exampleChart gives every test the same 200 by 100 pixel
 * area over the unit square. That fixes the expected numbers: pixel x 0..199 maps to 0..1, and
 * pixel row 99..0 maps to 0..1. QSignalSpy counts of updated and nowPos show when the chart
 * redraws or reports a position.
 */
#include "widgets/chcoord.h"
#include "widgets/dispa.h"
#include "widgets/mousec.h"

#include "widgetevents.h"

#include <QtTest>

// Records events into a bare relay connected to a chart, as a widget does.
class Relay
{
public:
    MouseC mouse;
    // Builds one mouse event and routes it by type to the matching record method; any type other
    // than press, release or move is recorded as a double click.
    void send(QEvent::Type type, QPointF pos, Qt::MouseButton b = Qt::NoButton, Qt::KeyboardModifiers m = {})
    {
        // A release reports its held buttons as NoButton, as Qt release events do, while press,
        // move and double click report b as held; both positions are pos.
        QMouseEvent e(type, pos, pos, b, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b), m);
        if (type == QEvent::MouseButtonPress)
            mouse.recordPress(&e);
        else if (type == QEvent::MouseButtonRelease)
            mouse.recordRelease(&e);
        else if (type == QEvent::MouseMove)
            mouse.recordMove(&e);
        else
            mouse.recordDClick(&e);
    }
    // Sends one wheel event with angle as the vertical angle delta. Its positions are left at the
    // origin, so tests that need a pointer position send a move first.
    void wheel(int angle)
    {
        QWheelEvent e(QPointF(), QPointF(), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        mouse.recordWheel(&e);
    }
};

// The chart of the examples: area (0, 99) to (199, 0), ranges 0..1.
static void exampleChart(ChCoord &c)
{
    // Pixel rows grow downward, so row 99 carries value 0 and row 0 carries value 1; for example
    // yToPixel(0.5) is 99 - 0.5 * 99 = 49.5.
    c.setArea(0, 99, 199, 0);
    c.setValueRange(0, 0, 1, 1);
}

class TestChCoord : public QObject
{
    Q_OBJECT

private slots:
    void gestureCodes_data();
    void gestureCodes();
    void conversions_data();
    void conversions();
    void edges_data();
    void edges();
    void pan_data();
    void pan();
    void rectangleZoom_data();
    void rectangleZoom();
    void rightClickCollapsesRanges();
    void wheelBands_data();
    void wheelBands();
    void wheelOffOrUnconnected();
    void setMouseReplacesRelay();
    void clearScale();
};

void TestChCoord::gestureCodes_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("code");

    // Shift, Control and Alt are numbered 1, 2 and 3, not as bits: Shift+Control is 4, not 3. For
    // that reason the codes are listed rather than computed from the flags.
    const int S = Qt::ShiftModifier, C = Qt::ControlModifier, A = Qt::AltModifier;
    const struct
    {
        const char *name;
        int mods;
        int code;
    } rows[] = {{"none", 0, 0},         {"Shift", S, 1},          {"Control", C, 2},
                {"Alt", A, 3},          {"Shift+Control", S | C, 4}, {"Shift+Alt", S | A, 5},
                {"Control+Alt", C | A, 6}, {"all three", S | C | A, 7}};
    for (const auto &r : rows) {
        QTest::addRow("left %s", r.name) << int(Qt::LeftButton) << r.mods << r.code;
        // The right button adds 8 to the left button's code; for example, right with Shift+Alt is
        // 5 + 8 = 13.
        QTest::addRow("right %s", r.name) << int(Qt::RightButton) << r.mods << r.code + 8;
    }
    // Middle and no button give 16 whatever modifiers are held.
    QTest::newRow("middle") << int(Qt::MiddleButton) << 0 << 16;
    QTest::newRow("middle with Shift") << int(Qt::MiddleButton) << S << 16;
    QTest::newRow("no button") << int(Qt::NoButton) << C << 16;
    // The keypad and Meta flags do not change the code: left with Shift and keypad stays 1, and
    // right with Meta alone stays 8.
    QTest::newRow("left, Shift and keypad bit") << int(Qt::LeftButton) << int(S | Qt::KeypadModifier) << 1;
    QTest::newRow("right, Meta ignored") << int(Qt::RightButton) << int(Qt::MetaModifier) << 8;
}

void TestChCoord::gestureCodes()
{
    QFETCH(int, button);
    QFETCH(int, mods);
    QFETCH(int, code);
    QCOMPARE(ChCoord::gestureCode(Qt::MouseButton(button), Qt::KeyboardModifiers(mods)), code);
}

void TestChCoord::conversions_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<double>("in");
    QTest::addColumn<double>("out");

    QTest::newRow("pixelToX 0") << "pixelToX" << 0.0 << 0.0;
    QTest::newRow("pixelToX 199") << "pixelToX" << 199.0 << 1.0;
    QTest::newRow("pixelToY 99") << "pixelToY" << 99.0 << 0.0;
    QTest::newRow("pixelToY 0") << "pixelToY" << 0.0 << 1.0;
    // 0.5 * 199 = 99.5, so results are fractional pixels and are not rounded.
    QTest::newRow("xToPixel 0.5") << "xToPixel" << 0.5 << 99.5;
    QTest::newRow("yToPixel 0.5") << "yToPixel" << 0.5 << 49.5;
    // A value outside the range maps outside the area: 2 * 199 = 398.
    QTest::newRow("no clamping") << "xToPixel" << 2.0 << 398.0;
    QTest::newRow("no truncation") << "pixelToX" << 0.5 << 0.5 / 199;
}

void TestChCoord::conversions()
{
    QFETCH(QString, what);
    QFETCH(double, in);
    QFETCH(double, out);
    ChCoord c;
    exampleChart(c);
    double got = 0;
    if (what == QLatin1String("pixelToX"))
        got = c.pixelToX(in);
    else if (what == QLatin1String("pixelToY"))
        got = c.pixelToY(in);
    else if (what == QLatin1String("xToPixel"))
        got = c.xToPixel(in);
    else
        got = c.yToPixel(in);
    // QCOMPARE on doubles compares fuzzily, so results such as 120.0 / 199 match within rounding.
    QCOMPARE(got, out);
}

void TestChCoord::edges_data()
{
    QTest::addColumn<double>("p");
    QTest::addColumn<bool>("nearX");
    QTest::addColumn<bool>("nearY");

    // Bands: 19.9 pixels at either end horizontally, 9.9 vertically.
    QTest::newRow("middle") << 50.0 << false << false;
    // 5 lies in both bands: it is within 19.9 of x pixel 0 and within 9.9 of row 0.
    QTest::newRow("5") << 5.0 << true << true;
    QTest::newRow("19") << 19.0 << true << false;
    // 20 is just past the 19.9 band at the left edge, while 19 is inside it; vertically, both are
    // past 9.9.
    QTest::newRow("20") << 20.0 << false << false;
    QTest::newRow("95") << 95.0 << false << true;
    // 179 is 20 from the right end 199, so it is outside the x band. It lies beyond the bottom row
    // 99, and the test expects that to count as near a y edge; -30 counts as near for both axes.
    QTest::newRow("179") << 179.0 << false << true;
    QTest::newRow("180") << 180.0 << true << true;
    QTest::newRow("beyond") << -30.0 << true << true;
}

void TestChCoord::edges()
{
    QFETCH(double, p);
    QFETCH(bool, nearX);
    QFETCH(bool, nearY);
    ChCoord c;
    exampleChart(c);
    QCOMPARE(c.nearXEdge(p), nearX);
    QCOMPARE(c.nearYEdge(p), nearY);
}

void TestChCoord::pan_data()
{
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("panGesture");
    QTest::addColumn<bool>("pans");

    // Left with Shift gives gesture code 1, which matches panGesture 1. Plain left gives 0, so it
    // pans only when panGesture is 0.
    QTest::newRow("left with Shift pans") << int(Qt::ShiftModifier) << 1 << true;
    QTest::newRow("plain left does not") << int(Qt::NoModifier) << 1 << false;
    QTest::newRow("plain left with code 0") << int(Qt::NoModifier) << 0 << true;
}

void TestChCoord::pan()
{
    QFETCH(int, mods);
    QFETCH(int, panGesture);
    QFETCH(bool, pans);

    ChCoord c;
    Relay r;
    c.setMouse(&r.mouse);
    exampleChart(c);
    c.panGesture = panGesture;
    QSignalSpy updated(&c, &ChCoord::updated);
    QSignalSpy nowPos(&c, &ChCoord::nowPos);

    // The press alone emits updated once, whether or not the gesture pans.
    r.send(QEvent::MouseButtonPress, QPointF(100, 50), Qt::LeftButton, Qt::KeyboardModifiers(mods));
    QCOMPARE(updated.count(), 1);
    // The move carries NoButton, so the expected pan has to follow from the recorded press and not
    // from buttons held during the move.
    r.send(QEvent::MouseMove, QPointF(120, 50), Qt::NoButton, Qt::KeyboardModifiers(mods));
    QCOMPARE(nowPos.count(), 1);
    // nowPos reports the values under the pointer: pixelToX(120) = 120/199 and pixelToY(50) = (99
    // - 50)/99 = 49/99.
    QCOMPARE(nowPos.at(0).at(0).toDouble(), 120.0 / 199);
    QCOMPARE(nowPos.at(0).at(1).toDouble(), 49.0 / 99);
    QCOMPARE(updated.count(), pans ? 2 : 1);
    // Dragging 20 pixels to the right shifts the x range left by 20/199, so the value under the
    // pointer moves with it. The y range is untouched because the drag is horizontal.
    const double shift = pans ? -20.0 / 199 : 0.0;
    QCOMPARE(c.valX0, 0.0 + shift);
    QCOMPARE(c.valX1, 1.0 + shift);
    QCOMPARE(c.valY0, 0.0);
    QCOMPARE(c.valY1, 1.0);
}

void TestChCoord::rectangleZoom_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<int>("firstRow");  // row whose value becomes valY0
    QTest::addColumn<int>("secondRow"); // row whose value becomes valY1

    // Down right: x becomes 20/199..60/199, valY0 = pixelToY(50) = 49/99 and valY1 = pixelToY(10)
    // = 89/99.
    QTest::newRow("down right") << QPoint(20, 10) << QPoint(60, 50) << 50 << 10;
    // Dragging up left from (60, 50) gives the same ranges as down right: the x ends come out in
    // increasing order either way.
    QTest::newRow("up left") << QPoint(60, 50) << QPoint(20, 10) << 50 << 10;
    // Up right keeps the same x range, while its y rows are swapped against the down right case:
    // valY0 takes row 10 and valY1 takes row 50.
    QTest::newRow("up right") << QPoint(20, 50) << QPoint(60, 10) << 10 << 50;
}

void TestChCoord::rectangleZoom()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(int, firstRow);
    QFETCH(int, secondRow);

    ChCoord c;
    Relay r;
    c.setMouse(&r.mouse);
    exampleChart(c);
    // Cleared here so that the check after the zoom shows the release set both flags.
    c.xSet = c.ySet = false;
    QSignalSpy updated(&c, &ChCoord::updated);
    // An untouched chart with the original ranges, needed because c's own conversions change once
    // the zoom is applied.
    ChCoord before;
    exampleChart(before);

    r.send(QEvent::MouseButtonPress, from, Qt::RightButton);
    r.send(QEvent::MouseMove, to, Qt::NoButton);
    r.send(QEvent::MouseButtonRelease, to, Qt::RightButton);
    QCOMPARE(updated.count(), 2); // press and release
    QCOMPARE(c.valX0, before.pixelToX(20));
    QCOMPARE(c.valX1, before.pixelToX(60));
    QCOMPARE(c.valY0, before.pixelToY(firstRow));
    QCOMPARE(c.valY1, before.pixelToY(secondRow));
    QVERIFY(c.xSet && c.ySet);

    // With a modifier held at the press the ranges stay.
    ChCoord d;
    Relay r2;
    d.setMouse(&r2.mouse);
    exampleChart(d);
    QSignalSpy updated2(&d, &ChCoord::updated);
    // Control makes the press's gesture code 10 instead of the plain right button's 8. The test
    // expects no zoom for it, and no move is sent in between.
    r2.send(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::ControlModifier);
    r2.send(QEvent::MouseButtonRelease, to, Qt::RightButton);
    QCOMPARE(updated2.count(), 2);
    QCOMPARE(d.valX0, 0.0);
    QCOMPARE(d.valX1, 1.0);
}

void TestChCoord::rightClickCollapsesRanges()
{
    ChCoord c;
    Relay r;
    c.setMouse(&r.mouse);
    exampleChart(c);
    // Pressing and releasing the right button at one point zooms to an empty rectangle, so both
    // ranges collapse to a single value with a span of zero.
    r.send(QEvent::MouseButtonPress, QPointF(40, 40), Qt::RightButton);
    r.send(QEvent::MouseButtonRelease, QPointF(40, 40), Qt::RightButton);
    QCOMPARE(c.valX0, c.valX1);
    QCOMPARE(c.valY0, c.valY1);
    // Values now convert to pixels as infinities or not-a-number.
    QVERIFY(!qIsFinite(c.xToPixel(0.5)));
    QVERIFY(!qIsFinite(c.yToPixel(0.5)));
}

void TestChCoord::wheelBands_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("angle");
    QTest::addColumn<bool>("zoomX");
    QTest::addColumn<bool>("zoomY");
    QTest::addColumn<double>("factor");

    // One notch in shrinks each zoomed span from 1 to 1/1.1, about 0.909; zooming out widens it to
    // 1.1.
    const double in = 1 / 1.1;
    QTest::newRow("middle") << QPoint(100, 50) << 120 << true << true << in;
    // A pointer in the left or right band zooms only y, and one in the top or bottom band zooms
    // only x. At a corner both bands apply, so both axes zoom.
    QTest::newRow("left band") << QPoint(5, 50) << 120 << false << true << in;
    QTest::newRow("right band") << QPoint(195, 50) << 120 << false << true << in;
    QTest::newRow("top band") << QPoint(100, 5) << 120 << true << false << in;
    QTest::newRow("bottom band") << QPoint(100, 95) << 120 << true << false << in;
    QTest::newRow("corner") << QPoint(5, 5) << 120 << true << true << in;
    // -240 is two notches, yet the expected factor is a single 1.1. Likewise 60, less than one
    // notch, still zooms in by one step.
    QTest::newRow("out, two notches are one step") << QPoint(100, 50) << -240 << true << true << 1.1;
    QTest::newRow("less than a notch zooms in") << QPoint(100, 50) << 60 << true << true << in;
}

void TestChCoord::wheelBands()
{
    QFETCH(QPoint, at);
    QFETCH(int, angle);
    QFETCH(bool, zoomX);
    QFETCH(bool, zoomY);
    QFETCH(double, factor);

    ChCoord c;
    Relay r;
    c.setMouse(&r.mouse);
    exampleChart(c);
    // Cleared so that xSet and ySet afterwards show exactly which axes zoomed.
    c.xSet = c.ySet = false;
    // The wheel event is built at the origin, so this move sets the pointer position the zoom must
    // keep fixed.
    r.send(QEvent::MouseMove, at);
    // These are the values under the pointer before the wheel; at (100, 50), for example, they are
    // 100/199 and 49/99, and the zoomed ranges must still map those pixels to them.
    const double vx = c.pixelToX(at.x());
    const double vy = c.pixelToY(at.y());
    QSignalSpy updated(&c, &ChCoord::updated);
    r.wheel(angle);
    QCOMPARE(updated.count(), 1);

    // An axis that is not zoomed keeps a span of 1.0.
    QCOMPARE(c.valX1 - c.valX0, zoomX ? factor : 1.0);
    QCOMPARE(c.valY1 - c.valY0, zoomY ? factor : 1.0);
    QCOMPARE(c.xSet, zoomX);
    QCOMPARE(c.ySet, zoomY);
    // The value under the pointer stays under it.
    QCOMPARE(c.pixelToX(at.x()), vx);
    QCOMPARE(c.pixelToY(at.y()), vy);
}

void TestChCoord::wheelOffOrUnconnected()
{
    ChCoord c;
    Relay r;
    c.setMouse(&r.mouse);
    exampleChart(c);
    // With wheelZoom off, the wheel changes nothing and emits no updated.
    c.wheelZoom = false;
    QSignalSpy updated(&c, &ChCoord::updated);
    r.send(QEvent::MouseMove, QPointF(100, 50));
    r.wheel(120);
    QCOMPARE(updated.count(), 0);
    QCOMPARE(c.valX1, 1.0);

    // This chart is never given a relay. Calling its slots directly must do nothing: no redraw, no
    // position report and no range change.
    ChCoord lone;
    exampleChart(lone);
    QSignalSpy loneUpdated(&lone, &ChCoord::updated);
    QSignalSpy loneNow(&lone, &ChCoord::nowPos);
    lone.wheelMoved(1);
    lone.mPressed();
    lone.mMoved();
    lone.mReleased();
    lone.mDClicked();
    QCOMPARE(loneUpdated.count(), 0);
    QCOMPARE(loneNow.count(), 0);
    QCOMPARE(lone.valX1, 1.0);
}

void TestChCoord::setMouseReplacesRelay()
{
    ChCoord c;
    Relay first, second;
    // The second setMouse must cut the first relay's connections, so presses on first no longer
    // reach the chart.
    c.setMouse(&first.mouse);
    c.setMouse(&second.mouse);
    exampleChart(c);
    QSignalSpy updated(&c, &ChCoord::updated);
    first.send(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton);
    QCOMPARE(updated.count(), 0);
    second.send(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton);
    QCOMPARE(updated.count(), 1);
    c.setMouse(nullptr);
    // The relay still records this release, but the chart no longer reacts to it.
    second.send(QEvent::MouseButtonRelease, QPointF(1, 1), Qt::LeftButton);
    QCOMPARE(updated.count(), 1);
    QVERIFY(c.mouse == &second.mouse); // a null relay only disconnects
}

void TestChCoord::clearScale()
{
    ChCoord c;
    exampleChart(c);
    // clearScale sets all four range ends to zero, not back to 0..1, and clears both set flags.
    c.clearScale();
    QVERIFY(!c.xSet && !c.ySet);
    QCOMPARE(c.valX0, 0.0);
    QCOMPARE(c.valX1, 0.0);
    QCOMPARE(c.valY0, 0.0);
    QCOMPARE(c.valY1, 0.0);
}

QTEST_MAIN(TestChCoord)
#include "tst_chcoord.moc"
