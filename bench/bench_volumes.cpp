// Loading whole scans in one file (NRRD, NIfTI, MetaImage, multi-page TIFF,
// multi-frame DICOM) as the panels load them, against VTK's readers of the
// same files in the same run.
//
//   bench_volumes [--runs N] [--no-peer] FILE...
//
// For each file: the median load time (SliceDatas::filesSelected, every
// slice read, ranges and histogram made), its throughput in voxels, and
// the peak memory of one load in a fresh process per voxel; then VTK's
// (bench/volume_peer.py, python3-vtk9) for NRRD and NIfTI files.

#include "data/slicedatas.h"

#include "benchviews.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <cstring>

namespace {

// One load in this process: prints its peak memory above the start.
int peakOfOneLoad(const QString &file)
{
    // The peak is VmHWM minus the resident size before the load, so memory held since process
    // start is not counted.
    const qint64 before = bench::statusBytes("VmRSS:");
    SliceDatas set;
    set.filesSelected({file});
    // Widened to qint64 before multiplying: 1024 × 1024 × 4096 slices would overflow an int.
    const qint64 voxels = qint64(set.width) * set.height * set.slices.size();
    std::printf("peak_bytes %lld voxels %lld\n", bench::statusBytes("VmHWM:") - before, voxels);
    // The parent reads only the printed line, not this exit status.
    return set.loaded ? 0 : 1;
}

// A time or peak of -1 means it was not measured, and the table prints such a peer as dashes.
struct Figures
{
    double ms = -1;
    qint64 peak = -1;
    qint64 voxels = 0;
};

// Times runs loads, each into a fresh set, and returns their median. It then runs this program
// again as a child with --peak, because this process's VmHWM already holds the peaks of the timed
// loads. The first failed load returns at once, with ms still -1.
Figures ours(const QString &file, int runs)
{
    Figures f;
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        SliceDatas set;
        QElapsedTimer t;
        t.start();
        set.filesSelected({file});
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        // Overwritten on each run, so the last load's count is kept.
        f.voxels = qint64(set.width) * set.height * set.slices.size();
        if (!set.loaded)
            return f;
    }
    f.ms = bench::medianOf(times);
    QProcess child;
    // The child's main sees exactly "--peak FILE" and goes straight to peakOfOneLoad.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak"), file});
    child.waitForFinished(-1);
    // If the child printed nothing, for instance because it crashed, peak stays -1.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("peak_bytes (-?[0-9]+)"))
                                          .match(QString::fromUtf8(child.readAllStandardOutput()));
    if (m.hasMatch())
        f.peak = m.captured(1).toLongLong();
    return f;
}

// Runs the Python peer with up to 30 minutes (1800000 ms) to finish. A timeout or a nonzero exit
// prints its stderr and leaves both figures at -1. voxels is never set here, and the table divides
// by our own count.
Figures peer(const QString &script, const QString &file, int runs)
{
    Figures f;
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {script, file, QStringLiteral("--runs"), QString::number(runs)});
    if (!p.waitForFinished(1800000) || p.exitCode() != 0) {
        std::fprintf(stderr, "VTK failed on %s: %s\n", qPrintable(file), p.readAllStandardError().constData());
        return f;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const auto number = [&](const char *key) {
        // A key missing from the output reads as -1.
        const QRegularExpressionMatch m = QRegularExpression(QLatin1String(key) + QStringLiteral(" ([0-9.]+)")).match(out);
        return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    };
    f.ms = number("median_ms");
    f.peak = qint64(number("peak_bytes"));
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--peak"))
        return peakOfOneLoad(args[1]);
    int runs = 3;
    bool withPeer = true;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--no-peer"))
            withPeer = false;
        else if (args[i].startsWith(QLatin1String("--"))) {
            std::fprintf(stderr, "usage: bench_volumes [--runs N] [--no-peer] FILE...\n");
            return 2;
        } else
            files << args[i];
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: bench_volumes [--runs N] [--no-peer] FILE...\n");
        return 2;
    }
    const QString script = QStringLiteral(NORV_SOURCE_DIR "/bench/volume_peer.py");
    std::printf("median of %d loads; memory: the peak of one load in a fresh process, per voxel\n", runs);
    std::printf("%-28s %12s %10s %10s %8s %10s %8s %9s\n", "file", "voxels", "Norv ms", "Mvox/s", "B/vox",
                "VTK ms", "B/vox", "speed-up");
    for (const QString &file : std::as_const(files)) {
        const Figures n = ours(file, runs);
        const QString suffix = file.toLower();
        // The peer is run only for these suffixes, compared in lower case, so ".NII.GZ" also
        // counts.
        const bool peerReads = suffix.endsWith(QLatin1String(".nrrd")) || suffix.endsWith(QLatin1String(".nhdr"))
                               || suffix.endsWith(QLatin1String(".nii")) || suffix.endsWith(QLatin1String(".nii.gz"));
        const Figures v = withPeer && peerReads ? peer(script, file, runs) : Figures();
        // The parent folder's name plus the file name, cut to its last 28 characters when printed.
        const QString name = QFileInfo(file).dir().dirName() + QLatin1Char('/') + QFileInfo(file).fileName();
        // At least 1, so a failed load with no voxels does not divide by zero.
        const double vox = double(std::max<qint64>(n.voxels, 1));
        // voxels / 1e3 / ms gives millions of voxels per second: 100,000,000 voxels in 500 ms
        // gives 200.
        std::printf("%-28s %12lld %10.1f %10.1f %8.2f", qPrintable(name.right(28)), n.voxels, n.ms,
                    vox / 1e3 / std::max(n.ms, 1e-9), double(n.peak) / vox);
        // The speed-up is VTK's time over ours, so 2.00x means our load took half as long.
        if (v.ms > 0)
            std::printf(" %10.1f %8.2f %8.2fx\n", v.ms, double(v.peak) / vox, v.ms / n.ms);
        else
            std::printf(" %10s %8s %9s\n", "-", "-", "-");
    }
    return 0;
}
