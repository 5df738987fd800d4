/*
 * Draws the box edges of each set and puts whole pictures together: either at once from sets whose
 * slices are all held (renderPicture) or set by set as slices stream in (PictureStream). Box
 * corners are projected onto the picture axes nx and ny around the view centre. Each face is kept
 * or skipped by the sign of its outward normal along nz, so back edges go under the volume and
 * front edges over it. fittedView and both drawers take the box from drawnBox, so a fitted view
 * frames exactly the box that is drawn, crop included. Screen points are clipped to a large square
 * before they are truncated to int.
 */
#include "view/renderer.h"

#include <QLine>
#include <QPainter>
#include <QPen>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

// The box edges and the whole picture; the volume pass is volumepass.cpp.

namespace {

// Corners by their signs: bit 0 x, bit 1 y, bit 2 z; a set bit is +.
constexpr int corner(int sx, int sy, int sz)
{
    // For example corner(1, -1, 1) is 1 | 4 = 5; paintBoxBetween picks each corner's coordinates
    // by the same bits.
    return (sx > 0 ? 1 : 0) | (sy > 0 ? 2 : 0) | (sz > 0 ? 4 : 0);
}

// axis and sign name the face's outward normal; each edge is a pair of corner indices. An edge
// shared by two faces that both pass is drawn twice, once by each.
struct Face
{
    int axis; // 0 x, 1 y, 2 z
    int sign;
    int edges[4][2];
};

// The faces in drawing order, each with its edges in drawing order.
constexpr Face faces[6] = {
    {2, -1, {{corner(-1, -1, -1), corner(1, -1, -1)}, {corner(-1, -1, -1), corner(-1, 1, -1)},
             {corner(1, 1, -1), corner(1, -1, -1)}, {corner(1, 1, -1), corner(-1, 1, -1)}}},
    {1, -1, {{corner(-1, -1, -1), corner(1, -1, -1)}, {corner(-1, -1, -1), corner(-1, -1, 1)},
             {corner(1, -1, 1), corner(1, -1, -1)}, {corner(1, -1, 1), corner(-1, -1, 1)}}},
    {0, -1, {{corner(-1, -1, -1), corner(-1, 1, -1)}, {corner(-1, -1, -1), corner(-1, -1, 1)},
             {corner(-1, 1, 1), corner(-1, 1, -1)}, {corner(-1, 1, 1), corner(-1, -1, 1)}}},
    {0, 1, {{corner(1, 1, 1), corner(1, 1, -1)}, {corner(1, 1, 1), corner(1, -1, 1)},
            {corner(1, -1, -1), corner(1, 1, -1)}, {corner(1, -1, -1), corner(1, -1, 1)}}},
    {1, 1, {{corner(1, 1, 1), corner(-1, 1, 1)}, {corner(1, 1, 1), corner(1, 1, -1)},
            {corner(-1, 1, -1), corner(-1, 1, 1)}, {corner(-1, 1, -1), corner(1, 1, -1)}}},
    {2, 1, {{corner(1, 1, 1), corner(-1, 1, 1)}, {corner(1, 1, 1), corner(1, -1, 1)},
            {corner(-1, -1, 1), corner(-1, 1, 1)}, {corner(-1, -1, 1), corner(1, -1, 1)}}},
};

// Screen coordinates within this bound are converted to int as they are;
// an edge reaching beyond it is first cut down to the part inside (its end
// is far outside the picture either way), and one that is not a number is
// not drawn.
constexpr double ScreenLimit = 1 << 28;

// Liang-Barsky: points are a + t (b - a) with t in [0, 1], and each side gives p t <= q. A side
// the line enters (p < 0) raises t0, one it leaves lowers t1. For example a = (0, 0) and b = (2L,
// 0), with L = ScreenLimit, give r = L / 2L = 0.5 on the right side, so b becomes (L, 0).
bool clipToLimit(QPointF &a, QPointF &b)
{
    // Liang-Barsky against the square of side 2 ScreenLimit.
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() + ScreenLimit, ScreenLimit - a.x(), a.y() + ScreenLimit, ScreenLimit - a.y()};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this side: wholly outside when q < 0, else the side sets no bound.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    // Written negated, so that a NaN bound also rejects the edge.
    if (!(t0 <= t1))
        return false;
    const QPointF a0 = a;
    a = QPointF(a0.x() + t0 * dx, a0.y() + t0 * dy);
    b = QPointF(a0.x() + t1 * dx, a0.y() + t1 * dy);
    // std::max and std::min can pass a NaN by, so the results are checked once more here.
    return std::isfinite(a.x()) && std::isfinite(a.y()) && std::isfinite(b.x()) && std::isfinite(b.y());
}

bool withinLimit(const QPointF &p)
{
    return std::abs(p.x()) <= ScreenLimit && std::abs(p.y()) <= ScreenLimit;
}

} // namespace

bool writePng(const QImage &picture, const QString &path, QString *error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG") && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

// The modulo is taken twice so that negative k still lands in 0..2: -1 % 3 is -1, then (-1 + 3) %
// 3 gives entry 2.
QColor paletteVolumeColor(int k)
{
    static const QColor colours[3] = {QColor(0, 127, 127), QColor(127, 0, 127), QColor(127, 127, 0)};
    return colours[((k % 3) + 3) % 3];
}

QColor paletteSectionColor(int k)
{
    static const QColor colours[3] = {QColor(127, 0, 0), QColor(0, 127, 0), QColor(0, 0, 127)};
    return colours[((k % 3) + 3) % 3];
}

void paintBox(QPainter &p, const RenderView &view, QSize pictureSize, int ss, int sw, int sh, bool front,
              const QColor &color, const Vec3 &spacing)
{
    // The box is centred on the origin. ss counts slices along z and comes first in the argument
    // list.
    const double hx = sw * 0.5 * spacing.x, hy = sh * 0.5 * spacing.y, hz = ss * 0.5 * spacing.z;
    paintBoxBetween(p, view, pictureSize, Vec3{-hx, -hy, -hz}, Vec3{hx, hy, hz}, front, color);
}

void paintBoxBetween(QPainter &p, const RenderView &view, QSize pictureSize, const Vec3 &lo, const Vec3 &hi,
                     bool front, const QColor &color)
{
    const Vec3 &nx = view.nx, &ny = view.ny, &nz = view.nz;
    // cu and cv are the centre's picture coordinates, so the centre lands on (halfW, halfH).
    // Integer halving puts it at 50 in a picture 101 wide.
    const double cu = view.center.x * nx.x + view.center.y * nx.y + view.center.z * nx.z;
    const double cv = view.center.x * ny.x + view.center.y * ny.y + view.center.z * ny.z;
    const int halfW = pictureSize.width() / 2, halfH = pictureSize.height() / 2;
    // Screen points before truncation.
    QPointF screen[8];
    for (int k = 0; k < 8; ++k) {
        const double x = (k & 1) ? hi.x : lo.x, y = (k & 2) ? hi.y : lo.y, z = (k & 4) ? hi.z : lo.z;
        const double u = x * nx.x + y * nx.y + z * nx.z;
        const double v = x * ny.x + y * ny.y + z * ny.z;
        // For example scale 2 and u - cu = 10 put the corner 5 pixels right of halfW.
        screen[k] = QPointF(halfW + (u - cu) / view.scale, halfH + (v - cv) / view.scale);
    }
    // A face looks toward the viewer where its outward normal has a part
    // along nz; a box flat along an axis shows neither of that axis' faces.
    const double half[3] = {(hi.x - lo.x) * 0.5, (hi.y - lo.y) * 0.5, (hi.z - lo.z) * 0.5};
    const double toward[3] = {nz.x, nz.y, nz.z};

    p.setPen(QPen(color));
    for (const Face &face : faces) {
        // Seen straight down (nz = (0, 0, 1)), the z+ face has depth > 0 and is front, z- is back,
        // and the four side faces have depth 0 and are skipped in both passes. A NaN depth fails
        // both tests in the same way.
        const double depth = face.sign * half[face.axis] * toward[face.axis];
        if (front ? !(depth > 0) : !(depth < 0))
            continue;
        for (const auto &edge : face.edges) {
            QPointF a = screen[edge[0]], b = screen[edge[1]];
            // Points already within the bound skip clipping; otherwise the edge is drawn only if
            // part of it survives.
            if (!(withinLimit(a) && withinLimit(b)) && !clipToLimit(a, b))
                continue;
            // int() truncates toward zero rather than rounding.
            p.drawLine(QLine(int(a.x()), int(a.y()), int(b.x()), int(b.y())));
        }
    }
}

// Worked example: sw = 10, dx = 1 and a crop of x0 = 2, x1 = 4 give x from -3 to 0, three cells
// wide inside the whole set's -5 to 5.
std::pair<Vec3, Vec3> drawnBox(const RenderSet &set, int n)
{
    const Vec3 &d = set.look.spacing;
    const double hx = set.sw * 0.5 * d.x, hy = set.sh * 0.5 * d.y, hz = n * 0.5 * d.z;
    // The emptiness tests come first because clampedTo needs at least one cell. An empty set gets
    // the centred box, which is flat where a count is 0.
    if (set.sw <= 0 || set.sh <= 0 || n <= 0 || set.look.crop.wholeOf(set.sw, set.sh, n))
        return {Vec3{-hx, -hy, -hz}, Vec3{hx, hy, hz}};
    // Cell x spans [x - sw/2, x + 1 - sw/2) dx, and so on; slice j lies at
    // (j - n/2) dz and reaches to the next.
    const CropBox b = set.look.crop.clampedTo(set.sw, set.sh, n);
    const double sw2 = set.sw / 2.0, sh2 = set.sh / 2.0, n2 = n / 2.0;
    return {Vec3{(b.x0 - sw2) * d.x, (b.y0 - sh2) * d.y, (b.z0 - n2) * d.z},
            Vec3{(b.x1 + 1 - sw2) * d.x, (b.y1 + 1 - sh2) * d.y, (b.z1 + 1 - n2) * d.z}};
}

// Takes the rectangle in (u, v) that holds all eight projected corners of every set with cells.
// Sets without slices are left out here, though renderPicture still draws their flat box.
RenderView fittedView(const RenderView &view, const QList<RenderSet> &sets, int pw, int ph)
{
    const Vec3 &nx = view.nx, &ny = view.ny;
    double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
    for (const RenderSet &set : sets) {
        const int n = int(set.slices.size());
        if (set.sw <= 0 || set.sh <= 0 || n <= 0)
            continue;
        const auto [lo, hi] = drawnBox(set, n);
        for (int k = 0; k < 8; ++k) {
            const double x = (k & 1) ? hi.x : lo.x, y = (k & 2) ? hi.y : lo.y, z = (k & 4) ? hi.z : lo.z;
            const double u = x * nx.x + y * nx.y + z * nx.z, v = x * ny.x + y * ny.y + z * ny.z;
            u0 = std::min(u0, u), u1 = std::max(u1, u);
            v0 = std::min(v0, v), v1 = std::max(v1, v);
        }
    }
    // With no set holding cells, u0 stays at +infinity, above u1, and the view comes back
    // unchanged.
    if (pw <= 0 || ph <= 0 || !(u0 <= u1 && v0 <= v1))
        return view;
    RenderView fitted = view;
    // The box's middle at the picture's middle: the centre in the plane of
    // the picture axes through the origin.
    const double uc = (u0 + u1) / 2, vc = (v0 + v1) / 2;
    // The centre is uc nx + vc ny; projected back it gives uc and vc when the axes are
    // orthonormal.
    fitted.center = Vec3{uc * nx.x + vc * ny.x, uc * nx.y + vc * ny.y, uc * nx.z + vc * ny.z};
    const double room = 1 - 2 * FitMargin;
    // The larger ratio wins, so both spans fit. A 180 x 45 box in 200 x 100 pixels (room 0.9)
    // gives 180 / 180 = 1 against 45 / 90 = 0.5, so the scale is 1.
    const double scale = std::max((u1 - u0) / (pw * room), (v1 - v0) / (ph * room));
    // isnormal turns away a zero scale (a box of no extent), infinity and NaN; the view's own
    // scale is kept in those cases.
    if (std::isnormal(scale))
        fitted.scale = scale;
    return fitted;
}

QImage renderPicture(const RenderView &view, const QList<RenderSet> &sets, int pw, int ph,
                     const std::atomic<bool> *stop, const VolumeOptions &options, QRgb background)
{
    if (pw <= 0 || ph <= 0)
        return QImage();
    QImage picture(pw, ph, QImage::Format_ARGB32);
    if (picture.isNull())
        return picture;
    // Only the background's RGB is used: qRgb sets alpha to 255, giving the opaque picture
    // paintVolume needs.
    picture.fill(qRgb(qRed(background), qGreen(background), qBlue(background)));
    QPainter p(&picture);
    // Sets are drawn in list order, so a later set paints over an earlier one.
    for (const RenderSet &set : sets) {
        if (set.sw <= 0 || set.sh <= 0)
            continue;
        const SetLook &look = set.look;
        const auto [lo, hi] = drawnBox(set, int(set.slices.size()));
        if (look.showFrame)
            paintBoxBetween(p, view, picture.size(), lo, hi, false, look.vColor);
        if (look.showVolume)
            paintVolume(picture, view, set, stop, options);
        if (look.showFrame)
            paintBoxBetween(p, view, picture.size(), lo, hi, true, look.vColor);
    }
    return picture;
}

// With a size that is not positive the image stays null, and every later call leaves it untouched.
PictureStream::PictureStream(const RenderView &view, int pw, int ph, const VolumeOptions &options, QRgb background)
    : view(view)
    , options(options)
{
    if (pw <= 0 || ph <= 0)
        return;
    image = QImage(pw, ph, QImage::Format_ARGB32);
    if (!image.isNull())
        image.fill(qRgb(qRed(background), qGreen(background), qBlue(background)));
}

PictureStream::~PictureStream() = default;

void PictureStream::beginSet(const RenderSet &s, int slices)
{
    // The look and size are kept for endSet. The slices are cleared because they arrive through
    // add().
    set = s;
    set.slices.clear();
    n = slices;
    if (image.isNull() || set.sw <= 0 || set.sh <= 0)
        return;
    // The copy lets cancelSet bring back the picture as it was before this set.
    before = image.copy();
    if (set.look.showFrame) {
        QPainter p(&image);
        const auto [lo, hi] = drawnBox(set, n);
        paintBoxBetween(p, view, image.size(), lo, hi, false, set.look.vColor);
    }
    if (set.look.showVolume)
        volume = std::make_unique<VolumeStream>(image, view, set, n, options);
}

void PictureStream::add(const SliceData &slice)
{
    if (volume)
        volume->add(slice);
}

void PictureStream::endSet()
{
    if (volume) {
        // finish() blends the volume first; the front edges then go over it, in renderPicture's
        // order.
        volume->finish();
        volume.reset();
    }
    if (!image.isNull() && set.sw > 0 && set.sh > 0 && set.look.showFrame) {
        QPainter p(&image);
        const auto [lo, hi] = drawnBox(set, n);
        paintBoxBetween(p, view, image.size(), lo, hi, true, set.look.vColor);
    }
    before = QImage();
}

void PictureStream::cancelSet()
{
    // The stream is dropped before the image is replaced, because VolumeStream holds a reference
    // to it.
    volume.reset();
    if (!before.isNull())
        image = before.copy();
    before = QImage();
}
