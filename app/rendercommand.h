#ifndef NORV_RENDERCOMMAND_H
#define NORV_RENDERCOMMAND_H

#include "app/movie.h"
#include "data/slicereduce.h"
#include "data/vec3.h"
#include "view/picturedrawer.h"
#include "view/renderer.h"
#include "view/setsettings.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QTextStream;
class SliceDatas;

// The command line of norv-render: slice sets, their settings and the view,
// drawn with the main window's renderer into one picture.

struct RenderSetOptions
{
    QString path;
    bool hasRange = false;
    double rangeLo = 0, rangeHi = 1;
    double pcMin = 0, pcMax = 100;
    bool hasVColor = false, hasSColor = false; // else the palette's
    bool hasNormal = false;                    // else the view's direction
    bool hasSpacing = false; // else a DICOM series' own, or 1, 1, 1
    bool section = false;    // --section given: a cut, a slab with --slab
    // The look as given; its window comes from the range and percentages,
    // and its voxel size is that of the files' cells.
    SetLook look;
    Reduction reduction; // --reduce N or auto, --reduce-mean
};

struct RenderCommand
{
    QList<RenderSetOptions> sets;
    int width = 256;
    int height = 256;
    bool hasAxes = false;
    Vec3 nx{1, 0, 0}, ny{0, 1, 0}, nz{0, 0, 1};
    QList<QPointF> turns;
    Vec3 center;
    double scale = 1.0;
    QString out;
    int repeat = 0;
    bool quiet = false;
    int series = 0; // a rotation series of this many pictures, or none
    bool scaleBar = false; // the window's "Scale Bar", in the first set's units
    bool colourBar = false; // the window's "Colour Bar": the first set's map and window
    // A turntable movie (movie.file not empty) and its options; movieOnly
    // lists the movie options given, each refused without --movie.
    MovieOptions movie;
    MovieFormat movieFormat = MovieFormat::Apng;
    QStringList movieOnly;
    QRgb background = qRgb(255, 255, 255);
    // Draws without holding the sets: a first pass reads each set for its
    // range, size and order, a second adds each slice to the picture (every
    // picture of a series at once) and drops it.
    bool stream = false;
    // Scale and centre such that the boxes of all sets fit the picture, as
    // the window's Fit sets them once the sets are loaded.
    bool fit = false;

    // Reads the arguments (without the program name); false with a one-line
    // reason in error.
    bool parse(const QStringList &args, QString &error);
    // The view: the given axes, or the start axes turned by each drag step
    // in order, as the main window turns them.
    RenderView view() const;
    // The file of picture k of a series: BASE-000.png and so on, from
    // --out BASE.png.
    QString seriesFile(int k) const;

private:
    bool checkTogether(bool turned, QString &error) const;
};

// The settings the set's panel number index (from 0) holds for these
// options, and what the main window draws of the set with them.
SetSettings setSettingsOf(const SliceDatas &data, const RenderSetOptions &options, int index, const RenderView &view);
RenderSet renderSetOf(const SliceDatas &data, const RenderSetOptions &options, int index, const RenderView &view);

// The loaded sets of a command, ready to be drawn.
class RenderJob
{
public:
    RenderJob();
    ~RenderJob();
    // Loads every set with the viewer's loader; false with the reason.
    bool load(const RenderCommand &cmd, QString &error,
              const std::function<void(int set, int done, int total)> &progress = {});
    QImage render(const RenderCommand &cmd) const;
    // The pictures of the command (one, or each of its series) drawn with
    // the sets streamed; false with the reason. A set is read twice, or
    // once where its colour range is given and its files' headers tell its
    // slices' count, order and voxel size (a reading that finds otherwise
    // is undone, and the set read twice). Afterwards sets holds the sets
    // without their slices, and loadNotes() what the reading left out.
    // progress hears of each pass of each set.
    bool stream(const RenderCommand &cmd, QString &error, std::vector<QImage> &pictures,
                const std::function<void(int set, int pass, int passes, int done, int total)> &progress = {});
    // The slices of set number set (from 0) as loaded or streamed.
    int sliceCount(int set) const;
    // The views of the command's pictures: its view, or each of its series.
    static std::vector<RenderView> views(const RenderCommand &cmd);
    // For each set, what its load left out and why (empty when nothing).
    QStringList loadNotes() const;

    QList<RenderSet> sets;

    // The picture of the command as the window's drawer takes it: the
    // view, the sets as loaded, the size and the scale bar.
    PictureJob pictureJob(const RenderCommand &cmd) const;
    // The command with the view fitted to the sets as loaded, as the
    // window's Fit does (a series: about the middle of the boxes, at the
    // scale that fits every turn).
    RenderCommand fitted(const RenderCommand &cmd) const;

private:
    std::vector<std::unique_ptr<SliceDatas>> data;
};

// A crop box written X0:X1,Y0:Y1,Z0:Z1 (whole cells from 0, each first at
// most its last), as --crop and Norv's -crop take it; false when it is not.
bool cropBoxOf(const QString &text, CropBox &box);
// "max", "min" or "mean" (or maximum, minimum, average), any case.
bool projectionOf(const QString &text, Projection &p);
// A built-in colour map by name, or an ImageJ .lut file; false with the
// reason (the map as it was).
bool colourMapOf(const QString &text, ColourMap &map, QString &why);

// norv-render's usage text, as --help prints it.
QString renderUsage();

// The whole program: --help and --version answer on out with status 0;
// otherwise it loads, renders, writes; returns the exit status (0, or
// 2 after one line on err). progress, when set, hears of every file loaded.
// Once stop is set (by a signal handler), a movie being written is given
// up: its partial file is removed, and the status is 130.
int runRenderCommand(const QStringList &args, QTextStream &out, QTextStream &err,
                     const std::function<void(int set, int done, int total)> &progress = {},
                     const std::atomic<bool> *stop = nullptr);

#endif
