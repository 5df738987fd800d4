// Loading against the user interface: while real stacks load, the user adds
// panels, moves sliders, drags on the display and the histograms, starts a
// second selection on the same panel and closes the window. Run it under
// AddressSanitizer and ThreadSanitizer builds too.

#include "view/dozode.h"

#include "controls/slicesctrl.h"
#include "panelselect.h"
#include "slicefixtures.h"
#include "widgetevents.h"
#include "widgets/dispa.h"

#include <QFileDialog>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>

class TestStress : public QObject
{
    Q_OBJECT

private slots:
    void loadWhileUsing_data();
    void loadWhileUsing();
};

void TestStress::loadWhileUsing_data()
{
    QTest::addColumn<int>("seed");
    for (int round = 1; round <= 4; ++round)
        QTest::addRow("round %d", round) << round;
}

static void drag(QWidget *w, QRandomGenerator &rng, Qt::MouseButton button)
{
    const auto at = [&] { return QPointF(rng.bounded(w->width() + 20) - 10, rng.bounded(w->height() + 20) - 10); };
    events::press(w, at(), button);
    for (int i = 0; i < 4; ++i) {
        QMouseEvent move(QEvent::MouseMove, at(), at(), Qt::NoButton, button, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    events::release(w, at(), button);
}

void TestStress::loadWhileUsing()
{
    QFETCH(int, seed);
    NORV_REQUIRE_SHARED(QStringLiteral("vhm-thighs-hips/png"));
    const QStringList big = fixtures::sharedFiles(QStringLiteral("vhm-thighs-hips/png"));
    const QStringList other = fixtures::sharedFiles(QStringLiteral("vhf-head-small/range"));
    const QStringList broken = fixtures::sharedFiles(QStringLiteral("broken"));
    QRandomGenerator rng{quint32(seed)};

    auto *window = new DoZode(fixtures::sharedData(QString()));
    window->ui.imgPixWidth_->setText(QStringLiteral("64"));
    window->ui.imgPixHeight_->setText(QStringLiteral("64"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    std::atomic<int> threadsStopped{0};
    int threadsStarted = 0;
    const auto watch = [&](SlicesCtrl *p) {
        ++threadsStarted;
        connect(&p->loadThread, &QThread::finished, &p->loadThread, [&threadsStopped] { ++threadsStopped; },
                Qt::DirectConnection);
    };
    watch(window->sCtrls.first());

    panels::pickFiles(window->sCtrls.first(), big);
    for (int step = 0; step < 12; ++step) {
        if (step % 4 == 0) {
            QTest::mouseClick(window->ui.addSliceSet_, Qt::LeftButton);
            watch(window->sCtrls.last());
            panels::pickFiles(window->sCtrls.last(), step % 8 == 0 ? broken : other);
        }
        SlicesCtrl *p = window->sCtrls[rng.bounded(int(window->sCtrls.size()))];
        p->ui.cSlider_->setValue(rng.bounded(-100, 101));
        if (step % 3 == 0)
            p->ui.csFixDir_->toggle();
        drag(window->ui.dispA_, rng, step % 2 ? Qt::LeftButton : Qt::RightButton);
        drag(p->ui.dispH_, rng, Qt::LeftButton);
        events::wheel(window->ui.dispA_, QPointF(10, 10), step % 2 ? 120 : -120);
        if (step == 5)
            panels::pickFiles(window->sCtrls.first(), other); // a second selection while the first may still run
        QCoreApplication::processEvents();
        window->repaint();
        QTest::qWait(rng.bounded(15));
    }

    window->close();
    delete window;
    QCOMPARE(threadsStopped.load(), threadsStarted);
}

QTEST_MAIN(TestStress)
#include "tst_stress.moc"
