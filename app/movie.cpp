// A movie's frames: their views, and their making off the calling thread.

#include "app/movie.h"

#include "view/viewgeometry.h"

namespace {

constexpr double Pi = 3.141592653589793;

} // namespace

std::vector<RenderView> movieViews(const RenderView &start, const MovieOptions &o)
{
    std::vector<RenderView> views;
    // The axis is taken from the start view once, so every frame turns about the same direction.
    const Vec3 axis = o.horizontal ? start.nx : start.ny;
    const double turn = o.degrees * Pi / 180;
    for (int k = 0; k < o.frames; ++k) {
        // p runs from 0 up to but not including 1. With 60 frames and 360 degrees, frame 15 turns
        // 90 degrees and frame 59 turns 354.
        const double p = double(k) / o.frames;
        double angle = p * turn;
        if (o.rock) {
            // 0 up to +1 at a quarter, down to -1 at three quarters, back.
            const double tri = p < 0.25 ? 4 * p : p < 0.75 ? 2 - 4 * p : 4 * p - 4;
            // At p 0.25 the triangle is 1, giving half the turn: 180 degrees for a 360-degree
            // rock.
            angle = tri * turn / 2;
        }
        RenderView v = start;
        // Frame 0 keeps the start axes exactly.
        if (angle != 0)
            turnAxes(v.nx, v.ny, v.nz, axis, angle);
        views.push_back(v);
    }
    return views;
}

MovieMaker::MovieMaker(PictureJob job, std::vector<bool> followsView, std::vector<RenderView> views, MovieFormat format,
                       MovieOptions options, std::function<void(int, int)> progress,
                       std::function<void(bool, const QString &)> finished)
    : job(std::move(job)), followsView(std::move(followsView)), views(std::move(views)), format(format),
      options(std::move(options)), progress(std::move(progress)), finished(std::move(finished))
{
    // The thread starts in the body, after every member is constructed, since run() reads them.
    thread = std::thread([this] { run(); });
}

MovieMaker::~MovieMaker()
{
    // Joins the thread so it never runs on a destroyed object.
    stop();
}

void MovieMaker::stop()
{
    stopping.store(true);
    if (thread.joinable())
        thread.join();
}

void MovieMaker::run()
{
    QString error;
    bool ok = false;
    {
        std::unique_ptr<MovieWriter> writer = MovieWriter::open(format, options, job.width, job.height, error);
        const int n = int(views.size());
        for (int k = 0; writer && k < n && !stopping.load(); ++k) {
            PictureJob frame = job;
            frame.view = views[size_t(k)];
            for (int s = 0; s < frame.sets.size(); ++s)
                if (size_t(s) < followsView.size() && followsView[size_t(s)])
                    frame.sets[s].look.normal = frame.view.nz;
            const QImage picture = drawPicture(frame, &stopping);
            if (stopping.load())
                break;
            if (picture.isNull()) {
                error = QStringLiteral("no room for a picture of %1 x %2").arg(job.width).arg(job.height);
                // Destroying the writer early drops what it wrote, and ok stays false.
                writer.reset();
                break;
            }
            if (!writer->add(picture, error)) {
                writer.reset();
                break;
            }
            if (progress)
                progress(k + 1, n);
        }
        if (writer && !stopping.load())
            ok = writer->finish(error);
        else if (stopping.load())
            error = QStringLiteral("stopped; %1 not written").arg(options.file);
    }
    // ended is set before finished is called, so running() is already false inside the callback.
    ended.store(true);
    if (finished)
        finished(ok, error);
}
