#ifndef NORV_TESTS_TESTVIEWS_H
#define NORV_TESTS_TESTVIEWS_H

// Helpers of the renderer tests: views turned about an axis as the window
// turns, a table of named views that meet every case of the sampling, and
// the first pixel in which two pictures differ.

#include "data/slicedata.h"
#include "view/renderer.h"

#include <QImage>
#include <QString>

#include <cmath>

namespace {

constexpr double Pi = 3.141592653589793;

// Axes turned from the start axes by angle about axis, with the window's
// own rotation formula.
inline RenderView turnedView(Vec3 axis, double angle)
{
    RenderView v;
    const double len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    if (len == 0 || angle == 0)
        return v;
    const Vec3 a{axis.x / len, axis.y / len, axis.z / len};
    const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    const auto turn = [&](const Vec3 &u) {
        const double dot = a.x * u.x + a.y * u.y + a.z * u.z;
        return Vec3{c * u.x + s * (u.y * a.z - u.z * a.y) + k * dot * a.x,
                    c * u.y + s * (u.z * a.x - u.x * a.z) + k * dot * a.y,
                    c * u.z + s * (u.x * a.y - u.y * a.x) + k * dot * a.z};
    };
    v.nx = turn(v.nx);
    v.ny = turn(v.ny);
    v.nz = turn(v.nz);
    return v;
}

inline RenderView namedView(const QString &name)
{
    if (name == QLatin1String("start"))
        return RenderView();
    if (name == QLatin1String("oblique"))
        return turnedView({1, 2, 3}, 0.7);
    if (name == QLatin1String("negative")) // every component of nz below 0 but z
        return turnedView({0.4, -1, 0.3}, 2.2);
    if (name == QLatin1String("steep"))
        return turnedView({0.2, 1, 0}, 1.45);
    if (name == QLatin1String("aboutX")) // nz.x stays exactly 0
        return turnedView({1, 0, 0}, 0.5);
    if (name == QLatin1String("aboutY")) // nz.y stays exactly 0
        return turnedView({0, 1, 0}, -0.8);
    if (name == QLatin1String("nearlyStraight"))
        return turnedView({1, 1, 0}, 1e-7);
    if (name == QLatin1String("behind")) {
        RenderView v;
        v.nx = {-1, 0, 0};
        v.nz = {0, 0, -1};
        return v;
    }
    if (name == QLatin1String("behindTurned"))
        return turnedView({0.3, 1, 0.1}, 2.9);
    if (name == QLatin1String("edgeOn")) { // looking along the slices: nz.z is exactly 0
        RenderView v;
        v.ny = {0, 0, -1};
        v.nz = {0, 1, 0};
        return v;
    }
    qFatal("no view %s", qPrintable(name));
}

// The renderer's ways with one loop forced, the rest as the program has them.
inline VolumeOptions withLoop(VolumeLoop loop)
{
    VolumeOptions o;
    o.loop = loop;
    return o;
}

// The picture of the sets drawn slice by slice, each slice as it comes.
inline QImage streamedPicture(const RenderView &v, const QList<RenderSet> &sets, int pw, int ph,
                              const VolumeOptions &options = {})
{
    PictureStream stream(v, pw, ph, options);
    for (const RenderSet &s : sets) {
        stream.beginSet(s, int(s.slices.size()));
        for (const SliceData *slice : s.slices)
            stream.add(*slice);
        stream.endSet();
    }
    return stream.picture();
}

// The first pixel in which got differs from want, told; empty when none.
inline QString firstDifference(const QImage &got, const QImage &want)
{
    if (got.size() != want.size() || got.format() != want.format())
        return QStringLiteral("size or format differs");
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y))
                return QStringLiteral("pixel (%1, %2): %3, reference %4")
                    .arg(x)
                    .arg(y)
                    .arg(got.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(want.pixel(x, y), 8, 16, QLatin1Char('0'));
    return QString();
}

} // namespace

#endif
