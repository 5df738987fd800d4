#ifndef NORV_RENDERER_H
#define NORV_RENDERER_H

#include "data/vec3.h"
#include "view/drawingrule.h"
#include "view/setlook.h"

#include <QColor>
#include <QImage>
#include <QList>

#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

class QPainter;
class SliceData;

// The view of all sets: the picture axes (nx right, ny down, nz toward the
// viewer), the volume point at the middle of the picture and the volume
// units per picture pixel.
struct RenderView
{
    Vec3 nx{1, 0, 0};
    Vec3 ny{0, 1, 0};
    Vec3 nz{0, 0, 1};
    Vec3 center;
    double scale = 1.0;
};

// One slice set as it is drawn: its slices and their common size, and how
// its panel draws it. The slices are only read, and must stay unchanged
// while a picture is made from them.
struct RenderSet
{
    int sw = 0;
    int sh = 0;
    QList<const SliceData *> slices;
    SetLook look;
};

// The colours the main window gives its panel number k (from 0): the
// palette repeats every three panels.
QColor paletteVolumeColor(int k);
QColor paletteSectionColor(int k);

// The absolute window ends of a panel: the thresholds in percent of its
// colour range.
inline double windowEnd(double rMin, double rMax, double percent)
{
    // The range's own ends at 0 and 100 %: rMin + (rMax - rMin) may round
    // to a neighbour of rMax, and leave the largest cell out of the window.
    if (percent == 100)
        return rMax;
    if (percent == 0)
        return rMin;
    return rMin + percent * (rMax - rMin) / 100;
}

// Which sampling loop the volume pass runs; the picture is the same either
// way. By default (Chosen) the one found fastest on this processor the
// first time a picture needs it, timed on a small volume of its own: the
// vector loop (AVX2) reading its cells with gather instructions, the same
// loop reading them one load a lane (faster where gathers are slow), the
// scalar loop, or the gathering loop sixteen lanes wide (AVX-512, where the
// processor has it). The others force one (the vector loops only where the
// processor has AVX2, the wide one only where it has AVX-512 and else the
// gathering loop), for checking one against another and for the
// benchmarks.
enum class VolumeLoop { Chosen, Vector, VectorLoads, Scalar, Wide };
// What Chosen stands for on this processor, and the times of a frame of
// the choosing volume that decided it (0 without AVX2: no choice).
struct VolumeLoopChoice
{
    VolumeLoop loop = VolumeLoop::Scalar;
    double vectorMs = 0;
    double loadsMs = 0;
    double scalarMs = 0;
    double wideMs = 0; // 0 without AVX-512
};
VolumeLoopChoice chosenVolumeLoop();

// The ways the volume pass may take, for checking one against another and
// for the benchmarks; the picture is the same whichever it takes. The
// defaults are the program's.
struct VolumeOptions
{
    VolumeLoop loop = VolumeLoop::Chosen;
    // Passing by tiles of cells that cannot change a pixel.
    bool skipping = true;
    // A view straight down the slices (no cut, nearest cells) drawn from
    // the peak of every cell column, taken in one streaming pass over the
    // slices.
    bool straight = true;
    // Float cells drawn by the classes of their levels (see
    // view/volumefloat.h), rather than one by one with the level rule.
    bool floatClasses = true;
};

// The maximum-intensity projection of one set, blended straight into the
// picture (which must be opaque, as the white background is) with the set's
// opacity. The result equals drawing every pixel as one point with QPainter
// in source-over: the volume colour at the largest in-window level along the
// ray, or the section colour at the level met last in the cut layer. The
// picture rows are shared among the processor's cores. Once stop is set (by
// another thread) it gives up between bands of rows, leaving a picture that
// must not be shown.
void paintVolume(QImage &picture, const RenderView &view, const RenderSet &set,
                 const std::atomic<bool> *stop = nullptr, const VolumeOptions &options = {});

// The volume of one set drawn slice by slice, for a set too large to hold:
// the set's n slices come in order, each added and then free to go, and
// finish() blends the volume into the picture, which then equals what
// paintVolume draws of the whole set (set.slices is not read). The picture
// must stay as it is (not copied) until then. Each slice is drawn on every
// core as it comes.
class VolumeStream
{
public:
    VolumeStream(QImage &picture, const RenderView &view, const RenderSet &set, int n,
                 const VolumeOptions &options = {});
    ~VolumeStream();
    VolumeStream(const VolumeStream &) = delete;
    VolumeStream &operator=(const VolumeStream &) = delete;
    void add(const SliceData &slice);
    int slicesAdded() const;
    void finish();

private:
    struct Frame;
    QImage &picture;
    std::unique_ptr<Frame> frame;
};

// The whole picture as renderPicture draws it, made set by set with each
// set's slices coming one by one: beginSet() (its back edges), add() for
// each of its n slices, endSet() (its volume and front edges).
class PictureStream
{
public:
    PictureStream(const RenderView &view, int pw, int ph, const VolumeOptions &options = {},
                  QRgb background = qRgb(255, 255, 255));
    ~PictureStream();
    void beginSet(const RenderSet &set, int n);
    void add(const SliceData &slice);
    void endSet();
    // Undoes the set begun: the picture is as before beginSet().
    void cancelSet();
    const QImage &picture() const { return image; }

private:
    RenderView view;
    VolumeOptions options;
    QImage image;
    QImage before; // as it was when the set began
    RenderSet set;
    int n = 0;
    std::unique_ptr<VolumeStream> volume;
};

// How many samples the volume pass met (the columns of each row and slice
// that can meet the slice) and how many of them it passed by as unable to
// change a pixel, since the last call; for the benchmarks.
struct VolumeCounts
{
    qint64 samples = 0;
    qint64 skipped = 0;
    // Frames (of one set) drawn by the straight path: a view straight down
    // the slices, drawn from the largest value of every cell column.
    qint64 straight = 0;
};
VolumeCounts takeVolumeCounts();

// The edges of the faces of a box of sw x sh x ss that face the viewer
// (front) or look away from it (back), as integer lines in face order, with
// the painter's pen set to color. pictureSize places the view's centre.
void paintBox(QPainter &p, const RenderView &view, QSize pictureSize, int ss, int sw, int sh, bool front,
              const QColor &color, const Vec3 &spacing = Vec3{1, 1, 1});
// The same for the box between the corners lo and hi, in volume units.
void paintBoxBetween(QPainter &p, const RenderView &view, QSize pictureSize, const Vec3 &lo, const Vec3 &hi,
                     bool front, const QColor &color);
// The corners of the box drawn for a set of n slices: the whole set, or its
// crop box.
std::pair<Vec3, Vec3> drawnBox(const RenderSet &set, int n);

// The view that shows the boxes drawn of all sets (their crop boxes where
// cropped) whole in a picture of pw x ph pixels, turned as view is: the
// scale at which they fill the picture but for a margin of FitMargin of
// each side, centred. The view as it is when no set has cells or the
// picture no pixel.
inline constexpr double FitMargin = 0.05;
RenderView fittedView(const RenderView &view, const QList<RenderSet> &sets, int pw, int ph);

// The whole picture of pw x ph pixels: the background (white unless asked;
// opaque), then for each set in order its back edges, its volume and its
// front edges. A size that is not positive
// gives a null image. With stop set (by another thread) it gives up early,
// as paintVolume does.
QImage renderPicture(const RenderView &view, const QList<RenderSet> &sets, int pw, int ph,
                     const std::atomic<bool> *stop = nullptr, const VolumeOptions &options = {},
                     QRgb background = qRgb(255, 255, 255));

// Writes a picture as PNG beside path and renames it into place, so that a
// failure leaves no partial file; false with the reason in error.
bool writePng(const QImage &picture, const QString &path, QString *error = nullptr);

#endif
