/*
 * Turns a parsed norv-render command into pictures. The sets are either loaded whole by load, or
 * streamed by stream, which reads most sets twice and adds each slice straight into the pictures.
 * Then one picture, a series of turns, or a movie is drawn and written. RenderJob holds sets, the
 * RenderSet each set is drawn from, and data, the SliceDatas that own what was read, both in set
 * order; fitted, pictureJob and render read them, so they come after load or stream. Errors give
 * one line on standard error and status 2, and an interrupted movie gives 130.
 */
#include "app/rendercommand.h"

#include "data/slicedatas.h"
#include "view/scalebar.h"
#include "view/viewgeometry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

// Flushed at once, so lines keep their order across both streams and appear while a long run goes
// on.
void printLine(QTextStream &s, const QString &line)
{
    s << line << '\n';
    s.flush();
}

} // namespace

SetSettings setSettingsOf(const SliceDatas &data, const RenderSetOptions &o, int index, const RenderView &view)
{
    SetSettings s;
    // As the panel adopts it: the set's exact range (its fields show six
    // digits of it), or the range as typed.
    s.rMin = o.hasRange ? o.rangeLo : data.vmin;
    s.rMax = o.hasRange ? o.rangeHi : data.vmax;
    s.minPC = o.pcMin;
    s.maxPC = o.pcMax;
    SetLook &look = s.look;
    look = o.look;
    // A colour not given comes from the palette by the set's index, so sets given in the same
    // order get the same colours every run.
    if (!o.hasVColor)
        look.vColor = paletteVolumeColor(index);
    if (!o.hasSColor)
        look.sColor = paletteSectionColor(index);
    // A normal not given follows the viewing direction, the view's z axis.
    if (!o.hasNormal)
        look.normal = view.nz;
    // A voxel size given is the files' own; reduced cells are factor times
    // as large.
    const double n = data.reduction.factor;
    const Vec3 &d = o.look.spacing;
    // With --spacing 0.5,0.5,2 and a reduction factor of 4, each cell is 2 by 2 by 8. With no
    // spacing given, the set's scanned spacing, or 1,1,1, is used as it stands.
    look.spacing = o.hasSpacing ? Vec3{d.x * n, d.y * n, d.z * n} : data.scanSpacing.value_or(Vec3{1, 1, 1});
    // So is a crop box: a reduced set keeps the blocks that hold its cells.
    const int f = data.reduction.factor;
    const CropBox &c = o.look.crop;
    // Integer division maps each file cell to the block holding it. A crop of columns 10:41 with
    // factor 4 becomes 2:10, because block 2 holds cells 8 to 11 and block 10 holds cells 40 to
    // 43. Factor 1 leaves the crop unchanged.
    look.crop = CropBox{c.x0 / f, c.x1 / f, c.y0 / f, c.y1 / f, c.z0 / f, c.z1 / f};
    return s;
}

RenderSet renderSetOf(const SliceDatas &data, const RenderSetOptions &o, int index, const RenderView &view)
{
    return renderSetOf(data, setSettingsOf(data, o, index, view));
}

RenderJob::RenderJob() = default;
RenderJob::~RenderJob() = default;

// Loads every set in command order and stops at the first one that fails, leaving sets and data
// with the sets before it. data owns each SliceDatas, and sets[k] is built from data[k].
bool RenderJob::load(const RenderCommand &cmd, QString &error,
                     const std::function<void(int set, int done, int total)> &progress)
{
    sets.clear();
    data.clear();
    const RenderView view = cmd.view();
    for (int k = 0; k < cmd.sets.size(); ++k) {
        QStringList files;
        if (!setFiles(cmd.sets[k].path, files, error))
            return false;
        auto set = std::make_unique<SliceDatas>();
        // Each file read is passed on as progress(k, done, total), with k the set's index from 0.
        // With no progress function, nothing is connected.
        if (progress) {
            QObject::connect(set.get(), &SliceDatas::loadProgress, set.get(),
                             [&progress, k](int done, int total) { progress(k, done, total); });
        }
        // loaded is checked straight after filesSelected. When report's message is not empty, it
        // says why no slice came and is added to the error.
        set->filesSelected(files, cmd.sets[k].reduction);
        if (!set->loaded) {
            const QString why = set->report.message();
            error = QStringLiteral("the set %1 gave no slice").arg(cmd.sets[k].path)
                    + (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
            return false;
        }
        sets.append(renderSetOf(*set, cmd.sets[k], k, view));
        data.push_back(std::move(set));
    }
    return true;
}

std::vector<RenderView> RenderJob::views(const RenderCommand &cmd)
{
    RenderView v = cmd.view();
    if (!cmd.movie.file.isEmpty())
        return movieViews(v, cmd.movie);
    if (cmd.series == 0)
        return {v};
    // Turns about the picture's vertical axis, as the window turns.
    std::vector<RenderView> out;
    // The turn is split into N equal steps of 2π/N. --series 4 gives views turned 0, 90, 180 and
    // 270 degrees. The first is the view as given, because each view is stored before it is
    // turned.
    const double step = 2 * 3.141592653589793 / cmd.series;
    for (int k = 0; k < cmd.series; ++k) {
        out.push_back(v);
        // The axis is copied first, because turnAxes is also handed v.ny to turn.
        const Vec3 axis = v.ny;
        turnAxes(v.nx, v.ny, v.nz, axis, step);
    }
    return out;
}

namespace {

// Writes a movie's frames as picture(k) gives them, one at a time, with a
// line of progress on err unless quiet; 0, or the status after a line on
// err (130 once stop is set). A movie not finished leaves no file.
int writeMovie(const RenderCommand &cmd, const std::function<QImage(int)> &picture, QTextStream &err,
               const std::atomic<bool> *stop)
{
    const int n = cmd.movie.frames;
    QString error;
    // The writer is made before any frame is drawn, so a bad place or a missing ffmpeg ends the
    // run at once.
    std::unique_ptr<MovieWriter> writer = MovieWriter::open(cmd.movieFormat, cmd.movie, cmd.width, cmd.height, error);
    if (!writer) {
        printLine(err, QStringLiteral("norv-render: ") + error);
        return 2;
    }
    const QString note = movieNote(cmd.movieFormat, cmd.width, cmd.height);
    if (!cmd.quiet && !note.isEmpty())
        printLine(err, QStringLiteral("norv-render: ") + note);
    for (int k = 0; k < n; ++k) {
        // The stop flag is read before each frame and once more before finish. Returning drops the
        // writer unfinished, so no movie is left under the name. 130 is the usual shell status for
        // an end by SIGINT (128 + 2).
        if (stop && stop->load()) {
            printLine(err, QStringLiteral("norv-render: interrupted; %1 not written").arg(cmd.movie.file));
            return 130;
        }
        const QImage frame = picture(k);
        // A null QImage means the picture could not be allocated.
        if (frame.isNull()) {
            printLine(err, QStringLiteral("norv-render: no room for a picture of %1 x %2").arg(cmd.width).arg(cmd.height));
            return 2;
        }
        if (!writer->add(frame, error)) {
            printLine(err, QStringLiteral("norv-render: ") + error);
            return 2;
        }
        if (!cmd.quiet) {
            err << QStringLiteral("norv-render: frame %1 of %2\n").arg(k + 1).arg(n);
            err.flush();
        }
    }
    if (stop && stop->load()) {
        printLine(err, QStringLiteral("norv-render: interrupted; %1 not written").arg(cmd.movie.file));
        return 130;
    }
    if (!writer->finish(error)) {
        printLine(err, QStringLiteral("norv-render: ") + error);
        return 2;
    }
    return 0;
}

// The first pass of a streamed set: nothing is kept but what the set
// learns of each slice.
class PassBy : public SliceVisitor
{
public:
    // Ignores every slice, so the first pass keeps only what the set itself learns while loading.
    void visit(const SliceData &, const QString &) override {}
};

// The second: each slice goes into every picture, in the first pass's
// order, which the names must follow.
class IntoPictures : public SliceVisitor
{
public:
    IntoPictures(std::vector<std::unique_ptr<PictureStream>> &pictures, const QStringList &names)
        : pictures(pictures)
        , names(names)
    {
    }
    void visit(const SliceData &slice, const QString &name) override
    {
        // Slices must come in the order of names. The first slice that does not, or one past the
        // end, marks the whole pass out of order, and every later slice is ignored, so no picture
        // gets a slice out of place.
        if (outOfOrder || next >= names.size() || names.at(next) != name) {
            outOfOrder = true;
            return;
        }
        // next counts the slices taken; a pass that went as planned ends with next equal to the
        // plan's slice count.
        ++next;
        for (auto &p : pictures)
            p->add(slice);
    }
    std::vector<std::unique_ptr<PictureStream>> &pictures;
    const QStringList &names;
    int next = 0;
    bool outOfOrder = false;
};

} // namespace

// Draws every set straight into one PictureStream per view without holding any set's slices. A set
// whose headers tell enough is read once; any other is read twice, a first pass and then a drawing
// pass. pictures gets one image per view, in the order of views, and is filled only on success.
bool RenderJob::stream(const RenderCommand &cmd, QString &error, std::vector<QImage> &pictures,
                       const std::function<void(int set, int pass, int passes, int done, int total)> &progress)
{
    sets.clear();
    data.clear();
    pictures.clear();
    // The first pass of each set that needs one, and what a set's headers
    // foresee of it.
    std::vector<std::unique_ptr<SliceDatas>> firstPasses(size_t(cmd.sets.size()));
    // Hands over a first pass already made while fitting, so that set is not read a third time;
    // otherwise reads the set once with PassBy. Returns null, with error set, when the set gave no
    // slice.
    const auto firstPass = [&](int k, const QStringList &files) -> std::unique_ptr<SliceDatas> {
        const RenderSetOptions &o = cmd.sets[k];
        if (firstPasses[size_t(k)])
            return std::move(firstPasses[size_t(k)]);
        auto set = std::make_unique<SliceDatas>();
        if (progress) {
            QObject::connect(set.get(), &SliceDatas::loadProgress, set.get(),
                             [&progress, k](int done, int total) { progress(k, 1, 2, done, total); });
        }
        PassBy passBy;
        set->filesSelected(files, o.reduction, &passBy);
        if (!set->loaded) {
            const QString why = set->report.message();
            error = QStringLiteral("the set %1 gave no slice").arg(o.path)
                    + (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
            return nullptr;
        }
        return set;
    };
    // A set can be planned from its headers alone only when the colour range is given, so its
    // values need not be seen, and when no reduction, fixed or auto, is asked for.
    const auto foreseeable = [](const RenderSetOptions &o) {
        return o.hasRange && !o.reduction.isOn() && !o.reduction.fit;
    };
    // drawn is the command the pictures are drawn by; only --fit changes it, giving it the fitted
    // centre and scale.
    RenderCommand drawn = cmd;
    if (cmd.fit) {
        // Fitted to the sets' boxes as their headers, or first passes, tell.
        std::vector<std::unique_ptr<SliceDatas>> foreseen;
        // sets is filled here only so that fitted can measure the boxes, and it is emptied
        // afterwards. Foreseen plans stay alive in foreseen until then, and first passes are kept
        // in firstPasses for the drawing below.
        for (int k = 0; k < cmd.sets.size(); ++k) {
            const RenderSetOptions &o = cmd.sets[k];
            QStringList files;
            if (!setFiles(o.path, files, error))
                return false;
            auto plan = std::make_unique<SliceDatas>();
            if (foreseeable(o) && plan->foresee(files)) {
                sets.append(renderSetOf(*plan, o, k, cmd.view()));
                foreseen.push_back(std::move(plan));
                continue;
            }
            firstPasses[size_t(k)] = firstPass(k, files);
            if (!firstPasses[size_t(k)])
                return false;
            sets.append(renderSetOf(*firstPasses[size_t(k)], o, k, cmd.view()));
        }
        drawn = fitted(cmd);
        sets.clear();
    }
    // One picture per view: one for a single picture, N for --series N, one for each frame of a
    // movie. All are held until the end.
    const std::vector<RenderView> frames = views(drawn);
    std::vector<std::unique_ptr<PictureStream>> streams;
    for (const RenderView &v : frames) {
        // Each picture is allocated up front, so a size too large for memory fails before any set
        // is read.
        streams.push_back(std::make_unique<PictureStream>(v, cmd.width, cmd.height, VolumeOptions(), cmd.background));
        if (streams.back()->picture().isNull()) {
            error = QStringLiteral("no room for a picture of %1 x %2").arg(cmd.width).arg(cmd.height);
            return false;
        }
    }
    for (int k = 0; k < cmd.sets.size(); ++k) {
        const RenderSetOptions &o = cmd.sets[k];
        QStringList files;
        if (!setFiles(o.path, files, error))
            return false;
        // Draws set k into every picture as planned: the files read in the
        // order given, each slice added where the plan has it. True when
        // the slices came as planned (what the plan foresaw, in its order,
        // of its size and voxel); else the pictures are as before.
        const auto draw = [&](const SliceDatas &plan, const QStringList &order, Reduction reduction, int pass,
                              int passes, std::unique_ptr<SliceDatas> &read) {
            // beginSet tells each picture the set as seen from that picture's own view, and how
            // many slices to expect.
            const int n = int(plan.slices.size());
            for (size_t f = 0; f < frames.size(); ++f) {
                streams[f]->beginSet(renderSetOf(plan, o, k, frames[f]), n);
            }
            IntoPictures into(streams, plan.sliceNames);
            read = std::make_unique<SliceDatas>();
            if (progress) {
                QObject::connect(read.get(), &SliceDatas::loadProgress, read.get(),
                                 [&progress, k, pass, passes](int done, int total) {
                                     progress(k, pass, passes, done, total);
                                 });
            }
            // fit is cleared so this read keeps the factor already settled, rather than choosing
            // one of its own.
            reduction.fit = false;
            read->filesSelected(order, reduction, &into);
            const auto sameVoxel = [](const SliceDatas &a, const SliceDatas &b) {
                if (a.scanSpacing.has_value() != b.scanSpacing.has_value() || a.scanUnitMm != b.scanUnitMm)
                    return false;
                return !a.scanSpacing
                       || (a.scanSpacing->x == b.scanSpacing->x && a.scanSpacing->y == b.scanSpacing->y
                           && a.scanSpacing->z == b.scanSpacing->z);
            };
            // The pass counts as planned only if every slice came in order and the count, names,
            // slice size and voxel spacing and unit all match the plan. A set that changed between
            // passes fails here.
            const bool asPlanned = !into.outOfOrder && into.next == n && read->sliceNames == plan.sliceNames
                                   && read->width == plan.width && read->height == plan.height
                                   && sameVoxel(*read, plan);
            for (auto &s : streams)
                asPlanned ? s->endSet() : s->cancelSet();
            return asPlanned;
        };

        std::unique_ptr<SliceDatas> read;
        // With the colour range given, the files' headers may tell all the
        // picture's geometry needs: one read draws the set.
        if (foreseeable(o)) {
            SliceDatas plan;
            // The set is read once, in the plan's order and without reduction. If the headers
            // cannot foresee it, or the read does not match, the set falls through to two passes.
            if (plan.foresee(files) && draw(plan, plan.files, Reduction(), 1, 1, read)) {
                sets.append(renderSetOf(plan, o, k, frames.front()));
                // The set is kept for the bars and the summary line without holding its slices;
                // data keeps the SliceDatas that read it.
                sets.last().slices.clear();
                data.push_back(std::move(read));
                continue;
            }
        }
        // Otherwise a first pass learns the set's range, size and order.
        std::unique_ptr<SliceDatas> set = firstPass(k, files);
        if (!set)
            return false;
        // Read again in the order the slices are drawn in, at the factor
        // the first pass settled.
        const QStringList again = set->reduction.isOn() ? set->files : inPositionOrder(set->files);
        // This is pass 2 of 2; a mismatch here ends the run and suggests drawing without --stream.
        if (!draw(*set, again, set->reduction, 2, 2, read)) {
            error = QStringLiteral("the set %1 changed or cannot be read in the order its slices are drawn in; "
                                   "draw it without --stream")
                        .arg(o.path);
            return false;
        }
        sets.append(renderSetOf(*set, o, k, frames.front()));
        sets.last().slices.clear();
        data.push_back(std::move(set));
    }
    for (auto &s : streams) {
        QImage picture = s->picture();
        // As drawn from memory: the bar on the one picture, not on a series.
        if (cmd.series == 0) {
            // With series 0 this is the single picture, or each frame of a movie. The job is built
            // only for its bars, from sets with cleared slices and at drawn's fitted scale.
            const PictureJob job = pictureJob(drawn);
            if (job.scaleBar)
                paintScaleBar(picture, *job.scaleBar);
            if (job.colourBar)
                paintColourBar(picture, *job.colourBar);
        }
        pictures.push_back(picture);
    }
    return true;
}

// Everything drawPicture needs for cmd's view. sets is copied in, so a caller may change a frame's
// view and normals without changing this job's sets.
PictureJob RenderJob::pictureJob(const RenderCommand &cmd) const
{
    PictureJob job;
    job.view = cmd.view();
    job.sets = sets;
    job.width = cmd.width;
    job.height = cmd.height;
    job.background = cmd.background;
    if (cmd.colourBar)
        job.colourBar = colourBarOf(sets);
    // The scale bar follows the first set only, and needs that set loaded.
    if (cmd.scaleBar && !sets.isEmpty() && !data.empty()) {
        // As the window's panel holds it: a voxel size given is in
        // millimetres, a DICOM series brings its own, else cells.
        const RenderSetOptions &o = cmd.sets.first();
        // With --spacing, the units are millimetres, so one unit is 1 mm. Otherwise the first
        // set's own millimetres per unit are used if it has them. Failing both, the bar counts
        // cells, 1 / spacing.x per unit (2 for spacing 0.5), and the last argument says it is not
        // in millimetres.
        const std::optional<double> mm = o.hasSpacing ? std::optional<double>(1.0) : data.front()->scanUnitMm;
        job.scaleBar = scaleBarFor(cmd.width, job.view.scale, mm ? *mm : 1 / sets.first().look.spacing.x,
                                   mm.has_value());
    }
    return job;
}

// Returns cmd with only its centre and scale changed; sets must already hold every set's
// RenderSet.
RenderCommand RenderJob::fitted(const RenderCommand &cmd) const
{
    RenderCommand out = cmd;
    const std::vector<RenderView> frames = views(cmd);
    // A single picture is fitted to its own view.
    RenderView first = fittedView(frames.front(), sets, cmd.width, cmd.height);
    if (cmd.series > 0 || !cmd.movie.file.isEmpty()) {
        // A turntable: about the middle of the boxes, at the scale that
        // fits every turn.
        double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (const RenderSet &set : sets) {
            const int n = int(set.slices.size());
            if (set.sw <= 0 || set.sh <= 0 || n <= 0)
                continue;
            const auto [a, b] = drawnBox(set, n);
            lo[0] = std::min(lo[0], a.x), lo[1] = std::min(lo[1], a.y), lo[2] = std::min(lo[2], a.z);
            hi[0] = std::max(hi[0], b.x), hi[1] = std::max(hi[1], b.y), hi[2] = std::max(hi[2], b.z);
        }
        if (lo[0] <= hi[0])
            first.center = Vec3{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        // Scale is volume units per pixel, so the largest of the turns' fits suits them all. Fits
        // of 0.8 and 1.1 give 1.1.
        for (const RenderView &v : frames)
            first.scale = std::max(first.scale, fittedView(v, sets, cmd.width, cmd.height).scale);
    }
    out.center = first.center;
    out.scale = first.scale;
    return out;
}

QStringList RenderJob::loadNotes() const
{
    // One note per loaded set, empty when nothing was left out. Callers skip the empty ones and
    // number the rest by position.
    QStringList notes;
    for (const auto &set : data)
        notes.append(set->report.message());
    return notes;
}

QImage RenderJob::render(const RenderCommand &cmd) const
{
    // Draws from what load left in memory, so repeated calls draw the same picture and can be
    // timed.
    return drawPicture(pictureJob(cmd));
}

QString renderUsage()
{
    return QStringLiteral(
        "usage: norv-render --set PATH [set options] [--set PATH ...] [view options]\n"
        "                   [--out FILE.png] [--repeat N] [--series N] [--movie FILE] [--quiet]\n"
        "Draws the picture Norv's window shows for the given slice sets and writes it as PNG.\n"
        "\n"
        "  --set PATH          a slice set: a folder (its files in name order), one slice\n"
        "                      or volume file (NRRD, NIfTI, MetaImage, multi-page TIFF,\n"
        "                      multi-frame DICOM), or a text file listing slice files\n"
        "set options (for the latest --set):\n"
        "  --range LO:HI       colour range (default: the set's values)\n"
        "  --pc MIN:MAX        thresholds in percent of the range (default 0:100)\n"
        "  --vcolor R,G,B      volume colour     --scolor R,G,B   section colour\n"
        "  --alpha A           opacity 0-255     --no-frame       --no-volume\n"
        "  --section S         cross-section at slider value S (-100 to 100)\n"
        "  --slab T            with --section: a slab T slices thick behind the plane\n"
        "  --smooth            bilinear sampling within each slice\n"
        "  --projection max | min | mean  what each ray shows: its largest level (the\n"
        "                      default), its smallest level above the window's bottom,\n"
        "                      or the level of the mean of its cells' values\n"
        "  --colour-map NAME | FILE.lut  the volume's colours: tint (the default: white to\n"
        "                      the volume colour), grey, inverted-grey, fire, ice, viridis,\n"
        "                      magma, inferno, plasma, cividis, or an ImageJ colour table\n"
        "  --normal X,Y,Z      the section's normal (default: the viewing direction)\n"
        "  --spacing X,Y,Z     voxel size of the files' cells (default: the files' own,\n"
        "                      else 1,1,1)\n"
        "  --reduce N | auto   read the set reduced by N (2 to 8) on every axis, each cell\n"
        "                      the largest of a block of N x N x N; auto: the smallest N\n"
        "                      (1 if none is needed) whose set fits the memory limit\n"
        "  --reduce-mean       with --reduce: the block's mean instead\n"
        "  --crop X0:X1,Y0:Y1,Z0:Z1  draw only these cells (columns, rows, slices from 0,\n"
        "                      inclusive, in the files' cells; the box drawn is the crop's)\n"
        "view options:\n"
        "  --size W | WxH      picture size (default 256)\n"
        "  --turn DX,DY        a drag by DX, DY of the display (repeatable)\n"
        "  --axes 9 numbers    the right, down and toward-viewer axes: unit length, at\n"
        "                      right angles, right-handed (each within 0.001)\n"
        "  --center X,Y,Z      --scale S (volume units per pixel)\n"
        "  --fit               scale and centre such that the boxes of all sets fit the\n"
        "                      picture with a small margin (a series: every turn)\n"
        "  --scale-bar         a scale bar (millimetres with a voxel size or a DICOM\n"
        "                      series, else cells)\n"
        "  --colour-bar        a colour bar: the first set's colour map, from its window's\n"
        "                      bottom to its top, each written in the set's units\n"
        "  --background R,G,B  the picture's background (default 255,255,255)\n"
        "other:\n"
        "  --out FILE.png      the picture (with --series: BASE-000.png, ...)\n"
        "  --repeat N          draw N times and print the times\n"
        "  --series N          N pictures turning about the vertical axis\n"
        "  --movie FILE        a turntable movie, its format by the name: NAME-%03d.png or a\n"
        "                      folder (a PNG series), .apng or .png (an animated PNG),\n"
        "                      .webp (an animated lossless WebP); each frame the picture of\n"
        "                      its view alone, the bars on each, drawn and written one at\n"
        "                      a time (with --stream: all in the one streamed pass, held\n"
        "                      until it ends, and then written)\n"
        "  --frames N          frames a turn (default 60; no frame repeats the first)\n"
        "  --degrees D         the turn (default 360)   --rock  +D/2 and back to -D/2\n"
        "  --axis vertical | horizontal  the display's axis turned about (default vertical)\n"
        "  --fps F             frames a second (default 20)   --once  play once, not looped\n"
        "  --stream            draw without holding the sets, for stacks larger than\n"
        "                      memory: each set is read twice (its range, size and\n"
        "                      order, then each slice added to the picture and dropped);\n"
        "                      the picture is the same\n"
        "  --quiet             no lines on standard output, and on standard error only\n"
        "                      an error that ends the run (else a line for each set\n"
        "                      that left files out, and each movie frame written)\n"
        "  --help              this text        --version        the version\n"
        "Errors end with status 2 and one line on standard error.");
}

namespace {

// norv-render --stream: progress by tenths of each pass on standard error.
int runStreamed(const RenderCommand &cmd, QTextStream &out, QTextStream &err, const std::atomic<bool> *stop)
{
    const auto fail = [&err](const QString &why) {
        printLine(err, QStringLiteral("norv-render: ") + why);
        return 2;
    };
    // shown holds the key of the last progress line, so a line prints only when the tenth, the
    // pass or the set changes.
    int shown = -1;
    const auto progress = [&](int set, int pass, int passes, int done, int total) {
        // A total of 0 shows as complete.
        const int tenth = total > 0 ? done * 10 / total : 10;
        // pass + passes is 2 for a one-pass set, and 3 and 4 for the two passes of a two-pass set;
        // set * 3 keeps sets apart, and times 11 leaves room for tenths 0 to 10. Set index 0, pass
        // 2 of 2, 37 of 100 files gives (0 + 4) * 11 + 3 = 47.
        const int key = (set * 3 + pass + passes) * 11 + tenth;
        if (cmd.quiet || key == shown)
            return;
        shown = key;
        printLine(err, QStringLiteral("norv-render: set %1, pass %2 of %3 (%4): %5 of %6 files")
                           .arg(set + 1)
                           .arg(pass)
                           .arg(passes)
                           .arg(pass < passes ? QStringLiteral("range and order") : QStringLiteral("drawing"))
                           .arg(done)
                           .arg(total));
    };
    RenderJob job;
    QString error;
    std::vector<QImage> pictures;
    // The whole streamed pass ends before anything is written; a movie's frames are then taken
    // from the held pictures.
    if (!job.stream(cmd, error, pictures, progress))
        return fail(error);
    if (!cmd.quiet) {
        const QStringList notes = job.loadNotes();
        for (int k = 0; k < notes.size(); ++k)
            if (!notes[k].isEmpty())
                printLine(err, QStringLiteral("norv-render: set %1: %2").arg(k + 1).arg(notes[k]));
    }
    if (!cmd.movie.file.isEmpty())
        return writeMovie(cmd, [&pictures](int k) { return pictures[size_t(k)]; }, err, stop);
    // Each turn is written without bars, as stream drew them.
    if (cmd.series > 0) {
        for (int k = 0; k < int(pictures.size()); ++k) {
            const QString name = cmd.seriesFile(k);
            if (!writePng(pictures[size_t(k)], name, &error))
                return fail(QStringLiteral("cannot write %1: %2").arg(name, error));
        }
        return 0;
    }
    if (!cmd.quiet) {
        for (int k = 0; k < job.sets.size(); ++k) {
            // The slice count comes from sliceCount, because these sets had their slices cleared.
            const RenderSet &s = job.sets[k];
            printLine(out, QStringLiteral("set %1: %2 slices of %3 x %4, window %5 to %6 (streamed)")
                               .arg(k + 1)
                               .arg(job.sliceCount(k))
                               .arg(s.sw)
                               .arg(s.sh)
                               .arg(s.look.lo)
                               .arg(s.look.hi));
        }
    }
    if (!cmd.out.isEmpty()) {
        // For a single picture, stream made only one.
        if (!writePng(pictures.front(), cmd.out, &error))
            return fail(QStringLiteral("cannot write %1: %2").arg(cmd.out, error));
        if (!cmd.quiet)
            printLine(out, QStringLiteral("wrote %1 (%2 x %3)").arg(cmd.out).arg(cmd.width).arg(cmd.height));
    }
    return 0;
}

} // namespace

int RenderJob::sliceCount(int set) const
{
    // An index out of range counts 0 slices.
    return set >= 0 && size_t(set) < data.size() ? int(data[size_t(set)]->slices.size()) : 0;
}

// Runs one norv-render command line and returns its exit status: 0, 2 for any error with one line
// on err, or 130 for an interrupted movie.
int runRenderCommand(const QStringList &args, QTextStream &out, QTextStream &err,
                     const std::function<void(int set, int done, int total)> &progress, const std::atomic<bool> *stop)
{
    // Asked for anywhere on the line, these answer alone.
    if (args.contains(QLatin1String("--help"))) {
        printLine(out, renderUsage());
        return 0;
    }
    if (args.contains(QLatin1String("--version"))) {
        printLine(out, QStringLiteral("norv-render " NORV_VERSION));
        return 0;
    }
    RenderCommand cmd;
    QString error;
    const auto fail = [&err](const QString &why) {
        printLine(err, QStringLiteral("norv-render: ") + why);
        return 2;
    };
    if (!cmd.parse(args, error))
        return fail(error);

    // --stream takes its own path. It uses stop but not the load progress function, because it
    // reports its own passes.
    if (cmd.stream)
        return runStreamed(cmd, out, err, stop);

    QElapsedTimer loadTime;
    loadTime.start();
    RenderJob job;
    if (!job.load(cmd, error, progress))
        return fail(error);
    // fitted needs the loaded sets. It replaces cmd's centre and scale, so everything below draws
    // the fitted view.
    if (cmd.fit)
        cmd = job.fitted(cmd);
    // The load time includes the fitting.
    const double loadMs = loadTime.nsecsElapsed() / 1e6;
    if (!cmd.quiet) {
        // One line a set that left files out, and why.
        const QStringList notes = job.loadNotes();
        for (int k = 0; k < notes.size(); ++k)
            if (!notes[k].isEmpty())
                printLine(err, QStringLiteral("norv-render: set %1: %2").arg(k + 1).arg(notes[k]));
    }
    // The per-set summary is left out for a series.
    if (!cmd.quiet && cmd.series == 0) {
        for (int k = 0; k < job.sets.size(); ++k) {
            const RenderSet &s = job.sets[k];
            printLine(out, QStringLiteral("set %1: %2 slices of %3 x %4, window %5 to %6")
                               .arg(k + 1)
                               .arg(s.slices.size())
                               .arg(s.sw)
                               .arg(s.sh)
                               .arg(s.look.lo)
                               .arg(s.look.hi));
        }
    }

    // Movie frames are drawn one at a time as the writer takes them, so only one frame is held.
    // The movie returns here, so --out and --repeat are not used with it.
    if (!cmd.movie.file.isEmpty()) {
        // Each frame as one picture of its view: the bars on each, and a
        // section normal not given following the view.
        const std::vector<RenderView> frames = RenderJob::views(cmd);
        return writeMovie(
            cmd,
            [&](int k) {
                PictureJob frame = job.pictureJob(cmd);
                // Each frame's job is built afresh, so changing its view and normals leaves job's
                // sets alone.
                frame.view = frames[size_t(k)];
                for (int s = 0; s < frame.sets.size(); ++s)
                    if (!cmd.sets[s].hasNormal)
                        frame.sets[s].look.normal = frame.view.nz;
                return drawPicture(frame);
            },
            err, stop);
    }
    // Drawn once even with --repeat, so a null picture is caught before any timing.
    QImage picture = job.render(cmd);
    if (picture.isNull())
        return fail(QStringLiteral("no room for a picture of %1 x %2").arg(cmd.width).arg(cmd.height));
    if (cmd.repeat > 0) {
        std::vector<double> times;
        for (int i = 0; i < cmd.repeat; ++i) {
            QElapsedTimer t;
            t.start();
            picture = job.render(cmd);
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        // Sorted so the median is the middle time. 5 repeats give times[2], and 4 repeats also
        // give times[2], the upper of the two middle ones.
        std::sort(times.begin(), times.end());
        printLine(out, QStringLiteral("load ms: %1").arg(loadMs, 0, 'f', 1));
        printLine(out, QStringLiteral("render ms: min %1 median %2 max %3")
                           .arg(times.front(), 0, 'f', 2)
                           .arg(times[times.size() / 2], 0, 'f', 2)
                           .arg(times.back(), 0, 'f', 2));
    }
    if (cmd.series > 0) {
        // Each turn's picture, without the bars (as streamed); a section
        // normal not given follows the view.
        const std::vector<RenderView> frames = RenderJob::views(cmd);
        for (int k = 0; k < int(frames.size()); ++k) {
            PictureJob frame = job.pictureJob(cmd);
            frame.view = frames[size_t(k)];
            frame.scaleBar.reset();
            frame.colourBar.reset();
            for (int s = 0; s < frame.sets.size(); ++s)
                if (!cmd.sets[s].hasNormal)
                    frame.sets[s].look.normal = frame.view.nz;
            const QString name = cmd.seriesFile(k);
            if (!writePng(drawPicture(frame), name, &error))
                return fail(QStringLiteral("cannot write %1: %2").arg(name, error));
        }
        return 0;
    }
    // Without --out the picture is drawn but not written, as when --repeat is used only for
    // timing.
    if (!cmd.out.isEmpty()) {
        if (!writePng(picture, cmd.out, &error))
            return fail(QStringLiteral("cannot write %1: %2").arg(cmd.out, error));
        if (!cmd.quiet)
            printLine(out, QStringLiteral("wrote %1 (%2 x %3)").arg(cmd.out).arg(cmd.width).arg(cmd.height));
    }
    return 0;
}
