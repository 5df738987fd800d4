// bench_movie [--data DIR] [--frames N] [--size N]: a turntable of the
// thighs stack (DIR/vhm-thighs-hips/png, default the shared data), N frames
// (default 60) at N x N pixels (default 512): the frames drawn alone, then
// drawn and written as each movie format, with each file's size. ffmpeg's
// formats where an ffmpeg is on PATH.

#include "app/movie.h"
#include "app/rendercommand.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QString data = QStringLiteral(NORV_SHARED_DATA);
    int frames = 60, size = 512;
    const QStringList args = app.arguments();
    // Each option takes the next argument, so a trailing option with no value is ignored. Frames
    // is at least 1 and size at least 16.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--data"))
            data = args[++i];
        else if (args[i] == QLatin1String("--frames"))
            frames = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--size"))
            size = std::max(16, args[++i].toInt());
    }
    const QString stack = QDir(data).filePath(QStringLiteral("vhm-thighs-hips/png"));
    if (!QFileInfo(stack).isDir()) {
        std::fprintf(stderr, "bench_movie: no stack at %s\n", qPrintable(stack));
        return 2;
    }
    QTemporaryDir tmp;
    RenderCommand cmd;
    QString error;
    // The movie file named here only fills cmd.movie; each format below replaces the file name.
    // --frames sets how many turntable views there are.
    if (!cmd.parse({"--set", stack, "--size", QString::number(size), "--turn", "0.1,0.2", "--fit", "--movie",
                    tmp.filePath(QStringLiteral("m.apng")), "--frames", QString::number(frames)},
                   error)) {
        std::fprintf(stderr, "bench_movie: %s\n", qPrintable(error));
        return 2;
    }
    RenderJob job;
    if (!job.load(cmd, error)) {
        std::fprintf(stderr, "bench_movie: %s\n", qPrintable(error));
        return 2;
    }
    // The fitted command must come before views, so that every frame uses the fitted framing.
    cmd = job.fitted(cmd);
    const std::vector<RenderView> views = RenderJob::views(cmd);
    // Builds a fresh picture job for frame k, with view k and each set's look.normal set to that
    // view's nz, and draws it. The same function serves the alone timing and every writer, so the
    // x frames column is writer time over drawing time.
    const auto frame = [&](int k) {
        PictureJob one = job.pictureJob(cmd);
        one.view = views[size_t(k)];
        for (RenderSet &s : one.sets)
            s.look.normal = one.view.nz;
        return drawPicture(one);
    };
    std::printf("the thighs, %d frames of %d x %d\n", frames, size, size);
    std::printf("%-12s %10s %8s %12s %10s\n", "format", "ms", "x frames", "bytes", "B/frame");
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < frames; ++k)
        frame(k);
    const double alone = t.nsecsElapsed() / 1e6;
    std::printf("%-12s %10.0f %8.2f %12s %10s\n", "frames alone", alone, 1.0, "-", "-");
    // The trailing slash names a PNG series written into a folder; its size is summed over the
    // files in it below.
    QStringList names{"movie.apng", "movie.webp", "movie.gif", "series/"};
    // The mp4 and webm rows appear only when an ffmpeg executable is found on PATH.
    if (!QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        names << "movie.mp4" << "movie.webm";
    for (const QString &name : names) {
        MovieOptions o = cmd.movie;
        o.file = tmp.filePath(name);
        MovieFormat format;
        // A name with no movie format ends the program with 2.
        if (!movieFormatOf(o.file, format, error))
            return 2;
        t.restart();
        std::unique_ptr<MovieWriter> w = MovieWriter::open(format, o, size, size, error);
        // If open fails, w is null, the frame loop and finish are skipped, and the error is
        // printed before going on to the next format.
        bool ok = w != nullptr;
        for (int k = 0; ok && k < frames; ++k)
            ok = w->add(frame(k), error);
        ok = ok && w->finish(error);
        const double ms = t.nsecsElapsed() / 1e6;
        if (!ok) {
            std::fprintf(stderr, "bench_movie: %s: %s\n", qPrintable(name), qPrintable(error));
            continue;
        }
        qint64 bytes = 0;
        if (format == MovieFormat::PngSeries)
            for (const QFileInfo &f : QDir(o.file).entryInfoList(QDir::Files))
                bytes += f.size();
        else
            bytes = QFileInfo(o.file).size();
        // B/frame is integer division of total bytes by frames.
        std::printf("%-12s %10.0f %8.2f %12lld %10lld\n", qPrintable(name), ms, ms / alone, bytes, bytes / frames);
    }
    return 0;
}
