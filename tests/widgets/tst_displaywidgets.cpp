/*
 * Tests the display widgets DispA and ExLabel. Both paint by emitting signals that carry an active
 * QPainter, size their coord plot area to the widget, and feed mouse, wheel and enter events into
 * their MouseC relay. The tests render or grab a widget to drive a paint, send synthetic events
 * through the widgetevents helpers, and then read the relay's fields and signals. DispA consumes
 * its events and stops recording moves after one made with Alt. ExLabel records every move, shows
 * its own picture when nothing is connected, and passes events on to its parent.
 */
#include "widgets/dispa.h"
#include "widgets/exlabel.h"

#include "widgetevents.h"

#include <QtTest>

// Counts the mouse presses that reach it from its children.
class Parent : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

class TestDisplayWidgets : public QObject
{
    Q_OBJECT

private slots:
    void dispAPaintsByDelegation();
    void exLabelPaintsByDelegation();
    void nothingConnected();
    void altFreezesDispAMoves_data();
    void altFreezesDispAMoves();
    void exLabelRecordsEveryMove();
    void wheel();
    void enterLeave();
    void eventsScheduleRepaint();
    void exLabelPassesEventsOn();
};

void TestDisplayWidgets::dispAPaintsByDelegation()
{
    DispA w;
    w.resize(300, 200);
    QStringList order;
    QRectF area;
    // Each drawing slot logs its order and stores the plot area as seen at that moment; at the
    // end, area holds what the last slot saw.
    const auto check = [&](const char *name, QPainter *p) {
        order.append(QLatin1String(name));
        QVERIFY(p && p->isActive());
        area = QRectF(QPointF(w.coord.plotX0, w.coord.plotY0), QPointF(w.coord.plotX1, w.coord.plotY1));
    };
    connect(&w, &DispA::drawImage0, this, [&](QPainter *p) { check("0", p); });
    connect(&w, &DispA::drawImage1, this, [&](QPainter *p) {
        check("1", p);
        // Drawn in slot 1 over the background and not covered by slot 2, which draws nothing.
        p->fillRect(10, 20, 5, 5, Qt::red);
    });
    connect(&w, &DispA::drawImage2, this, [&](QPainter *p) { check("2", p); });

    // Filled black first, so the white found at (150, 100) must come from DispA's own background
    // and not from the image.
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    w.render(&img);
    QCOMPARE(order, (QStringList{"0", "1", "2"}));
    // DispA's plot area is one pixel short of the widget size: a 300 by 200 widget gives x 0..299
    // and rows 199..0.
    QCOMPARE(area, QRectF(QPointF(0, 199), QPointF(299, 0)));
    QCOMPARE(img.pixelColor(12, 22), QColor(Qt::red));
    QCOMPARE(img.pixelColor(150, 100), QColor(Qt::white)); // background inside the frame
}

void TestDisplayWidgets::exLabelPaintsByDelegation()
{
    ExLabel w;
    w.resize(300, 200);
    int draws = 0;
    connect(&w, &ExLabel::draw, this, [&](QPainter *p) {
        ++draws;
        QVERIFY(p && p->isActive());
        // ExLabel uses the full size, 0..300 and 200..0, unlike DispA's 299 and 199.
        QCOMPARE(QRectF(QPointF(w.coord.plotX0, w.coord.plotY0), QPointF(w.coord.plotX1, w.coord.plotY1)),
                 QRectF(QPointF(0, 200), QPointF(300, 0)));
    });
    QImage img(w.size(), QImage::Format_ARGB32);
    w.render(&img);
    QCOMPARE(draws, 1);
}

void TestDisplayWidgets::nothingConnected()
{
    DispA d;
    d.resize(60, 40);
    // With no slot connected, DispA still fills its background with bgColor.
    d.bgColor = QColor(10, 200, 30);
    const QImage di = d.grab().toImage();
    QCOMPARE(di.pixelColor(30, 20), d.bgColor);

    // A label paints only its own picture.
    ExLabel l;
    l.resize(60, 40);
    QPixmap pic(60, 40);
    pic.fill(QColor(0, 0, 255));
    l.setPixmap(pic);
    const QImage li = l.grab().toImage();
    QCOMPARE(li.pixelColor(30, 20), QColor(0, 0, 255));
    l.setText(QStringLiteral("text"));
    QCOMPARE(l.text(), QStringLiteral("text"));
}

void TestDisplayWidgets::altFreezesDispAMoves_data()
{
    QTest::addColumn<QString>("unfreezeBy");
    QTest::addColumn<bool>("unfrozen");

    // Only a press, release or double click made without Alt resumes recording; an Alt press or a
    // plain move leaves moves frozen.
    QTest::newRow("press without Alt") << "press" << true;
    QTest::newRow("release without Alt") << "release" << true;
    QTest::newRow("double click without Alt") << "dclick" << true;
    QTest::newRow("press with Alt") << "altpress" << false;
    QTest::newRow("plain move") << "move" << false;
}

void TestDisplayWidgets::altFreezesDispAMoves()
{
    QFETCH(QString, unfreezeBy);
    QFETCH(bool, unfrozen);

    DispA w;
    w.resize(100, 100);
    QSignalSpy moved(&w.mouse, &MouseC::mMoved);
    // The first Alt move has been recorded, so this move and the plain one after it are dropped
    // and curX stays at 10.
    events::move(&w, QPointF(10, 10), Qt::AltModifier);
    QCOMPARE(moved.count(), 1); // recorded once
    events::move(&w, QPointF(20, 20), Qt::AltModifier);
    events::move(&w, QPointF(30, 30));
    QCOMPARE(moved.count(), 1);
    QCOMPARE(w.mouse.curX, 10);

    if (unfreezeBy == QLatin1String("press"))
        events::press(&w, QPointF(40, 40));
    else if (unfreezeBy == QLatin1String("release"))
        events::release(&w, QPointF(40, 40));
    else if (unfreezeBy == QLatin1String("dclick"))
        events::dclick(&w, QPointF(40, 40));
    else if (unfreezeBy == QLatin1String("altpress"))
        events::press(&w, QPointF(40, 40), Qt::LeftButton, Qt::AltModifier);
    else
        events::move(&w, QPointF(40, 40));

    // This move is counted only if the step above unfroze recording.
    events::move(&w, QPointF(50, 50));
    QCOMPARE(moved.count(), unfrozen ? 2 : 1);
}

void TestDisplayWidgets::exLabelRecordsEveryMove()
{
    ExLabel w;
    w.resize(100, 100);
    QSignalSpy moved(&w.mouse, &MouseC::mMoved);
    // ExLabel never freezes, so all three moves are recorded, with Alt or without.
    events::move(&w, QPointF(10, 10), Qt::AltModifier);
    events::move(&w, QPointF(20, 20), Qt::AltModifier);
    events::move(&w, QPointF(30, 30));
    QCOMPARE(moved.count(), 3);
    QCOMPARE(w.mouse.curX, 30);
}

void TestDisplayWidgets::wheel()
{
    DispA d;
    d.resize(300, 200);
    d.grab(); // one paint installs the area
    d.coord.setValueRange(0, 0, 1, 1);
    QSignalSpy dSteps(&d.mouse, &MouseC::wMoved);
    // A move first sets the pointer position the zoom is made around.
    events::move(&d, QPointF(150, 100));
    events::wheel(&d, QPointF(150, 100), 120);
    QCOMPARE(dSteps.count(), 1);
    // One notch of 120 is reported as step 1, and -120 as -1 below.
    QCOMPARE(dSteps.at(0).at(0).toInt(), 1);
    QVERIFY(d.coord.valX1 - d.coord.valX0 < 1.0); // the chart zoomed

    ExLabel l;
    l.resize(300, 200);
    l.grab();
    l.coord.setValueRange(0, 0, 1, 1);
    QSignalSpy lSteps(&l.mouse, &MouseC::wMoved);
    events::wheel(&l, QPointF(150, 100), -120);
    QCOMPARE(lSteps.count(), 1);
    QCOMPARE(lSteps.at(0).at(0).toInt(), -1);
    QCOMPARE(l.coord.valX1 - l.coord.valX0, 1.0); // not connected to its relay
}

void TestDisplayWidgets::enterLeave()
{
    DispA d;
    ExLabel l;
    for (QWidget *w : {static_cast<QWidget *>(&d), static_cast<QWidget *>(&l)}) {
        // Picks the relay of the widget being tested in this pass of the loop.
        MouseC &m = w == &d ? d.mouse : l.mouse;
        QStringList order;
        connect(&m, &MouseC::mEntered, this, [&] { order.append(QStringLiteral("entered")); });
        connect(&m, &MouseC::mLeaved, this, [&] { order.append(QStringLiteral("leaved")); });
        connect(&m, &MouseC::mEnterLeave, this, [&](bool f) {
            order.append(f ? QStringLiteral("in") : QStringLiteral("out"));
            // inside is already updated when mEnterLeave fires.
            QCOMPARE(m.inside, f);
        });
        events::enter(w);
        QVERIFY(m.inside);
        events::leave(w);
        // Enter emits mEntered and then mEnterLeave(true); leave emits mLeaved and then
        // mEnterLeave(false).
        QCOMPARE(order, (QStringList{"entered", "in", "leaved", "out"}));
        QVERIFY(!m.inside);
    }
}

// Every event schedules a paint (not an immediate one).
void TestDisplayWidgets::eventsScheduleRepaint()
{
    DispA d;
    d.resize(100, 100);
    int paints = 0;
    connect(&d, &DispA::drawImage0, this, [&paints] { ++paints; });
    d.show();
    // Waits until the window is exposed so that paints really happen.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const std::function<void()> sends[] = {
        [&] { events::move(&d, QPointF(5, 5)); },  [&] { events::press(&d, QPointF(5, 5)); },
        [&] { events::release(&d, QPointF(5, 5)); }, [&] { events::dclick(&d, QPointF(5, 5)); },
        [&] { events::wheel(&d, QPointF(5, 5), 120); }, [&] { events::enter(&d); },
        [&] { events::leave(&d); },
    };
    for (const auto &send : sends) {
        // Flushes paints still pending from the previous event so they are not counted for this
        // one.
        QCoreApplication::processEvents();
        paints = 0;
        send();
        // Zero right after sending shows the paint did not happen synchronously; QTRY_VERIFY then
        // runs the event loop until the paint arrives.
        QCOMPARE(paints, 0);
        QTRY_VERIFY(paints > 0);
    }
}

void TestDisplayWidgets::exLabelPassesEventsOn()
{
    Parent parent;
    // Both children are owned by parent and are deleted with it.
    auto *label = new ExLabel(&parent);
    auto *disp = new DispA(&parent);
    label->setGeometry(0, 0, 50, 50);
    disp->setGeometry(50, 0, 50, 50);
    QSignalSpy labelPressed(&label->mouse, &MouseC::mPressed);
    events::press(label, QPointF(5, 5));
    QCOMPARE(labelPressed.count(), 1);
    QCOMPARE(parent.presses, 1); // the label does not use it: on to the parent
    events::press(disp, QPointF(5, 5));
    QCOMPARE(parent.presses, 1); // the display consumes its events
}

QTEST_MAIN(TestDisplayWidgets)
#include "tst_displaywidgets.moc"
