#include "view/picturedrawer.h"

#include <algorithm>

QImage drawPicture(const PictureJob &job, const std::atomic<bool> *stop)
{
    QImage picture = renderPicture(job.view, job.sets, job.width, job.height, stop, {}, job.background);
    if (job.scaleBar && !picture.isNull())
        paintScaleBar(picture, *job.scaleBar);
    if (job.colourBar && !picture.isNull())
        paintColourBar(picture, *job.colourBar);
    return picture;
}

std::optional<ColourBar> colourBarOf(const QList<RenderSet> &sets)
{
    for (const RenderSet &set : sets)
        if (set.look.showVolume && set.sw > 0 && set.sh > 0)
            return ColourBar{set.look.colourMap, set.look.vColor.rgb(), set.look.lo, set.look.hi};
    return std::nullopt;
}

PictureDrawer::PictureDrawer(std::function<void()> ready, Draw draw)
    : ready(std::move(ready)), draw(std::move(draw))
{
    thread = std::thread([this] { run(); });
}

PictureDrawer::~PictureDrawer()
{
    {
        std::lock_guard<std::mutex> l(lock);
        ending = true;
        stop.store(true, std::memory_order_relaxed);
    }
    wake.notify_all();
    thread.join();
}

void PictureDrawer::request(PictureJob job)
{
    std::lock_guard<std::mutex> l(lock);
    const quint64 number = ++requested;
    queued = std::move(job);
    queuedNumber = number;
    const Clock::time_point now = Clock::now();
    if (!staleSince)
        staleSince = now;
    if (drawingNumber != 0 && !newerSince)
        newerSince = now;
    // A picture made stale early in a wait is given up for the newest
    // state; once the display has waited a quarter of the time a picture
    // takes (at least 20 ms), the one being drawn is finished and shown
    // first, so that a long drag shows the view turning about as often as
    // pictures can be drawn. The display waits from the first request that
    // its picture does not show: in a drag, that request came while the
    // shown picture was drawn, so the next one is not given up for a step
    // a few milliseconds newer.
    const Clock::duration grace =
        std::max<Clock::duration>(std::chrono::milliseconds(20), lastTook / 4);
    if (drawingNumber != 0 && now - *staleSince < grace)
        stop.store(true, std::memory_order_relaxed);
    wake.notify_one();
}

std::optional<QImage> PictureDrawer::take()
{
    std::lock_guard<std::mutex> l(lock);
    std::optional<QImage> picture;
    picture.swap(done);
    return picture;
}

void PictureDrawer::finish()
{
    std::unique_lock<std::mutex> l(lock);
    settled.wait(l, [this] { return doneNumber >= requested; });
}

void PictureDrawer::settle()
{
    std::unique_lock<std::mutex> l(lock);
    queued.reset();
    if (drawingNumber != 0)
        stop.store(true, std::memory_order_relaxed);
    settled.wait(l, [this] { return drawingNumber == 0; });
    // What was asked for is given up; the next request starts afresh.
    doneNumber = requested;
    staleSince.reset();
    settled.notify_all();
}

void PictureDrawer::run()
{
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
        wake.wait(l, [this] { return ending || queued.has_value(); });
        if (ending)
            return;
        std::optional<PictureJob> job;
        job.swap(queued);
        const quint64 number = queuedNumber;
        drawingNumber = number;
        newerSince.reset();
        stop.store(false, std::memory_order_relaxed);
        l.unlock();

        const Clock::time_point start = Clock::now();
        QImage picture = draw(*job, &stop);
        const Clock::time_point end = Clock::now();
        job.reset();

        l.lock();
        drawingNumber = 0;
        const bool shown = !stop.load(std::memory_order_relaxed);
        if (shown) {
            lastTook = end - start;
            done = std::move(picture);
            doneNumber = std::max(doneNumber, number);
            // The display has the newest picture, or one that has been
            // stale since the first request made while it was drawn.
            if (number == requested)
                staleSince.reset();
            else
                staleSince = newerSince.value_or(end);
        }
        settled.notify_all();
        if (shown && ready) {
            l.unlock();
            ready();
            l.lock();
        }
    }
}
