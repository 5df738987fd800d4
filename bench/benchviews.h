#ifndef NORV_BENCH_BENCHVIEWS_H
#define NORV_BENCH_BENCHVIEWS_H

// What the rendering benchmarks share: the oblique view of the speed
// targets, the median of a run of times, and the peer's frame time.

#include "view/renderer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

// This process's figure of /proc/self/status named key ("VmRSS:",
// "VmHWM:"), in bytes.
inline qint64 statusBytes(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

inline double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The oblique view of the speed targets: nx, ny, nz.
inline RenderView obliqueView()
{
    RenderView v;
    v.nx = {0.2822683729498594, -0.5551297632824479, 0.78240367557304635};
    v.ny = {0.68732743109351202, 0.68598698669791203, 0.23875271003176579};
    v.nz = {-0.66925747519070167, 0.47037516941170748, 0.57518834472047076};
    return v;
}

// The axes nx, ny, nz as nine numbers written in full, comma-separated.
inline QString axesOf(const RenderView &v)
{
    QStringList parts;
    for (const Vec3 &a : {v.nx, v.ny, v.nz})
        for (const double c : {a.x, a.y, a.z})
            parts << QString::number(c, 'g', 17);
    return parts.join(QLatin1Char(','));
}

// The median milliseconds per frame of VTK's CPU ray caster
// (../shared/bench/peer_mip.py at script, under xvfb-run) on the stack at
// size x size, or a negative number when it cannot run.
inline double peerMs(const QString &script, const QString &stack, const RenderView &v, int size, double scale)
{
    QProcess p;
    p.start(QStringLiteral("xvfb-run"),
            {"-a", "-s", "-screen 0 1280x1280x24", "/usr/bin/python3", script, stack, "--sizes", QString::number(size),
             "--scale", QString::number(scale, 'g', 17), "--axes", axesOf(v)});
    if (!p.waitForFinished(1800000) || p.exitCode() != 0) {
        std::fprintf(stderr, "peer failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("median_ms ([0-9.]+)")).match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

} // namespace bench

#endif
