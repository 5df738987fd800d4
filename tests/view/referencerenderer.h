#ifndef NORV_TESTS_REFERENCERENDERER_H
#define NORV_TESTS_REFERENCERENDERER_H

#include "data/slicedata.h"
#include "view/drawingrule.h"
#include "view/renderer.h"

#include <QColor>
#include <QImage>
#include <QLine>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

// The picture drawn literally as the program's drawing rules describe it:
// one pen change and one QPainter point per pixel and set, every sample
// computed from scratch and every cell read through SliceData::value. Slow
// on purpose; the renderer must give the very same bytes. The projections
// are written out here as their definitions say; the drawing rule (the
// level of a value, the section layer, the tint) is the program's own
// header.
namespace reference {

inline QColor colourAt(const QColor &base, double level, int a)
{
    const int r = int(std::trunc(255 + level * (-(1 - base.red() / 255.0))));
    const int g = int(std::trunc(255 + level * (-(1 - base.green() / 255.0))));
    const int b = int(std::trunc(255 + level * (-(1 - base.blue() / 255.0))));
    return QColor(r, g, b, a);
}

inline void volume(QPainter &p, const RenderView &view, const RenderSet &set, int pw, int ph)
{
    const SetLook &look = set.look;
    const double lo = look.lo, hi = look.hi;
    const int a = look.alpha;
    const bool showCS = look.cut != CutMode::None;
    const bool slab = look.cut == CutMode::Slab;
    const int c = look.slider;
    const int n = int(set.slices.size());
    const int sw = set.sw, sh = set.sh;
    const Vec3 &nx = view.nx, &ny = view.ny, &nz = view.nz, &center = view.center, &N = look.normal;
    const double dx = look.spacing.x, dy = look.spacing.y, dz = look.spacing.z;
    // The crop box: the cells outside it lie at the window's bottom.
    const CropBox box = n >= 1 && sw >= 1 && sh >= 1 ? look.crop.clampedTo(sw, sh, n) : CropBox();
    const auto inBox = [&](int j, int x, int y) {
        return x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1 && j >= box.z0 && j <= box.z1;
    };
    const auto cell = [&](int j, int x, int y) { return inBox(j, x, y) ? set.slices[j]->value(x, y) : lo; };
    if (ph <= 0)
        return;
    const double B = (c / 100.0) * n * dz;
    // The section layer: as thick in depth as the samples of a ray lie
    // apart (a part in 1e9 more, where that is more than one unit).
    const double w = nz.z != 0 ? sectionLayer(nz, N) : 1.0;
    for (int py = 0; py < ph; ++py) {
        for (int px = 0; px < pw; ++px) {
            QColor colour(0, 0, 0, 0);
            if (n >= 1) {
                const Vec3 A{center.x + view.scale * ((px - pw / 2.0) * nx.x + (py - ph / 2.0) * ny.x),
                             center.y + view.scale * ((px - pw / 2.0) * nx.y + (py - ph / 2.0) * ny.y),
                             center.z + view.scale * ((px - pw / 2.0) * nx.z + (py - ph / 2.0) * ny.z)};
                // The largest level, the smallest positive level, and the
                // values of the cells in the box (numbers only) in slice order.
                double peak = 0, low = 0, sec = 0, sum = 0;
                int count = 0;
                for (int j = 0; j < n; ++j) {
                    if (nz.z == 0)
                        continue;
                    const double t = ((j - n / 2.0) * dz - A.z) / nz.z;
                    const Vec3 P{A.x + t * nz.x, A.y + t * nz.y, A.z + t * nz.z};
                    const double ix = std::trunc(sw / 2.0 + P.x / dx);
                    const double iy = std::trunc(sh / 2.0 + P.y / dy);
                    if (ix < 0 || ix >= sw || iy < 0 || iy >= sh)
                        continue;
                    double v = cell(j, int(ix), int(iy));
                    const bool own = inBox(j, int(ix), int(iy));
                    if (look.sampling == Sampling::Bilinear) {
                        // Bilinear between the four cells whose centres surround the point.
                        const double u = sw / 2.0 + P.x / dx - 0.5, w2 = sh / 2.0 + P.y / dy - 0.5;
                        const double x0 = std::floor(u), y0 = std::floor(w2);
                        const double fa = u - x0, fb = w2 - y0;
                        const auto at = [&](double cx, double cy) {
                            return cell(j, std::clamp(int(cx), 0, sw - 1), std::clamp(int(cy), 0, sh - 1));
                        };
                        const double top = at(x0, y0) * (1 - fa) + at(x0 + 1, y0) * fa;
                        const double bottom = at(x0, y0 + 1) * (1 - fa) + at(x0 + 1, y0 + 1) * fa;
                        v = top * (1 - fb) + bottom * fb;
                    }
                    const double depth = P.x * N.x + P.y * N.y + (nz.z * t + A.z) * N.z;
                    const double level = levelOf(v, lo, hi);
                    if (showCS && depth >= B)
                        continue;
                    // A thin slab: only its samples count, in the volume colour.
                    if (slab && !(B - look.slab * dz <= depth))
                        continue;
                    peak = std::max(peak, level);
                    if (level > 0 && (low == 0 || level < low))
                        low = level;
                    if (own && !std::isnan(v)) {
                        sum += v;
                        ++count;
                    }
                    if (!slab && B - w * dz <= depth && depth < B + dz)
                        sec = level;
                }
                double kept = peak;
                if (look.projection == Projection::Minimum)
                    kept = low;
                else if (look.projection == Projection::Mean)
                    kept = count > 0 ? levelOf(sum / count, lo, hi) : 0;
                if (showCS && sec > 0)
                    colour = colourAt(look.sColor, sec, a);
                else if (kept > 0 && look.colourMap.entries()) {
                    // A level L takes entry min(255, int(L)) of the map.
                    const QRgb e = look.colourMap.entries()[std::min(255, int(kept))];
                    colour = QColor(qRed(e), qGreen(e), qBlue(e), a);
                } else if (kept > 0)
                    colour = colourAt(look.vColor, kept, a);
            }
            p.setPen(colour);
            p.drawPoint(px, py);
        }
    }
}

// The edges of the box between the corners lo and hi (in volume units).
inline void frame(QPainter &p, const RenderView &view, int W, int H, const Vec3 &lo, const Vec3 &hi, bool temae,
                  const QColor &color)
{
    const double hx = (hi.x - lo.x) / 2, hy = (hi.y - lo.y) / 2, hz = (hi.z - lo.z) / 2;
    const Vec3 &nx = view.nx, &ny = view.ny, &nz = view.nz, &c = view.center;
    // A corner by its signs, as the picture point of the drawing rules.
    const auto at = [&](int sx, int sy, int sz) {
        const Vec3 K{sx < 0 ? lo.x : hi.x, sy < 0 ? lo.y : hi.y, sz < 0 ? lo.z : hi.z};
        const double u = K.x * nx.x + K.y * nx.y + K.z * nx.z;
        const double v = K.x * ny.x + K.y * ny.y + K.z * ny.z;
        const double cu = c.x * nx.x + c.y * nx.y + c.z * nx.z;
        const double cv = c.x * ny.x + c.y * ny.y + c.z * ny.z;
        return QPoint(int(std::trunc(W / 2 + (u - cu) / view.scale)), int(std::trunc(H / 2 + (v - cv) / view.scale)));
    };
    const auto edge = [&](int a1, int a2, int a3, int b1, int b2, int b3) {
        p.drawLine(QLine(at(a1, a2, a3), at(b1, b2, b3)));
    };
    const double dZm = -hz * nz.z, dYm = -hy * nz.y, dXm = -hx * nz.x;
    const double dXp = hx * nz.x, dYp = hy * nz.y, dZp = hz * nz.z;
    const auto drawn = [temae](double depth) { return temae ? depth > 0 : depth < 0; };
    p.setPen(QPen(color));
    if (drawn(dZm)) {
        edge(-1, -1, -1, 1, -1, -1), edge(-1, -1, -1, -1, 1, -1);
        edge(1, 1, -1, 1, -1, -1), edge(1, 1, -1, -1, 1, -1);
    }
    if (drawn(dYm)) {
        edge(-1, -1, -1, 1, -1, -1), edge(-1, -1, -1, -1, -1, 1);
        edge(1, -1, 1, 1, -1, -1), edge(1, -1, 1, -1, -1, 1);
    }
    if (drawn(dXm)) {
        edge(-1, -1, -1, -1, 1, -1), edge(-1, -1, -1, -1, -1, 1);
        edge(-1, 1, 1, -1, 1, -1), edge(-1, 1, 1, -1, -1, 1);
    }
    if (drawn(dXp)) {
        edge(1, 1, 1, 1, 1, -1), edge(1, 1, 1, 1, -1, 1);
        edge(1, -1, -1, 1, 1, -1), edge(1, -1, -1, 1, -1, 1);
    }
    if (drawn(dYp)) {
        edge(1, 1, 1, -1, 1, 1), edge(1, 1, 1, 1, 1, -1);
        edge(-1, 1, -1, -1, 1, 1), edge(-1, 1, -1, 1, 1, -1);
    }
    if (drawn(dZp)) {
        edge(1, 1, 1, -1, 1, 1), edge(1, 1, 1, 1, -1, 1);
        edge(-1, -1, 1, -1, 1, 1), edge(-1, -1, 1, 1, -1, 1);
    }
}

inline QImage picture(const RenderView &view, const QList<RenderSet> &sets, int pw, int ph,
                      const QColor &background = QColor(255, 255, 255))
{
    QImage img(pw, ph, QImage::Format_ARGB32);
    QPainter p(&img);
    p.fillRect(QRect(0, 0, pw, ph), background);
    for (const RenderSet &set : sets) {
        if (set.sw <= 0 || set.sh <= 0)
            continue;
        const int ss = int(set.slices.size());
        const SetLook &look = set.look;
        // The set's box, or its crop box: cell x spans [x - sw/2, x + 1 - sw/2) dx.
        const CropBox b = ss > 0 ? look.crop.clampedTo(set.sw, set.sh, ss) : CropBox{0, set.sw - 1, 0, set.sh - 1, 0, -1};
        const Vec3 &d = look.spacing;
        const Vec3 lo{(b.x0 - set.sw / 2.0) * d.x, (b.y0 - set.sh / 2.0) * d.y, (b.z0 - ss / 2.0) * d.z};
        const Vec3 hi{(b.x1 + 1 - set.sw / 2.0) * d.x, (b.y1 + 1 - set.sh / 2.0) * d.y, (b.z1 + 1 - ss / 2.0) * d.z};
        if (look.showFrame)
            frame(p, view, pw, ph, lo, hi, false, look.vColor);
        if (look.showVolume)
            volume(p, view, set, pw, ph);
        if (look.showFrame)
            frame(p, view, pw, ph, lo, hi, true, look.vColor);
    }
    return img;
}

} // namespace reference

#endif
