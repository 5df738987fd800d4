#ifndef NORV_MOVIE_H
#define NORV_MOVIE_H

#include "view/picturedrawer.h"
#include "view/renderer.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// A turntable movie of the picture: its frames' views and the files it is
// written to.

struct MovieOptions
{
    QString file;          // empty: no movie
    int frames = 60;       // frames per turn
    double degrees = 360;  // the turn
    bool rock = false;     // +degrees/2 and back to -degrees/2
    bool horizontal = false; // about the display's horizontal axis, else its vertical one
    double fps = 20;
    bool once = false; // play once, else loop forever
};

enum class MovieFormat { PngSeries, Apng, WebP, Gif, Mp4, WebM };

// The format a movie file's name asks for: a .png name with a printf-style
// number (%d, %03d) or a folder (a name ending in / or an existing
// folder): a PNG series; .apng, or .png without a number: an animated PNG;
// .webp: an animated lossless WebP; .gif: an animated GIF; .mp4 (H.264)
// and .webm (VP9) through an ffmpeg program found when the movie is
// written. False, with the formats there are, for any other name.
bool movieFormatOf(const QString &file, MovieFormat &format, QString &error);

// The names the movie formats take, for messages and --help.
QString movieFormatsText();

// What a movie of w x h frames in this format says before it is written
// (an H.264 movie of odd sides is padded to even ones), or nothing.
QString movieNote(MovieFormat format, int w, int h);

// The views of the frames: the start view turned about its own vertical
// (or horizontal) axis, frame k by k x degrees / frames, or, rocking, by
// a triangle from 0 up to +degrees/2, down to -degrees/2 and back, so that
// the loop has no jump. No frame repeats the first at the end.
std::vector<RenderView> movieViews(const RenderView &start, const MovieOptions &options);

// Writes the frames of a movie as they come, into a file beside the
// target that is renamed into place by finish(); a writer given up (or
// destroyed unfinished) removes what it wrote.
class MovieWriter
{
public:
    virtual ~MovieWriter() = default;
    // A writer for the format, its frames w x h; null with the reason.
    static std::unique_ptr<MovieWriter> open(MovieFormat format, const MovieOptions &options, int w, int h,
                                             QString &error);
    // Adds the next frame (w x h, opaque); false with the reason.
    virtual bool add(const QImage &frame, QString &error) = 0;
    // Completes the file; false with the reason (and nothing left behind).
    virtual bool finish(QString &error) = 0;
};

// Makes a movie off the calling thread: frame k is the job drawn at view
// k (the sets marked to follow the view take its direction as their
// section normal), written as it comes. progress(done, total) and
// finished(ok, error) are called on the making thread. The sets' slices
// must stay as they are until the maker has ended (stop() waits for it).
class MovieMaker
{
public:
    MovieMaker(PictureJob job, std::vector<bool> followsView, std::vector<RenderView> views, MovieFormat format,
               MovieOptions options, std::function<void(int, int)> progress,
               std::function<void(bool, const QString &)> finished);
    ~MovieMaker();
    MovieMaker(const MovieMaker &) = delete;
    MovieMaker &operator=(const MovieMaker &) = delete;
    // Gives the movie up (its partial file goes) and waits for the thread.
    void stop();
    bool running() const { return !ended.load(); }

private:
    void run();
    PictureJob job;
    std::vector<bool> followsView;
    std::vector<RenderView> views;
    MovieFormat format;
    MovieOptions options;
    std::function<void(int, int)> progress;
    std::function<void(bool, const QString &)> finished;
    std::atomic<bool> stopping{false}, ended{false};
    std::thread thread;
};

// The file of frame k of a PNG series: the name's number filled in, or
// frame-000.png and so on in the folder.
QString movieSeriesFile(const QString &file, int k, int frames);

#endif
