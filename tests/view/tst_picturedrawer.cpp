#include "view/picturedrawer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>

// How the drawing thread trades fresh pictures against pictures shown at
// all. A stand-in draws each job in a fixed time (checking for a stop every
// millisecond, as the renderer does between bands) and names its job in the
// picture's one pixel, so that what was drawn, given up and shown can be
// counted without depending on how fast the renderer is.
namespace {

constexpr int DrawMs = 60;

struct Counts
{
    std::atomic<int> started{0};
    std::atomic<int> shown{0};
};

PictureDrawer::Draw standIn(Counts &counts)
{
    return [&counts](const PictureJob &job, const std::atomic<bool> *stop) {
        counts.started.fetch_add(1);
        for (int ms = 0; ms < DrawMs; ++ms) {
            if (stop && stop->load())
                return QImage();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QImage picture(1, 1, QImage::Format_ARGB32);
        picture.setPixel(0, 0, QRgb(job.width));
        return picture;
    };
}

PictureJob jobNumber(int n)
{
    PictureJob job;
    job.width = n;
    return job;
}

} // namespace

class TestPictureDrawer : public QObject
{
    Q_OBJECT

private slots:
    void burstGivesUpStalePicture();
    void longDragKeepsShowingPictures();
};

// A burst of steps on an up-to-date display: the picture of the first step,
// stale at once, is given up; the one shown is the last step's. (The rule
// goes by time: a step held up by the system for longer than the grace
// would see the first picture finished, so the burst has three tries.)
void TestPictureDrawer::burstGivesUpStalePicture()
{
    bool givenUp = false;
    for (int attempt = 0; attempt < 3 && !givenUp; ++attempt) {
        Counts counts;
        PictureDrawer drawer([&counts] { counts.shown.fetch_add(1); }, standIn(counts));
        drawer.request(jobNumber(1));
        while (counts.started.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        drawer.request(jobNumber(2));
        drawer.finish();
        const std::optional<QImage> picture = drawer.take();
        QVERIFY(picture);
        QCOMPARE(picture->pixel(0, 0), QRgb(2));
        givenUp = counts.started.load() == 2 && counts.shown.load() == 1;
    }
    QVERIFY2(givenUp, "the first step's picture was finished in every try");
}

// A hand dragging steadily (a step every 5 ms, for twenty pictures' time):
// once the first pictures are under way, each picture begun is finished and
// shown, rather than given up for a state a few milliseconds newer, which
// would cost the display a picture in every turn of the loop.
void TestPictureDrawer::longDragKeepsShowingPictures()
{
    Counts counts;
    PictureDrawer drawer([&counts] { counts.shown.fetch_add(1); }, standIn(counts));
    QElapsedTimer drag;
    drag.start();
    int n = 0;
    while (drag.elapsed() < 20 * DrawMs) {
        drawer.request(jobNumber(++n));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    drawer.finish();
    const std::optional<QImage> last = drawer.take();
    QVERIFY(last);
    QCOMPARE(last->pixel(0, 0), QRgb(n));
    const int shown = counts.shown.load(), givenUp = counts.started.load() - shown;
    qInfo("%d steps: %d pictures shown, %d given up", n, shown, givenUp);
    QVERIFY(shown >= 5);
    QVERIFY2(givenUp * 2 <= shown, qPrintable(QStringLiteral("%1 pictures given up for %2 shown").arg(givenUp).arg(shown)));
}

QTEST_GUILESS_MAIN(TestPictureDrawer)
#include "tst_picturedrawer.moc"
