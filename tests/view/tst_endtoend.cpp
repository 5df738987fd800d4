#include "app/rendercommand.h"
#include "controls/slicesctrl.h"
#include "data/phantom.h"
#include "view/dozode.h"
#include "panelselect.h"
#include "widgetevents.h"
#include "windowcommand.h"
#include "widgets/dispa.h"

#include "data/dicomfixtures.h"
#include "slicefixtures.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <QColorDialog>
#include <QtTest>

// The program tried as a new user would: the real window, the sample
// phantom chosen through "Select", a turn, the cross-section, a second set;
// at every step the window's picture is what norv-render draws for the
// same settings.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void firstRun();
    void dicomSeries();
    void burstOfInput();
};

using namespace windowcommand;

namespace {

QStringList sortedFiles(const QString &dir)
{
    QStringList out;
    for (const QString &name : QDir(dir).entryList(QDir::Files, QDir::Name))
        out.append(QDir(dir).filePath(name));
    return out;
}

// Turns "Scale Bar" on or off through the display's context menu.
// Picks an entry of the display's menu, as a right-click and a choice do.
bool pickDisplayEntry(DoZode &w, const QString &text)
{
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), w.ui.dispA_->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(w.ui.dispA_, &e);
    QMenu *menu = w.findChild<QMenu *>();
    if (!menu)
        return false;
    for (QAction *a : menu->actions())
        if (a->text() == text) {
            a->trigger();
            menu->close();
            delete menu;
            return true;
        }
    return false;
}

bool toggleScaleBar(DoZode &w)
{
    return pickDisplayEntry(w, QStringLiteral("Scale Bar"));
}

QImage commandPicture(const QStringList &args)
{
    RenderCommand cmd;
    QString error;
    if (!cmd.parse(args, error))
        qFatal("%s", qPrintable(error));
    RenderJob job;
    if (!job.load(cmd, error))
        qFatal("%s", qPrintable(error));
    return job.render(cmd);
}

} // namespace

void TestEndToEnd::firstRun()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QString error;
    QVERIFY2(Phantom(32).write(tmp.path(), &error), qPrintable(error));
    const QString png = tmp.filePath(QStringLiteral("png")), range = tmp.filePath(QStringLiteral("range"));

    DoZode w(tmp.path());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(panels::selectAndWait(w.sCtrls.first(), sortedFiles(png)));
    QCOMPARE(w.sCtrls.first()->fileDialog->directory().absolutePath(), QDir(tmp.path()).absolutePath());
    const QImage loaded = shown(w);
    QCOMPARE(loaded, commandPicture(commandOf(w, {png})));

    DispA *disp = w.ui.dispA_;
    const QPoint middle(disp->width() / 2, disp->height() / 2);
    events::press(disp, middle);
    events::move(disp, middle + QPoint(disp->width() / 8, -disp->height() / 10));
    events::release(disp, middle + QPoint(disp->width() / 8, -disp->height() / 10));
    const QImage turned = shown(w);
    QVERIFY(turned != loaded);
    QCOMPARE(turned, commandPicture(commandOf(w, {png})));

    events::clickBox(w.sCtrls.first()->ui.showCSection_);
    const QImage cut = shown(w);
    QVERIFY(cut != turned);
    QCOMPARE(cut, commandPicture(commandOf(w, {png})));

    QTest::mouseClick(w.ui.addSliceSet_, Qt::LeftButton);
    SlicesCtrl *second = w.sCtrls[1];
    second->ui.alpha_->setText(QStringLiteral("120"));
    QVERIFY(panels::selectAndWait(second, sortedFiles(range)));
    const QImage blended = shown(w);
    QVERIFY(blended != cut);
    QCOMPARE(blended, commandPicture(commandOf(w, {png, range})));

    // A thin slab of the first set, 3 slices behind its cut.
    w.sCtrls.first()->slabEdit->setText(QStringLiteral("3"));
    emit w.sCtrls.first()->slabEdit->editingFinished();
    const QImage slab = shown(w);
    QVERIFY(slab != blended);
    QCOMPARE(slab, commandPicture(commandOf(w, {png, range})));

    // Smooth sampling of the second set.
    events::clickBox(second->smoothBox);
    const QImage smooth = shown(w);
    QVERIFY(smooth != slab);
    QCOMPARE(smooth, commandPicture(commandOf(w, {png, range})));
    events::clickBox(second->smoothBox);
    QCOMPARE(shown(w), slab);

    // The scale bar, in cells of the first set.
    QVERIFY(toggleScaleBar(w));
    QVERIFY(w.scaleBarShown);
    QVERIFY(shown(w) != slab);
    QCOMPARE(shown(w), commandPicture(commandOf(w, {png, range})));
    QVERIFY(toggleScaleBar(w));
    QCOMPARE(shown(w), slab);

    // The minimum of the first set in Fire, the mean of the second in a
    // table of one's own, a colour bar and a black background.
    w.sCtrls.first()->setProjection(Projection::Minimum);
    w.sCtrls.first()->setColourMap(ColourMap::builtIn(QStringLiteral("Fire")));
    QByteArray table;
    for (int k = 0; k < 256; ++k)
        table += QByteArray::number(k) + " 0 " + QByteArray::number(255 - k) + "\n";
    QTemporaryDir luts;
    const QString lut = luts.filePath(QStringLiteral("blue red.lut"));
    QVERIFY(fixtures::writeBytes(lut, table));
    second->setProjection(Projection::Mean);
    QString lutError;
    QVERIFY2(second->loadColourMap(lut, &lutError), qPrintable(lutError));
    const QImage looks = shown(w);
    QVERIFY(looks != slab);
    QCOMPARE(looks, commandPicture(commandOf(w, {png, range})));
    QVERIFY(pickDisplayEntry(w, QStringLiteral("Colour Bar")));
    QVERIFY(pickDisplayEntry(w, QStringLiteral("Background...")));
    QVERIFY(w.backgroundDialog && w.backgroundDialog->isVisible());
    emit w.backgroundDialog->colorSelected(QColor(0, 0, 0));
    w.backgroundDialog->close();
    const QImage dark = shown(w);
    QCOMPARE(dark.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(dark, commandPicture(commandOf(w, {png, range})));
}

// A DICOM series from a scanner's disk: names that do not sort in slice
// order, slices 3 mm apart of 1.5 mm pixels. The window puts it in order
// and in proportion exactly as norv-render does.
void TestEndToEnd::dicomSeries()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const int w = 24, h = 20, n = 9;
    QStringList files;
    for (int k = 0; k < n; ++k) {
        dicomfixtures::Fixture fixture;
        fixture.width = w;
        fixture.height = h;
        fixture.isSigned = true;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A ball of bone in air, off the middle.
                const double dx = (x - 9.5) * 1.5, dy = (y - 11.0) * 1.5, dz = (k - 3.0) * 3.0;
                const int hu = dx * dx + dy * dy + dz * dz < 100 ? 600 + 50 * ((x + 2 * y + k) % 7)
                                                                 : -1000 + 17 * ((x + y + k) % 5);
                fixture.raw.push_back(int64_t(uint16_t(int16_t(hu + 1024))));
            }
        fixture.tags = {dicomfixtures::interceptTag("-1024"), dicomfixtures::slopeTag("1"),
                     dicomfixtures::positionTag("0\\0\\" + QByteArray::number(-200 + 3 * k)),
                     dicomfixtures::orientationTag("1\\0\\0\\0\\1\\0"), dicomfixtures::spacingTag("1.5\\1.5"),
                     dicomfixtures::instanceTag(QByteArray::number(k + 1))};
        const QString path = tmp.filePath(QStringLiteral("1.3.12.%1").arg((k * 5) % n));
        QVERIFY(dicomfixtures::write(path, fixture));
        files.append(path);
    }
    files.sort();

    DoZode win(tmp.path());
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win));
    SlicesCtrl *panel = win.sCtrls.first();
    QVERIFY(panels::selectAndWait(panel, files));
    QCOMPARE(panel->spacing.z, 2.0);
    DispA *disp = win.ui.dispA_;
    const QPoint middle(disp->width() / 2, disp->height() / 2);
    events::press(disp, middle);
    events::move(disp, middle + QPoint(disp->width() / 6, disp->height() / 9));
    events::release(disp, middle + QPoint(disp->width() / 6, disp->height() / 9));
    const QImage turned = shown(win);
    QCOMPARE(turned, commandPicture(commandOf(win, {tmp.path()})));
    // The series' proportions are in the picture.
    QVERIFY(turned != commandPicture(commandOf(win, {tmp.path()}) << "--spacing" << "1,1,1"));
    // Its scale bar is in millimetres, as norv-render draws it.
    QVERIFY(toggleScaleBar(win));
    QCOMPARE(shown(win), commandPicture(commandOf(win, {tmp.path()})));
}

// A burst of input on a big picture: 200 wheel steps and a drag of 200
// moves, all at once, over the largest shared stack at 1024 x 1024. The
// window takes the whole burst without drawing a picture for each step, and
// then shows exactly norv-render's picture of the final state.
void TestEndToEnd::burstOfInput()
{
    const QString folder = fixtures::sharedData(QStringLiteral("vhm-thighs-hips/png"));
    const QStringList files = sortedFiles(folder);
    if (files.isEmpty())
        QSKIP("../shared/data/vhm-thighs-hips is not beside the project");
    DoZode win;
    win.ui.imgPixWidth_->setText(QStringLiteral("1024"));
    win.ui.imgPixHeight_->setText(QStringLiteral("1024"));
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win));
    QVERIFY(panels::selectAndWait(win.sCtrls.first(), files));
    QCOMPARE(shown(win).size(), QSize(1024, 1024));

    DispA *disp = win.ui.dispA_;
    const QPoint middle(disp->width() / 2, disp->height() / 2);
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 200; ++i)
        events::wheel(disp, middle, i % 4 == 3 ? -120 : 120);
    events::press(disp, middle);
    for (int i = 1; i <= 200; ++i)
        events::move(disp, middle + QPoint(i % 23 - 11, i / 4 - 25));
    events::release(disp, middle + QPoint(200 % 23 - 11, 200 / 4 - 25));
    const qint64 took = burst.elapsed();
    qInfo("the burst kept the window for %lld ms", took);
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("the burst kept the window for %1 ms").arg(took)));
    QCOMPARE(shown(win), commandPicture(commandOf(win, {folder})));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
