#include "data/slicedatas.h"

#include "data/slicebudget.h"

#include "slicefixtures.h"

#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <cfloat>
#include <memory>
#include <sys/stat.h>

// The signals of a set, received queued on this thread as a control panel
// receives them (a QSignalSpy would record them on the worker thread).
class SetEvents : public QObject
{
public:
    explicit SetEvents(SliceDatas *set)
    {
        connect(set, &SliceDatas::cleared, this, [this] { order.append(QStringLiteral("cleared")); });
        connect(set, &SliceDatas::loadedNewFile, this, [this](const QString &f) {
            order.append(QFileInfo(f).fileName());
            files.append(QFileInfo(f).fileName());
        });
        connect(set, &SliceDatas::loadFilesFinished, this, [this] {
            order.append(QStringLiteral("finished"));
            ++finished;
        });
        connect(set, &SliceDatas::loadedNewFile, this, [this](const QString &f) { trail.append(QFileInfo(f).fileName()); });
        connect(set, &SliceDatas::loadProgress, this,
                [this](int done, int total) { trail.append(QStringLiteral("%1/%2").arg(done).arg(total)); });
    }
    QStringList order;
    QStringList trail; // accepted files and progress counts, as they came
    QStringList files;
    int finished = 0;
};

// A slice set on a real worker thread, as a control panel holds it.
class WorkerSet
{
public:
    WorkerSet()
        : set(new SliceDatas)
        , events(set)
    {
        set->moveToThread(&thread);
        thread.start();
    }
    ~WorkerSet()
    {
        thread.quit();
        thread.wait();
        delete set;
    }
    // Requests a load and waits until its end has arrived here.
    bool load(const QStringList &files)
    {
        const int before = events.finished;
        set->requestLoad(files);
        QElapsedTimer t;
        t.start();
        while (events.finished == before && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return events.finished == before + 1 && set->isIdle();
    }
    QThread thread;
    SliceDatas *set;
    SetEvents events;
};

class TestSliceDatas : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void setRules_data();
    void setRules();
    void signalOrder();
    void progressAndOrderOfALongList();
    void memoryBudget();
    void outOfMemoryEndsTheLoad();
    void pipesAndDevicesAreNotRead();
    void overlongLineIsNotASlice();
    void stopKeepsWhatWasRead();
    void skippedFilesMessage_data();
    void skippedFilesMessage();
    void histogramBins_data();
    void histogramBins();
    void histogramPicture();
    void histogramKeptAfterEmptyLoad();
    void brokenDirectory();
    void realStack_data();
    void realStack();
    void readersNeverSeeALoad();
    void listsAreClaimedOnlyByLists_data();
    void listsAreClaimedOnlyByLists();

private:
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }
};

void TestSliceDatas::initTestCase()
{
    // Grey ramps of several sizes, a flat slice, and a text slice.
    const auto ramp = [](int x, int y) { return (x + 3 * y) % 200 + 10; };
    QVERIFY(fixtures::writeGrey(file("a256.png"), 32, 16, ramp));
    QVERIFY(fixtures::writeGrey(file("b256.png"), 32, 16, [](int x, int) { return 5 + x; }));
    QVERIFY(fixtures::writeGrey(file("c256.png"), 32, 16, [](int, int y) { return 240 - y; }));
    QVERIFY(fixtures::writeGrey(file("small.png"), 8, 8, ramp));
    QVERIFY(fixtures::writeGrey(file("flat64.png"), 8, 4, [](int, int) { return 77; }));
    QVERIFY(fixtures::writeGrey(file("flat.png"), 32, 16, [](int, int) { return 77; }));
    QVERIFY(fixtures::writeBytes(file("text.dat"),
                                 fixtures::rangeText(32, 16, [](int x, int y) { return x * 0.5 - y * 2.0; })));
    QVERIFY(fixtures::writeBytes(file("garbage.dat"), "#VOXA-CTImg\n\x01\x02\x03"));
}

void TestSliceDatas::setRules_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("accepted");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("vmin");
    QTest::addColumn<double>("vmax");

    QTest::newRow("mixed sizes") << QStringList{"a256.png", "small.png", "b256.png", "c256.png"}
                                 << QStringList{"a256.png", "b256.png", "c256.png"} << QSize(32, 16) << 5.0 << 240.0;
    QTest::newRow("refused first slice fixes the size") << QStringList{"flat64.png", "a256.png", "b256.png"}
                                                        << QStringList{} << QSize(8, 4) << DBL_MAX << -DBL_MAX;
    QTest::newRow("flat slice refused") << QStringList{"flat.png", "b256.png"} << QStringList{"b256.png"}
                                        << QSize(32, 16) << 5.0 << 36.0;
    QTest::newRow("image and text slices together") << QStringList{"text.dat", "b256.png"}
                                                    << QStringList{"text.dat", "b256.png"} << QSize(32, 16) << -30.0
                                                    << 36.0;
    QTest::newRow("duplicates, missing files, directories")
        << QStringList{"b256.png", "nope.png", ".", "garbage.dat", "b256.png"} << QStringList{"b256.png", "b256.png"}
        << QSize(32, 16) << 5.0 << 36.0;
    QTest::newRow("empty list") << QStringList{} << QStringList{} << QSize(0, 0) << DBL_MAX << -DBL_MAX;
}

void TestSliceDatas::setRules()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, accepted);
    QFETCH(QSize, size);
    QFETCH(double, vmin);
    QFETCH(double, vmax);

    QStringList paths;
    for (const QString &n : names)
        paths.append(file(n));
    WorkerSet w;
    QVERIFY(w.load(paths));
    QCOMPARE(w.events.files, accepted);
    const SliceDatas &s = *w.set;
    QCOMPARE(s.slices.size(), accepted.size());
    QCOMPARE(s.loaded, !accepted.isEmpty());
    QCOMPARE(QSize(s.width, s.height), size);
    QCOMPARE(s.vmin, vmin);
    QCOMPARE(s.vmax, vmax);
    QCOMPARE(s.thMinV, s.loaded ? vmin : 0.0);
    QCOMPARE(s.thMaxV, s.loaded ? vmax : 1.0);
    QCOMPARE(s.histReady, s.loaded);
    for (const SliceData *slice : s.slices) {
        QCOMPARE(QSize(slice->width, slice->height), size);
        QVERIFY(slice->vmax > slice->vmin);
    }
}

void TestSliceDatas::signalOrder()
{
    WorkerSet w;
    w.events.order.clear(); // the constructor's cleared() came before any connection
    QVERIFY(w.load({file("a256.png"), file("small.png"), file("b256.png")}));
    QCOMPARE(w.events.order, (QStringList{"cleared", "a256.png", "b256.png", "finished"}));

    w.events.order.clear();
    QVERIFY(w.load({}));
    QCOMPARE(w.events.order, (QStringList{"cleared", "finished"}));

    // Two requests queued back to back: two complete loads, in order.
    w.events.order.clear();
    w.set->requestLoad({file("b256.png")});
    w.set->requestLoad({file("c256.png")});
    QTRY_COMPARE(w.events.finished, 4);
    QVERIFY(w.set->isIdle());
    QCOMPARE(w.events.order,
             (QStringList{"cleared", "b256.png", "finished", "cleared", "c256.png", "finished"}));
}

// Files are decoded several at a time; the set still takes them in list
// order, and counts every file, taken or not, right after deciding on it.
void TestSliceDatas::progressAndOrderOfALongList()
{
    const QStringList names{"a256.png", "b256.png", "small.png", "c256.png", "nope.png", "b256.png", "flat.png",
                            "text.dat", "a256.png", "garbage.dat", "c256.png"};
    QStringList paths;
    for (const QString &n : names)
        paths.append(file(n));
    WorkerSet w;
    QVERIFY(w.load(paths));
    QCOMPARE(w.events.trail, (QStringList{"a256.png", "1/11", "b256.png", "2/11", "3/11", "c256.png", "4/11", "5/11",
                                          "b256.png", "6/11", "7/11", "text.dat", "8/11", "a256.png", "9/11", "10/11",
                                          "c256.png", "11/11"}));
    QCOMPARE(w.set->slices.size(), 7);
    // The slices hold the files' own cells in list order.
    TestSlice c;
    QVERIFY(c.load(file("c256.png")));
    QCOMPARE(w.set->slices[2]->value(3, 2), c->value(3, 2));
    QCOMPARE(w.set->slices[6]->value(5, 1), c->value(5, 1));
}

// The budget counts the cells of every set of the process: a slice that
// would exceed it ends the load there, keeping the slices before it; a set
// that goes gives its share back.
void TestSliceDatas::memoryBudget()
{
    struct Restore
    {
        ~Restore() { SliceBudget::instance().setLimit(0); }
    } restore;
    // 32 x 16 grey PNG slices keep 512 bytes of cells each, and ask for no
    // more while they are decoded; with them the set keeps each slice's
    // record.
    qint64 perSlice = 0;
    {
        TestSlice s;
        QVERIFY(s.load(file("a256.png")));
        QCOMPARE(s->cellBytes(), qint64(512));
        QVERIFY(s->recordCharge() > qint64(sizeof(SliceData)));
        perSlice = 512 + s->recordCharge();
    }
    const qint64 limit = 3 * perSlice + perSlice / 2;
    SliceBudget::instance().setLimit(limit);
    auto first = std::make_unique<WorkerSet>();
    QVERIFY(first->load({file("a256.png"), file("b256.png"), file("c256.png"), file("a256.png"), file("b256.png")}));
    QCOMPARE(first->set->slices.size(), 3);
    QVERIFY(first->set->loaded);
    const LoadReport &r = first->set->report;
    QVERIFY(r.overBudget);
    QCOMPARE(r.stoppedAt, 4);
    QCOMPARE(r.budget, limit);
    QVERIFY(r.message().contains(QLatin1String("Stopped at file 4 of 5")));
    QVERIFY(r.message().contains(QLatin1String("MemoryLimitMB")));
    QCOMPARE(SliceBudget::instance().used(), 3 * perSlice);

    WorkerSet second;
    QVERIFY(second.load({file("c256.png")}));
    QVERIFY(!second.set->loaded);
    QVERIFY(second.set->report.overBudget);
    first.reset(); // the first set goes, and its memory with it
    QCOMPARE(SliceBudget::instance().used(), qint64(0));
    QVERIFY(second.load({file("c256.png"), file("a256.png")}));
    QCOMPARE(second.set->slices.size(), 2);
    QVERIFY(second.set->report.message().isEmpty());
}

// An allocation that fails ends the load as failed, the set empty and
// consistent; the next load works.
void TestSliceDatas::outOfMemoryEndsTheLoad()
{
    WorkerSet w;
    const QString bad = file("c256.png");
    SliceDatas::readHook = [bad](const QString &f) {
        if (f == bad)
            throw std::bad_alloc();
    };
    const bool ended = w.load({file("a256.png"), file("b256.png"), bad, file("a256.png")});
    SliceDatas::readHook = nullptr;
    QVERIFY(ended);
    QVERIFY(w.set->report.outOfMemory);
    QCOMPARE(w.set->slices.size(), 0);
    QVERIFY(!w.set->loaded);
    QCOMPARE(QSize(w.set->width, w.set->height), QSize(0, 0));
    QVERIFY(w.set->report.message().startsWith(QLatin1String("Out of memory at file 3 of 4")));
    QCOMPARE(SliceBudget::instance().used(), qint64(0));
    QVERIFY(w.load({file("a256.png")}));
    QVERIFY(w.set->loaded);
}

// A pipe and a device among real slices are not opened for reading: the
// load takes the real slices and ends (a read of either would never end).
void TestSliceDatas::pipesAndDevicesAreNotRead()
{
    const QString fifo = file("pipe.png");
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString link = file("zero-link.png");
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), link));
    WorkerSet w;
    QVERIFY(w.load({file("a256.png"), fifo, QStringLiteral("/dev/zero"), link, file("b256.png"), file("nope.png")}));
    QCOMPARE(w.events.files, (QStringList{"a256.png", "b256.png"}));
    QCOMPARE(w.set->report.notRegular, 3);
    QCOMPARE(w.set->report.unreadable, 1);
    QCOMPARE(w.set->report.message(),
             QStringLiteral("4 of 6 files skipped: 3 not regular files, 1 unreadable"));
}

// A line far longer than any slice file's ends the file as not a slice,
// without reading it whole.
void TestSliceDatas::overlongLineIsNotASlice()
{
    QByteArray text = "#VOXA-CTImg\n# Range_X1 = 3\n# Range_Y1 = 2\n0 0 1\n1 0 ";
    text += QByteArray(6 << 20, '7');
    text += "\n2 0 3\n";
    QVERIFY(fixtures::writeBytes(file("long.dat"), text));
    TestSlice s;
    SliceLoadControl control;
    QVERIFY(!s.load(file("long.dat"), &control));
    QCOMPARE(control.result, SliceLoad::NotSliceFile);
    QCOMPARE(SliceBudget::instance().used(), qint64(0));
}

// A stop request ends the running load at its next check; the slices read
// so far stay, and the set says so.
void TestSliceDatas::stopKeepsWhatWasRead()
{
    WorkerSet w;
    QStringList files;
    for (int i = 0; i < 400; ++i)
        files << file(i % 2 ? "a256.png" : "b256.png");
    int seen = 0;
    QObject::connect(w.set, &SliceDatas::loadProgress, &w.events, [&](int done, int) {
        seen = done;
        if (done == 10)
            w.set->requestStop();
    });
    // Slow enough that a busy machine's test thread asks to stop long
    // before the last file.
    SliceDatas::readHook = [](const QString &) { QThread::msleep(2); };
    const bool loaded = w.load(files);
    SliceDatas::readHook = nullptr;
    QVERIFY(loaded);
    QVERIFY(w.set->report.stopped);
    QVERIFY(w.set->report.read < 400);
    QCOMPARE(w.set->slices.size(), w.set->report.read);
    QCOMPARE(seen, w.set->report.read);
    QVERIFY(w.set->loaded);
    QVERIFY(w.set->report.message().startsWith(QLatin1String("Loading stopped after")));
    // The next load is not stopped by the old request.
    QVERIFY(w.load({file("a256.png"), file("b256.png")}));
    QCOMPARE(w.set->slices.size(), 2);
    QVERIFY(!w.set->report.stopped);
}

void TestSliceDatas::skippedFilesMessage_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("message");
    QTest::newRow("all taken") << QStringList{"a256.png", "b256.png"} << QString();
    QTest::newRow("not slice files") << QStringList{"a256.png", "garbage.dat", "text.txt"}
                                     << "2 of 3 files skipped: 2 not slice files (refused: 1 as range format)";
    QTest::newRow("another size and flat") << QStringList{"a256.png", "small.png", "flat.png", "b256.png"}
                                           << "2 of 4 files skipped: 1 of another size, 1 flat";
    QTest::newRow("folder and missing") << QStringList{"a256.png", ".", "nope.png"}
                                        << "2 of 3 files skipped: 1 not regular files, 1 unreadable";
}

void TestSliceDatas::skippedFilesMessage()
{
    QFETCH(QStringList, names);
    QFETCH(QString, message);
    QVERIFY(fixtures::writeBytes(file("text.txt"), "just words\n"));
    QStringList paths;
    for (const QString &n : names)
        paths.append(file(n));
    WorkerSet w;
    QVERIFY(w.load(paths));
    QCOMPARE(w.set->report.message(), message);
}

void TestSliceDatas::histogramBins_data()
{
    QTest::addColumn<QList<double>>("values"); // x, y, value triples of a 50 x 2 text slice
    QTest::addColumn<QList<int>>("expected");   // bin, count pairs

    // Cells (0, 0) and (1, 0) pin the range to [0, 49]: histStep is 1.
    QTest::newRow("bin edges") << QList<double>{0, 0, 0, 1, 0, 49, 2, 0, 0.49, 3, 0, 0.5, 4, 0, 48.5, 5, 0, 48.49}
                               << QList<int>{0, 96, 1, 1, 48, 1, 49, 2};
}

void TestSliceDatas::histogramBins()
{
    QFETCH(QList<double>, values);
    QFETCH(QList<int>, expected);

    QByteArray text = "#VOXA-CTImg\n# Range_X1 = 49\n# Range_Y1 = 1\n";
    for (int i = 0; i + 2 < values.size(); i += 3)
        text += QByteArray::number(int(values[i])) + ' ' + QByteArray::number(int(values[i + 1])) + ' '
                + QByteArray::number(values[i + 2], 'g', 17) + '\n';
    QVERIFY(fixtures::writeBytes(file("hist.dat"), text));

    WorkerSet w;
    QVERIFY(w.load({file("hist.dat")}));
    const SliceDatas &s = *w.set;
    QCOMPARE(s.histStep, 1.0);
    QCOMPARE(s.hist.size(), 50);
    QList<int> want(50, 0);
    for (int i = 0; i + 1 < expected.size(); i += 2)
        want[expected[i]] = expected[i + 1];
    QCOMPARE(s.hist, want);
    QCOMPARE(s.histPeak, 96.0);
}

// The picture drawn by hand: white 49 x 99, one green-blue line a bin from
// the bottom row to its height.
void TestSliceDatas::histogramPicture()
{
    WorkerSet w;
    QVERIFY(w.load({file("a256.png"), file("text.dat")}));
    const SliceDatas &s = *w.set;
    QVERIFY(s.histReady);
    QCOMPARE(s.histImage.size(), QSize(50, 100));
    int total = 0;
    for (int c : s.hist)
        total += c;
    QCOMPARE(total, 2 * 32 * 16);

    const QRgb line = qRgb(0, 220, 160);
    for (int k = 0; k < 50; ++k) {
        const int top = int(99 - s.hist[k] / s.histPeak * 99);
        for (int y = 0; y < 100; ++y) {
            const bool inLine = y >= top && y <= 99;
            const QRgb expected = inLine ? line : qRgb(255, 255, 255);
            if (s.histImage.pixel(k, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(k).arg(y)));
        }
    }
}

void TestSliceDatas::histogramKeptAfterEmptyLoad()
{
    WorkerSet w;
    QVERIFY(w.load({file("a256.png")}));
    const QList<int> hist = w.set->hist;
    const QImage picture = w.set->histImage;
    QVERIFY(w.load({file("small.png").replace("small", "missing")}));
    QVERIFY(!w.set->loaded);
    QVERIFY(w.set->histReady);
    QCOMPARE(w.set->hist, hist);
    QCOMPARE(w.set->histImage, picture);
    QCOMPARE(w.set->thMinV, 0.0);
    QCOMPARE(w.set->thMaxV, 1.0);
}

void TestSliceDatas::brokenDirectory()
{
    NORV_REQUIRE_SHARED(QStringLiteral("broken"));
    WorkerSet w;
    QVERIFY(w.load(fixtures::sharedFiles(QStringLiteral("broken"))));
    QCOMPARE(w.events.files.size(), 4);
    QCOMPARE(w.set->slices.size(), 4);
    QCOMPARE(w.set->vmin, -1024.0);
    QCOMPARE(w.set->vmax, 678.0);
    QCOMPARE(QSize(w.set->width, w.set->height), QSize(128, 96));
}

void TestSliceDatas::realStack_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("vmin");
    QTest::addColumn<double>("vmax");

    QTest::newRow("vhf-head-small png") << "vhf-head-small/png" << QSize(128, 96) << 58 << 0.0 << 251.0;
    QTest::newRow("vhf-head-small range") << "vhf-head-small/range" << QSize(128, 96) << 58 << -1024.0 << 1949.0;
    QTest::newRow("vhf-head-small num") << "vhf-head-small/num" << QSize(128, 96) << 58 << -1024.0 << 1949.0;
    QTest::newRow("vhm-thighs-hips png") << "vhm-thighs-hips/png" << QSize(256, 256) << 200 << 0.0 << 215.0;
}

void TestSliceDatas::realStack()
{
    QFETCH(QString, folder);
    QFETCH(QSize, size);
    QFETCH(int, count);
    QFETCH(double, vmin);
    QFETCH(double, vmax);
    NORV_REQUIRE_SHARED(folder);

    WorkerSet w;
    QVERIFY(w.load(fixtures::sharedFiles(folder)));
    QCOMPARE(w.set->slices.size(), count);
    QCOMPARE(QSize(w.set->width, w.set->height), size);
    QCOMPARE(w.set->vmin, vmin);
    QCOMPARE(w.set->vmax, vmax);
    qint64 total = 0;
    for (int c : w.set->hist)
        total += c;
    QCOMPARE(total, qint64(size.width()) * size.height() * count);
}

// The reading rule: this thread requests loads and, whenever the set is
// idle, reads everything through the public fields, while the worker loads.
// Built with -DNORV_SANITIZE=thread this runs without a report.
void TestSliceDatas::readersNeverSeeALoad()
{
    WorkerSet w;
    const QStringList lists[] = {{}, {file("c256.png")}, {file("a256.png"), file("text.dat"), file("b256.png")}};

    int reads = 0;
    int requested = 0;
    QElapsedTimer timer;
    timer.start();
    while (requested < 60 || !w.set->isIdle()) {
        if (w.set->isIdle()) {
            double sum = w.set->vmin + w.set->vmax + w.set->thMinV + w.set->width + w.set->height;
            for (const SliceData *slice : w.set->slices)
                sum += slice->value(slice->width - 1, slice->height - 1);
            for (int c : w.set->hist)
                sum += c;
            if (!w.set->histImage.isNull())
                sum += w.set->histImage.pixel(3, 3);
            w.set->thMinV = w.set->vmin; // the renderer writes the thresholds
            QVERIFY(sum == sum || !w.set->loaded);
            ++reads;
            // Sometimes two requests back to back.
            for (int k = 0; k < 1 + (requested % 4 == 0) && requested < 60; ++k)
                w.set->requestLoad(lists[requested++ % 3]);
        }
        QCoreApplication::processEvents();
        QVERIFY(timer.elapsed() < 120000);
    }
    QTRY_COMPARE(w.events.finished, 60);
    QVERIFY(reads > 0);
    QCOMPARE(w.set->slices.size(), 3); // the last list of three repeats
}

QTEST_GUILESS_MAIN(TestSliceDatas)
void TestSliceDatas::listsAreClaimedOnlyByLists_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("slices"); // slices the set takes from it

    QTest::newRow("list with blank lines and CRLF") << QByteArray("a256.png\n\nb256.png\r\n  \nc256.png") << 3;
    QTest::newRow("UTF-8 names") << QByteArray("a256.png\n\xc3\xa9t\xc3\xa9.png\n") << 1;
    QTest::newRow("binary with NUL bytes") << QByteArray("a256.png\n\0\0b256.png\n", 20) << 0;
    QTest::newRow("control bytes") << QByteArray("a256.png\n\x01\x02\n") << 0;
    QTest::newRow("not UTF-8") << QByteArray("a256.png\n\xff\xfe.png\n") << 0;
    QByteArray random(1 << 20, Qt::Uninitialized);
    QRandomGenerator gen(7);
    gen.fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    QTest::newRow("random bytes") << random << 0;
    // Larger than any list: ten million short lines.
    QByteArray lines;
    lines.reserve(20000000);
    for (int i = 0; i < 10000000; ++i)
        lines.append(i % 2 ? "b\n" : "a\n");
    QTest::newRow("ten million short lines") << lines << 0;
    // A file that a slice reader claims is a slice, whatever else it is.
    QTest::newRow("a text slice") << fixtures::rangeText(4, 3, [](int x, int y) { return x + y; }) << 1;
}

// One selected file is a list of names only when it reads as one, and the
// set decides that on its own thread; anything else is tried as a slice
// file and left out with its reason.
void TestSliceDatas::listsAreClaimedOnlyByLists()
{
    QFETCH(QByteArray, content);
    QFETCH(int, slices);
    const QString path = file("list.txt");
    QVERIFY(fixtures::writeBytes(path, content));
    const QStringList listed = listedFiles(path);
    WorkerSet w;
    QVERIFY(w.load({path}));
    QCOMPARE(w.set->slices.size(), slices);
    if (listed == QStringList{path}) {
        QCOMPARE(w.set->report.selected, 1);
        if (slices == 0)
            QCOMPARE(w.set->report.message(), QStringLiteral("1 of 1 files skipped: 1 not slice files"));
    } else {
        // Names are taken from the list's folder.
        QCOMPARE(w.set->report.selected, int(listed.size()));
        for (const QString &f : listed)
            QCOMPARE(QFileInfo(f).absolutePath(), QFileInfo(path).absolutePath());
    }
    QVERIFY(QFile::remove(path));
}

#include "tst_slicedatas.moc"
