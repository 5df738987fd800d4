/*
 * Tests MouseC, the relay that turns Qt mouse events into integer positions, flags and signals, by
 * sending synthetic events to a real DispA that forwards them. Press, move and release each shift
 * the current position into prev before storing the new one in cur. Press, release and double
 * click also keep their own position, button and modifier fields. Every signal fires after its
 * fields are written, so connected slots read the new state. Modifier flags are true only for a
 * single modifier held alone, and wheel angles become whole notches of 120.
 */
#include "widgets/dispa.h"
#include "widgets/mousec.h"

#include "widgetevents.h"

#include <QtTest>

// The relay, fed by the events of a real DispA as the program feeds it.
class TestMouseC : public QObject
{
    Q_OBJECT

private slots:
    void signalOrderInMetaObject();
    void positionsTruncate_data();
    void positionsTruncate();
    void pressMoveRelease();
    void exactModifiers_data();
    void exactModifiers();
    void moveModifiers();
    void doubleClick();
    void wheelSteps_data();
    void wheelSteps();
    void slotsSeeTheNewRecord();
};

void TestMouseC::signalOrderInMetaObject()
{
    // methodOffset skips QObject's own methods, so only MouseC's signals are listed, in
    // declaration order.
    const QMetaObject &mo = MouseC::staticMetaObject;
    QStringList signatures;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        if (mo.method(i).methodType() == QMetaMethod::Signal)
            signatures.append(QString::fromLatin1(mo.method(i).methodSignature()));
    // The expected list fixes that order; reordering the declarations changes the signal indices
    // and fails this test.
    QCOMPARE(signatures, (QStringList{"mMoved()", "mPressed()", "mReleased()", "mDClicked()", "wMoved(int)",
                                      "mEntered()", "mLeaved()", "mEnterLeave(bool)"}));
}

void TestMouseC::positionsTruncate_data()
{
    QTest::addColumn<QPointF>("pos");
    QTest::addColumn<QPoint>("cell");

    QTest::newRow("fractions") << QPointF(10.7, 20.2) << QPoint(10, 20);
    // Positions are truncated toward zero, not floored: -0.5 gives 0 and -1.9 gives -1.
    QTest::newRow("just below zero") << QPointF(-0.5, 3.9) << QPoint(0, 3);
    QTest::newRow("negative") << QPointF(-1.9, -7.1) << QPoint(-1, -7);
    QTest::newRow("whole") << QPointF(5, 6) << QPoint(5, 6);
}

void TestMouseC::positionsTruncate()
{
    QFETCH(QPointF, pos);
    QFETCH(QPoint, cell);
    DispA w;
    w.resize(100, 100);
    events::press(&w, pos);
    QCOMPARE(QPoint(w.mouse.curX, w.mouse.curY), cell);
    QCOMPARE(QPoint(w.mouse.pressX, w.mouse.pressY), cell);
    // The added 0.25 stays in the same cell for every row; for example, 10.7 + 0.25 = 10.95 still
    // gives 10.
    events::move(&w, pos + QPointF(0.25, 0.25));
    events::release(&w, pos);
    QCOMPARE(QPoint(w.mouse.releaseX, w.mouse.releaseY), cell);
    events::dclick(&w, pos);
    QCOMPARE(QPoint(w.mouse.dclickX, w.mouse.dclickY), cell);
}

void TestMouseC::pressMoveRelease()
{
    DispA w;
    w.resize(200, 200);
    MouseC &m = w.mouse;
    // A move before the press gives prev a known value to check.
    events::move(&w, QPointF(3, 4));
    QCOMPARE(m.button, Qt::NoButton);
    events::press(&w, QPointF(10.7, 20.2), Qt::RightButton);
    // The press moves the old cur (3, 4) into prev before storing its own (10, 20).
    QCOMPARE(QPoint(m.prevX, m.prevY), QPoint(3, 4));
    QVERIFY(m.pressed);
    QVERIFY(m.pressRight && !m.pressLeft);
    QCOMPARE(m.pressButton, Qt::RightButton);
    events::move(&w, QPointF(-0.5, 3.9));
    QCOMPARE(QPoint(m.curX, m.curY), QPoint(0, 3));
    QCOMPARE(m.button, Qt::NoButton); // a move event's own button
    QVERIFY(m.pressed);
    events::release(&w, QPointF(50, 60), Qt::RightButton);
    // The release again shifts cur, now (0, 3), into prev.
    QCOMPARE(QPoint(m.prevX, m.prevY), QPoint(0, 3));
    QCOMPARE(QPoint(m.curX, m.curY), QPoint(50, 60));
    QVERIFY(!m.pressed && !m.pressLeft && !m.pressRight);
    QCOMPARE(m.releaseButton, Qt::RightButton);
    // pressButton is kept after the release.
    QCOMPARE(m.pressButton, Qt::RightButton);
}

void TestMouseC::exactModifiers_data()
{
    QTest::addColumn<int>("mods");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("alt");

    QTest::newRow("none") << int(Qt::NoModifier) << false << false << false;
    QTest::newRow("shift") << int(Qt::ShiftModifier) << true << false << false;
    QTest::newRow("control") << int(Qt::ControlModifier) << false << true << false;
    QTest::newRow("alt") << int(Qt::AltModifier) << false << false << true;
    // Each flag is set only when that modifier makes up the whole set, so Shift with Control,
    // Shift with the keypad flag, and Meta all leave the three flags false.
    QTest::newRow("shift and control") << int(Qt::ShiftModifier | Qt::ControlModifier) << false << false << false;
    QTest::newRow("shift on the keypad") << int(Qt::ShiftModifier | Qt::KeypadModifier) << false << false << false;
    QTest::newRow("meta") << int(Qt::MetaModifier) << false << false << false;
}

void TestMouseC::exactModifiers()
{
    QFETCH(int, mods);
    QFETCH(bool, shift);
    QFETCH(bool, ctrl);
    QFETCH(bool, alt);
    const auto m = Qt::KeyboardModifiers(mods);

    DispA w;
    w.resize(50, 50);
    events::press(&w, QPointF(5, 5), Qt::LeftButton, m);
    QCOMPARE(w.mouse.pressShift, shift);
    QCOMPARE(w.mouse.pressCtrl, ctrl);
    QCOMPARE(w.mouse.pressAlt, alt);
    // The full set, keypad bit included, is still kept in pressModifiers and modifiers.
    QCOMPARE(w.mouse.pressModifiers, m);
    QCOMPARE(w.mouse.modifiers, m);
    QVERIFY(w.mouse.pressLeft);

    // A release keeps the press tests and clears the buttons.
    events::release(&w, QPointF(6, 6), Qt::LeftButton, Qt::NoModifier);
    QCOMPARE(w.mouse.pressShift, shift);
    QCOMPARE(w.mouse.pressCtrl, ctrl);
    QCOMPARE(w.mouse.pressAlt, alt);
    QCOMPARE(w.mouse.releaseModifiers, Qt::KeyboardModifiers());
    QVERIFY(!w.mouse.pressLeft);
}

void TestMouseC::moveModifiers()
{
    // Used directly, without a widget, and fed hand-made events.
    MouseC m;
    QMouseEvent shiftMove(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton,
                          Qt::ShiftModifier);
    m.recordMove(&shiftMove);
    QVERIFY(m.moveShift && !m.moveCtrl && !m.moveAlt);
    QMouseEvent bothMove(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton,
                         Qt::ShiftModifier | Qt::ControlModifier);
    m.recordMove(&bothMove);
    // Two modifiers at once clear all the move flags, the same rule as for presses.
    QVERIFY(!m.moveShift && !m.moveCtrl && !m.moveAlt);
    QVERIFY(!m.pressShift); // a move does not touch the press tests
}

void TestMouseC::doubleClick()
{
    DispA w;
    w.resize(100, 100);
    events::press(&w, QPointF(10, 10));
    events::release(&w, QPointF(12, 12));
    // Fractions are truncated as in the other records: (30.5, 40.5) gives (30, 40).
    events::dclick(&w, QPointF(30.5, 40.5), Qt::RightButton, Qt::ControlModifier);
    const MouseC &m = w.mouse;
    QCOMPARE(QPoint(m.dclickX, m.dclickY), QPoint(30, 40));
    // cur and prev keep what the press and release left, because the double click writes only its
    // own fields and button.
    QCOMPARE(QPoint(m.curX, m.curY), QPoint(12, 12));
    QCOMPARE(QPoint(m.prevX, m.prevY), QPoint(10, 10));
    QCOMPARE(m.dclickButton, Qt::RightButton);
    QCOMPARE(m.button, Qt::RightButton);
    QCOMPARE(m.dclickModifiers, Qt::KeyboardModifiers(Qt::ControlModifier));
}

void TestMouseC::wheelSteps_data()
{
    QTest::addColumn<int>("angle");
    QTest::addColumn<int>("step");

    QTest::newRow("one notch") << 120 << 1;
    QTest::newRow("two notches back") << -240 << -2;
    // Steps are angle / 120 truncated toward zero: 60 and -60 give 0, 359 gives 2, and wMoved
    // fires even for a step of 0.
    QTest::newRow("half a notch") << 60 << 0;
    QTest::newRow("half a notch back") << -60 << 0;
    QTest::newRow("almost three") << 359 << 2;
}

void TestMouseC::wheelSteps()
{
    QFETCH(int, angle);
    QFETCH(int, step);
    DispA w;
    w.resize(100, 100);
    QSignalSpy spy(&w.mouse, &MouseC::wMoved);
    events::move(&w, QPointF(40, 40));
    events::wheel(&w, QPointF(40, 40), angle);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), step);
    QCOMPARE(QPoint(w.mouse.curX, w.mouse.curY), QPoint(40, 40)); // nothing recorded
}

void TestMouseC::slotsSeeTheNewRecord()
{
    DispA w;
    w.resize(100, 100);
    QList<QPoint> seen;
    // Each slot reads the field its signal has just written.
    connect(&w.mouse, &MouseC::mPressed, this, [&] { seen.append(QPoint(w.mouse.pressX, w.mouse.pressY)); });
    connect(&w.mouse, &MouseC::mMoved, this, [&] { seen.append(QPoint(w.mouse.curX, w.mouse.curY)); });
    connect(&w.mouse, &MouseC::mReleased, this, [&] { seen.append(QPoint(w.mouse.releaseX, w.mouse.releaseY)); });
    connect(&w.mouse, &MouseC::mDClicked, this, [&] { seen.append(QPoint(w.mouse.dclickX, w.mouse.dclickY)); });
    events::press(&w, QPointF(1, 2));
    events::move(&w, QPointF(3, 4));
    events::release(&w, QPointF(5, 6));
    events::dclick(&w, QPointF(7, 8));
    QCOMPARE(seen, (QList<QPoint>{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
}

QTEST_MAIN(TestMouseC)
#include "tst_mousec.moc"
