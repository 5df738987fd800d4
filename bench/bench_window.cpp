// What the window feels like while a big scan is turned: the real window,
// offscreen, with a folder of slices loaded into its first panel at a
// picture size of N x N (default 1024), dragged steadily for a few seconds
// as a hand does (a move every 16 ms). It prints how long input waited
// (the longest and the median handling of a move), how many pictures were
// shown a second while dragging, and how long after the hand stopped the
// picture of the final view was shown.
//
//   bench_window [--size N] [--seconds S] DIR

#include "controls/slicesctrl.h"
#include "view/dozode.h"
#include "widgets/dispa.h"

#include "benchviews.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::medianOf;

void send(QWidget *w, QEvent::Type type, QPointF pos)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}


} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int size = 1024;
    double seconds = 4;
    QString dir;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size") && i + 1 < args.size())
            size = args[++i].toInt();
        else if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else
            dir = args[i];
    }
    QStringList files;
    for (const QString &name : QDir(dir).entryList(QDir::Files, QDir::Name))
        files << QDir(dir).filePath(name);
    if (files.isEmpty() || size <= 0 || !(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_window [--size N] [--seconds S] DIR\n");
        return 2;
    }

    DoZode w;
    w.ui.imgPixWidth_->setText(QString::number(size));
    w.ui.imgPixHeight_->setText(QString::number(size));
    w.resize(900, 900);
    w.show();
    SlicesCtrl *panel = w.sCtrls.first();
    panel->loadFiles(files);
    QElapsedTimer loading;
    loading.start();
    while (!panel->hasData() && loading.elapsed() < 600000) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    if (!panel->hasData()) {
        std::fprintf(stderr, "%s did not load\n", qPrintable(dir));
        return 1;
    }
    w.waitForPicture();

    DispA *disp = w.ui.dispA_;
    const QPointF middle(disp->width() / 2.0, disp->height() / 2.0);
    send(disp, QEvent::MouseButtonPress, middle);
    std::vector<double> handling, shownAt;
    qint64 lastPicture = w.pImg.cacheKey();
    QElapsedTimer drag;
    drag.start();
    int step = 0;
    while (drag.elapsed() < seconds * 1000) {
        // A steady hand: a move of a few pixels every 16 ms.
        const qint64 due = qint64(step) * 16;
        while (drag.elapsed() < due) {
            QCoreApplication::processEvents();
            if (w.pImg.cacheKey() != lastPicture) {
                lastPicture = w.pImg.cacheKey();
                shownAt.push_back(drag.nsecsElapsed() / 1e6);
            }
            QThread::usleep(500);
        }
        ++step;
        QElapsedTimer one;
        one.start();
        send(disp, QEvent::MouseMove, middle + QPointF(3.0 * (step % 60), 1.5 * (step % 40)));
        handling.push_back(one.nsecsElapsed() / 1e6);
    }
    send(disp, QEvent::MouseButtonRelease, middle);
    QElapsedTimer settle;
    settle.start();
    w.waitForPicture();
    const double finalMs = settle.nsecsElapsed() / 1e6;

    std::printf("%s at %d x %d, %d moves over %.1f s\n", qPrintable(dir), size, size, step, seconds);
    std::printf("%-40s %10.2f\n", "longest handling of a move, ms", *std::max_element(handling.begin(), handling.end()));
    std::printf("%-40s %10.2f\n", "median handling of a move, ms", medianOf(handling));
    std::printf("%-40s %10.1f\n", "pictures shown a second while dragging", shownAt.size() / seconds);
    std::vector<double> gaps;
    for (size_t i = 1; i < shownAt.size(); ++i)
        gaps.push_back(shownAt[i] - shownAt[i - 1]);
    std::printf("%-40s %10.1f\n", "median time between pictures, ms", medianOf(gaps));
    std::printf("%-40s %10.1f\n", "final picture after the hand stops, ms", finalMs);
    return 0;
}
