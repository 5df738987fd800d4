// Scans larger than memory: a series loaded whole and reduced, and drawn
// streamed without holding it.
//
//   bench_reduce [--runs N] SERIES_DIR
//
// First table: the series loaded at 1/1, 1/2 and 1/4 (the largest of each
// block), each in a fresh process: the load time, the cells kept, the peak
// memory of the process above its start, and the time of a 1,024 x 1,024
// oblique frame of the set (median of N).
// Second table: norv-render drawing that frame with --stream (the colour
// range given, so one read) against norv-render loading the series and
// drawing it from memory, and against reading the files alone (cat to
// /dev/null), each the median of N runs of the whole program, with the
// program's peak memory; and --stream without the range (two reads).
// The files are read from the page cache throughout.

#include "data/slicedatas.h"

#include "benchviews.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char **environ;

namespace {

constexpr int Side = 1024;
// Volume units per pixel at full resolution: the whole turned scan fits.
constexpr double FullScale = 1.8;

// One load at 1/factor in this process, and frames of it.
int oneLoad(const QString &dir, int factor, int runs)
{
    const qint64 before = bench::statusBytes("VmRSS:");
    SliceDatas set;
    QElapsedTimer t;
    t.start();
    set.filesSelected(sliceFilesOf(dir), Reduction{factor, false});
    const double loadMs = double(t.nsecsElapsed()) / 1e6;
    const qint64 peak = bench::statusBytes("VmHWM:") - before;
    qint64 cells = 0;
    for (const SliceData *s : std::as_const(set.slices))
        cells += s->cellBytes();
    RenderSet rs;
    rs.sw = set.width;
    rs.sh = set.height;
    for (const SliceData *s : std::as_const(set.slices))
        rs.slices.append(s);
    rs.look.lo = -200;
    rs.look.hi = 1500;
    rs.look.vColor = QColor(0, 127, 127);
    rs.look.spacing = set.scanSpacing.value_or(Vec3{1, 1, 1});
    RenderView v = bench::obliqueView();
    v.scale = FullScale / factor;
    std::vector<double> frames;
    for (int k = 0; k < runs; ++k) {
        QElapsedTimer f;
        f.start();
        const QImage picture = renderPicture(v, {rs}, Side, Side);
        frames.push_back(double(f.nsecsElapsed()) / 1e6);
    }
    std::printf("load_ms %.1f peak_bytes %lld cell_bytes %lld frame_ms %.1f slices %lld side %d\n", loadMs, peak,
                cells, bench::medianOf(frames), qint64(set.slices.size()), set.width);
    return set.loaded ? 0 : 1;
}

struct Timed
{
    double ms = -1;
    qint64 peak = -1; // bytes
};

// A program run to its end: its wall time and peak memory.
Timed run(const QStringList &command)
{
    std::vector<QByteArray> words;
    for (const QString &w : command)
        words.push_back(w.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    Timed out;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return out;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return out;
    out.ms = double(t.nsecsElapsed()) / 1e6;
    out.peak = qint64(usage.ru_maxrss) * 1024;
    return out;
}

Timed medianRun(const QStringList &command, int runs)
{
    std::vector<double> times;
    Timed last;
    for (int k = 0; k < runs; ++k) {
        last = run(command);
        if (last.ms < 0)
            return last;
        times.push_back(last.ms);
    }
    last.ms = bench::medianOf(times);
    return last;
}

double mb(qint64 bytes)
{
    return double(bytes) / (1 << 20);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 4 && args[0] == QLatin1String("--one"))
        return oneLoad(args[1], args[2].toInt(), args[3].toInt());
    int runs = 3;
    QString dir;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else
            dir = args[i];
    }
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        std::fprintf(stderr, "usage: bench_reduce [--runs N] SERIES_DIR\n");
        return 2;
    }
    const QStringList files = sliceFilesOf(dir);
    qint64 fileBytes = 0;
    for (const QString &f : files)
        fileBytes += QFileInfo(f).size();
    std::printf("Series %s: %lld files, %.0f MB\n\n", qPrintable(dir), qint64(files.size()), mb(fileBytes));
    // Every row reads the files from the page cache.
    const QStringList catFiles{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                               QStringLiteral("cat \"$0\"/* > /dev/null"), dir};
    run(catFiles);
    std::printf("Loaded reduced (the largest of each block), one fresh process each; frame %d x %d oblique\n", Side,
                Side);
    std::printf("%-6s %10s %10s %10s %12s %12s %10s\n", "factor", "load ms", "MB/s", "cells MB", "peak MB",
                "set", "frame ms");
    for (const int factor : {1, 2, 4}) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--one"), dir, QString::number(factor), QString::number(runs)});
        child.waitForFinished(-1);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const auto number = [&](const char *key) {
            const QRegularExpressionMatch m =
                QRegularExpression(QLatin1String(key) + QStringLiteral(" ([0-9.]+)")).match(out);
            return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
        };
        const double ms = number("load_ms");
        std::printf("1/%-4d %10.0f %10.0f %10.0f %12.0f %6.0f^2x%-4.0f %10.1f\n", factor, ms, mb(fileBytes) / (ms / 1e3),
                    number("cell_bytes") / (1 << 20), number("peak_bytes") / (1 << 20), number("side"),
                    number("slices"), number("frame_ms"));
    }

    const QString render = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../norv-render"));
    const QString picture = QDir::temp().filePath(QStringLiteral("bench_reduce.png"));
    const QStringList draw{render,        QStringLiteral("--set"),   dir,
                           QStringLiteral("--axes"),  bench::axesOf(bench::obliqueView()),
                           QStringLiteral("--scale"), QString::number(FullScale),
                           QStringLiteral("--range"), QStringLiteral("-200:1500"),
                           QStringLiteral("--size"),  QString::number(Side),
                           QStringLiteral("--out"),   picture,
                           QStringLiteral("--quiet")};
    const Timed memory = medianRun(draw, runs);
    const Timed streamed = medianRun(draw + QStringList{QStringLiteral("--stream")}, runs);
    QStringList noRange = draw;
    noRange.removeAt(noRange.indexOf(QStringLiteral("--range")) + 1);
    noRange.removeOne(QStringLiteral("--range"));
    const Timed twice = medianRun(noRange + QStringList{QStringLiteral("--stream")}, runs);
    const Timed cat = medianRun(catFiles, runs);
    std::printf("\nnorv-render, one %d x %d oblique frame, whole program (median of %d)\n", Side, Side, runs);
    std::printf("%-34s %10s %10s %12s\n", "", "ms", "x memory", "peak MB");
    std::printf("%-34s %10.0f %10.2f %12.0f\n", "from memory (load, then draw)", memory.ms, 1.0, mb(memory.peak));
    std::printf("%-34s %10.0f %10.2f %12.0f\n", "--stream, range given (one read)", streamed.ms,
                streamed.ms / memory.ms, mb(streamed.peak));
    std::printf("%-34s %10.0f %10.2f %12.0f\n", "--stream, no range (two reads)", twice.ms, twice.ms / memory.ms,
                mb(twice.peak));
    std::printf("%-34s %10.0f %10.2f %12.0f\n", "cat of the files to /dev/null", cat.ms, cat.ms / memory.ms,
                mb(cat.peak));
    return 0;
}
