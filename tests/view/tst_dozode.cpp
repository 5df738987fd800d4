#include "view/dozode.h"
#include "app/rendercommand.h"
#include "app/startup.h"

#include "controls/slicesctrl.h"
#include "panelselect.h"
#include "data/phantom.h"
#include "referencerenderer.h"
#include "slicefixtures.h"
#include "widgetevents.h"
#include "windowcommand.h"
#include "widgets/dispa.h"

#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QDialog>
#include <QtTest>

#include <cmath>

class TestDoZode : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void closeEndsLoop();
    void startsWithOnePanel();
    void paletteOfFourPanels();
    void linkedSliders_data();
    void linkedSliders();
    void pictureSizeFields_data();
    void pictureSizeFields();
    void dragModes_data();
    void dragModes();
    void rotationTurnsAxesAndPanels();
    void stillFreeRotationKeepsAxes();
    void wheelScale();
    void japanese();
    void english();
    void closeWhileLoading();
    void screenshotAfterLoading();
    void pictureFollowsTheUser();
    void pictureMatchesReference();
    void windowEndsWrittenByVolumePass();
    void extremeWheelAndPan();
    void keyboardViews_data();
    void keyboardViews();
    void exportPicture();
    void saveMovie();
    void displayContextMenu();
    void dropFilesAndFolders();
    void openPathsFromCommandLine();
    void fitShowsTheWholeScan();
    void firstRunShowsTheHeadCutOpen();
};

void TestDoZode::form()
{
    DoZode window;
    QCOMPARE(window.objectName(), QStringLiteral("DoZode"));
    QCOMPARE(window.windowTitle(), QStringLiteral("doZode"));
    QCOMPARE(window.size(), QSize(856, 934));
    QCOMPARE(window.dataRoot, QString());
    QCOMPARE(window.ui.imgPixWidth_->text(), QStringLiteral("256"));
    QCOMPARE(window.ui.imgPixHeight_->text(), QStringLiteral("256"));
    QVERIFY(window.ui.linkCSection_->isChecked());
    QCOMPARE(window.ui.addSliceSet_->text(), QStringLiteral("Add Slice Set"));
    QCOMPARE(window.ui.dispA_->frameShape(), QFrame::NoFrame);
    QVERIFY(window.ui.label->whatsThis().contains(QLatin1String("The size of screen")));
    QVERIFY(windowcommand::shown(window).isNull()); // nothing rendered while building

    DoZode rooted(QStringLiteral("rel/dir"));
    QCOMPARE(rooted.dataRoot, QStringLiteral("rel/dir"));
    QCOMPARE(rooted.sCtrls.first()->dataDir, QStringLiteral("rel/dir"));
}

void TestDoZode::closeEndsLoop()
{
    DoZode window(QStringLiteral("/data"));
    QSignalSpy finishing(&window, &DoZode::finishing);
    QEventLoop loop;
    connect(&window, &DoZode::finishing, &loop, [&loop] { loop.exit(7); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTimer::singleShot(0, &window, &QWidget::close);
    QCOMPARE(loop.exec(), 7);
    QCOMPARE(finishing.count(), 1);
    QVERIFY(!window.isVisible());
}

void TestDoZode::startsWithOnePanel()
{
    DoZode window;
    QCOMPARE(window.sCtrls.size(), 1);
    SlicesCtrl *p = window.sCtrls.first();
    QCOMPARE(p->ui.showB2_->text(), QStringLiteral("Show Setup 1"));
    QCOMPARE(p->vColor, QColor(0, 127, 127));
    QCOMPARE(p->sColor, QColor(127, 0, 0));
    QCOMPARE(p->parentWidget(), window.ui.slicesCtrls_);
    QCOMPARE(p->nz.z, 1.0);

    // Only the background until a set is loaded.
    window.resize(400, 600);
    window.ui.dispA_->setFixedSize(100, 100);
    const QImage img = window.ui.dispA_->grab().toImage();
    QCOMPARE(img.pixelColor(50, 50), QColor(Qt::white));
}

void TestDoZode::paletteOfFourPanels()
{
    DoZode window;
    window.show();
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(window.ui.addSliceSet_, Qt::LeftButton);
    QCOMPARE(window.sCtrls.size(), 4);
    const QColor volume[] = {QColor(0, 127, 127), QColor(127, 0, 127), QColor(127, 127, 0), QColor(0, 127, 127)};
    const QColor section[] = {QColor(127, 0, 0), QColor(0, 127, 0), QColor(0, 0, 127), QColor(127, 0, 0)};
    for (int k = 0; k < 4; ++k) {
        SlicesCtrl *p = window.sCtrls[k];
        QCOMPARE(p->vColor, volume[k]);
        QCOMPARE(p->sColor, section[k]);
        QCOMPARE(p->ui.showB_->text(), QStringLiteral("Show Setup %1").arg(k + 1));
        int row = -1, col = -1, rs = 0, cs = 0;
        window.ui.slicesCtrlsLayout_->getItemPosition(window.ui.slicesCtrlsLayout_->indexOf(p), &row, &col, &rs, &cs);
        QCOMPARE(row, k);
        QCOMPARE(col, 0);
    }
}

void TestDoZode::linkedSliders_data()
{
    QTest::addColumn<bool>("linked");
    QTest::newRow("linked") << true;
    QTest::newRow("not linked") << false;
}

void TestDoZode::linkedSliders()
{
    QFETCH(bool, linked);
    DoZode window;
    window.show();
    QTest::mouseClick(window.ui.addSliceSet_, Qt::LeftButton);
    QTest::mouseClick(window.ui.addSliceSet_, Qt::LeftButton);
    if (!linked)
        events::clickBox(window.ui.linkCSection_);
    QCOMPARE(window.ui.linkCSection_->isChecked(), linked);

    window.sCtrls[1]->ui.cSlider_->setValue(40);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(window.sCtrls[k]->ui.cSlider_->value(), (linked || k == 1) ? 40 : 0);
    QVERIFY(!windowcommand::shown(window).isNull()); // repainted in either case
    QCOMPARE(windowcommand::shown(window).size(), QSize(256, 256));

    events::clickBox(window.sCtrls[2]->ui.csFixDir_);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(window.sCtrls[k]->ui.csFixDir_->isChecked(), linked || k == 2);
}

void TestDoZode::pictureSizeFields_data()
{
    QTest::addColumn<QString>("w");
    QTest::addColumn<QString>("h");
    QTest::addColumn<int>("pw");
    QTest::addColumn<int>("ph");

    QTest::newRow("numbers") << "320" << "200" << 320 << 200;
    QTest::newRow("text") << "abc" << "12.5" << 0 << 0;
    QTest::newRow("beyond int") << "3000000000" << "-4" << 0 << -4;
}

void TestDoZode::pictureSizeFields()
{
    QFETCH(QString, w);
    QFETCH(QString, h);
    QFETCH(int, pw);
    QFETCH(int, ph);
    DoZode window;
    window.ui.imgPixWidth_->setText(w);
    window.ui.imgPixHeight_->setText(h);
    QCOMPARE(window.imgPixWidth(), pw);
    QCOMPARE(window.imgPixHeight(), ph);
    // The new size takes effect at the next repaint request.
    window.sCtrls.first()->ui.cSlider_->setValue(5);
    QCOMPARE(windowcommand::shown(window).isNull(), pw <= 0 || ph <= 0);
    if (!windowcommand::shown(window).isNull())
        QCOMPARE(windowcommand::shown(window).size(), QSize(pw, ph));
}

void TestDoZode::dragModes_data()
{
    QTest::addColumn<QPointF>("chart"); // press position in chart units, y upward
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("dragMode");
    QTest::addColumn<int>("rotKind");

    QTest::newRow("left middle") << QPointF(0.5, 0.5) << int(Qt::LeftButton) << 0 << 0 << 0;
    QTest::newRow("left top band") << QPointF(0.5, 0.9) << int(Qt::LeftButton) << 0 << 0 << 3;
    QTest::newRow("left top-left corner") << QPointF(0.1, 0.9) << int(Qt::LeftButton) << 0 << 0 << 3;
    QTest::newRow("left bottom band") << QPointF(0.5, 0.1) << int(Qt::LeftButton) << 0 << 0 << 4;
    QTest::newRow("left right band") << QPointF(0.9, 0.5) << int(Qt::LeftButton) << 0 << 0 << 2;
    QTest::newRow("left left band") << QPointF(0.1, 0.5) << int(Qt::LeftButton) << 0 << 0 << 1;
    QTest::newRow("left with Shift pans") << QPointF(0.5, 0.5) << int(Qt::LeftButton) << int(Qt::ShiftModifier) << 1
                                          << 0;
    QTest::newRow("left with Control") << QPointF(0.5, 0.5) << int(Qt::LeftButton) << int(Qt::ControlModifier) << 2
                                       << 0;
    QTest::newRow("right pans") << QPointF(0.5, 0.5) << int(Qt::RightButton) << 0 << 1 << 0;
    QTest::newRow("right with Shift") << QPointF(0.5, 0.5) << int(Qt::RightButton) << int(Qt::ShiftModifier) << 2
                                      << 0;
    QTest::newRow("left, keypad bit ignored") << QPointF(0.5, 0.5) << int(Qt::LeftButton)
                                              << int(Qt::KeypadModifier) << 0 << 0;
    QTest::newRow("middle button") << QPointF(0.5, 0.5) << int(Qt::MiddleButton) << 0 << 2 << 0;
}

// A display of 101 x 101 pixels: pixel p is chart p / 100.
static DoZode *displayWindow()
{
    auto *w = new DoZode;
    w->ui.dispA_->setFixedSize(101, 101);
    w->ui.dispA_->grab(); // a paint installs the display's pixel area
    return w;
}

static QPointF pixelOf(QPointF chart)
{
    return QPointF(qRound(chart.x() * 100), qRound((1 - chart.y()) * 100));
}

void TestDoZode::dragModes()
{
    QFETCH(QPointF, chart);
    QFETCH(int, button);
    QFETCH(int, mods);
    QFETCH(int, dragMode);
    QFETCH(int, rotKind);
    std::unique_ptr<DoZode> w(displayWindow());
    events::press(w->ui.dispA_, pixelOf(chart), Qt::MouseButton(button), Qt::KeyboardModifiers(mods));
    QCOMPARE(w->dragMode, dragMode);
    QCOMPARE(w->rotKind, rotKind);
    QCOMPARE(w->lastX, chart.x());
    QCOMPARE(w->lastY, chart.y());
    events::release(w->ui.dispA_, pixelOf(chart), Qt::MouseButton(button));
    QCOMPARE(w->dragMode, 2);
}

void TestDoZode::rotationTurnsAxesAndPanels()
{
    std::unique_ptr<DoZode> w(displayWindow());
    QTest::mouseClick(w->ui.addSliceSet_, Qt::LeftButton);
    w->sCtrls[1]->ui.csFixDir_->setChecked(true);
    w->ui.linkCSection_->setChecked(false);
    w->sCtrls[0]->ui.csFixDir_->setChecked(false);

    // Along the top band by 0.1 of the width: about nz by 0.1 pi.
    events::press(w->ui.dispA_, pixelOf({0.5, 0.9}));
    events::move(w->ui.dispA_, pixelOf({0.6, 0.9}));
    QCOMPARE(w->rotKind, 3);
    const double a = 0.1 * 3.141592653589793;
    QCOMPARE(w->nx.x, std::cos(a));
    QCOMPARE(w->nx.y, -std::sin(a));
    QCOMPARE(w->ny.x, std::sin(a));
    QCOMPARE(w->nz.z, 1.0);

    // A free drag to the right turns about ny.
    events::release(w->ui.dispA_, pixelOf({0.6, 0.9}));
    events::press(w->ui.dispA_, pixelOf({0.4, 0.5}));
    events::move(w->ui.dispA_, pixelOf({0.6, 0.5}));
    const Vec3 n = w->nz;
    QVERIFY(std::abs(n.x * n.x + n.y * n.y + n.z * n.z - 1) < 1e-12);
    QVERIFY(std::abs(n.z - std::cos(0.2 * 3.141592653589793)) < 1e-12);
    // The panel without "Fix Dir." follows; the one with it keeps its normal.
    QCOMPARE(w->sCtrls[0]->nz.x, n.x);
    QCOMPARE(w->sCtrls[0]->nz.z, n.z);
    QCOMPARE(w->sCtrls[1]->nz.z, 1.0);

    // A panel added now starts with the current observing direction.
    QTest::mouseClick(w->ui.addSliceSet_, Qt::LeftButton);
    QCOMPARE(w->sCtrls[2]->nz.x, n.x);
    QCOMPARE(w->sCtrls[2]->nz.z, n.z);
    QCOMPARE(w->sCtrls[1]->nz.z, 1.0);
}

void TestDoZode::stillFreeRotationKeepsAxes()
{
    std::unique_ptr<DoZode> w(displayWindow());
    events::press(w->ui.dispA_, pixelOf({0.5, 0.5}));
    events::move(w->ui.dispA_, pixelOf({0.5, 0.5}));
    QCOMPARE(w->nx.x, 1.0);
    QCOMPARE(w->ny.y, 1.0);
    QCOMPARE(w->nz.z, 1.0);
    QVERIFY(!std::isnan(w->nx.y));
}

void TestDoZode::wheelScale()
{
    std::unique_ptr<DoZode> w(displayWindow());
    events::wheel(w->ui.dispA_, QPointF(50, 50), 360);
    QCOMPARE(w->scale, 0.9); // once per call, whatever the step
    events::wheel(w->ui.dispA_, QPointF(50, 50), 120);
    events::wheel(w->ui.dispA_, QPointF(50, 50), -120);
    events::wheel(w->ui.dispA_, QPointF(50, 50), -120);
    QCOMPARE(w->scale, 1.0);
    events::wheel(w->ui.dispA_, QPointF(50, 50), 60);
    QCOMPARE(w->scale, 1.0);
    QVERIFY(!windowcommand::shown(*w).isNull());
}

void TestDoZode::japanese()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":Norv_ja_JP"), QCoreApplication::applicationDirPath()));
    QCoreApplication::installTranslator(&translator);
    {
        DoZode window;
        QTest::mouseClick(window.ui.addSliceSet_, Qt::LeftButton);
        QCOMPARE(window.ui.addSliceSet_->text(), QStringLiteral("スライスセット追加"));
        QCOMPARE(window.ui.label->text(), QStringLiteral("生成画像サイズ"));
        QCOMPARE(window.ui.linkCSection_->text(), QStringLiteral("断面連動"));
        QVERIFY(window.ui.imgPixWidth_->whatsThis().startsWith(QStringLiteral("生成する画像のピクセルサイズ")));
        QCOMPARE(window.sCtrls[0]->ui.showB2_->text(), QStringLiteral("設定1表示"));
        QCOMPARE(window.sCtrls[1]->ui.showB_->text(), QStringLiteral("設定2表示"));
        QCOMPARE(window.sCtrls[0]->ui.selectB_->text(), QStringLiteral("選択"));
        QCOMPARE(window.sCtrls[0]->ui.label_2->text(), QStringLiteral("最小値"));
        QCOMPARE(window.sCtrls[0]->windowTitle(), QStringLiteral("Load Slices")); // stays English
        QTest::mouseClick(window.sCtrls[0]->ui.selectB_, Qt::LeftButton);
        QCOMPARE(window.sCtrls[0]->fileDialog->windowTitle(), QStringLiteral("データファイル選択"));
        QCOMPARE(window.sCtrls[0]->fileDialog->nameFilters().first(), QStringLiteral("Data Files (*.dat *.png)"));
    }
    QCoreApplication::removeTranslator(&translator);
}

void TestDoZode::english()
{
    DoZode window;
    QCOMPARE(window.ui.addSliceSet_->text(), QStringLiteral("Add Slice Set"));
    QCOMPARE(window.ui.label->text(), QStringLiteral("Img Size in Pix"));
    QCOMPARE(window.sCtrls[0]->ui.showB2_->text(), QStringLiteral("Show Setup 1"));
    QCOMPARE(window.sCtrls[0]->ui.label_7->text(), QStringLiteral("Color Scale: "));
}

// Closing during long loads (a long PNG stack in one panel, a large text
// file in the other) stops them and waits for both threads.
void TestDoZode::closeWhileLoading()
{
    NORV_REQUIRE_SHARED(QStringLiteral("vhm-thighs-hips/png"));
    QTemporaryDir tmp;
    QByteArray text = "#VOXA-CTImg\n# Range_X1 = 1023\n# Range_Y1 = 1023\n";
    const QByteArray row = QByteArray("17 3 1024.5\n").repeated(1 << 16);
    while (text.size() < (24 << 20))
        text += row;
    QVERIFY(fixtures::writeBytes(tmp.filePath(QStringLiteral("big.dat")), text));

    auto *window = new DoZode;
    window->show();
    QTest::mouseClick(window->ui.addSliceSet_, Qt::LeftButton);
    std::atomic<int> stopped{0};
    for (SlicesCtrl *p : window->sCtrls)
        connect(&p->loadThread, &QThread::finished, &p->loadThread, [&stopped] { ++stopped; }, Qt::DirectConnection);
    QStringList stack;
    for (int i = 0; i < 10; ++i)
        stack += fixtures::sharedFiles(QStringLiteral("vhm-thighs-hips/png"));
    const QStringList lists[2] = {stack, QStringList(8, tmp.filePath(QStringLiteral("big.dat")))};
    for (int k = 0; k < 2; ++k) {
        QVERIFY(panels::pickFiles(window->sCtrls[k], lists[k]));
    }
    QTest::qWait(100);
    QVERIFY(!window->sCtrls[0]->dataReady());
    QVERIFY(!window->sCtrls[1]->dataReady());
    QElapsedTimer t;
    t.start();
    window->close();
    delete window;
    qInfo("closing during the loads took %lld ms", t.elapsed());
    QCOMPARE(stopped.load(), 2); // both panels waited for their threads
}

// A screenshot of the window with a real stack loaded, saved outside the
// source tree for a person to look at.
void TestDoZode::screenshotAfterLoading()
{
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head/png"));
    DoZode window(fixtures::sharedData(QString()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.ui.addSliceSet_, Qt::LeftButton);
    SlicesCtrl *p = window.sCtrls.first();
    QVERIFY(panels::pickFiles(p, fixtures::sharedFiles(QStringLiteral("vhf-head/png"))));
    QTRY_VERIFY_WITH_TIMEOUT(p->hasData(), 60000);
    QTRY_COMPARE(p->ui.nameList_->count(), 117);
    QTRY_COMPARE(p->ui.rMaxV_->text(), QStringLiteral("255"));
    // The picture is drawn on its own thread: the shot waits for it.
    windowcommand::shown(window);

    const QImage shot = window.grab().toImage();
    QCOMPARE(shot.size(), window.size());
    const QString out = QDir::temp().filePath(QStringLiteral("norv-window.png"));
    QVERIFY(shot.save(out));
    qInfo("screenshot: %s", qPrintable(out));
    // Every panel fits the window.
    for (SlicesCtrl *panel : window.sCtrls)
        QVERIFY(window.rect().contains(panel->geometry().translated(panel->parentWidget()->pos())));
}

// Loads a stack into the window's first panel as "Select" does, and waits
// until the panel has taken the loaded set's range as its colour range.
static bool loadStack(DoZode &window, const QStringList &files)
{
    return panels::selectAndWait(window.sCtrls.first(), files);
}

static int countPixels(const QImage &img, const std::function<bool(QRgb)> &test)
{
    int count = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            count += test(img.pixel(x, y));
    return count;
}

static bool isWhite(QRgb c)
{
    return (c & 0xffffff) == 0xffffff;
}

// Driven as a user does: the display shows the loaded stack, a drag turns
// it, the wheel zooms it, and the cross-section shows in its colour.
void TestDoZode::pictureFollowsTheUser()
{
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small/png"));
    DoZode window(fixtures::sharedData(QString()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DispA *disp = window.ui.dispA_;
    const int whiteBefore = countPixels(disp->grab().toImage(), isWhite);
    QVERIFY(loadStack(window, fixtures::sharedFiles(QStringLiteral("vhf-head-small/png"))));

    QTRY_VERIFY(countPixels(disp->grab().toImage(), isWhite) < whiteBefore);
    const QImage start = windowcommand::shown(window);
    QVERIFY(countPixels(start, [](QRgb c) { return !isWhite(c); }) > 1000);

    const QPoint middle(disp->width() / 2, disp->height() / 2);
    events::press(disp, middle);
    events::move(disp, middle + QPoint(disp->width() / 10, disp->height() / 20));
    events::release(disp, middle + QPoint(disp->width() / 10, disp->height() / 20));
    QVERIFY(window.nz.z < 1);
    const QImage turned = windowcommand::shown(window);
    QVERIFY(turned != start);

    const int paintedTurned = countPixels(turned, [](QRgb c) { return !isWhite(c); });
    events::wheel(disp, middle, 120);
    QCOMPARE(window.scale, 0.9);
    QVERIFY(countPixels(windowcommand::shown(window), [](QRgb c) { return !isWhite(c); }) > paintedTurned);

    // The section colour (127, 0, 0) tints red above green; the volume
    // colour (0, 127, 127) never does.
    const auto reddish = [](QRgb c) { return qRed(c) > qGreen(c); };
    QCOMPARE(countPixels(windowcommand::shown(window), reddish), 0);
    events::clickBox(window.sCtrls.first()->ui.showCSection_);
    QVERIFY(countPixels(windowcommand::shown(window), reddish) > 100);

    const QString out = QDir::temp().filePath(QStringLiteral("norv-window-picture.png"));
    QVERIFY(window.grab().save(out));
    qInfo("screenshot: %s", qPrintable(out));
}

// What the window draws from its panels is the drawing rule's picture of
// their sets and settings.
void TestDoZode::pictureMatchesReference()
{
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small/png"));
    std::unique_ptr<DoZode> w(displayWindow());
    QVERIFY(loadStack(*w, fixtures::sharedFiles(QStringLiteral("vhf-head-small/png"))));
    SlicesCtrl *p = w->sCtrls.first();
    w->ui.imgPixWidth_->setText(QStringLiteral("41"));
    w->ui.imgPixHeight_->setText(QStringLiteral("36"));
    p->setMinThPC(25, false);
    p->setMaxThPC(90, false);
    p->ui.alpha_->setText(QStringLiteral("200"));
    p->ui.showCSection_->setChecked(true);
    p->ui.csFixDir_->setChecked(true);
    p->ui.cSlider_->setValue(-15);
    QVERIFY(p->setSpacingText(QStringLiteral("1, 1.25, 2")));
    events::press(w->ui.dispA_, pixelOf({0.4, 0.45}));
    events::move(w->ui.dispA_, pixelOf({0.55, 0.6}));
    events::wheel(w->ui.dispA_, QPointF(50, 50), -120);
    events::wheel(w->ui.dispA_, QPointF(50, 50), -120);

    RenderSet set;
    set.sw = p->sliceDatas.width;
    set.sh = p->sliceDatas.height;
    for (const SliceData *s : std::as_const(p->sliceDatas.slices))
        set.slices.append(s);
    set.look.lo = p->rMinV() + 25 * (p->rMaxV() - p->rMinV()) / 100;
    set.look.hi = p->rMinV() + 90 * (p->rMaxV() - p->rMinV()) / 100;
    set.look.vColor = p->vColor;
    set.look.sColor = p->sColor;
    set.look.alpha = 200;
    set.look.cut = CutMode::Layer;
    set.look.slider = -15;
    set.look.normal = p->nz;
    set.look.spacing = {1, 1.25, 2};
    QCOMPARE(p->nz.z, 1.0); // fixed before the turn
    RenderView view;
    view.nx = w->nx;
    view.ny = w->ny;
    view.nz = w->nz;
    view.center = w->center;
    view.scale = w->scale;
    QVERIFY(windowcommand::shown(*w) == reference::picture(view, {set}, 41, 36));
}

void TestDoZode::windowEndsWrittenByVolumePass()
{
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small/png"));
    std::unique_ptr<DoZode> w(displayWindow());
    QVERIFY(loadStack(*w, fixtures::sharedFiles(QStringLiteral("vhf-head-small/png"))));
    SlicesCtrl *p = w->sCtrls.first();
    const double lo = p->rMinV(), hi = p->rMaxV();
    p->setMinThPC(10, false);
    p->setMaxThPC(60, false);
    events::wheel(w->ui.dispA_, QPointF(50, 50), 120);
    QCOMPARE(p->sliceDatas.thMinV, lo + 10 * (hi - lo) / 100);
    QCOMPARE(p->sliceDatas.thMaxV, lo + 60 * (hi - lo) / 100);
    events::clickBox(p->ui.showVolume_);
    QVERIFY(!p->ui.showVolume_->isChecked());
    p->setMinThPC(30, false);
    events::wheel(w->ui.dispA_, QPointF(50, 50), 120);
    QCOMPARE(p->sliceDatas.thMinV, lo + 10 * (hi - lo) / 100); // left alone
}

// Thousands of wheel steps either way and a pan far off stay defined (the
// sanitizer builds check every conversion); the zoom stops short of 0 and
// infinity, so that the way back is still open.
void TestDoZode::extremeWheelAndPan()
{
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small/png"));
    std::unique_ptr<DoZode> w(displayWindow());
    QVERIFY(loadStack(*w, fixtures::sharedFiles(QStringLiteral("vhf-head-small/png"))));
    w->ui.imgPixWidth_->setText(QStringLiteral("3"));
    w->ui.imgPixHeight_->setText(QStringLiteral("3"));
    for (const int step : {120, -120}) {
        for (int i = 0; i < 8000; ++i)
            events::wheel(w->ui.dispA_, QPointF(50, 50), step);
        QVERIFY(std::isnormal(w->scale));
    }
    for (int i = 0; i < 16500; ++i)
        events::wheel(w->ui.dispA_, QPointF(50, 50), 120);
    QVERIFY(w->scale > 0 && w->scale < 1e-300);
    w->ui.imgPixWidth_->setText(QStringLiteral("64"));
    w->ui.imgPixHeight_->setText(QStringLiteral("64"));
    events::wheel(w->ui.dispA_, QPointF(50, 50), 120);
    QVERIFY(countPixels(windowcommand::shown(*w), [](QRgb c) { return !isWhite(c); }) > 0); // inside one cell
    // Back to the start scale, then a pan far beyond the volume.
    while (w->scale < 1)
        events::wheel(w->ui.dispA_, QPointF(50, 50), -120);
    for (int i = 0; i < 200; ++i) {
        events::press(w->ui.dispA_, pixelOf({0.0, 0.5}), Qt::RightButton);
        events::move(w->ui.dispA_, pixelOf({1.0, 0.5}));
        events::release(w->ui.dispA_, pixelOf({1.0, 0.5}), Qt::RightButton);
    }
    QVERIFY(std::abs(w->center.x) > 10000);
    QCOMPARE(countPixels(windowcommand::shown(*w), [](QRgb c) { return !isWhite(c); }), 0);
}

void TestDoZode::keyboardViews_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<Vec3>("x");
    QTest::addColumn<Vec3>("y");
    QTest::addColumn<Vec3>("z");
    QTest::addColumn<double>("scale");
    const int shift = int(Qt::ShiftModifier);
    QTest::newRow("Home") << int(Qt::Key_Home) << 0 << Vec3{1, 0, 0} << Vec3{0, 1, 0} << Vec3{0, 0, 1} << 1.0;
    QTest::newRow("X") << int(Qt::Key_X) << 0 << Vec3{0, 0, -1} << Vec3{0, 1, 0} << Vec3{1, 0, 0} << 0.9;
    QTest::newRow("Shift+X") << int(Qt::Key_X) << shift << Vec3{0, 0, 1} << Vec3{0, 1, 0} << Vec3{-1, 0, 0} << 0.9;
    QTest::newRow("Y") << int(Qt::Key_Y) << 0 << Vec3{1, 0, 0} << Vec3{0, 0, -1} << Vec3{0, 1, 0} << 0.9;
    QTest::newRow("Shift+Y") << int(Qt::Key_Y) << shift << Vec3{1, 0, 0} << Vec3{0, 0, 1} << Vec3{0, -1, 0} << 0.9;
    QTest::newRow("Z") << int(Qt::Key_Z) << 0 << Vec3{1, 0, 0} << Vec3{0, 1, 0} << Vec3{0, 0, 1} << 0.9;
    QTest::newRow("Shift+Z") << int(Qt::Key_Z) << shift << Vec3{-1, 0, 0} << Vec3{0, 1, 0} << Vec3{0, 0, -1} << 0.9;
    const double c = std::cos(5 * 3.141592653589793 / 180), s = std::sin(5 * 3.141592653589793 / 180);
    // Right turns like a rightward drag (about ny), Up like an upward one (about nx).
    QTest::newRow("Right") << int(Qt::Key_Right) << 0 << Vec3{c, 0, s} << Vec3{0, 1, 0} << Vec3{-s, 0, c} << 0.9;
    QTest::newRow("Left") << int(Qt::Key_Left) << 0 << Vec3{c, 0, -s} << Vec3{0, 1, 0} << Vec3{s, 0, c} << 0.9;
    QTest::newRow("Up") << int(Qt::Key_Up) << 0 << Vec3{1, 0, 0} << Vec3{0, c, -s} << Vec3{0, s, c} << 0.9;
    QTest::newRow("+") << int(Qt::Key_Plus) << shift << Vec3{1, 0, 0} << Vec3{0, 1, 0} << Vec3{0, 0, 1}
                       << 0.9 * 0.9;
    QTest::newRow("-") << int(Qt::Key_Minus) << 0 << Vec3{1, 0, 0} << Vec3{0, 1, 0} << Vec3{0, 0, 1} << 1.0;
}

// Keys on the focused display: the view is first zoomed once and panned,
// then the key acts; Home alone restores the centre and the scale.
void TestDoZode::keyboardViews()
{
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(Vec3, x);
    QFETCH(Vec3, y);
    QFETCH(Vec3, z);
    QFETCH(double, scale);
    std::unique_ptr<DoZode> w(displayWindow());
    QTest::mouseClick(w->ui.dispA_, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50)); // gives it focus
    events::wheel(w->ui.dispA_, QPointF(50, 50), 120);
    w->center = {3, 4, 5};
    QVector<Vec3> normals;
    connect(w.get(), &DoZode::newNz, w.get(), [&normals](Vec3 n) { normals.append(n); });
    const qint64 before = windowcommand::shown(*w).cacheKey();
    QTest::keyClick(w->ui.dispA_, Qt::Key(key), Qt::KeyboardModifiers(mods));
    const auto near = [](const Vec3 &a, const Vec3 &b) {
        return std::abs(a.x - b.x) < 1e-12 && std::abs(a.y - b.y) < 1e-12 && std::abs(a.z - b.z) < 1e-12;
    };
    QVERIFY(near(w->nx, x));
    QVERIFY(near(w->ny, y));
    QVERIFY(near(w->nz, z));
    QCOMPARE(w->scale, scale);
    QCOMPARE(w->center.x, key == Qt::Key_Home ? 0.0 : 3.0);
    QVERIFY(windowcommand::shown(*w).cacheKey() != before); // repainted
    const bool turns = key != Qt::Key_Plus && key != Qt::Key_Minus;
    QCOMPARE(normals.size(), turns ? 1 : 0);
    if (turns)
        QVERIFY(near(w->sCtrls.first()->nz, z)); // the panels follow
}

// Ctrl+S saves the picture at its own size through a file dialog, Ctrl+C
// copies it; a failure says why and leaves no file.
void TestDoZode::exportPicture()
{
    std::unique_ptr<DoZode> w(displayWindow());
    w->ui.imgPixWidth_->setText(QStringLiteral("77"));
    w->ui.imgPixHeight_->setText(QStringLiteral("41"));
    QTest::mouseClick(w->ui.dispA_, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    events::wheel(w->ui.dispA_, QPointF(50, 50), 120);
    QCOMPARE(windowcommand::shown(*w).size(), QSize(77, 41));
    QTemporaryDir tmp;
    QTest::keyClick(w->ui.dispA_, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(w->saveDialog && w->saveDialog->isVisible());
    const QString out = tmp.filePath(QStringLiteral("picture.png"));
    emit w->saveDialog->fileSelected(out);
    QCOMPARE(QImage(out).convertToFormat(QImage::Format_ARGB32), windowcommand::shown(*w));

    QTest::keyClick(w->ui.dispA_, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32), windowcommand::shown(*w));

    QTest::keyClick(w->ui.dispA_, Qt::Key_S, Qt::ControlModifier);
    const QString nowhere = tmp.filePath(QStringLiteral("no/such/folder/p.png"));
    emit w->saveDialog->fileSelected(nowhere);
    auto *box = w->findChild<QMessageBox *>();
    QVERIFY(box && box->isVisible());
    QVERIFY(box->text().contains(nowhere));
    QVERIFY(!QFileInfo::exists(nowhere));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{"picture.png"});
}

void TestDoZode::displayContextMenu()
{
    std::unique_ptr<DoZode> w(displayWindow());
    events::wheel(w->ui.dispA_, QPointF(50, 50), 120);
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(30, 30), w->ui.dispA_->mapToGlobal(QPoint(30, 30)));
    QApplication::sendEvent(w->ui.dispA_, &e);
    auto *menu = w->findChild<QMenu *>();
    QVERIFY(menu);
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << a->text();
    QCOMPARE(texts, (QStringList{"Save Picture...", "Copy Picture", "Reset View", "Fit", "", "Scale Bar", "Colour Bar",
                                 "Background...", "", "Save Movie..."}));
    QVERIFY(menu->actions().at(5)->isCheckable());
    QVERIFY(!menu->actions().at(5)->isChecked()); // off by default
    QVERIFY(menu->actions().at(6)->isCheckable());
    QVERIFY(!menu->actions().at(6)->isChecked());
    menu->actions().at(2)->trigger();
    QCOMPARE(w->scale, 1.0);
}

// Sends a drag and a drop of urls to a widget as a file manager does;
// returns whether the drag was accepted.
static bool dropOn(QWidget *w, const QList<QUrl> &urls)
{
    return events::drop(w, urls);
}

static QStringList names(const SlicesCtrl *p)
{
    QStringList out;
    for (int i = 0; i < p->ui.nameList_->count(); ++i)
        out << QFileInfo(p->ui.nameList_->itemText(i)).fileName();
    return out;
}

// Files and folders dropped on a panel load there, folders expanded in
// place in byte order; dropped on the picture they go to the first empty
// panel, else to a new one; a drag without local files is refused.
void TestDoZode::dropFilesAndFolders()
{
    QTemporaryDir tmp;
    const auto grey = [&](const QString &name, int shade) {
        return fixtures::writeGrey(tmp.filePath(name), 8, 6, [shade](int x, int y) { return shade + x + y; });
    };
    QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("stack")));
    for (const char *n : {"stack/z.png", "stack/b9.png", "stack/b10.png", "a.png", "c.png"})
        QVERIFY(grey(QLatin1String(n), 10));
    const auto url = [&](const char *n) { return QUrl::fromLocalFile(tmp.filePath(QLatin1String(n))); };

    DoZode w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    SlicesCtrl *first = w.sCtrls.first();
    QVERIFY(!dropOn(first, {QUrl(QStringLiteral("https://example.org/slice.png"))}));
    QVERIFY(dropOn(first, {url("a.png"), url("stack"), url("c.png")}));
    QTRY_COMPARE(names(first), (QStringList{"a.png", "b10.png", "b9.png", "z.png", "c.png"}));

    // Onto the picture: every panel has slices, so a new panel takes them.
    QVERIFY(dropOn(w.ui.dispA_, {url("stack")}));
    QCOMPARE(w.sCtrls.size(), 2);
    QTRY_COMPARE(names(w.sCtrls[1]), (QStringList{"b10.png", "b9.png", "z.png"}));
    // An empty panel is filled first.
    QTest::mouseClick(w.ui.addSliceSet_, Qt::LeftButton);
    QVERIFY(dropOn(w.ui.dispA_, {url("c.png")}));
    QCOMPARE(w.sCtrls.size(), 3);
    QTRY_COMPARE(names(w.sCtrls[2]), QStringList{"c.png"});
    QVERIFY(!dropOn(w.ui.dispA_, {QUrl(QStringLiteral("https://example.org/x"))}));
    QCOMPARE(w.sCtrls.size(), 3);
}

// Norv -open: every path a set of its own, after the window shows.
void TestDoZode::openPathsFromCommandLine()
{
    QTemporaryDir tmp;
    const auto grey = [&](const QString &name, int shade) {
        return fixtures::writeGrey(tmp.filePath(name), 8, 6, [shade](int x, int y) { return shade + x + y; });
    };
    QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("stack")));
    for (const char *n : {"stack/b.png", "stack/a.png", "one.png", "x.png", "y.png"})
        QVERIFY(grey(QLatin1String(n), 10));
    // A list file: slice files one a line, from the list's own folder.
    QVERIFY(fixtures::writeBytes(tmp.filePath(QStringLiteral("list.txt")), "y.png\n\nx.png\n"));

    // As the command line gives them: relative paths from where Norv started.
    const QStringList paths =
        openArguments({QStringLiteral("Norv"), QStringLiteral("-e"), QStringLiteral("-open"), QStringLiteral("stack"),
                       QStringLiteral("list.txt"), QStringLiteral("-d"), QStringLiteral("/data"),
                       QStringLiteral("-open"), QStringLiteral("one.png"), QStringLiteral("missing.png")},
                      tmp.path());
    QCOMPARE(paths, (QStringList{tmp.filePath(QStringLiteral("stack")), tmp.filePath(QStringLiteral("list.txt")),
                                 tmp.filePath(QStringLiteral("one.png")), tmp.filePath(QStringLiteral("missing.png"))}));

    DoZode w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.openPaths(paths);
    QCOMPARE(w.sCtrls.size(), 4); // the first, empty panel, then three new ones
    QTRY_COMPARE(names(w.sCtrls[0]), (QStringList{"a.png", "b.png"}));
    QTRY_COMPARE(names(w.sCtrls[1]), (QStringList{"y.png", "x.png"}));
    QTRY_COMPARE(names(w.sCtrls[2]), QStringList{"one.png"});
    // No dialog for a path that is not there: the panel says it, as for a drop.
    QTRY_VERIFY(w.sCtrls[3]->dataReady());
    QVERIFY(names(w.sCtrls[3]).isEmpty());
    const QLabel *note = w.sCtrls[3]->findChild<QLabel *>(QStringLiteral("loadNote"));
    QVERIFY(note);
    QTRY_VERIFY(note->text().contains(QLatin1String("1 unreadable")));

    // -turn turns as norv-render's --turn does.
    double dx = 0, dy = 0;
    QVERIFY(turnArgument({QStringLiteral("-turn"), QStringLiteral("-0.1,0.25")}, dx, dy));
    QCOMPARE(dx, -0.1);
    QCOMPARE(dy, 0.25);
    QVERIFY(!turnArgument({QStringLiteral("-turn"), QStringLiteral("0.1")}, dx, dy));
    RenderCommand cmd;
    QString error;
    QVERIFY2(cmd.parse({QStringLiteral("--set"), tmp.path(), QStringLiteral("--turn"), QStringLiteral("-0.1,0.25")}, error),
             qPrintable(error));
    w.turnByDrag(-0.1, 0.25);
    const RenderView v = cmd.view();
    QCOMPARE(w.nz.x, v.nz.x);
    QCOMPARE(w.nz.y, v.nz.y);
    QCOMPARE(w.nz.z, v.nz.z);
    QCOMPARE(w.nx.x, v.nx.x);

    // -reduce N opens the sets reduced, as norv-render's --reduce does.
    Reduction r;
    QVERIFY(reduceArgument({QStringLiteral("-open"), QStringLiteral("stack"), QStringLiteral("-reduce"),
                            QStringLiteral("2"), QStringLiteral("-reduce-mean")},
                           r));
    QCOMPARE(r, (Reduction{2, true}));
    QVERIFY(reduceArgument({QStringLiteral("-reduce"), QStringLiteral("auto")}, r));
    QVERIFY(r.fit);
    QVERIFY(reduceArgument({QStringLiteral("-open"), QStringLiteral("stack")}, r));
    QVERIFY(!r.isOn() && !r.fit);
    QVERIFY(!reduceArgument({QStringLiteral("-reduce"), QStringLiteral("9")}, r));
    QVERIFY(!reduceArgument({QStringLiteral("-reduce")}, r));
    // Into the panel left empty by the missing file.
    OpenOptions reduced;
    reduced.reduction = Reduction{2, false};
    reduced.crop = CropBox{2, 7, 0, 5, 0, 1}; // in the files' cells
    w.openPaths({tmp.filePath(QStringLiteral("stack"))}, reduced);
    QCOMPARE(w.sCtrls.size(), 4);
    QTRY_VERIFY(w.sCtrls[3]->dataReady() && w.sCtrls[3]->sliceDatas.loaded);
    QCOMPARE(w.sCtrls[3]->sliceDatas.reduction, (Reduction{2, false}));
    QCOMPARE(w.sCtrls[3]->sliceDatas.slices.size(), 1);
    QCOMPARE(w.sCtrls[3]->sliceDatas.width, 4);
    // Once the panel has taken the load's end: the blocks that hold the box.
    QTRY_COMPARE(w.sCtrls[3]->settings().look.crop, (CropBox{1, 3, 0, 2, 0, 0}));
}

// The bounds of what is not white in a picture: x0, y0, x1, y1.
static QRect drawnPart(const QImage &picture)
{
    int x0 = picture.width(), x1 = -1, y0 = picture.height(), y1 = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != qRgb(255, 255, 255))
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    return QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// A scan larger than the picture: -open fits it once loaded; Home goes
// back to scale 1 (the middle only); F, or "Fit" of the display's menu,
// fits it again, turned as it is; a crop box is fitted as the box.
void TestDoZode::fitShowsTheWholeScan()
{
    QTemporaryDir tmp;
    QByteArray nrrd = "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 450 360 16\nencoding: raw\n\n";
    for (int i = 0; i < 450 * 360 * 16; ++i)
        nrrd.append(char(i % 7 == 0 ? 200 : 10));
    const QString path = tmp.filePath(QStringLiteral("wide.nrrd"));
    QVERIFY(fixtures::writeBytes(path, nrrd));
    std::unique_ptr<DoZode> w(displayWindow());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->openPaths({path});
    QTRY_VERIFY(w->sCtrls.first()->hasData());
    // The box of 450 x 360 x 16 in a picture of 256: wholly inside, at the
    // margins one way.
    const auto fitsInside = [&w](int margin) {
        const QRect drawn = drawnPart(windowcommand::shown(*w));
        const int pw = w->imgPixWidth(), ph = w->imgPixHeight();
        const bool inside = drawn.left() >= margin - 2 && drawn.top() >= margin - 2
                            && drawn.right() <= pw - margin + 1 && drawn.bottom() <= ph - margin + 1;
        const bool fills = drawn.left() <= margin + 1 || drawn.top() <= margin + 1;
        return inside && fills;
    };
    const int margin = int(256 * FitMargin);
    QTRY_VERIFY(fitsInside(margin));
    const double fitted = w->scale;
    QVERIFY(fitted > 1.5);

    QTest::mouseClick(w->ui.dispA_, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50)); // gives it focus
    QTest::keyClick(w->ui.dispA_, Qt::Key_Home);
    QCOMPARE(w->scale, 1.0);
    QVERIFY(!fitsInside(margin)); // the box runs out of the picture
    QTest::keyClick(w->ui.dispA_, Qt::Key_F);
    QCOMPARE(w->scale, fitted);
    QVERIFY(fitsInside(margin));
    // Turned, the box is fitted as it shows.
    QTest::keyClick(w->ui.dispA_, Qt::Key_Right);
    QTest::keyClick(w->ui.dispA_, Qt::Key_Up);
    events::wheel(w->ui.dispA_, QPointF(50, 50), 120);
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(30, 30), w->ui.dispA_->mapToGlobal(QPoint(30, 30)));
    QApplication::sendEvent(w->ui.dispA_, &e);
    auto *menu = w->findChild<QMenu *>();
    QVERIFY(menu);
    menu->actions().at(3)->trigger();
    QVERIFY(w->scale != fitted);
    QVERIFY(fitsInside(margin));
    // A crop box of a corner: its box fills the picture.
    w->sCtrls.first()->setCrop(CropBox{0, 89, 0, 89, 0, 9});
    QTest::keyClick(w->ui.dispA_, Qt::Key_F);
    QVERIFY(w->scale < fitted / 3);
    QVERIFY(fitsInside(margin));
}

// The first run's options (scripts/run.sh) on the sample head: the head
// fills the picture, cut open through its middle: the section colour shows
// inside the skull, not only its shell.
void TestDoZode::firstRunShowsTheHeadCutOpen()
{
    QTemporaryDir tmp;
    QVERIFY(Phantom().write(tmp.path()));
    QStringList problems;
    const QStringList args{"-open", "png", "-turn", "0.12,0.2", "-section", "0", "-pc", "40:100", "-size", "display"};
    const OpenOptions options = openOptionsOf(args, problems);
    const std::optional<StartSize> size = sizeArgument(args, problems);
    QVERIFY(problems.isEmpty());
    QVERIFY(size && size->display);
    double dx = 0, dy = 0;
    QVERIFY(turnArgument(args, dx, dy));
    DoZode w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Drawn pixel for pixel, not a small picture stretched.
    w.sizePictureToDisplay();
    QCOMPARE(QSize(w.imgPixWidth(), w.imgPixHeight()), w.ui.dispA_->size());
    QVERIFY(w.imgPixWidth() > 256);
    w.turnByDrag(dx, dy);
    w.openPaths(openArguments(args, tmp.path()), options);
    QTRY_VERIFY(w.sCtrls.first()->hasData() && w.scale != 1.0);
    const QImage shown = windowcommand::shown(w);
    // The display changed its size as the panel filled; the picture followed.
    QCOMPARE(shown.size(), w.ui.dispA_->size());
    if (qEnvironmentVariableIsSet("NORV_SHOT"))
        shown.save(qEnvironmentVariable("NORV_SHOT"));
    const QRect drawn = drawnPart(shown);
    QVERIFY(drawn.width() > shown.width() * 0.8 || drawn.height() > shown.height() * 0.8);
    // The section colour (the first panel's: 127, 0, 0 at full level)
    // across the middle of the picture.
    const QColor section = w.sCtrls.first()->sColor;
    int sectionPixels = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            // The section colour's tints: red above green and blue.
            if (c != Qt::white && c.red() > c.green() + 20 && c.green() == c.blue() && section.green() == 0)
                ++sectionPixels;
        }
    QVERIFY2(sectionPixels > shown.width() * shown.height() / 10, qPrintable(QString::number(sectionPixels)));

    // A larger window: the picture follows the display, until a size is typed.
    const QSize before = w.ui.dispA_->size();
    w.resize(w.width() + 40, w.height());
    QTRY_VERIFY(w.ui.dispA_->size() != before);
    QCOMPARE(QSize(w.imgPixWidth(), w.imgPixHeight()), w.ui.dispA_->size());
    w.ui.imgPixWidth_->setFocus();
    w.ui.imgPixWidth_->selectAll();
    QTest::keyClicks(w.ui.imgPixWidth_, QStringLiteral("300"));
    w.resize(w.width() - 40, w.height());
    QTRY_VERIFY(w.ui.dispA_->size() == before);
    QCOMPARE(w.imgPixWidth(), 300);
}

// "Save Movie..." as a user makes one: the dialog's fields, Save, the
// progress, the file, which is the one norv-render writes for the same
// view; the view stays put; Stop leaves no file.
void TestDoZode::saveMovie()
{
    QTemporaryDir tmp;
    QVERIFY(Phantom(20).write(tmp.path()));
    const QString png = tmp.filePath(QStringLiteral("png"));
    DoZode w;
    w.setPictureSize(40, 30);
    w.openPaths({png}, OpenOptions());
    QTRY_VERIFY(w.sCtrls.first()->hasData());
    w.turnByDrag(0.1, 0.15);
    const Vec3 nzBefore = w.nz;
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), w.ui.dispA_->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(w.ui.dispA_, &e);
    auto *menu = w.findChild<QMenu *>();
    QVERIFY(menu);
    QAction *entry = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == QLatin1String("Save Movie..."))
            entry = a;
    QVERIFY(entry);
    entry->trigger();
    menu->close();
    QVERIFY(w.movieDialog && w.movieDialog->isVisible());
    QDialog *d = w.movieDialog;
    d->findChild<QSpinBox *>(QStringLiteral("frames"))->setValue(4);
    d->findChild<QCheckBox *>(QStringLiteral("rock"))->setChecked(true);
    const QString made = tmp.filePath(QStringLiteral("window.apng"));
    d->findChild<QLineEdit *>(QStringLiteral("file"))->setText(made);
    QSignalSpy finished(&w, &DoZode::movieFinished);
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(d->findChild<QProgressBar *>(QStringLiteral("progress"))->value(), 4);
    QVERIFY(d->findChild<QLabel *>(QStringLiteral("movieLine"))->text().contains(made));
    QCOMPARE(w.nz.x, nzBefore.x);
    QCOMPARE(w.nz.z, nzBefore.z);
    // norv-render's movie of the same view: the same file, byte for byte.
    const QString command = tmp.filePath(QStringLiteral("command.apng"));
    QString o, err;
    QTextStream os(&o), es(&err);
    const QStringList args = windowcommand::commandOf(w, {png})
                             + QStringList{"--movie", command, "--frames", "4", "--rock", "--quiet"};
    QCOMPARE(runRenderCommand(args, os, es), 0);
    QFile a(made), b(command);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());

    // A long one stopped: no file.
    d->findChild<QSpinBox *>(QStringLiteral("frames"))->setValue(3600);
    const QString stopped = tmp.filePath(QStringLiteral("stopped.webp"));
    d->findChild<QLineEdit *>(QStringLiteral("file"))->setText(stopped);
    finished.clear();
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("stop")), Qt::LeftButton);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!QFileInfo::exists(stopped));
    // A name of no format is said, and nothing starts.
    d->findChild<QLineEdit *>(QStringLiteral("file"))->setText(tmp.filePath(QStringLiteral("x.bmp")));
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
    QVERIFY(d->findChild<QLabel *>(QStringLiteral("movieLine"))->text().contains(QLatin1String("is not a movie")));
    d->close();
}

QTEST_MAIN(TestDoZode)
#include "tst_dozode.moc"
