/*
 * Tests the command-line renderer in two ways: end to end through runRenderCommand, whose exit
 * status and printed text are caught by run(), and step by step through RenderCommand::parse,
 * RenderJob::load and RenderJob::render. The step-by-step results are compared with renderPicture
 * or the reference renderer on the same sets. initTestCase writes a 12-cell phantom in png, range
 * and num forms, an empty folder, a junk text file and a broken colour table into one temporary
 * folder. Most tests read those files, so initTestCase must run first. Tests needing the shared
 * head data go through NORV_REQUIRE_SHARED before using it.
 */
#include "app/rendercommand.h"

#include "data/phantom.h"
#include "data/slicedata.h"
#include "data/slicedatas.h"
#include "view/scalebar.h"
#include "view/viewgeometry.h"
#include "slicefixtures.h"
#include "../view/referencerenderer.h"
#include "../view/testviews.h"

#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

// Qt Test runs each private slot as a test in declaration order, and a slot ending in _data fills
// the rows fetched by the slot of the same name.
class TestRenderCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void errors_data();
    void errors();
    void directoryListAndSingleFile();
    void setsInOrder();
    void exactRangeOfTheSet_data();
    void exactRangeOfTheSet();
    void writesThePicture();
    void repeatPrintsTimes();
    void rotationSeries();
    void phantomFormatsAgree();
    void sampleHeadShowsItsSkull();
    void axesWithinTolerance();
    void cropAndFit();
    void scaleBarLengths_data();
    void scaleBarLengths();
    void projectionsAndColours_data();
    void projectionsAndColours();
    void scaleBarInThePicture_data();
    void scaleBarInThePicture();
    void realStacksInAllFormats_data();
    void realStacksInAllFormats();

private:
    // Runs the command; returns its exit status, with what it printed.
    int run(const QStringList &args, QString *out = nullptr, QString *err = nullptr);
    // One temporary folder for every slot. Files written by earlier slots are still there for
    // later ones, which the listing in writesThePicture depends on.
    QTemporaryDir tmp;
    // Folder holding the 12-cell phantom's png, range and num subfolders, each with slices
    // slice_000 to slice_011.
    QString phantomDir;
};

// Gives runRenderCommand a text stream over a local string for each of output and errors. A string
// is copied to the caller only when its pointer is not null.
int TestRenderCommand::run(const QStringList &args, QString *out, QString *err)
{
    QString o, e;
    QTextStream os(&o), es(&e);
    const int status = runRenderCommand(args, os, es);
    if (out)
        *out = o;
    if (err)
        *err = e;
    return status;
}

// Qt runs this once before the first test slot, so the fixtures it writes exist for every test.
void TestRenderCommand::initTestCase()
{
    QVERIFY(tmp.isValid());
    phantomDir = tmp.filePath(QStringLiteral("phantom"));
    QString error;
    // A phantom of 12 cells a side. The test slots read its png, range and num subfolders, and
    // phantomFormatsAgree checks that they hold the same values.
    QVERIFY2(Phantom(12).write(phantomDir, &error), qPrintable(error));
    // An empty folder. The "empty folder" row loads it as a set, and errors() checks that it is
    // still empty after each row.
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("empty"))));
    // Text that is not a slice, used as a set path by the "no slices in list" row, which expects
    // "gave no slice".
    QVERIFY(fixtures::writeBytes(tmp.filePath(QStringLiteral("a.txt")), "not a slice\n"));
    // A colour table whose first row has two columns, for the "colour map broken lut" row.
    QVERIFY(fixtures::writeBytes(tmp.filePath(QStringLiteral("bad.lut")), "1 2\n"));
}

// Each row gives the arguments and a piece of text that must appear in the single error line.
void TestRenderCommand::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    // Upper-case placeholders such as PNG, EMPTY or NOWHERE are swapped for real paths in errors()
    // before the command runs.
    const QString png = QStringLiteral("PNG"); // replaced by the phantom's PNG folder
    QTest::newRow("unknown option") << QStringList{"--set", png, "--colour", "1,2,3"} << "unknown option --colour";
    QTest::newRow("missing value") << QStringList{"--set", png, "--size"} << "--size needs a value";
    QTest::newRow("option as value") << QStringList{"--set", png, "--alpha", "--quiet"} << "--alpha needs a value";
    QTest::newRow("malformed number") << QStringList{"--set", png, "--scale", "1.5x"} << "--scale: 1.5x";
    QTest::newRow("infinite number") << QStringList{"--set", png, "--scale", "inf"} << "--scale: inf";
    QTest::newRow("not a number") << QStringList{"--set", png, "--center", "1,nan,0"} << "--center: 1,nan,0";
    QTest::newRow("zero scale") << QStringList{"--set", png, "--scale", "0"} << "--scale: 0";
    QTest::newRow("alpha 256") << QStringList{"--set", png, "--alpha", "256"} << "--alpha: 256";
    QTest::newRow("colour 300") << QStringList{"--set", png, "--vcolor", "1,2,300"} << "--vcolor: 1,2,300";
    QTest::newRow("colour of two") << QStringList{"--set", png, "--scolor", "1,2"} << "--scolor: 1,2";
    QTest::newRow("section 101") << QStringList{"--set", png, "--section", "101"} << "--section: 101";
    QTest::newRow("negative slab") << QStringList{"--set", png, "--section", "0", "--slab", "-1"} << "--slab: -1";
    QTest::newRow("size 0") << QStringList{"--set", png, "--size", "0"} << "--size: 0";
    QTest::newRow("size 3x") << QStringList{"--set", png, "--size", "3x"} << "--size: 3x";
    // Nine numbers are needed. The expected text stops after the option's name, so only the prefix
    // is checked.
    QTest::newRow("eight axes") << QStringList{"--set", png, "--axes", "1,0,0,0,1,0,0,0"} << "--axes: ";
    QTest::newRow("range of one") << QStringList{"--set", png, "--range", "5"} << "--range: 5";
    QTest::newRow("turn with axes") << QStringList{"--set", png, "--turn", "0.1,0", "--axes", "1,0,0,0,1,0,0,0,1"}
                                    << "--turn cannot be used with --axes";
    // Per-set options must follow a --set. Here --alpha comes first and is refused.
    QTest::newRow("set option first") << QStringList{"--alpha", "3", "--set", png} << "--alpha comes before any --set";
    QTest::newRow("no set") << QStringList{"--size", "4"} << "no --set given";
    QTest::newRow("empty folder") << QStringList{"--set", "EMPTY"} << "gave no slice";
    QTest::newRow("no slices in list") << QStringList{"--set", "JUNK"} << "gave no slice";
    QTest::newRow("missing path") << QStringList{"--set", "MISSING"} << "is neither a folder nor a file";
    QTest::newRow("spacing of zero") << QStringList{"--set", png, "--spacing", "1,0,1"} << "--spacing: 1,0,1";
    // SERIESNOOUT becomes an empty string. --out is then present, so errors() adds no output path
    // of its own, but the value is empty and --series refuses it.
    QTest::newRow("series without out") << QStringList{"--set", png, "--series", "4", "--out", "SERIESNOOUT"}
                                        << "--series needs --out";
    QTest::newRow("series 0") << QStringList{"--set", png, "--series", "0"} << "--series: 0";
    QTest::newRow("reduce 9") << QStringList{"--set", png, "--reduce", "9"} << "--reduce: 9 is not a whole number 1..8 or auto";
    QTest::newRow("reduce half") << QStringList{"--set", png, "--reduce", "half"} << "--reduce: half";
    QTest::newRow("series 3601") << QStringList{"--set", png, "--series", "3601"} << "--series: 3601";
    // Axes are refused when not three unit vectors at right angles forming a right-handed frame.
    // Each row below breaks one condition.
    const QString axesRefused = "is not three right-handed axes of unit length at right angles";
    QTest::newRow("axes all zero") << QStringList{"--set", png, "--axes", "0,0,0,0,0,0,0,0,0"} << axesRefused;
    QTest::newRow("axes two equal") << QStringList{"--set", png, "--axes", "1,0,0,1,0,0,0,0,1"} << axesRefused;
    QTest::newRow("axes scaled") << QStringList{"--set", png, "--axes", "2,0,0,0,2,0,0,0,2"} << axesRefused;
    // The second axis (0.1, 0.995, 0) is nearly of unit length, since 0.01 + 0.990025 = 1.000025,
    // but its dot product with the first axis is 0.1, so they are not at right angles.
    QTest::newRow("axes skewed") << QStringList{"--set", png, "--axes", "1,0,0,0.1,0.995,0,0,0,1"} << axesRefused;
    // With x = (1,0,0) and y = (0,1,0), x cross y is (0,0,1). The third axis given is (0,0,-1), so
    // the frame is left-handed.
    QTest::newRow("axes left-handed") << QStringList{"--set", png, "--axes", "1,0,0,0,1,0,0,0,-1"} << axesRefused;
    QTest::newRow("normal of zeros") << QStringList{"--set", png, "--section", "0", "--normal", "0,0,0"}
                                     << "--normal: 0,0,0 is not a direction";
    // A vector this small, though not zero, is still refused as a direction.
    QTest::newRow("normal too short") << QStringList{"--set", png, "--section", "0", "--normal", "0,0,1e-300"}
                                      << "--normal: 0,0,1e-300 is not a direction";
    QTest::newRow("crop of two axes") << QStringList{"--set", png, "--crop", "0:3,0:3"} << "--crop: 0:3,0:3";
    QTest::newRow("crop backwards") << QStringList{"--set", png, "--crop", "5:3,0:3,0:3"} << "--crop: 5:3";
    QTest::newRow("crop negative") << QStringList{"--set", png, "--crop", "-1:3,0:3,0:3"} << "--crop: -1:3";
    QTest::newRow("projection median") << QStringList{"--set", png, "--projection", "median"}
                                       << "--projection: median is not max, min or mean";
    QTest::newRow("colour map jet") << QStringList{"--set", png, "--colour-map", "jet"}
                                    << "--colour-map: jet is neither a colour map (tint, grey";
    QTest::newRow("colour map missing lut") << QStringList{"--set", png, "--colour-map", "MISSING.lut"}
                                            << "Cannot read the colour table";
    QTest::newRow("colour map broken lut") << QStringList{"--set", png, "--colour-map", "BADLUT"}
                                           << "is not a colour table: row 1 has 2 columns";
    QTest::newRow("background of two") << QStringList{"--set", png, "--background", "1,2"} << "--background: 1,2";
    QTest::newRow("output not writable") << QStringList{"--set", png, "--out", "NOWHERE"} << "cannot write";
}

// Every error: status 2, one line naming the problem, no picture left.
void TestRenderCommand::errors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const QString out = tmp.filePath(QStringLiteral("error.png"));
    // Replaces the placeholders by reference, so args holds real paths when it is passed to run().
    for (QString &a : args) {
        if (a == QLatin1String("PNG"))
            a = phantomDir + QStringLiteral("/png");
        else if (a == QLatin1String("BADLUT"))
            a = tmp.filePath(QStringLiteral("bad.lut"));
        else if (a == QLatin1String("MISSING.lut"))
            a = tmp.filePath(QStringLiteral("missing.lut"));
        else if (a == QLatin1String("EMPTY"))
            a = tmp.filePath(QStringLiteral("empty"));
        else if (a == QLatin1String("JUNK"))
            a = tmp.filePath(QStringLiteral("a.txt"));
        else if (a == QLatin1String("MISSING"))
            a = tmp.filePath(QStringLiteral("missing"));
        else if (a == QLatin1String("SERIESNOOUT"))
            a = QString(); // an empty --out
        else if (a == QLatin1String("NOWHERE"))
            a = tmp.filePath(QStringLiteral("no/such/folder/x.png"));
    }
    // Rows without their own --out get error.png put first, so the check that it does not exist
    // covers every such row.
    if (!args.contains(QStringLiteral("--out")))
        args = QStringList{QStringLiteral("--out"), out} + args;
    QString o, e;
    QCOMPARE(run(args, &o, &e), 2);
    QVERIFY2(e.contains(reason), qPrintable(e));
    // Exactly one newline: the error is one line and nothing else is printed to the error stream.
    QCOMPARE(e.count(QLatin1Char('\n')), 1);
    QVERIFY(e.startsWith(QLatin1String("norv-render: ")));
    QVERIFY(!QFileInfo::exists(out));
    // Loading a set must not write into the set's folder, even when that set fails.
    QCOMPARE(QDir(tmp.filePath(QStringLiteral("empty"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

// Axes typed to four places are axes.
void TestRenderCommand::axesWithinTolerance()
{
    RenderCommand cmd;
    QString error;
    // The set path "x" does not exist, yet parse succeeds: paths are only checked when a job
    // loads.
    QVERIFY2(cmd.parse({"--set", "x", "--axes", "0.7071,0,-0.7071,0,1,0,0.7071,0,0.7071"}, error), qPrintable(error));
    QVERIFY(cmd.hasAxes);
}

// --crop draws the box of the files' cells, its edges those of the box;
// --fit brings the whole box into the picture, as large as the margins let.
void TestRenderCommand::cropAndFit()
{
    const QString png = phantomDir + QStringLiteral("/png");
    QString error;
    RenderCommand cmd;
    // The crop's three ranges, x then y then z, are stored as given in the set's look: CropBox{3,
    // 8, 2, 9, 2, 9}.
    QVERIFY(cmd.parse({"--set", png, "--crop", "3:8,2:9,2:9", "--turn", "0.1,0.15", "--size", "40", "--scale",
                       "0.4"},
                      error));
    RenderJob job;
    QVERIFY2(job.load(cmd, error), qPrintable(error));
    QCOMPARE(job.sets.first().look.crop, (CropBox{3, 8, 2, 9, 2, 9}));
    const QImage want = reference::picture(cmd.view(), job.sets, 40, 40);
    QList<RenderSet> whole = job.sets;
    whole.first().look.crop = CropBox();
    // The uncropped picture must differ from the cropped one, so the next comparison really shows
    // that the crop is drawn.
    QVERIFY(renderPicture(cmd.view(), whole, 40, 40) != want);
    // firstDifference gives an empty string when the two pictures match.
    QCOMPARE(firstDifference(job.render(cmd), want), QString());

    // A reduced set keeps the blocks that hold the box.
    RenderCommand reduced;
    QVERIFY(reduced.parse({"--set", png, "--crop", "3:8,2:9,2:9", "--reduce", "2"}, error));
    RenderJob half;
    QVERIFY2(half.load(reduced, error), qPrintable(error));
    // With blocks of two cells, cells 3 to 8 lie in blocks 1 to 4 (3/2 = 1, 8/2 = 4), and cells 2
    // to 9 also lie in blocks 1 to 4 (9/2 = 4).
    QCOMPARE(half.sets.first().look.crop, (CropBox{1, 4, 1, 4, 1, 4}));

    // Fitted: every box edge inside the picture, the box as wide or as tall
    // as the picture but for the margins.
    for (const bool series : {false, true}) {
        RenderCommand fit;
        // A fixed --range keeps the window the same in every frame.
        QStringList args{"--set", png, "--turn", "0.1,0.15", "--size", "90x70", "--fit", "--range", "0:255"};
        if (series)
            args << "--series" << "5" << "--out" << tmp.filePath(QStringLiteral("fit.png"));
        QVERIFY(fit.parse(args, error));
        RenderJob fitJob;
        QVERIFY(fitJob.load(fit, error));
        // fitted returns a copy of the command whose scale makes the box fill the picture.
        const RenderCommand fitted = fitJob.fitted(fit);
        // The phantom of 12 cells a side is zoomed in to fill the picture.
        QVERIFY2(fitted.scale < 0.5, qPrintable(QString::number(fitted.scale)));
        // Each view is drawn on its own: explicit axes, no turns, and series 0, so render draws
        // only that view.
        for (const RenderView &v : RenderJob::views(fitted)) {
            RenderCommand one = fitted;
            one.series = 0;
            one.hasAxes = true;
            one.turns.clear();
            one.nx = v.nx, one.ny = v.ny, one.nz = v.nz;
            const QImage picture = fitJob.render(one);
            // Finds the bounding box of the non-white pixels. The starting values (width, -1,
            // height, -1) are beaten by any painted pixel.
            int x0 = picture.width(), x1 = -1, y0 = picture.height(), y1 = -1;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if (picture.pixel(x, y) != qRgb(255, 255, 255))
                        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            // Inside the margins of 5 % (4.5 and 3.5 pixels) but for rounding.
            QVERIFY2(x0 >= 3 && y0 >= 2 && x1 <= 86 && y1 <= 67,
                     qPrintable(QStringLiteral("%1 %2 %3 %4").arg(x0).arg(y0).arg(x1).arg(y1)));
            // Filling one way (one picture of a series at least).
            if (!series)
                QVERIFY(x0 <= 6 || y0 <= 5);
        }
    }
}

// A folder, a list file of paths relative to its own folder (with blank
// lines) and a single slice file give the files the viewer would load.
void TestRenderCommand::directoryListAndSingleFile()
{
    QStringList files;
    QString error;
    // A folder yields its 12 slice files in name order, from slice_000 to slice_011.
    QVERIFY(setFiles(phantomDir + QStringLiteral("/png"), files, error));
    QCOMPARE(files.size(), 12);
    QVERIFY(files.first().endsWith(QLatin1String("png/slice_000.png")));
    QVERIFY(files.last().endsWith(QLatin1String("png/slice_011.png")));

    // Plain byte order: "B" before "a", "a10" before "a9".
    const QString sorted = tmp.filePath(QStringLiteral("sorted"));
    QVERIFY(QDir().mkpath(sorted));
    // In byte order "B" (0x42) comes before "a" (0x61), and "a10" comes before "a9" because '1' is
    // less than '9'.
    for (const char *name : {"a9", "B", "a10"})
        QVERIFY(fixtures::writeBytes(sorted + QLatin1Char('/') + QLatin1String(name), "x"));
    // The subfolder must not appear among the files.
    QVERIFY(QDir().mkpath(sorted + QStringLiteral("/sub"))); // folders are not files
    QVERIFY(setFiles(sorted, files, error));
    QCOMPARE(files, QStringList({sorted + "/B", sorted + "/a10", sorted + "/a9"}));

    const QString lists = tmp.filePath(QStringLiteral("lists"));
    QVERIFY(QDir().mkpath(lists));
    // A list with a blank line and a CRLF line end. Its relative paths start from the lists
    // folder, so "../phantom" reaches the phantom in the temporary folder.
    QVERIFY(fixtures::writeBytes(lists + QStringLiteral("/two.txt"),
                                 "../phantom/png/slice_003.png\n\n../phantom/range/slice_001.dat\r\n"));
    // The list is read where the set loads, not here.
    QVERIFY(setFiles(lists + QStringLiteral("/two.txt"), files, error));
    // For a list, setFiles returns the list file itself, unexpanded.
    QCOMPARE(files, QStringList{lists + QStringLiteral("/two.txt")});
    // listedFiles expands the list. The blank line is dropped and the carriage return is stripped,
    // since both paths must exist.
    files = listedFiles(files.first());
    QCOMPARE(files.size(), 2);
    QVERIFY(QFileInfo(files[0]).exists());
    QVERIFY(QFileInfo(files[1]).exists());
    QVERIFY(files[0].endsWith(QLatin1String("png/slice_003.png")));

    // A single slice file is a set of just that file.
    QVERIFY(setFiles(phantomDir + QStringLiteral("/num/slice_004.dat"), files, error));
    QCOMPARE(files, QStringList{phantomDir + QStringLiteral("/num/slice_004.dat")});

    // The picture of a folder equals that of a list naming the same files.
    QString list;
    // Twelve relative paths; arg(z, 3, 10, '0') gives slice_000 to slice_011, the same files the
    // folder holds.
    for (int z = 0; z < 12; ++z)
        list += QStringLiteral("../phantom/png/slice_%1.png\n").arg(z, 3, 10, QLatin1Char('0'));
    QVERIFY(fixtures::writeBytes(lists + QStringLiteral("/all.txt"), list.toUtf8()));
    RenderCommand a, b;
    QVERIFY(a.parse({"--set", phantomDir + "/png", "--turn", "0.1,0.2"}, error));
    QVERIFY(b.parse({"--set", lists + "/all.txt", "--turn", "0.1,0.2"}, error));
    RenderJob ja, jb;
    QVERIFY(ja.load(a, error));
    QVERIFY(jb.load(b, error));
    // A set loaded from the folder and one loaded from the list give identical pictures.
    QCOMPARE(ja.render(a), jb.render(b));
}

// Sets are drawn in the order given, each with its panel's palette colours.
void TestRenderCommand::setsInOrder()
{
    QString error;
    RenderCommand cmd;
    QVERIFY(cmd.parse({"--set", phantomDir + "/png", "--alpha", "128", "--set", phantomDir + "/range", "--alpha",
                       "128", "--turn", "0.2,0.1"},
                      error));
    RenderJob job;
    QVERIFY(job.load(cmd, error));
    QCOMPARE(job.sets.size(), 2);
    // Colours depend on the set's place: the first set takes the first palette colours, the second
    // set the second.
    QCOMPARE(job.sets[0].look.vColor, QColor(0, 127, 127));
    QCOMPARE(job.sets[1].look.vColor, QColor(127, 0, 127));
    QCOMPARE(job.sets[1].look.sColor, QColor(0, 127, 0));
    // Spacing defaults to 1 along z when not given.
    QCOMPARE(job.sets[0].look.spacing.z, 1.0);
    RenderCommand spaced;
    QVERIFY(spaced.parse({"--set", phantomDir + "/png", "--spacing", "0.5,0.5,2"}, error));
    // Spacing is taken at parse time, before any load.
    QCOMPARE(spaced.sets[0].look.spacing.z, 2.0);
    // Each set's whole range: grey levels, and the values of the text slices.
    QCOMPARE(job.sets[0].look.lo, 0.0);
    QCOMPARE(job.sets[0].look.hi, 255.0);
    // The range set's text values run from -1000 to 1000, the values that Phantom::grey maps to 0
    // and 255.
    QCOMPARE(job.sets[1].look.lo, -1000.0);
    QCOMPARE(job.sets[1].look.hi, 1000.0);
    const QImage both = job.render(cmd);
    QList<RenderSet> reversed{job.sets[1], job.sets[0]};
    // Drawing the sets in reverse order changes the picture, so the order of --set matters.
    QVERIFY(renderPicture(cmd.view(), reversed, 256, 256) != both);
    // Equal to renderPicture at 256 by 256, the size render uses when --size is not given.
    QCOMPARE(renderPicture(cmd.view(), job.sets, 256, 256), both);
}

// The window's ends come from the set's exact range, not from six digits
// of it; a range given is taken as given.
void TestRenderCommand::exactRangeOfTheSet_data()
{
    QTest::addColumn<QList<double>>("cells");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");

    // 718.26 stored as a float and widened is not the double 718.26. Six significant digits of it
    // would lose the bits that make it differ.
    const double top = double(718.26f);
    QTest::newRow("float top") << QList<double>{0.5, 300, top} << QStringList() << 0.5 << top;
    // Six digits would turn 1234564 into 1.23456e6, so these ends catch any rounding to six
    // digits.
    QTest::newRow("7-digit integers") << QList<double>{1000001, 1234564} << QStringList() << 1000001.0 << 1234564.0;
    // Percentiles narrow only one end. The low end comes from windowEnd over the exact range, and
    // the high end stays at the exact top.
    QTest::newRow("narrow at the top") << QList<double>{0.5, 300, top} << QStringList{"--pc", "99.999:100"}
                                       << windowEnd(0.5, top, 99.999) << top;
    QTest::newRow("narrow at the bottom") << QList<double>{-top, 0, top} << QStringList{"--pc", "0:0.001"} << -top
                                          << windowEnd(-top, top, 0.001);
    // A range given is parsed as a double, so the top is exactly 718.26, not the float value of
    // the first row.
    QTest::newRow("range given") << QList<double>{0.5, 300, top} << QStringList{"--range", "0.25:718.26"} << 0.25
                                 << 718.26;
}

void TestRenderCommand::exactRangeOfTheSet()
{
    QFETCH(QList<double>, cells);
    QFETCH(QStringList, options);
    QFETCH(double, lo);
    QFETCH(double, hi);

    const QString path = tmp.filePath(QStringLiteral("exact.dat"));
    // Writes a text slice whose value depends only on the column: cells[x] in each row.
    QVERIFY(fixtures::writeBytes(path, fixtures::rangeText(int(cells.size()), 2, [&](int x, int) { return cells[x]; })));
    QString error;
    RenderCommand cmd;
    QVERIFY2(cmd.parse(QStringList{"--set", path} + options, error), qPrintable(error));
    RenderJob job;
    QVERIFY2(job.load(cmd, error), qPrintable(error));
    // Exactly: the compare of doubles would let the last digits go.
    QVERIFY2(job.sets[0].look.lo == lo, qPrintable(QString::number(job.sets[0].look.lo, 'g', 17)));
    // Seventeen significant digits print the whole double on failure, so a difference in the last
    // bits shows.
    QVERIFY2(job.sets[0].look.hi == hi, qPrintable(QString::number(job.sets[0].look.hi, 'g', 17)));
}

void TestRenderCommand::writesThePicture()
{
    const QString out = tmp.filePath(QStringLiteral("head.png"));
    QString o;
    // The num set, sized 40 by 30, with a section, a percentile window and a turn, so the written
    // file is compared under several options at once.
    const QStringList args{"--set", phantomDir + "/num", "--size", "40x30", "--section", "-10", "--pc", "20:90",
                           "--turn", "0.1,0.3", "--out", out};
    // Status 0 and a "wrote" message on the output stream.
    QCOMPARE(run(args, &o), 0);
    QVERIFY(o.contains(QLatin1String("wrote")));
    const QImage written(out);
    QCOMPARE(written.size(), QSize(40, 30));
    RenderCommand cmd;
    QString error;
    QVERIFY(cmd.parse(args, error));
    RenderJob job;
    QVERIFY(job.load(cmd, error));
    // The saved picture, read back, equals what the job renders for the same arguments.
    QCOMPARE(written.convertToFormat(QImage::Format_ARGB32), job.render(cmd));
    // Only head.png matches *.png*. The tests that run earlier in declaration order write no PNG,
    // so any other name would be a file left behind by the write.
    QCOMPARE(QDir(tmp.path()).entryList({"*.png*"}, QDir::Files), QStringList{"head.png"}); // no temporary left
}

void TestRenderCommand::repeatPrintsTimes()
{
    QString o;
    // Without --out, --repeat times loading and rendering three times. With --quiet only the two
    // timing lines are printed.
    QCOMPARE(run({"--set", phantomDir + "/png", "--repeat", "3", "--quiet"}, &o), 0);
    const QStringList lines = o.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(QRegularExpression(QStringLiteral("^load ms: [0-9.]+$")).match(lines[0]).hasMatch());
    // Render times are reported as minimum, median and maximum over the repeats.
    QVERIFY(QRegularExpression(QStringLiteral("^render ms: min [0-9.]+ median [0-9.]+ max [0-9.]+$"))
                .match(lines[1])
                .hasMatch());
}

// N pictures BASE-000.png ..., turning about the picture's vertical axis
// by 360/N degrees between frames; the first is the view as given.
void TestRenderCommand::rotationSeries()
{
    const QString base = tmp.filePath(QStringLiteral("turn.png"));
    QString o, e;
    const QStringList args{"--set", phantomDir + "/png", "--size", "48", "--turn", "0.1,0.05", "--section", "0",
                           "--series", "4", "--out", base};
    QCOMPARE(run(args, &o, &e), 0);
    QCOMPARE(o, QString()); // nothing but errors without --repeat
    QCOMPARE(e, QString());
    RenderCommand cmd;
    QString error;
    QVERIFY(cmd.parse(args, error));
    RenderJob job;
    QVERIFY(job.load(cmd, error));
    QStringList names;
    for (int k = 0; k < 4; ++k) {
        names << QStringLiteral("turn-%1.png").arg(k, 3, 10, QLatin1Char('0'));
        QVERIFY(QFileInfo::exists(tmp.filePath(names.last())));
    }
    // Frame 0 is the view exactly as given.
    QCOMPARE(QImage(tmp.filePath(names[0])).convertToFormat(QImage::Format_ARGB32), job.render(cmd));
    // Two quarter turns about ny: the view seen from behind.
    RenderView half = cmd.view();
    // 360/4 is 90 degrees a frame, so frame 2 is two quarter turns, 180 degrees. Turning about ny
    // leaves ny itself unchanged.
    for (int k = 0; k < 2; ++k) {
        const Vec3 axis = half.ny;
        turnAxes(half.nx, half.ny, half.nz, axis, 2 * 3.141592653589793 / 4);
    }
    RenderSet set = job.sets[0];
    // The section's normal turns with the view, so the expected frame uses the turned nz as its
    // normal.
    set.look.normal = half.nz;
    QCOMPARE(QImage(tmp.filePath(names[2])).convertToFormat(QImage::Format_ARGB32),
             renderPicture(half, {set}, 48, 48));
    cmd.series = 1200;
    // With 1200 frames the number takes four digits, so the number's width grows with the frame
    // count.
    QCOMPARE(QFileInfo(cmd.seriesFile(7)).fileName(), QStringLiteral("turn-0007.png"));
    // On a background of its own, without the bars, from memory as streamed.
    const QString dark = tmp.filePath(QStringLiteral("dark.png")), streamed = tmp.filePath(QStringLiteral("darks.png"));
    const QStringList looks{"--background", "0,0,40", "--colour-bar", "--scale-bar", "--colour-map", "fire"};
    // args without its last element, the output path, with a new output path and the looks added.
    QCOMPARE(run(args.mid(0, args.size() - 1) + QStringList{dark} + looks), 0);
    QCOMPARE(run(args.mid(0, args.size() - 1) + QStringList{streamed, "--stream"} + looks), 0);
    QVERIFY(cmd.parse(args + looks, error));
    QVERIFY(job.load(cmd, error));
    for (int k = 0; k < 4; ++k) {
        const QImage a(tmp.filePath(QStringLiteral("dark-%1.png").arg(k, 3, 10, QLatin1Char('0'))));
        const QImage b(tmp.filePath(QStringLiteral("darks-%1.png").arg(k, 3, 10, QLatin1Char('0'))));
        QVERIFY(!a.isNull());
        // The streamed series must match the ordinary one frame by frame.
        QCOMPARE(a, b);
        if (k == 0)
            QCOMPARE(a.convertToFormat(QImage::Format_ARGB32),
                     renderPicture(cmd.view(), job.sets, 48, 48, nullptr, {}, qRgb(0, 0, 40)));
    }
}

// The phantom's PNG, range and numbered slices hold the same values.
// At its default window (the set's own range) the sample head's brightest
// structure, the skull at grey 255, is drawn: in the window's top, at the
// volume colour itself.
void TestRenderCommand::sampleHeadShowsItsSkull()
{
    const QString head = tmp.filePath(QStringLiteral("head"));
    QString error;
    // A 48-cell phantom, written in PNG form only.
    QVERIFY2(Phantom(48).write(head, &error, Phantom::Png), qPrintable(error));
    const QString out = tmp.filePath(QStringLiteral("head.png"));
    QCOMPARE(run({QStringLiteral("--set"), head + QStringLiteral("/png"), QStringLiteral("--no-frame"),
                  QStringLiteral("--size"), QStringLiteral("96"), QStringLiteral("--scale"), QStringLiteral("0.6"),
                  QStringLiteral("--out"), out}),
             0);
    const QImage picture(out);
    QVERIFY(!picture.isNull());
    // The first set's volume colour: the colour a cell at the top of the window is drawn in.
    const QRgb full = paletteVolumeColor(0).rgb();
    int skull = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            skull += picture.pixel(x, y) == full;
    // The skull's outline around the head, seen from above the slices.
    QVERIFY2(skull > 150, qPrintable(QString::number(skull)));
}

void TestRenderCommand::scaleBarLengths_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("perUnit");
    QTest::addColumn<bool>("mm");
    QTest::addColumn<double>("length");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QString>("label");
    // A fifth of the width is the target; the nearest of 1, 2, 5 x 10^k.
    QTest::newRow("cells, scale 1") << 300 << 1.0 << 1.0 << false << 50.0 << 50 << "50 cells";
    // 256/5 = 51.2 pixels times 0.05 is 2.56 cells, taken to 2. 2/0.05 = 40 pixels.
    QTest::newRow("cells, zoomed in") << 256 << 0.05 << 1.0 << false << 2.0 << 40 << "2 cells";
    QTest::newRow("one cell") << 100 << 0.05 << 1.0 << false << 1.0 << 20 << "1 cell";
    // 0.4 times 4 mm is 1.6 mm a pixel. The target of 102.4 pixels is 163.84 mm, drawn as 200 mm,
    // and 200/1.6 = 125 pixels.
    QTest::newRow("mm, 4 a unit") << 512 << 0.4 << 4.0 << true << 200.0 << 125 << "200 mm";
    QTest::newRow("mm, fine") << 1024 << 0.01 << 0.7 << true << 2.0 << 286 << "2 mm";
    // 0.004 times 0.5 is 0.002 mm a pixel. The target of 80 pixels is 0.16 mm, drawn as 0.2 mm
    // over 100 pixels.
    QTest::newRow("mm, below one") << 400 << 0.004 << 0.5 << true << 0.2 << 100 << "0.2 mm";
    QTest::newRow("mm, 5 x 10^k") << 500 << 1.0 << 0.5 << true << 50.0 << 100 << "50 mm";
    // Too narrow or without a scale, no bar is drawn: length and pixels are both zero.
    QTest::newRow("too narrow") << 10 << 1.0 << 1.0 << false << 0.0 << 0 << "";
    QTest::newRow("no scale") << 300 << 0.0 << 1.0 << false << 0.0 << 0 << "";
}

void TestRenderCommand::scaleBarLengths()
{
    QFETCH(int, width);
    QFETCH(double, scale);
    QFETCH(double, perUnit);
    QFETCH(bool, mm);
    QFETCH(double, length);
    QFETCH(int, pixels);
    QFETCH(QString, label);
    const ScaleBar bar = scaleBarFor(width, scale, perUnit, mm);
    QCOMPARE(bar.length, length);
    QCOMPARE(bar.pixels, pixels);
    // The label is only checked when there is a bar.
    if (pixels > 0)
        QCOMPARE(bar.label(), label);
}

void TestRenderCommand::projectionsAndColours_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("projection");
    QTest::addColumn<QString>("map");
    QTest::addColumn<QRgb>("background");
    QTest::addColumn<bool>("bar");
    QTest::newRow("defaults") << QStringList{} << int(Projection::Maximum) << "Tint" << qRgb(255, 255, 255) << false;
    QTest::newRow("min, fire") << QStringList{"--projection", "min", "--colour-map", "fire"} << int(Projection::Minimum)
                               << "Fire" << qRgb(255, 255, 255) << false;
    // Projection and colour-map names are accepted in any case, and a hyphen is read as the space
    // in the map's name.
    QTest::newRow("mean, inverted grey, black, bar")
        << QStringList{"--projection", "MEAN", "--colour-map", "Inverted-Grey", "--background", "0,0,0", "--colour-bar"}
        << int(Projection::Mean) << "Inverted Grey" << qRgb(0, 0, 0) << true;
    // LUT is replaced by the ramp table's path. The map takes its name from the file's base name.
    QTest::newRow("lut file, bar") << QStringList{"--colour-map", "LUT", "--colour-bar"} << int(Projection::Maximum)
                                   << "ramp" << qRgb(255, 255, 255) << true;
}

// The options reach the set's look and the picture: the written picture is
// the renderer's for that look, with the colour bar painted as the window
// paints it, also when drawn streamed.
void TestRenderCommand::projectionsAndColours()
{
    QFETCH(QStringList, options);
    QFETCH(int, projection);
    QFETCH(QString, map);
    QFETCH(QRgb, background);
    QFETCH(bool, bar);
    QByteArray ramp;
    // 256 rows, from red 0 and blue 255 to red 255 and blue 0, so the table's ends are told apart.
    for (int k = 0; k < 256; ++k)
        ramp += QByteArray::number(k) + ",0," + QByteArray::number(255 - k) + "\n";
    const QString lut = tmp.filePath(QStringLiteral("ramp.lut"));
    QVERIFY(fixtures::writeBytes(lut, ramp));
    // Only an argument that is exactly LUT is replaced.
    options.replaceInStrings(QRegularExpression(QStringLiteral("^LUT$")), lut);
    const QStringList args =
        QStringList{"--set", phantomDir + QStringLiteral("/range"), "--size", "90x70", "--turn", "0.2,0.1"} + options;
    RenderCommand cmd;
    QString error;
    QVERIFY2(cmd.parse(args, error), qPrintable(error));
    // The parsed options reach the first set's look and the command before anything loads.
    QCOMPARE(int(cmd.sets.first().look.projection), projection);
    QCOMPARE(cmd.sets.first().look.colourMap.name(), map);
    QCOMPARE(cmd.background, background);
    QCOMPARE(cmd.colourBar, bar);
    RenderJob job;
    QVERIFY2(job.load(cmd, error), qPrintable(error));
    QImage want = renderPicture(cmd.view(), job.sets, 90, 70, nullptr, {}, background);
    if (bar)
        paintColourBar(want, *colourBarOf(job.sets));
    const QString out = tmp.filePath(QStringLiteral("looks.png"));
    const QString streamed = tmp.filePath(QStringLiteral("looks-streamed.png"));
    QCOMPARE(run(args + QStringList{"--quiet", "--out", out}), 0);
    QCOMPARE(run(args + QStringList{"--quiet", "--stream", "--out", streamed}), 0);
    QCOMPARE(QImage(out).convertToFormat(QImage::Format_ARGB32), want);
    // The streamed picture must match the same expected picture.
    QCOMPARE(QImage(streamed).convertToFormat(QImage::Format_ARGB32), want);
    if (bar) {
        // The bar's right end is the map's top entry, beside the window's top written above it.
        const QRgb top = job.sets.first().look.colourMap.colourAt(255, job.sets.first().look.vColor.rgb());
        // A pixel 5 from the right edge and 7 from the bottom edge must be the map's entry 255.
        QCOMPARE(QColor(want.pixel(90 - 4 - 1, 70 - 4 - 3)), QColor(top));
    }
}

void TestRenderCommand::scaleBarInThePicture_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("pixels");
    // The phantom's 48 cells at scale 1 in a 300-pixel picture: 50 cells.
    QTest::newRow("cells") << "HEAD" << QStringList{"--size", "300"} << 50;
    // A voxel size is in millimetres: 0.5 mm a unit at scale 2, 1 mm a
    // pixel: 60 mm aimed at, 50 mm drawn.
    QTest::newRow("voxel size in mm") << "HEAD" << QStringList{"--size", "300", "--spacing", "0.5,0.5,2"} << 50;
    // The DICOM series: 4 mm pixels, scale 0.4: 1.6 mm a pixel; 200 mm.
    QTest::newRow("DICOM series") << "DICOM" << QStringList{"--size", "512", "--scale", "0.4", "--turn", "0.1,0.2"}
                                  << 125;
}

// The bar in the written picture: its black run measured against the
// scale and the voxel size.
void TestRenderCommand::scaleBarInThePicture()
{
    QFETCH(QString, set);
    QFETCH(QStringList, options);
    QFETCH(int, pixels);
    QString path = set;
    if (set == QLatin1String("DICOM")) {
        // Only the DICOM row needs the shared head data.
        NORV_REQUIRE_SHARED(QStringLiteral("vhf-head-small/dicom"));
        path = fixtures::sharedData(QStringLiteral("vhf-head-small/dicom"));
    } else {
        path = tmp.filePath(QStringLiteral("barhead/png"));
        // The phantom is written once and reused by the later rows.
        if (!QFileInfo::exists(path))
            QVERIFY(Phantom(48).write(tmp.filePath(QStringLiteral("barhead")), nullptr, Phantom::Png));
    }
    const QString out = tmp.filePath(QStringLiteral("bar.png"));
    const QString plainOut = tmp.filePath(QStringLiteral("nobar.png"));
    QStringList args = QStringList{QStringLiteral("--set"), path} + options + QStringList{QStringLiteral("--quiet")};
    QCOMPARE(run(args + QStringList{QStringLiteral("--out"), plainOut}), 0);
    // The same picture with and without --scale-bar, so every pixel the bar changes can be
    // counted.
    QCOMPARE(run(args + QStringList{QStringLiteral("--scale-bar"), QStringLiteral("--out"), out}), 0);
    const QImage picture(out), plain(plainOut);
    int longest = 0, changed = 0;
    for (int y = 0; y < picture.height(); ++y) {
        int run = 0;
        for (int x = 0; x < picture.width(); ++x) {
            // Counts consecutive black pixels in each row, starting again at each row. The longest
            // run must be the bar's length in pixels. The local run hides the member function of
            // that name.
            run = picture.pixel(x, y) == qRgb(0, 0, 0) ? run + 1 : 0;
            longest = std::max(longest, run);
            changed += picture.pixel(x, y) != plain.pixel(x, y);
        }
    }
    QCOMPARE(longest, pixels);
    // Only the bar's corner differs from the picture without it.
    int outside = 0;
    // The top three quarters are compared: the bar changes nothing above the bottom quarter.
    for (int y = 0; y < picture.height() * 3 / 4; ++y)
        for (int x = 0; x < picture.width(); ++x)
            outside += picture.pixel(x, y) != plain.pixel(x, y);
    QCOMPARE(outside, 0);
    // The bar changes more pixels than its one black row holds, so more than the bar's line is
    // drawn.
    QVERIFY(changed > pixels);
}

void TestRenderCommand::phantomFormatsAgree()
{
    const Phantom phantom(12);
    bool varied = false;
    for (int z = 0; z < 12; ++z) {
        const QString name = QStringLiteral("slice_%1").arg(z, 3, 10, QLatin1Char('0'));
        TestSlice png, range, num;
        QVERIFY(png.load(phantomDir + "/png/" + name + ".png"));
        QVERIFY(range.load(phantomDir + "/range/" + name + ".dat"));
        QVERIFY(num.load(phantomDir + "/num/" + name + ".dat"));
        // Only the PNG slice is an image; the two text forms are not.
        QVERIFY(png->isImage && !range->isImage && !num->isImage);
        for (const SliceData *s : {&*png, &*range, &*num}) {
            QCOMPARE(s->width, 12);
            QCOMPARE(s->height, 12);
            QVERIFY(s->vmax > s->vmin); // no slice is refused as flat
        }
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const int v = phantom.value(x, y, z);
                QCOMPARE(range->value(x, y), double(v));
                QCOMPARE(num->value(x, y), double(v));
                // The PNG holds the grey level of each value, not the value itself.
                QCOMPARE(png->value(x, y), double(Phantom::grey(v)));
                // Records whether any cell differs from the first one, so the comparisons are not
                // made on a uniform volume.
                varied = varied || v != phantom.value(0, 0, 0);
            }
    }
    QVERIFY(varied);
    QCOMPARE(Phantom::grey(-1000), 0);
    QCOMPARE(Phantom::grey(1000), 255);
    QCOMPARE(Phantom::grey(0), 128);
    // Values below -1000 are clamped to grey 0.
    QCOMPARE(Phantom::grey(-5000), 0);
}

// The shared head in each of the three slice formats.
void TestRenderCommand::realStacksInAllFormats_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("png") << "vhf-head-small/png";
    QTest::newRow("range") << "vhf-head-small/range";
    QTest::newRow("num") << "vhf-head-small/num";
}

void TestRenderCommand::realStacksInAllFormats()
{
    QFETCH(QString, folder);
    NORV_REQUIRE_SHARED(folder);
    QString o;
    const QString out = tmp.filePath(QStringLiteral("real.png"));
    QCOMPARE(run({"--set", fixtures::sharedData(folder), "--size", "64", "--turn", "0.15,0.1", "--section", "0",
                  "--out", out},
                 &o),
             0);
    // The command reports each set's slice count and slice size on its output.
    QVERIFY(o.contains(QLatin1String("set 1: 58 slices of 128 x 96")));
    const QImage img(out);
    int painted = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            painted += (img.pixel(x, y) & 0xffffff) != 0xffffff;
    // More than 500 of the 64 x 64 = 4096 pixels are painted.
    QVERIFY(painted > 500);
}

// The test's main function, run without a GUI application. The moc file is included because the
// class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestRenderCommand)
#include "tst_rendercommand.moc"
