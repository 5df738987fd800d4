/*
 * Drives the slices control panel as a user would and checks what its fields, histogram, menus,
 * dialogs and background loads show afterwards. ShownPanel holds a visible panel and counts load
 * requests against finished loads, so a test can wait until its own loads are over. Each test
 * builds a fresh panel. Most tests load the small text files that initTestCase writes into a
 * temporary directory, and some load shared image stacks. Fields are set through the panel's
 * setters or by typing. Each test then compares the derived fields, the exact values behind them
 * and the number of paintPImg signals.
 */
#include "controls/slicesctrl.h"

#include "slicefixtures.h"
#include "panelselect.h"
#include "widgetevents.h"

#include "data/slicebudget.h"
#include "view/renderer.h"
#include "view/setsettings.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QSpinBox>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QFileDialog>
#include <QLabel>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QSemaphore>
#include <QtTest>

// A panel shown on screen, as the main window holds it.
class ShownPanel
{
public:
    // Shows the panel at a fixed size so that visibility checks and widget grabs work, and counts
    // every loadFilesFinished the panel's data emits.
    explicit ShownPanel(const QString &dir = QString())
        : panel(dir)
    {
        panel.resize(856, 142);
        panel.show();
        // The lambda runs in the panel's context, so it only counts finished loads while the panel
        // lives. The count is compared with requests to tell when every load has ended.
        QObject::connect(&panel.sliceDatas, &SliceDatas::loadFilesFinished, &panel, [this] { ++finished; });
    }
    // Loads through the file dialog, as a user does, and waits for the end.
    bool loadThroughDialog(const QStringList &files)
    {
        // The request is counted before the dialog is driven, because the load it starts may
        // finish while pickFiles is still running. A pick that fails takes the count back, so
        // waitReady does not wait for a load that never started.
        ++requests;
        if (!panels::pickFiles(&panel, files)) {
            --requests;
            return false;
        }
        return waitReady();
    }
    // Waits until the end of every requested load has reached the panel.
    bool waitReady()
    {
        // Polls the event loop in 20 ms slices for up to 60000 ms, since QElapsedTimer counts
        // milliseconds. Finished loads and queued signals are only delivered while events are
        // processed.
        QElapsedTimer t;
        t.start();
        // Both conditions are needed: a finished count alone can run ahead of the panel taking
        // over the data, and dataReady alone may already hold from an earlier load.
        while ((finished < requests || !panel.dataReady()) && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Fails on a timeout, and also when more loads finished than were requested.
        return finished == requests && panel.dataReady();
    }
    SlicesCtrl panel;
    // Raised by loadThroughDialog, and by hand in tests that start a load some other way, such as
    // by emitting a dialog signal or clicking a button.
    int requests = 0;
    int finished = 0;
};

// Returns the first action in the menu whose text matches exactly, or nullptr if there is none.
// Separators and submenu actions are searched like any other action.
static QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Selects the whole text first, so the typed characters replace the old contents instead of being
// inserted at the cursor.
static void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return); // finishes the edit
}

// QtTest runs these private slots in the order they are declared, starting with initTestCase, and
// each data function feeds rows to the slot with the same name.
class TestSlicesCtrl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void projectionAndColourMap();
    void freshPanel_data();
    void freshPanel();
    void thresholdEdits_data();
    void thresholdEdits();
    void settersWriteBothForms();
    void adoptRangeAfterLoad();
    void exactValuesBehindFields_data();
    void exactValuesBehindFields();
    void emptySelectionKeepsFields();
    void opacityClamp_data();
    void opacityClamp();
    void hugePercentCarriedOverALoad();
    void slabField_data();
    void slabField();
    void fixDirAndNormals();
    void collapseExpand();
    void secondSelectOpensInFirstDirectory();
    void colourDialogs();
    void histogramMarkers();
    void histogramDrag_data();
    void histogramDrag();
    void histogramWhileLoading();
    void realStackThroughDialog();
    void progressWhileLoading();
    void noteOfSkippedFiles();
    void escapeStopsALoad();
    void autoWindowOfRealStacks_data();
    void autoWindowOfRealStacks();
    void histogramMenu();
    void budgetOffersAReducedSet();
    void cropDialog();
    void teardownStopsLoad();

private:
    // Holds every fixture file for the run and is removed with the test object. Several tests make
    // their own QTemporaryDir instead, for files that no other test should see.
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }
};

void TestSlicesCtrl::initTestCase()
{
    // Each text file is 4 by 3 cells. Here the cell at (x, y) holds (x + 4y) * 1000 / 11, so the
    // cells run from 0 at (0, 0) to 11 * 1000 / 11 = 1000 at (3, 2).
    QVERIFY(fixtures::writeBytes(file("r0_1000.dat"), fixtures::rangeText(4, 3, [](int x, int y) {
        return (x + 4 * y) * 1000.0 / 11;
    })));
    // The same layout mapped onto 10 to 20: cell (3, 2) gives 10 + 11 * 10 / 11 = 20.
    QVERIFY(fixtures::writeBytes(file("r10_20.dat"),
                                 fixtures::rangeText(4, 3, [](int x, int y) { return 10 + (x + 4 * y) * 10.0 / 11; })));
    // Every cell holds 5, so the smallest and largest values are equal. emptySelectionKeepsFields
    // relies on this file giving no slice.
    QVERIFY(fixtures::writeBytes(file("flat.dat"), fixtures::rangeText(4, 3, [](int, int) { return 5.0; })));
    // The subdirectory gives secondSelectOpensInFirstDirectory a second folder to move the file
    // dialog into.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
}

void TestSlicesCtrl::freshPanel_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");

    // Each row names a line edit by its object name and gives the text it shows before any load.
    // The upper percentage starts at 100 and the opacity at 255, while every other field starts at
    // zero.
    QTest::newRow("rMinV_") << "rMinV_" << "0.0";
    QTest::newRow("rMaxV_") << "rMaxV_" << "0.0";
    QTest::newRow("minTh_") << "minTh_" << "0.0";
    QTest::newRow("maxTh_") << "maxTh_" << "0.0";
    QTest::newRow("minThPC_") << "minThPC_" << "0.0";
    QTest::newRow("maxThPC_") << "maxThPC_" << "100.0";
    QTest::newRow("alpha_") << "alpha_" << "255";
}

void TestSlicesCtrl::freshPanel()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    // Fields are found through findChild by object name, so renaming a widget in the form breaks
    // these rows.
    auto *edit = p.findChild<QLineEdit *>(field);
    QVERIFY(edit);
    QCOMPARE(edit->text(), text);
    QVERIFY(edit->alignment() & Qt::AlignRight);

    QCOMPARE(p.objectName(), QStringLiteral("SlicesCtrl"));
    QCOMPARE(p.windowTitle(), QStringLiteral("Load Slices"));
    QVERIFY(p.ui.showFrame_->isChecked());
    QVERIFY(p.ui.showVolume_->isChecked());
    QVERIFY(p.ui.showB2_->isChecked() && p.ui.showB_->isChecked());
    QVERIFY(!p.ui.showCSection_->isChecked());
    QVERIFY(!p.ui.csFixDir_->isChecked());
    QCOMPARE(p.ui.cSlider_->value(), 0);
    QCOMPARE(p.ui.cSlider_->minimum(), -100);
    QCOMPARE(p.ui.cSlider_->maximum(), 100);
    QVERIFY(!p.ui.showB_->isVisible());
    QVERIFY(p.ui.slicesCtrlFrame_->isVisible());
    QCOMPARE(p.vColor, QColor(0, 127, 127));
    QCOMPARE(p.sColor, QColor(127, 0, 0));
    // Samples one pixel inside the volume colour swatch. The swatch pixmap must already be filled
    // with vColor when the panel is built, not only after a dialog.
    QCOMPARE(p.ui.dispVColor_->pixmap().toImage().pixelColor(7, 13), QColor(0, 127, 127));
    QCOMPARE(p.ui.dispSColor_->pixmap().size(), QSize(15, 27));
    // -1 means that no histogram marker is being dragged.
    QCOMPARE(p.dragTh, -1);
    QCOMPARE(p.ui.minTh_->styleSheet(), QStringLiteral("background-color: rgb(255, 255, 255);"));
    QCOMPARE(p.ui.alpha_->maximumWidth(), 40);
}

void TestSlicesCtrl::thresholdEdits_data()
{
    QTest::addColumn<double>("rMin");
    QTest::addColumn<double>("rMax");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("derivedField");
    QTest::addColumn<QString>("derivedText");

    // Range 0 to 50 and value 25 give (25 - 0) / (50 - 0) * 100 = 50 %. The reverse row gives 100
    // + 10 % of 100 = 110.
    QTest::newRow("value to percent") << 0.0 << 50.0 << "minTh_" << "25" << "minThPC_" << "50";
    QTest::newRow("percent to value") << 100.0 << 200.0 << "minThPC_" << "10" << "minTh_" << "110";
    QTest::newRow("upper value") << 0.0 << 50.0 << "maxTh_" << "50" << "maxThPC_" << "100";
    // 75 % of the range -1024 to 1024 is -1024 + 0.75 * 2048 = 512.
    QTest::newRow("upper percent") << -1024.0 << 1024.0 << "maxThPC_" << "75" << "maxTh_" << "512";
    // 123456789 % of the range 0 to 1 is 1234567.89. With six significant digits in 'g' form that
    // shows as 1.23457e+06.
    QTest::newRow("seven digits") << 0.0 << 1.0 << "maxThPC_" << "123456789" << "maxTh_" << "1.23457e+06";
    QTest::newRow("six digits") << 0.0 << 3.0 << "minThPC_" << "10" << "minTh_" << "0.3";
    // One third of the range 0 to 3 shows as 33.3333, also limited to six significant digits.
    QTest::newRow("thirds") << 0.0 << 3.0 << "minTh_" << "1" << "minThPC_" << "33.3333";
    // Text that does not parse counts as 0, so on the range 10 to 20 the percentage is (0 - 10) /
    // 10 * 100 = -100.
    QTest::newRow("not a number reads as 0") << 10.0 << 20.0 << "minTh_" << "abc" << "minThPC_" << "-100";
    // When the range is empty the division by zero is not caught, so the percentage field shows
    // inf.
    QTest::newRow("empty colour range") << 5.0 << 5.0 << "minTh_" << "7" << "minThPC_" << "inf";
    // Beyond the doubles: the derived form keeps what it had.
    QTest::newRow("huge value") << 2.5 << 8.5 << "maxTh_" << "-1e308" << "maxThPC_" << "100.0";
    // 1e307 % of a range 4024 wide is beyond the largest double, so the value field keeps its 0.0
    // from the fresh panel.
    QTest::newRow("huge percent") << -1024.0 << 3000.0 << "minThPC_" << "1e307" << "minTh_" << "0.0";
}

void TestSlicesCtrl::thresholdEdits()
{
    QFETCH(double, rMin);
    QFETCH(double, rMax);
    QFETCH(QString, edited);
    QFETCH(QString, typed);
    QFETCH(QString, derivedField);
    QFETCH(QString, derivedText);

    ShownPanel s;
    SlicesCtrl &p = s.panel;
    // The colour range is set first because each threshold form is derived from the other through
    // rMin and rMax.
    p.setRMinV(rMin);
    p.setRMaxV(rMax);
    // The spy is made after the range setters, so it counts only the paints caused by the typed
    // edit.
    QSignalSpy paints(&p, &SlicesCtrl::paintPImg);
    auto *edit = p.findChild<QLineEdit *>(edited);
    typeInto(edit, typed);
    QCOMPARE(p.findChild<QLineEdit *>(derivedField)->text(), derivedText);
    QCOMPARE(edit->text(), typed); // the edited text is not reformatted
    // One finished edit asks for one repaint, even though it writes two fields.
    QCOMPARE(paints.count(), 1);
}

void TestSlicesCtrl::settersWriteBothForms()
{
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    p.setRMinV(0);
    p.setRMaxV(1000);
    QSignalSpy paints(&p, &SlicesCtrl::paintPImg);
    // The false argument is passed as the setters' second parameter, as in every call to them in
    // this file. The test expects the rounded text and two paints.
    p.setMaxTh(1234567, false);
    QCOMPARE(p.ui.maxTh_->text(), QStringLiteral("1.23457e+06"));
    // Derived from the rounded text, 1234570.
    QCOMPARE(p.ui.maxThPC_->text(), QStringLiteral("123457"));
    // Each setter call here asks for two repaints, whereas a typed edit asks for one.
    QCOMPARE(paints.count(), 2);
    QCOMPARE(p.ui.maxTh_->cursorPosition(), 0);

    paints.clear();
    // 12.5 % of the range 0 to 1000 is 125.
    p.setMinThPC(12.5, false);
    QCOMPARE(p.ui.minThPC_->text(), QStringLiteral("12.5"));
    QCOMPARE(p.ui.minTh_->text(), QStringLiteral("125"));
    QCOMPARE(paints.count(), 2);

    // 100.0 is shown in 'g' form as 100, with no trailing decimals.
    p.setRMaxV(100.0);
    QCOMPARE(p.ui.rMaxV_->text(), QStringLiteral("100"));
    // Editing the colour range leaves the thresholds alone.
    typeInto(p.ui.rMinV_, QStringLiteral("50"));
    // The value threshold stays at 125 even though its percentage no longer matches the new range
    // 50 to 100.
    QCOMPARE(p.ui.minTh_->text(), QStringLiteral("125"));
}

void TestSlicesCtrl::adoptRangeAfterLoad()
{
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QSignalSpy paints(&p, &SlicesCtrl::paintPImg);
    // After the first load the colour range becomes the data's own range, and the thresholds
    // become the full range.
    QVERIFY(s.loadThroughDialog({file("r0_1000.dat")}));
    QCOMPARE(p.ui.nameList_->count(), 1);
    QCOMPARE(p.ui.nameList_->itemText(0), file("r0_1000.dat"));
    const QStringList first{p.ui.rMinV_->text(), p.ui.rMaxV_->text(), p.ui.minTh_->text(), p.ui.maxTh_->text(),
                            p.ui.minThPC_->text(), p.ui.maxThPC_->text()};
    // The fields show 0 and 1000 with no decimals, whereas the fresh panel showed 0.0 and 100.0.
    QCOMPARE(first, (QStringList{"0", "1000", "0", "1000", "0", "100"}));
    QVERIFY(paints.count() >= 1);

    // Sets percentages that should outlive later loads: 25 % and 75 %.
    p.setMinThPC(25, false);
    p.setMaxThPC(75, false);
    // Two files give one range that covers both of them: 0 to 1000.
    QVERIFY(s.loadThroughDialog({file("r10_20.dat"), file("r0_1000.dat")}));
    QCOMPARE(p.ui.nameList_->count(), 2);
    QCOMPARE(p.ui.rMinV_->text(), QStringLiteral("0"));
    QCOMPARE(p.ui.rMaxV_->text(), QStringLiteral("1000"));
    // With only the 10 to 20 file, the kept 25 % and 75 % become 10 + 0.25 * 10 = 12.5 and 10 +
    // 0.75 * 10 = 17.5.
    QVERIFY(s.loadThroughDialog({file("r10_20.dat")}));
    QCOMPARE(p.ui.nameList_->count(), 1);
    const QStringList second{p.ui.rMinV_->text(), p.ui.rMaxV_->text(), p.ui.minTh_->text(), p.ui.maxTh_->text(),
                             p.ui.minThPC_->text(), p.ui.maxThPC_->text()};
    QCOMPARE(second, (QStringList{"10", "20", "12.5", "17.5", "25", "75"}));
}

// The fields show six digits, but the window is drawn from the values the
// panel wrote: the set's largest and smallest cells stay at the window's
// ends. A value typed is taken as typed.
void TestSlicesCtrl::exactValuesBehindFields_data()
{
    // Each row writes a file of cells.size() by 2 cells. Every row repeats the listed values, so x
    // picks the value and y is ignored.
    QTest::addColumn<QList<double>>("cells");
    QTest::addColumn<double>("pcLo");
    QTest::addColumn<double>("pcHi");
    QTest::addColumn<QString>("typedMax"); // typed into the range's top, or empty
    QTest::addColumn<double>("probe");     // a cell's value
    QTest::addColumn<double>("level");     // its level in the window drawn; -1: any above 0

    const double top = double(718.26f); // 718.260009765625, shown as 718.26
    // The window spans 0 % to 100 %. The largest cell must be drawn at the full level of 255.
    QTest::newRow("float scan, full window") << QList<double>{0.5, 300, top} << 0.0 << 100.0 << QString() << top
                                             << 255.0;
    QTest::newRow("7-digit integers, full window")
        << QList<double>{1000001, 1100000, 1234564} << 0.0 << 100.0 << QString() << 1234564.0 << 255.0;
    // A window only 0.001 % wide at the top must still draw the largest cell at the top level.
    QTest::newRow("narrow window at the top") << QList<double>{0.5, 300, top} << 99.999 << 100.0 << QString() << top
                                              << 255.0;
    // A window 0.0001 % wide at the bottom. The second cell lies just above -718.26 as a float, so
    // it must be drawn above level 0.
    QTest::newRow("narrow window at the bottom")
        << QList<double>{-top, -718.260005, top} << 0.0 << 0.0001 << QString() << -718.260005 << -1.0;
    // Typing 718.26 sets the top of the range to that exact double, which is below the float cell.
    // The float cell is then expected at level 0.
    QTest::newRow("typed range top") << QList<double>{0.5, 300, top} << 0.0 << 100.0 << QStringLiteral("718.26")
                                     << top << 0.0;
}

void TestSlicesCtrl::exactValuesBehindFields()
{
    QFETCH(QList<double>, cells);
    QFETCH(double, pcLo);
    QFETCH(double, pcHi);
    QFETCH(QString, typedMax);
    QFETCH(double, probe);
    QFETCH(double, level);

    // The same file name is written again for every row, and each row loads it from scratch.
    const QString path = file(QStringLiteral("exact.dat"));
    QVERIFY(fixtures::writeBytes(path, fixtures::rangeText(int(cells.size()), 2,
                                                           [&](int x, int) { return cells[x]; })));
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QVERIFY(s.loadThroughDialog({path}));
    const double vmin = *std::min_element(cells.begin(), cells.end());
    const double vmax = *std::max_element(cells.begin(), cells.end());
    // The text as it always was; the value behind it exact.
    QCOMPARE(p.ui.rMinV_->text(), QString::number(vmin, 'g', 6));
    QCOMPARE(p.ui.rMaxV_->text(), QString::number(vmax, 'g', 6));
    // An exact comparison on purpose: the value behind the field must be the data's extreme, not
    // the six-digit text read back.
    QVERIFY(p.rMinV() == vmin);
    QVERIFY(p.rMaxV() == vmax);
    // Both percentages are set before any typed range, so the window is derived from them against
    // whatever range the row ends with.
    p.setMinThPC(pcLo, false);
    p.setMaxThPC(pcHi, false);
    if (!typedMax.isEmpty()) {
        typeInto(p.ui.rMaxV_, typedMax);
        QCOMPARE(p.rMaxV(), typedMax.toDouble());
    }
    // Builds what the renderer would receive, so that the window ends can be checked against
    // windowEnd for the same range and percentages.
    const RenderSet set = renderSetOf(p.sliceDatas, p.settings());
    QCOMPARE(set.look.lo, windowEnd(p.rMinV(), p.rMaxV(), pcLo));
    QCOMPARE(set.look.hi, windowEnd(p.rMinV(), p.rMaxV(), pcHi));
    if (pcHi == 100) // exactly: the compare of doubles would let the last digits go
        QVERIFY(set.look.hi == p.rMaxV());
    // The level is taken at the probe's value within the drawn window, and then compared with the
    // row's expected level.
    const double drawn = levelOf(probe, set.look.lo, set.look.hi);
    if (level < 0)
        QVERIFY2(drawn > 0, qPrintable(QString::number(drawn)));
    else
        QCOMPARE(drawn, level);
}

// A selection that yields no slice keeps the panel's range and thresholds
// instead of copying the set's extreme placeholder values into them.
void TestSlicesCtrl::emptySelectionKeepsFields()
{
    // First loads a normal file, so that the fields hold 10 to 20 before the empty selection.
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QVERIFY(s.loadThroughDialog({file("r10_20.dat")}));
    const QStringList before{p.ui.rMinV_->text(), p.ui.rMaxV_->text(), p.ui.minTh_->text(), p.ui.maxTh_->text()};
    QSignalSpy paints(&p, &SlicesCtrl::paintPImg);
    // The flat file and the missing file together give no slice. The wait still succeeds because
    // the load finishes, and the fields keep their earlier values.
    QVERIFY(s.loadThroughDialog({file("flat.dat"), file("missing.dat")}));
    QCOMPARE(p.ui.nameList_->count(), 0);
    const QStringList after{p.ui.rMinV_->text(), p.ui.rMaxV_->text(), p.ui.minTh_->text(), p.ui.maxTh_->text()};
    QCOMPARE(after, before);
    QVERIFY(!p.hasData());
    // The only repaint comes from the old set leaving the picture. Nothing is drawn from the set's
    // placeholder values.
    QCOMPARE(paints.count(), 1); // the set leaves the picture
}

void TestSlicesCtrl::opacityClamp_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alpha");

    // Whole numbers outside 0 to 255 are clamped and written back into the field. 256 becomes 255.
    QTest::newRow("above") << "300" << "255" << 255;
    QTest::newRow("below") << "-7" << "0" << 0;
    QTest::newRow("in range") << "128" << "128" << 128;
    QTest::newRow("256") << "256" << "255" << 255;
    // Text that is not a whole number stays as typed, and the opacity reads as 0.
    QTest::newRow("letters stay") << "abc" << "abc" << 0;
    QTest::newRow("fraction stays") << "12.5" << "12.5" << 0;
    QTest::newRow("beyond int stays") << "99999999999" << "99999999999" << 0;
}

// A percentage typed while the colour range is empty, too large for the
// range a load then brings: the value threshold keeps what it had, and the
// percentage follows it, so that every field stays a number.
void TestSlicesCtrl::hugePercentCarriedOverALoad()
{
    // Nothing is loaded yet, so the colour range is still 0 to 0.
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    // With an empty range no percentage can produce a value, so minTh stays at 0.
    typeInto(p.ui.minThPC_, QStringLiteral("1e308"));
    QCOMPARE(p.minTh(), 0.0);
    // Loading the same file twice must still give the range 0 to 1000 and data that is ready.
    QVERIFY(s.loadThroughDialog({file("r0_1000.dat"), file("r0_1000.dat")}));
    QTRY_VERIFY(p.hasData());
    QTRY_COMPARE(p.rMaxV(), 1000.0);
    for (const double v : {p.rMinV(), p.rMaxV(), p.minTh(), p.maxTh(), p.minThPC(), p.maxThPC()})
        QVERIFY(std::isfinite(v));
    // The value threshold keeps 0, and the percentage is recomputed from it as 0 instead of
    // carrying 1e308.
    QCOMPARE(p.minTh(), 0.0);
    QCOMPARE(p.minThPC(), 0.0);
    QCOMPARE(p.maxTh(), 1000.0);
}

void TestSlicesCtrl::slabField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("slab");
    // An empty typed string means the field is left untouched, and the default slab is 0.
    QTest::newRow("default") << QString() << 0.0;
    QTest::newRow("whole") << "4" << 4.0;
    QTest::newRow("fraction") << "2.5" << 2.5;
    // Anything negative, non-numeric or infinite turns the slab off, which reads as 0.
    QTest::newRow("negative is off") << "-3" << 0.0;
    QTest::newRow("letters are off") << "abc" << 0.0;
    QTest::newRow("infinite is off") << "inf" << 0.0;
}

// The slab field beside "Fix Dir.": read as the panel's other fields are,
// handed to the renderer, and a repaint asked for when edited.
void TestSlicesCtrl::slabField()
{
    QFETCH(QString, typed);
    QFETCH(double, slab);
    ShownPanel s;
    // The field starts at 0, matching the default row.
    QCOMPARE(s.panel.slabEdit->text(), QStringLiteral("0"));
    QSignalSpy repaint(&s.panel, &SlicesCtrl::paintPImg);
    if (!typed.isEmpty()) {
        // A typed value asks for exactly one repaint, even when it reads as off.
        typeInto(s.panel.slabEdit, typed);
        QCOMPARE(repaint.count(), 1);
    }
    QCOMPARE(s.panel.slab(), slab);
    QCOMPARE(s.panel.settings().look.slab, slab);
}

void TestSlicesCtrl::opacityClamp()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(int, alpha);
    ShownPanel s;
    // Records the field's text at the moment of the repaint, to prove that clamping happens before
    // the signal.
    QString textAtPaint;
    QObject::connect(&s.panel, &SlicesCtrl::paintPImg, &s.panel,
                     [&] { textAtPaint = s.panel.ui.alpha_->text(); });
    typeInto(s.panel.ui.alpha_, typed);
    QCOMPARE(s.panel.ui.alpha_->text(), text);
    QCOMPARE(s.panel.alpha(), alpha);
    QCOMPARE(textAtPaint, text); // clamped before the repaint request
}

void TestSlicesCtrl::fixDirAndNormals()
{
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QSignalSpy changed(&p, &SlicesCtrl::changedSliderStat);
    // With Fix Dir. unchecked, a new normal is taken over.
    p.newNz({0, 1, 0});
    QCOMPARE(p.nz.y, 1.0);
    // Checking Fix Dir. emits changedSliderStat once.
    events::clickBox(p.ui.csFixDir_);
    QVERIFY(p.ui.csFixDir_->isChecked());
    QCOMPARE(changed.count(), 1);
    // With Fix Dir. checked, newNz leaves the normal as it was: x stays 0 and y stays 1.
    p.newNz({1, 0, 0});
    QCOMPARE(p.nz.x, 0.0);
    QCOMPARE(p.nz.y, 1.0);
    // initNz sets the normal even while the direction is fixed.
    p.initNz({0, 0, -1});
    QCOMPARE(p.nz.z, -1.0);
    // Moving the slider emits changedSliderStat a second time.
    p.ui.cSlider_->setValue(40);
    QCOMPARE(changed.count(), 2);
}

void TestSlicesCtrl::collapseExpand()
{
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    // Clicking the frame's own button hides the frame and shows the other button, and both buttons
    // end up unchecked.
    events::clickBox(p.ui.showB2_);
    QVERIFY(!p.ui.slicesCtrlFrame_->isVisible());
    QVERIFY(p.ui.showB_->isVisible());
    QVERIFY(!p.ui.showB_->isChecked());
    QVERIFY(!p.ui.showB2_->isChecked());
    // Clicking the collapsed button reverses that, and both buttons end up checked again.
    events::clickBox(p.ui.showB_);
    QVERIFY(p.ui.slicesCtrlFrame_->isVisible());
    QVERIFY(!p.ui.showB_->isVisible());
    QVERIFY(p.ui.showB_->isChecked() && p.ui.showB2_->isChecked());

    // Both buttons carry the setup number in their text.
    p.setSetupNumber(3);
    QCOMPARE(p.ui.showB_->text(), QStringLiteral("Show Setup 3"));
    QCOMPARE(p.ui.showB2_->text(), QStringLiteral("Show Setup 3"));
}

void TestSlicesCtrl::secondSelectOpensInFirstDirectory()
{
    // The panel is given the fixture directory, and the first file dialog opens there.
    ShownPanel s(dir.path());
    SlicesCtrl &p = s.panel;
    QTest::mouseClick(p.ui.selectB_, Qt::LeftButton);
    // The QPointer becomes null once the first dialog is deleted, which is checked at the end of
    // the test.
    QPointer<QFileDialog> first = p.fileDialog;
    QVERIFY(first);
    QCOMPARE(QDir(first->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
    QCOMPARE(first->fileMode(), QFileDialog::ExistingFiles);
    QCOMPARE(first->nameFilters(), (QStringList{"Data Files (*.dat *.png)", "Any Files (* *.*)"}));
    QCOMPARE(first->windowTitle(), QStringLiteral("Select Data Files"));
    QVERIFY(!first->isModal());
    QVERIFY(first->isVisible());

    // Moves the first dialog into sub, so the second dialog must open in the folder the first one
    // ended in.
    first->setDirectory(file("sub"));
    QTest::mouseClick(p.ui.selectB_, Qt::LeftButton);
    // A new click makes a new dialog each time, rather than reusing the old one.
    QVERIFY(p.fileDialog != first);
    QCOMPARE(QDir(p.fileDialog->directory()).canonicalPath(), QDir(file("sub")).canonicalPath());
    // QTRY_VERIFY keeps the event loop running until the old dialog's deferred deletion has
    // happened.
    QTRY_VERIFY(first.isNull()); // scheduled for deletion
}

void TestSlicesCtrl::colourDialogs()
{
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    // Counts repaints over all three dialogs. Only an accepted choice should add one.
    QSignalSpy paints(&p, &SlicesCtrl::paintPImg);
    QTest::mouseClick(p.ui.selVColor_, Qt::LeftButton);
    QPointer<QColorDialog> first = p.vColorDialog;
    QVERIFY(first);
    QCOMPARE(first->currentColor(), QColor(0, 127, 127));
    QCOMPARE(first->windowTitle(), QStringLiteral("Select Volume Color"));
    // Rejecting leaves the colour as it was and asks for no repaint.
    first->reject(); // a cancelled dialog changes nothing
    QCOMPARE(paints.count(), 0);
    QCOMPARE(p.vColor, QColor(0, 127, 127));

    // A second click replaces the rejected dialog, and the old one is deleted later.
    QTest::mouseClick(p.ui.selVColor_, Qt::LeftButton);
    QVERIFY(p.vColorDialog != first);
    QTRY_VERIFY(first.isNull());
    // Accepting writes the colour, refills the swatch pixmap and asks for one repaint.
    p.vColorDialog->setCurrentColor(QColor(10, 20, 30));
    p.vColorDialog->accept();
    QCOMPARE(p.vColor, QColor(10, 20, 30));
    QCOMPARE(p.ui.dispVColor_->pixmap().toImage().pixelColor(0, 0), QColor(10, 20, 30));
    QCOMPARE(paints.count(), 1);

    QTest::mouseClick(p.ui.selSColor_, Qt::LeftButton);
    QCOMPARE(p.sColorDialog->windowTitle(), QStringLiteral("Select Section Color"));
    p.sColorDialog->setCurrentColor(QColor(200, 0, 200));
    p.sColorDialog->accept();
    QCOMPARE(p.sColor, QColor(200, 0, 200));
    QCOMPARE(p.vColor, QColor(10, 20, 30));
}

// Lists the x positions in one row where the pixel is pure red, the colour the histogram uses for
// its threshold markers.
static QList<int> redColumns(const QImage &img, int row)
{
    QList<int> out;
    for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, row) == QColor(255, 0, 0))
            out.append(x);
    return out;
}

void TestSlicesCtrl::histogramMarkers()
{
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QVERIFY(s.loadThroughDialog({file("r0_1000.dat")}));
    // A fixed width of 202 makes the marker pixel equal to percent * 2: 20 % lands at 40 and 50 %
    // at 100.
    p.ui.dispH_->setFixedSize(202, 60);
    p.setMinThPC(20, false);
    p.setMaxThPC(50, false);
    // grab paints the label off screen, so the test reads what the display would draw.
    const QImage img = p.ui.dispH_->grab().toImage();
    QCOMPARE(img.size(), QSize(202, 60));
    QCOMPARE(redColumns(img, 30), (QList<int>{40, 100}));
    // The 49 bins shown are stretched over the 202 columns: bin 0 (the
    // value 0, a peak bin) fills columns 0-4 to the top, bin 2 is empty.
    QCOMPARE(img.pixelColor(1, 0), QColor(0, 220, 160));
    QCOMPARE(img.pixelColor(10, 0), QColor(Qt::white));
    // An empty bin's line is its one bottom pixel, in the row left out.
    QCOMPARE(img.pixelColor(10, 59), QColor(Qt::white));

    // No histogram without data: plain white, no markers.
    SlicesCtrl empty;
    // A panel that has never loaded data, so the histogram must draw nothing but white.
    empty.ui.dispH_->setFixedSize(202, 60);
    const QImage blank = empty.ui.dispH_->grab().toImage();
    QCOMPARE(redColumns(blank, 30), QList<int>{});
    QCOMPARE(blank.pixelColor(100, 30), QColor(Qt::white));
}

void TestSlicesCtrl::histogramDrag_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("pressAt");
    QTest::addColumn<int>("moveTo");
    QTest::addColumn<int>("dragTh");     // after the press
    QTest::addColumn<QString>("minPC");  // after the move
    QTest::addColumn<QString>("maxPC");
    QTest::addColumn<int>("paints");     // paintPImg during the move

    // Markers at 20 % and 60 % on a 202-pixel display: pixel = percent * 2.
    QTest::newRow("near lower") << int(Qt::LeftButton) << 0 << 44 << 101 << 0 << "50.5" << "60" << 3;
    QTest::newRow("near upper") << int(Qt::LeftButton) << 0 << 110 << 150 << 1 << "20" << "75" << 3;
    // A press at 80 is 40 pixels from each marker. The tie goes to the upper marker, and the move
    // to 90 gives 45 %.
    QTest::newRow("tie picks upper") << int(Qt::LeftButton) << 0 << 80 << 90 << 1 << "20" << "45" << 3;
    // The lower marker may be dragged past the upper one: 180 gives 90 %, which is above 60 %, and
    // nothing clamps it.
    QTest::newRow("past the upper marker") << int(Qt::LeftButton) << 0 << 40 << 180 << 0 << "90" << "60" << 3;
    // The position is not clamped to the display either: -20 gives -10 %.
    QTest::newRow("left of the display") << int(Qt::LeftButton) << 0 << 40 << -20 << 0 << "-10" << "60" << 3;
    // With Shift or Control held, no marker is taken up, and the move gives one paint instead of
    // three.
    QTest::newRow("Shift moves no marker") << int(Qt::LeftButton) << int(Qt::ShiftModifier) << 40 << 90 << -1
                                           << "20" << "60" << 1;
    QTest::newRow("Control moves no marker") << int(Qt::LeftButton) << int(Qt::ControlModifier) << 40 << 90 << -1
                                             << "20" << "60" << 1;
    // A right button press picks no marker and the move gives no paint.
    QTest::newRow("right drag changes nothing") << int(Qt::RightButton) << 0 << 40 << 90 << -1 << "20" << "60" << 0;
}

void TestSlicesCtrl::histogramDrag()
{
    QFETCH(int, button);
    QFETCH(int, mods);
    QFETCH(int, pressAt);
    QFETCH(int, moveTo);
    QFETCH(int, dragTh);
    QFETCH(QString, minPC);
    QFETCH(QString, maxPC);
    QFETCH(int, paints);

    ShownPanel s;
    SlicesCtrl &p = s.panel;
    p.setRMinV(0);
    p.setRMaxV(200);
    p.ui.dispH_->setFixedSize(202, 60);
    p.ui.dispH_->grab(); // a paint installs the display's pixel area
    p.setMinThPC(20, false);
    p.setMaxThPC(60, false);
    // Records the other threshold before the press, to prove that dragging one marker leaves the
    // other one's value alone.
    const QString otherValue = dragTh == 0 ? p.ui.maxTh_->text() : p.ui.minTh_->text();

    ExLabel *h = p.ui.dispH_;
    // The press decides which marker is dragged, and sets dragTh to 0 for the lower, 1 for the
    // upper or -1 for none.
    events::press(h, QPointF(pressAt, 30), Qt::MouseButton(button), Qt::KeyboardModifiers(mods));
    QCOMPARE(p.dragTh, dragTh);
    QSignalSpy painted(&p, &SlicesCtrl::paintPImg);
    // The move event carries the button in its buttons argument, as in a real drag, while the
    // button argument itself is NoButton.
    QMouseEvent move(QEvent::MouseMove, QPointF(moveTo, 30), h->mapToGlobal(QPointF(moveTo, 30)), Qt::NoButton,
                     Qt::MouseButton(button), Qt::KeyboardModifiers(mods));
    QApplication::sendEvent(h, &move);
    QCOMPARE(p.ui.minThPC_->text(), minPC);
    QCOMPARE(p.ui.maxThPC_->text(), maxPC);
    QCOMPARE(painted.count(), paints);
    // The range is 0 to 200, so the dragged value is twice its percentage: 50.5 % gives 101.
    if (dragTh == 0) {
        QCOMPARE(p.ui.minTh_->text(), QString::number(minPC.toDouble() * 2, 'g', 6));
        QCOMPARE(p.ui.maxTh_->text(), otherValue);
    } else if (dragTh == 1) {
        QCOMPARE(p.ui.maxTh_->text(), QString::number(maxPC.toDouble() * 2, 'g', 6));
        QCOMPARE(p.ui.minTh_->text(), otherValue);
    }
    // Releasing the button ends any drag and sets dragTh back to -1.
    events::release(h, QPointF(moveTo, 30), Qt::MouseButton(button));
    QCOMPARE(p.dragTh, -1);
}

// While a load is requested or running the histogram is not read: white.
void TestSlicesCtrl::histogramWhileLoading()
{
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QVERIFY(s.loadThroughDialog({file("r0_1000.dat")}));
    p.ui.dispH_->setFixedSize(202, 60);
    QCOMPARE(redColumns(p.ui.dispH_->grab().toImage(), 30).size(), 2);

    // Hold the worker so that the next load cannot finish yet.
    QSemaphore gate;
    // invokeMethod with a lambda runs it in the thread that the data object belongs to. There it
    // blocks on the semaphore, so the next requested load cannot start until release.
    QMetaObject::invokeMethod(&p.sliceDatas, [&gate] { gate.acquire(); });
    QTest::mouseClick(p.ui.selectB_, Qt::LeftButton);
    // The load below is started by emitting the dialog's signal, not through loadThroughDialog, so
    // the request is counted here.
    ++s.requests;
    emit p.fileDialog->filesSelected({file("r10_20.dat")});
    // The panel reports not ready as soon as the files are chosen, even though the worker has not
    // started yet.
    QVERIFY(!p.dataReady());
    const QImage during = p.ui.dispH_->grab().toImage();
    QCOMPARE(redColumns(during, 30), QList<int>{});
    QCOMPARE(during.pixelColor(100, 30), QColor(Qt::white));
    gate.release();
    QVERIFY(s.waitReady());
    QCOMPARE(p.ui.rMinV_->text(), QStringLiteral("10"));
}

void TestSlicesCtrl::realStackThroughDialog()
{
    // Needs the shared vhf-head-small png folder.
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small/png"));
    ShownPanel s(fixtures::sharedData(QStringLiteral("vhf-head-small")));
    SlicesCtrl &p = s.panel;
    QTest::mouseClick(p.ui.selectB_, Qt::LeftButton);
    QVERIFY(p.fileDialog);
    QCOMPARE(QDir(p.fileDialog->directory()).canonicalPath(),
             QDir(fixtures::sharedData(QStringLiteral("vhf-head-small"))).canonicalPath());
    // The user goes into png/ and picks one slice in the dialog.
    p.fileDialog->setDirectory(fixtures::sharedData(QStringLiteral("vhf-head-small/png")));
    p.fileDialog->selectFile(QStringLiteral("slice_030.png"));
    ++s.requests;
    // accept is called through QDialog because QFileDialog declares its own override protected.
    // The virtual call still reaches the file dialog's accept, as the Open button would.
    static_cast<QDialog *>(p.fileDialog)->accept(); // "Open", as QFileDialog takes it
    QVERIFY(s.waitReady());
    QCOMPARE(p.ui.nameList_->count(), 1);
    QVERIFY(p.ui.nameList_->itemText(0).endsWith(QLatin1String("slice_030.png")));
    QCOMPARE(p.sliceDatas.width, 128);
    QCOMPARE(p.ui.rMinV_->text(), QStringLiteral("0"));

    // Loading the whole folder gives 58 slices, and the top of the colour range becomes 251.
    QVERIFY(s.loadThroughDialog(fixtures::sharedFiles(QStringLiteral("vhf-head-small/png"))));
    QCOMPARE(p.ui.nameList_->count(), 58);
    QCOMPARE(p.ui.rMaxV_->text(), QStringLiteral("251"));
}

// A thin bar under the controls shows files done of files selected while
// a load runs, and goes when it ends; the documented widgets stay in place.
void TestSlicesCtrl::progressWhileLoading()
{
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QVERIFY(p.loadBar->isHidden());
    // Records where the file list sits before the load, to prove that showing the bar does not
    // move it.
    const QRect listPlace = p.ui.nameList_->geometry();
    int seenMax = 0, seenVisible = 0;
    // A second slot on the progress signal, connected after the panel's own slot. Slots on the
    // same signal run in the order they were connected, so this one sees the bar already updated.
    connect(&p.sliceDatas, &SliceDatas::loadProgress, &p, [&](int done, int total) {
        // Queued after the panel's own slot: the bar shows this count.
        seenMax = std::max(seenMax, p.loadBar->maximum());
        // Counts the signals for which the bar is visible, holds exactly the done count and the
        // load is not yet complete.
        seenVisible += p.loadBar->isVisible() && p.loadBar->value() == done && done < total;
    });
    const QStringList files{file("r0_1000.dat"), file("r0_1000.dat"), file("r0_1000.dat"), file("r0_1000.dat"),
                            file("r0_1000.dat")};
    QVERIFY(s.loadThroughDialog(files));
    QTRY_VERIFY(p.loadBar->isHidden());
    QCOMPARE(seenMax, 5);
    QCOMPARE(seenVisible, 4); // 1 to 4 of 5; at 5 of 5 it is gone
    QCOMPARE(p.ui.nameList_->count(), 5);
    // The list keeps its exact geometry once the bar has gone.
    QCOMPARE(p.ui.nameList_->geometry(), listPlace);
}

// Closing stops a running load at its next check, then waits for the
// thread: nothing is freed under a running worker, and no thread is left.
// After a load that left files out, a line under the controls says how
// many and why (also the file list's tool tip); a clean load clears it.
void TestSlicesCtrl::noteOfSkippedFiles()
{
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    // Not a slice format, so it is counted as a file that is not a slice file, while missing.dat
    // is counted as unreadable.
    QVERIFY(fixtures::writeBytes(file("words.txt"), "not a slice\n"));
    QVERIFY(s.loadThroughDialog({file("r0_1000.dat"), file("words.txt"), file("missing.dat")}));
    QVERIFY(p.loadNote->isVisible());
    // Two of three files were skipped: one text file and one missing file.
    QCOMPARE(p.loadNote->text(), QStringLiteral("2 of 3 files skipped: 1 not slice files, 1 unreadable"));
    QCOMPARE(p.ui.nameList_->toolTip(), p.loadNote->text());
    // A load in which every file is read hides the note and clears the tool tip.
    QVERIFY(s.loadThroughDialog({file("r0_1000.dat")}));
    QVERIFY(p.loadNote->isHidden());
    QCOMPARE(p.ui.nameList_->toolTip(), QString());

    // A text volume of 3 slices whose cells end in its second: left out with
    // the slice it gave; the list holds the other file's name alone.
    QVERIFY(fixtures::writeBytes(file("cut.nrrd"), "NRRD0004\ntype: short\ndimension: 3\nsizes: 2 2 3\n"
                                                   "encoding: ascii\n\n1 2\n3 4\n5 6\n"));
    // The volume declares 2 x 2 x 3 = 12 cells but holds 6, so its first slice of 4 cells is whole
    // and its second breaks off after 2. The whole file is left out, and the list keeps only the
    // other file's name.
    QVERIFY(s.loadThroughDialog({file("cut.nrrd"), file("r0_1000.dat")}));
    QCOMPARE(p.ui.nameList_->count(), 1);
    QCOMPARE(p.ui.nameList_->itemText(0), file("r0_1000.dat"));
    QVERIFY2(p.loadNote->text().startsWith(QLatin1String("1 of 2 files skipped: 1 not slice files; cut.nrrd: "))
                 && p.loadNote->text().endsWith(QLatin1String("after 1 of 3 slices (left out)")),
             qPrintable(p.loadNote->text()));
}

// Esc on the panel stops its running load; what was read stays.
void TestSlicesCtrl::escapeStopsALoad()
{
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QStringList files;
    // 3000 copies of the same file make a load long enough to stop partway through.
    for (int i = 0; i < 3000; ++i)
        files << file("r0_1000.dat");
    bool pressed = false;
    // The Esc key is sent from inside the progress slot once 5 files are done, while the load is
    // still running. The flag keeps it to a single press.
    connect(&p.sliceDatas, &SliceDatas::loadProgress, &p, [&](int done, int) {
        if (done >= 5 && !pressed) {
            pressed = true;
            QTest::keyClick(&p, Qt::Key_Escape);
        }
    });
    QVERIFY(s.loadThroughDialog(files));
    QVERIFY(pressed);
    QVERIFY(p.sliceDatas.report.stopped);
    QVERIFY(p.ui.nameList_->count() < 3000);
    // Every slice read before the stop stays in the list, and their number matches what the report
    // says was read.
    QCOMPARE(p.ui.nameList_->count(), p.sliceDatas.report.read);
    QVERIFY(p.loadNote->text().startsWith(QLatin1String("Loading stopped after")));
}

void TestSlicesCtrl::autoWindowOfRealStacks_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("png") << "vhf-head-small/png";
    QTest::newRow("range") << "vhf-head-small/range";
}

// "Auto Window": the 0.5th and 99.5th percentiles of all cells, as a sorted
// copy of the cells gives them (rank floor(q (N - 1))).
void TestSlicesCtrl::autoWindowOfRealStacks()
{
    QFETCH(QString, folder);
    NORV_REQUIRE_SHARED(folder);
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QVERIFY(s.loadThroughDialog(fixtures::sharedFiles(folder)));
    std::vector<double> cells;
    for (const SliceData *slice : p.sliceDatas.slices)
        for (int y = 0; y < slice->height; ++y)
            for (int x = 0; x < slice->width; ++x)
                cells.push_back(slice->value(x, y));
    std::sort(cells.begin(), cells.end());
    // Picks the value at rank floor(q * (N - 1)) of the sorted cells. With N = 1001 and q = 0.005
    // that is rank 5.
    const auto at = [&cells](double q) { return cells[size_t(std::floor(q * double(cells.size() - 1)))]; };
    // autoWindow is called directly, not through the menu, and must land exactly on those two
    // ranked cells.
    p.autoWindow();
    QCOMPARE(p.minTh(), at(0.005));
    QCOMPARE(p.maxTh(), at(0.995));
    QVERIFY(p.minTh() < p.maxTh());
    // The lower percentage is recomputed from the new value, so both forms agree.
    QCOMPARE(p.minThPC(), p.percentOf(p.minTh())); // percents follow
}

// The histogram menu's "Projection" and "Colour Map", as a user picks them:
// the set is drawn so, the look line says which, a .lut file loads, and a
// broken one is said in a message box while the set keeps its map.
void TestSlicesCtrl::projectionAndColourMap()
{
    // A private directory, so that the grey images and lut files it holds do not show up in other
    // tests.
    QTemporaryDir tmp;
    QStringList files;
    for (int j = 0; j < 3; ++j) {
        files << tmp.filePath(QStringLiteral("s%1.png").arg(j));
        // Three 6 by 5 grey slices. Each slice is 40 higher than the one before, and x and y add
        // 10 and 1 per step.
        QVERIFY(fixtures::writeGrey(files.last(), 6, 5, [j](int x, int y) { return 40 * j + 10 * x + y; }));
    }
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QVERIFY(s.loadThroughDialog(files));
    QVERIFY(p.lookLine->isHidden());
    // Opens the histogram menu and returns the submenu with the given object name. This relies on
    // the submenu being a child of the panel.
    const auto submenu = [&p](const char *name) {
        p.showHistogramMenu(QPoint(10, 10));
        QMenu *m = p.findChild<QMenu *>(QLatin1String(name));
        return m;
    };
    const auto pick = [](QMenu *m, const QString &text) {
        for (QAction *a : m->actions())
            if (a->text() == text) {
                a->trigger();
                return true;
            }
        return false;
    };
    // Closes every menu that has no parent or is a direct child of the panel, then runs pending
    // deferred deletions. The next findChild then meets only the menu that was just opened.
    const auto close = [&p] {
        for (QMenu *m : p.findChildren<QMenu *>())
            if (!m->parent() || m->parent() == &p)
                m->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Counts repaints caused by changes of look: exactly one for the projection.
    QSignalSpy repaint(&p, &SlicesCtrl::paintPImg);
    QMenu *projections = submenu("projectionMenu");
    QVERIFY(projections);
    // The projection submenu holds three actions, and the first is checked before any choice.
    QCOMPARE(projections->actions().size(), 3);
    QVERIFY(projections->actions().at(0)->isChecked()); // Maximum
    QVERIFY(pick(projections, QStringLiteral("Minimum")));
    close();
    QCOMPARE(p.settings().look.projection, Projection::Minimum);
    QCOMPARE(repaint.count(), 1);
    QVERIFY(!p.lookLine->isHidden());
    QCOMPARE(p.lookLine->text(), QStringLiteral("Projection: Minimum"));

    QMenu *maps = submenu("colourMapMenu");
    QVERIFY(maps);
    QCOMPARE(maps->actions().at(0)->text(), QStringLiteral("Tint"));
    QVERIFY(maps->actions().at(0)->isChecked());
    QVERIFY(pick(maps, QStringLiteral("Viridis")));
    close();
    QCOMPARE(p.settings().look.colourMap, ColourMap::builtIn(QStringLiteral("Viridis")));
    // The look line lists every setting that differs from the default, with the projection first.
    QCOMPARE(p.lookLine->text(), QStringLiteral("Projection: Minimum, Colour map: Viridis"));

    // "Load LUT...": a broken table is said, the map stays.
    const QString bad = tmp.filePath(QStringLiteral("bad.lut"));
    // One line of three numbers is not accepted as a colour table, so loading it opens an error
    // message box.
    fixtures::writeBytes(bad, QByteArray("1 2 3\n"));
    QVERIFY(pick(submenu("colourMapMenu"), QStringLiteral("Load LUT...")));
    close();
    QVERIFY(p.lutDialog && p.lutDialog->isVisible());
    // Emitting the dialog's signal stands in for choosing a file in it.
    emit p.lutDialog->fileSelected(bad);
    auto *box = p.findChild<QMessageBox *>(QStringLiteral("lutError"));
    QVERIFY(box && box->isVisible());
    QVERIFY2(box->text().contains(QLatin1String("is not a colour table")), qPrintable(box->text()));
    QCOMPARE(p.colourMap, ColourMap::builtIn(QStringLiteral("Viridis")));
    box->close();
    // A good one is the set's map, named after its file, and checked in the menu.
    QByteArray table;
    // Each of the 256 lines holds red, green and blue for one entry: red falls from 255 as blue
    // rises from 0.
    for (int k = 0; k < 256; ++k)
        table += QByteArray::number(255 - k) + " 0 " + QByteArray::number(k) + "\n";
    const QString good = tmp.filePath(QStringLiteral("Blue Red.lut"));
    fixtures::writeBytes(good, table);
    emit p.lutDialog->fileSelected(good);
    QCOMPARE(p.colourMap.name(), QStringLiteral("Blue Red"));
    // Entry 10 is (255 - 10, 0, 10), which is (245, 0, 10).
    QCOMPARE(QColor(p.settings().look.colourMap.entries()[10]), QColor(245, 0, 10));
    QCOMPARE(p.lookLine->text(), QStringLiteral("Projection: Minimum, Colour map: Blue Red"));
    maps = submenu("colourMapMenu");
    QAction *own = nullptr;
    for (QAction *a : maps->actions())
        if (a->text() == QLatin1String("Blue Red"))
            own = a;
    QVERIFY(own && own->isChecked());
    close();
    // Back to the defaults: the line goes.
    p.setProjection(Projection::Maximum);
    // With the projection at maximum and the plain colour map, the look line is hidden again.
    p.setColourMap(ColourMap());
    QVERIFY(p.lookLine->isHidden());
}

// The histogram's menu: nothing while empty; presets only for sets in
// Hounsfield units; each preset sets the thresholds as values.
void TestSlicesCtrl::histogramMenu()
{
    NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small/range"));
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    // With no data the histogram has no menu, so the call returns null.
    QVERIFY(!p.showHistogramMenu(QPoint(10, 10)));
    const auto texts = [](QMenu *m) {
        QStringList out;
        for (QAction *a : m->actions())
            if (!a->isSeparator())
                out << a->text();
        return out;
    };
    QVERIFY(s.loadThroughDialog({file("r0_1000.dat")}));
    QMenu *m = p.showHistogramMenu(QPoint(10, 10));
    QVERIFY(m);
    // The r0_1000 data has no presets: this set is not taken as Hounsfield units, so Bone, Soft
    // Tissue and Lung are missing.
    QCOMPARE(texts(m), (QStringList{"Auto Window", "Full Range", "Projection", "Colour Map", "Voxel Size...", "Reduce...",
                                    "Crop...", "Full Box"}));
    m->close();
    QVERIFY(s.loadThroughDialog(fixtures::sharedFiles(QStringLiteral("vhf-head-small/range"))));
    // Here the menu is opened by a context-menu event on the histogram display, as a right click
    // would open it.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), p.ui.dispH_->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(p.ui.dispH_, &e);
    // findChild with no name returns some child menu of the panel. Earlier menus are assumed to be
    // gone.
    m = p.findChild<QMenu *>();
    QVERIFY(m);
    QCOMPARE(texts(m), (QStringList{"Auto Window", "Full Range", "Bone", "Soft Tissue", "Lung", "Projection", "Colour Map",
                                    "Voxel Size...", "Reduce...", "Crop...", "Full Box"}));
    // Indices into the menu's actions with separators removed: 2, 3 and 4 are Bone, Soft Tissue
    // and Lung, and each sets the two thresholds as values.
    const struct
    {
        int action;
        double lo, hi;
    } presets[] = {{2, -600, 1400}, {3, -160, 240}, {4, -1350, 150}};
    QList<QAction *> actions;
    for (QAction *a : m->actions())
        if (!a->isSeparator())
            actions << a;
    for (const auto &preset : presets) {
        actions[preset.action]->trigger();
        QCOMPARE(p.minTh(), preset.lo);
        QCOMPARE(p.maxTh(), preset.hi);
    }
    // Index 1 is Full Range, which sets the percentages back to 0 and 100.
    actions[1]->trigger();
    QCOMPARE(p.minThPC(), 0.0);
    QCOMPARE(p.maxThPC(), 100.0);

    // "Voxel Size...": three positive numbers, kept when the set reloads.
    actions[7]->trigger();
    // Index 7 is Voxel Size..., which opens an input dialog showing the current spacing of 1, 1,
    // 1.
    QVERIFY(p.spacingDialog && p.spacingDialog->isVisible());
    QCOMPARE(p.spacingDialog->textValue(), QStringLiteral("1, 1, 1"));
    QSignalSpy repaint(&p, &SlicesCtrl::paintPImg);
    emit p.spacingDialog->textValueSelected(QStringLiteral("0.5, 0.5, 2"));
    QCOMPARE(p.spacing.z, 2.0);
    QCOMPARE(repaint.count(), 1);
    // Rejected texts: too few numbers, zero, a negative, letters and infinity. None of them
    // changes the spacing.
    for (const char *bad : {"1, 2", "1, 0, 1", "1, -1, 1", "a, 1, 1", "1, inf, 1"})
        QVERIFY(!p.setSpacingText(QLatin1String(bad)));
    QCOMPARE(p.spacing.x, 0.5);
    // Reloading a different file keeps the spacing that was typed in.
    QVERIFY(s.loadThroughDialog({file("r0_1000.dat")}));
    QCOMPARE(p.spacing.z, 2.0);
}

// A stack over the memory budget: the panel's line says what it needs and
// offers the smallest factor that fits, one click away; "Reduce..." reads
// the set at any factor, with the mean if asked.
void TestSlicesCtrl::budgetOffersAReducedSet()
{
    QTemporaryDir dir;
    constexpr int W = 32, H = 32, D = 40;
    // A raw little-endian volume of 32 x 32 x 40 int16 cells, which is 81920 bytes.
    QByteArray nrrd = "NRRD0004\ntype: int16\ndimension: 3\nsizes: 32 32 40\nencoding: raw\nendian: little\n\n";
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const auto v = int16_t((x * 7 + y * 13 + z * 29) % 1000);
                nrrd.append(reinterpret_cast<const char *>(&v), 2);
            }
    const QString path = dir.filePath(QStringLiteral("scan.nrrd"));
    QVERIFY(fixtures::writeBytes(path, nrrd));
    // Resets the shared budget when the test returns, including an early return from a failed
    // check, so that later tests do not run under the 50 KiB limit.
    struct Restore
    {
        ~Restore() { SliceBudget::instance().setLimit(0); }
    } restore;
    // The limit is 50 * 1024 = 51200 bytes, below the volume's 81920 bytes, so the load is
    // reported as over budget.
    SliceBudget::instance().setLimit(50 * 1024);

    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QVERIFY(s.loadThroughDialog({path}));
    // The note offers the smallest factor that fits, and the reduce button reopens the set at that
    // factor.
    QVERIFY(p.sliceDatas.report.overBudget);
    QVERIFY2(p.loadNote->text().endsWith(QLatin1String("It fits opened at 1/2: about 1 MB.")),
             qPrintable(p.loadNote->text()));
    QVERIFY(p.reduceButton->isVisible());
    QCOMPARE(p.reduceButton->text(), QStringLiteral("Open at 1/2"));
    // The button starts a new load, so it is counted by hand before the wait.
    ++s.requests;
    QTest::mouseClick(p.reduceButton, Qt::LeftButton);
    QVERIFY(s.waitReady());
    // At factor 2 there are 20 slices of 40, and no mean.
    QCOMPARE(p.sliceDatas.reduction, (Reduction{2, false}));
    QCOMPARE(p.sliceDatas.slices.size(), D / 2);
    QCOMPARE(p.ui.nameList_->count(), D / 2);
    QVERIFY(!p.reduceButton->isVisible());
    QVERIFY2(p.loadNote->text().startsWith(QLatin1String("Opened at 1/2")), qPrintable(p.loadNote->text()));

    // A voxel size typed in is of the cells it was typed for.
    QVERIFY(p.setSpacingText(QStringLiteral("0.5, 0.5, 1")));
    // The budget test takes the first child menu; the histogram menu is assumed to be the only
    // one.
    p.showHistogramMenu(QPoint(10, 10));
    QMenu *m = p.findChild<QMenu *>();
    QVERIFY(m);
    QAction *reduce = actionNamed(m, QStringLiteral("Reduce..."));
    QVERIFY(reduce);
    reduce->trigger();
    QVERIFY(p.reduceDialog && p.reduceDialog->isVisible());
    auto *factor = p.reduceDialog->findChild<QComboBox *>(QStringLiteral("reduceFactor"));
    auto *mean = p.reduceDialog->findChild<QCheckBox *>(QStringLiteral("reduceMean"));
    QVERIFY(factor && mean);
    // One entry per factor, up to Reduction::MaxFactor. Index 1, the current 1/2, is preselected.
    QCOMPARE(factor->count(), Reduction::MaxFactor);
    QCOMPARE(factor->currentIndex(), 1);
    QCOMPARE(factor->itemText(0), QStringLiteral("1/1: full resolution, about 1 MB"));
    // Clicks at x = 4, near the left end where the check box's indicator sits, so the click
    // toggles the box.
    QTest::mouseClick(mean, Qt::LeftButton, {}, QPoint(4, mean->height() / 2));
    QVERIFY(mean->isChecked());
    QCOMPARE(factor->currentIndex(), 1);
    // Index 3 is factor 4, one below its index + 1, and the mean box is left checked.
    factor->setCurrentIndex(3);
    ++s.requests;
    p.reduceDialog->accept();
    QVERIFY(s.waitReady());
    QCOMPARE(p.sliceDatas.reduction, (Reduction{4, true}));
    QCOMPARE(p.sliceDatas.slices.size(), D / 4);
    QCOMPARE(p.sliceDatas.width, W / 4);
    // The spacing typed at factor 2 scales to factor 4 as factor 4 / 2 = 2: x goes from 0.5 to 1.0
    // and z from 1 to 2.
    QCOMPARE(p.spacing.x, 1.0);
    QCOMPARE(p.spacing.z, 2.0);
    QVERIFY2(p.loadNote->text().startsWith(QLatin1String("Opened at 1/4: each cell the mean")),
             qPrintable(p.loadNote->text()));
}

// The crop box as a user sets it: the histogram's menu, six fields with
// their millimetres, the first bound never past the last, OK, Full Box;
// a reduced reading keeps the blocks of the box, a new selection the whole.
void TestSlicesCtrl::cropDialog()
{
    QTemporaryDir dir;
    // A raw uint8 volume of 16 x 12 x 10 cells, so the bounds run to 15, 11 and 9.
    QByteArray nrrd = "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 16 12 10\nencoding: raw\n\n";
    for (int i = 0; i < 16 * 12 * 10; ++i)
        nrrd.append(char(i % 251));
    const QString path = dir.filePath(QStringLiteral("scan.nrrd"));
    QVERIFY(fixtures::writeBytes(path, nrrd));
    ShownPanel s;
    SlicesCtrl &p = s.panel;
    QVERIFY(s.loadThroughDialog({path}));
    // A spacing of 0.5, 0.5 and 2 mm per cell, which the labels turn into millimetres.
    QVERIFY(p.setSpacingText(QStringLiteral("0.5, 0.5, 2")));
    QCOMPARE(p.settings().look.crop, CropBox());

    // Opens Crop... from the histogram menu, closes the menu, and reports whether the crop dialog
    // is now shown.
    const auto openDialog = [&p] {
        p.showHistogramMenu(QPoint(10, 10));
        QMenu *m = p.findChild<QMenu *>();
        QAction *crop = m ? actionNamed(m, QStringLiteral("Crop...")) : nullptr;
        if (crop)
            crop->trigger();
        if (m)
            m->close();
        return crop && p.cropDialog && p.cropDialog->isVisible();
    };
    const auto field = [&p](const char *name) { return p.cropDialog->findChild<QSpinBox *>(QLatin1String(name)); };
    // Types into a spin box the way typeInto does with a line edit: select, type, then Return.
    const auto type = [](QSpinBox *b, int v) {
        b->setFocus();
        b->selectAll();
        QTest::keyClicks(b, QString::number(v));
        QTest::keyClick(b, Qt::Key_Return);
    };
    QVERIFY(openDialog());
    QSpinBox *x0 = field("cropX0"), *x1 = field("cropX1"), *y0 = field("cropY0"), *y1 = field("cropY1"),
             *z0 = field("cropZ0"), *z1 = field("cropZ1");
    QVERIFY(x0 && x1 && y0 && y1 && z0 && z1);
    // The dialog opens on the whole box, 0 to 15 across.
    QCOMPARE(x1->value(), 15);
    QCOMPARE(y1->maximum(), 11);
    QCOMPARE(z1->value(), 9);
    type(x0, 4);
    type(x1, 11);
    type(z0, 2);
    type(z1, 5);
    // The last row taken below the first takes the first along.
    type(y0, 8);
    // Setting the last row to 3, below the first row of 8, pulls the first row down to 3 as well.
    type(y1, 3);
    QCOMPARE(y0->value(), 3);
    auto *mmX = p.cropDialog->findChild<QLabel *>(QStringLiteral("cropMmX"));
    auto *mmZ = p.cropDialog->findChild<QLabel *>(QStringLiteral("cropMmZ"));
    QVERIFY(mmX && mmZ);
    // x from 4 to 11 covers cells 4 through 11: 4 * 0.5 = 2.0 to 12 * 0.5 = 6.0 mm. z from 2 to 5
    // gives 2 * 2 = 4.0 to 6 * 2 = 12.0 mm.
    QCOMPARE(mmX->text(), QStringLiteral("2.0 to 6.0 mm"));
    QCOMPARE(mmZ->text(), QStringLiteral("4.0 to 12.0 mm"));
    QSignalSpy repaint(&p, &SlicesCtrl::paintPImg);
    auto *buttons = p.cropDialog->findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // OK takes the box with the dialog's bounds, and asks for one repaint.
    QCOMPARE(p.settings().look.crop, (CropBox{4, 11, 3, 3, 2, 5}));
    QCOMPARE(repaint.count(), 1);

    // Full Box in the dialog fills the fields; Cancel keeps the box.
    QVERIFY(openDialog());
    QCOMPARE(field("cropX0")->value(), 4);
    // Full Box inside the dialog fills the fields only. The setting stays until OK, so the Cancel
    // below keeps the earlier box.
    QTest::mouseClick(p.cropDialog->findChild<QPushButton *>(QStringLiteral("cropFullBox")), Qt::LeftButton);
    QCOMPARE(field("cropX0")->value(), 0);
    QCOMPARE(field("cropZ1")->value(), 9);
    QTest::mouseClick(p.cropDialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel),
                      Qt::LeftButton);
    QCOMPARE(p.settings().look.crop, (CropBox{4, 11, 3, 3, 2, 5}));

    // Read again at 1/2: the blocks that hold the box.
    ++s.requests;
    // Reads the same files again at 1/2. The test then expects the box to be the blocks that hold
    // its cells: 4 / 2 = 2, 11 / 2 = 5, 3 / 2 = 1, 2 / 2 = 1 and 5 / 2 = 2.
    p.loadReduced(p.sliceDatas.files, Reduction{2, false});
    QVERIFY(s.waitReady());
    QCOMPARE(p.settings().look.crop, (CropBox{2, 5, 1, 1, 1, 2}));
    // Full Box from the menu.
    p.showHistogramMenu(QPoint(10, 10));
    QMenu *m = p.findChild<QMenu *>();
    QVERIFY(m);
    // The Full Box menu action resets the box straight away, with no dialog.
    actionNamed(m, QStringLiteral("Full Box"))->trigger();
    QCOMPARE(p.settings().look.crop, CropBox());
    // A new selection starts whole.
    p.setCrop(CropBox{1, 2, 1, 2, 1, 2});
    // Loading through the dialog counts as a new selection and drops the box set just before.
    QVERIFY(s.loadThroughDialog({path}));
    QCOMPARE(p.settings().look.crop, CropBox());
}

void TestSlicesCtrl::teardownStopsLoad()
{
    NORV_REQUIRE_SHARED(QStringLiteral("vhm-thighs-hips/png"));
    // Made on the heap so that the test can delete it while the load runs.
    auto *p = new SlicesCtrl;
    std::atomic<bool> finished{false};
    // A direct connection, since the thread emits finished from itself. The flag is atomic because
    // it is written in that thread and read here.
    QObject::connect(&p->loadThread, &QThread::finished, &p->loadThread, [&] { finished = true; },
                     Qt::DirectConnection);
    std::atomic<int> loaded{0};
    QObject::connect(&p->sliceDatas, &SliceDatas::loadedNewFile, &p->sliceDatas, [&] { ++loaded; },
                     Qt::DirectConnection);
    QStringList files;
    for (int i = 0; i < 20; ++i)
        files += fixtures::sharedFiles(QStringLiteral("vhm-thighs-hips/png"));
    // Twenty copies of the shared stack give a load long enough to still be running at the delete.
    p->sliceDatas.requestLoad(files);
    QTRY_VERIFY(loaded.load() > 0); // the load is under way
    // Deleting the panel is expected to stop the load and wait for the thread, so finished is
    // already true when delete returns.
    delete p;
    QVERIFY(finished);
    // Fewer files were loaded than requested, so the load ended before it was complete.
    QVERIFY(loaded.load() < files.size()); // it stopped early
}

QTEST_MAIN(TestSlicesCtrl)
#include "tst_slicesctrl.moc"
