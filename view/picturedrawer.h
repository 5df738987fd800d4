#ifndef NORV_PICTUREDRAWER_H
#define NORV_PICTUREDRAWER_H

#include "view/renderer.h"
#include "view/scalebar.h"

#include <QImage>
#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Everything one picture of the window is drawn from, taken on the
// interface thread: the view, each shown set as drawn, the size and the
// scale bar. The sets' slices are only read, and must stay as they are
// until the drawer has settled (PictureDrawer::settle).
struct PictureJob
{
    RenderView view;
    QList<RenderSet> sets;
    int width = 0;
    int height = 0;
    std::optional<ScaleBar> scaleBar;
    std::optional<ColourBar> colourBar;
    QRgb background = qRgb(255, 255, 255);
};

// The colour bar of the first set whose volume is shown: its map (or tint)
// and its window's ends; none without such a set.
std::optional<ColourBar> colourBarOf(const QList<RenderSet> &sets);

// The picture of a job: renderPicture on its background, then the scale
// bar and the colour bar. With stop set
// (by another thread) it gives up between bands of rows and returns a
// picture that must not be shown.
QImage drawPicture(const PictureJob &job, const std::atomic<bool> *stop = nullptr);

// Draws the window's pictures on a thread of its own, so that input is
// never kept waiting by a picture. Requests are coalesced: only the newest
// waits, and a picture in progress that a newer request has made stale is
// abandoned, unless the display has already waited a quarter of the time a
// picture takes (then it is finished and shown, so that a long drag still
// shows the view turning). Every picture handed out is the exact picture of the
// job it was drawn from.
class PictureDrawer
{
public:
    // How a job becomes a picture: drawPicture, or a stand-in in tests.
    using Draw = std::function<QImage(const PictureJob &, const std::atomic<bool> *)>;
    // ready is called on the drawing thread each time a picture is done;
    // take() gives it out.
    explicit PictureDrawer(std::function<void()> ready, Draw draw = drawPicture);
    ~PictureDrawer();
    PictureDrawer(const PictureDrawer &) = delete;
    PictureDrawer &operator=(const PictureDrawer &) = delete;

    // Queues job as the newest.
    void request(PictureJob job);
    // The newest picture done since the last take; nothing when there is none.
    std::optional<QImage> take();
    // Waits until the newest job requested is drawn (or there is none).
    void finish();
    // Abandons what is queued or being drawn and waits until the drawing
    // thread holds nothing: after this the slices of earlier jobs may change.
    void settle();

private:
    void run();

    using Clock = std::chrono::steady_clock;
    std::function<void()> ready;
    Draw draw;
    std::mutex lock;
    std::condition_variable wake;    // the drawing thread: a job or the end
    std::condition_variable settled; // waiters: a job done or abandoned
    std::optional<PictureJob> queued;
    quint64 queuedNumber = 0;
    quint64 requested = 0;    // the newest job's number
    quint64 drawingNumber = 0; // the job being drawn, 0 for none
    quint64 doneNumber = 0;   // the newest job drawn or given up for good
    std::optional<QImage> done;
    std::atomic<bool> stop{false};
    bool ending = false;
    // Since when the display has been without the picture of the newest
    // request, and how long the last picture took.
    std::optional<Clock::time_point> staleSince;
    // When the first request newer than the picture being drawn came.
    std::optional<Clock::time_point> newerSince;
    Clock::duration lastTook{};
    std::thread thread;
};

#endif
