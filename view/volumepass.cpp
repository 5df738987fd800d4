#include "view/renderer.h"

#include "data/slicedata.h"
#include "view/volumeexact.h"
#include "view/volumeframe.h"
#include "view/volumesetup.h"
#include "view/volumefloat.h"
#include "view/volumeskip.h"
#include "view/volumestraight.h"
#include "view/volumethreads.h"
#include "view/volumewalk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <climits>
#include <cmath>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <vector>

// The volume pass. The picture must be exactly what drawing every pixel as
// one point gives, and that is fixed by the sample arithmetic as written:
// the project is built with floating-point contraction off, so that no
// a * b + c here is fused into one rounding where the written form has two.
//
// The literal rule costs a division per sample. Instead, the pass walks
// each picture row slice by slice: within one row and one slice, a sample's
// position in the slice and its depth along the section normal are linear
// in the pixel column, so the columns that can meet the slice, and those
// cut away, come from a few divisions per row and slice. Each sample's cell
// is then taken from the linear estimate, which differs from the literal
// arithmetic by far less than the margin that the estimate must keep from
// a cell edge (or a cut or band limit); a sample within the margin is
// computed with the literal arithmetic. Where a position does not change
// along the ray (a view straight along a slice axis), it is exact for every
// slice at once and computed once per pixel. Views too far out for the
// estimate to be trusted are drawn with the literal arithmetic throughout.
//
// This file sets a frame up (the window's level and rank tables, the
// estimate), shares the picture's rows among the cores and blends each
// row's levels into the picture; volumewalk.cpp walks the samples,
// volumeexact.cpp keeps them exact, cellsampling.h reads a cell of each
// kind, volumeavx2.cpp is the vector loop (volumeavx512.cpp the same loop
// sixteen lanes wide), volumestraight.cpp the straight path,
// volumestream.cpp the picture drawn as the slices come.

namespace volume {

namespace {

std::atomic<qint64> straightFrames{0};

} // namespace

template <typename Acc>
void blendRow(const VolumeFrame &f, const Acc *peaks, const SampleOf<Acc> *secs, int py)
{
    auto *line = reinterpret_cast<QRgb *>(f.bits + py * f.bytesPerLine);
    for (int px = 0; px < f.pw; ++px) {
        double peak, sec;
        if constexpr (std::is_same_v<Acc, uint16_t>) {
            peak = f.rankLevel[peaks[px]];
            sec = f.rankLevel[secs[px]];
        } else if constexpr (std::is_same_v<Acc, MeanSum>) {
            peak = MeanRule::level(peaks[px], f.lo, f.hi);
            sec = secs[px];
        } else if constexpr (std::is_same_v<Acc, CodeSum>) {
            peak = codeSumLevel(f, peaks[px]);
            sec = codeSectionLevel(f, secs[px]);
        } else {
            peak = peaks[px];
            sec = secs[px];
        }
        int r, g, b;
        if (f.cutMode != CutMode::None && sec > 0) {
            r = channelAt(f.sColor[0], sec), g = channelAt(f.sColor[1], sec), b = channelAt(f.sColor[2], sec);
        } else if (peak > 0 && f.mapColours) {
            const QRgb c = f.mapColours[std::min(255, int(peak))];
            r = qRed(c), g = qGreen(c), b = qBlue(c);
        } else if (peak > 0) {
            r = channelAt(f.vColor[0], peak), g = channelAt(f.vColor[1], peak), b = channelAt(f.vColor[2], peak);
        } else {
            continue;
        }
        const QRgb d = line[px];
        line[px] = qRgb(f.srcTerm[size_t(r)] + f.dstTerm[size_t(qRed(d))], f.srcTerm[size_t(g)] + f.dstTerm[size_t(qGreen(d))],
                        f.srcTerm[size_t(b)] + f.dstTerm[size_t(qBlue(d))]);
    }
}

template void blendRow<double>(const VolumeFrame &, const double *, const double *, int);
template void blendRow<uint16_t>(const VolumeFrame &, const uint16_t *, const uint16_t *, int);
template void blendRow<MeanSum>(const VolumeFrame &, const MeanSum *, const double *, int);
template void blendRow<CodeSum>(const VolumeFrame &, const CodeSum *, const uint32_t *, int);

namespace {

template <typename Acc>
void paintBandOf(const VolumeFrame &f, RowScratch &r, int y0, int rows)
{
    for (int k = 0; k < rows; ++k) {
        std::fill_n(r.peakOf<Acc>(k), f.pw, Acc{});
        std::fill_n(r.secOf<Acc>(k), f.pw, SampleOf<Acc>{});
    }
    if (f.straightColumns) {
        straightRows<Acc>(f, *static_cast<const StraightColumns<Acc> *>(f.straightColumns), y0, rows,
                          r.peakOf<Acc>(0), r.secOf<Acc>(0), r.width, r.ixOf(0), r.iyOf(0));
    } else if (f.estimate) {
        sampleBandEstimated<Acc>(f, r, y0, rows);
    } else {
        for (int k = 0; k < rows; ++k)
            sampleRowExact<Acc>(f, r.peakOf<Acc>(k), r.secOf<Acc>(k), y0 + k);
    }
    for (int k = 0; k < rows; ++k)
        blendRow<Acc>(f, r.peakOf<Acc>(k), r.secOf<Acc>(k), y0 + k);
}

void paintBand(const VolumeFrame &f, RowScratch &r, int y0, int rows)
{
    if (f.ranked)
        paintBandOf<uint16_t>(f, r, y0, rows);
    else if (f.codeSums)
        paintBandOf<CodeSum>(f, r, y0, rows);
    else if (f.plan.values)
        paintBandOf<MeanSum>(f, r, y0, rows);
    else
        paintBandOf<double>(f, r, y0, rows);
}

} // namespace

TableOf tableOf(const SampleSlice &s)
{
    if (s.kind == CellKind::Codes)
        return {s.codeLevels, CodeMap::Codes};
    return {s.levels->data(), 256};
}

// The common case of the ranks: one table (a stack of one mapping, no
// indexed images) whose positive levels are the cells of one interval, in
// the cells' order or its reverse (a window with hi above or below lo).
// Then the rank follows the cell itself inside the interval and is 0
// outside, which the vector loop computes without a table.
bool intervalRanks(VolumeFrame &f, const TableOf &table)
{
    f.rankSign = 0;
    const double *t = table.levels;
    int first = -1, last = -1;
    for (int c = 0; c < table.size; ++c)
        if (t[c] > 0) {
            if (first < 0)
                first = c;
            last = c;
        }
    // Ranks fit in 16 bits, 0 kept for nothing.
    if (first < 0 || last - first + 1 > 65535)
        return false;
    bool up = true, down = true;
    for (int c = first; c <= last; ++c) {
        if (!(t[c] > 0))
            return false;
        if (c > first) {
            up = up && t[c] >= t[c - 1];
            down = down && t[c] <= t[c - 1];
        }
    }
    if (!up && !down)
        return false;
    // Downward ranks make the smallest level the largest rank.
    if (f.plan.ranksDown)
        up = !up;
    f.rankSign = up ? 1 : -1;
    f.rankFirst = first;
    f.rankLast = last;
    f.rankOrigin = up ? first - 1 : last + 1;
    f.rankLevel.assign(size_t(last - first + 2), 0.0);
    std::vector<uint16_t> &ranks = f.rankTables.emplace_back(size_t(table.size) + 1, uint16_t(0));
    for (int c = first; c <= last; ++c) {
        const uint16_t rank = uint16_t(up ? c - f.rankOrigin : f.rankOrigin - c);
        ranks[size_t(c)] = rank;
        f.rankLevel[rank] = t[c];
    }
    return true;
}

// Any other tables: the rank of each level among the distinct positive
// levels of all of them (0 for level 0, and for a level that is not a
// number, which counts for nothing either). False when they hold more
// levels than 16 bits can rank.
bool tableRanks(VolumeFrame &f, const std::vector<TableOf> &tables)
{
    std::vector<double> levels;
    for (const TableOf &t : tables)
        for (int c = 0; c < t.size; ++c)
            if (t.levels[c] > 0)
                levels.push_back(t.levels[c]);
    // Downward ranks make the smallest level the largest rank.
    const auto order = [down = f.plan.ranksDown](double a, double b) { return down ? a > b : a < b; };
    std::sort(levels.begin(), levels.end(), order);
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    if (levels.size() > 65535)
        return false;
    f.rankLevel.assign(1, 0.0);
    f.rankLevel.insert(f.rankLevel.end(), levels.begin(), levels.end());
    for (const TableOf &t : tables) {
        std::vector<uint16_t> &ranks = f.rankTables.emplace_back(size_t(t.size) + 1, uint16_t(0));
        for (int c = 0; c < t.size; ++c)
            if (t.levels[c] > 0)
                ranks[size_t(c)] =
                    uint16_t(std::lower_bound(f.rankLevel.begin() + 1, f.rankLevel.end(), t.levels[c], order)
                             - f.rankLevel.begin());
    }
    return true;
}

namespace {

// The level of every 16-bit code under the frame's window, one table per
// mapping the set's slices use (a stack mostly has one). Sets whose slices
// bring many mappings compute each sample's level from its code instead.
void prepareCodeLevels(VolumeFrame &f)
{
    constexpr size_t MaxTables = 8;
    // Slices that have a level table already (float classes) keep it.
    std::vector<CodeMap> maps;
    for (const SampleSlice &s : f.slices)
        if (s.kind == CellKind::Codes && !s.codeLevels && std::find(maps.begin(), maps.end(), s.map) == maps.end())
            maps.push_back(s.map);
    if (maps.empty() || maps.size() > MaxTables)
        return;
    f.codeLevelTables.resize(maps.size());
    for (size_t m = 0; m < maps.size(); ++m) {
        std::vector<double> &t = f.codeLevelTables[m];
        t.resize(CodeMap::Codes);
        for (int code = 0; code < CodeMap::Codes; ++code)
            t[size_t(code)] = measureOf(f, maps[m].value(uint32_t(code)));
    }
    for (SampleSlice &s : f.slices)
        if (s.kind == CellKind::Codes && !s.codeLevels)
            s.codeLevels = f.codeLevelTables[size_t(std::find(maps.begin(), maps.end(), s.map) - maps.begin())].data();
}

} // namespace

bool vectorReadable(const VolumeFrame &f, const SampleSlice &s)
{
    if (s.kind == CellKind::Codes)
        return qint64(s.rowStride) * f.sh * 2 <= INT32_MAX && (quintptr(s.codes) & 3) == 0 && s.columnStep == 1;
    return qint64(s.rowStride) * f.sh <= INT32_MAX && (quintptr(s.bytes) & 3) == 0 && s.rowStride % 4 == 0;
}

namespace {

// For sets of 8-bit cells and 16-bit codes with level tables: each cell's
// rank among the frame's levels, and the level of each rank.
void prepareRanks(VolumeFrame &f)
{
    f.ranked = f.plan.ranks && std::all_of(f.slices.begin(), f.slices.end(), [](const SampleSlice &s) {
        return s.kind == CellKind::Bytes || (s.kind == CellKind::Codes && s.codeLevels);
    });
    if (!f.ranked)
        return;
    std::vector<TableOf> tables;
    for (const SampleSlice &s : f.slices)
        if (std::find(tables.begin(), tables.end(), tableOf(s)) == tables.end())
            tables.push_back(tableOf(s));
    if (!(tables.size() == 1 && intervalRanks(f, tables.front())) && !tableRanks(f, tables)) {
        f.ranked = false;
        f.rankTables.clear();
        return;
    }
    for (SampleSlice &s : f.slices)
        s.ranks = f.rankTables[size_t(std::find(tables.begin(), tables.end(), tableOf(s)) - tables.begin())].data();
    f.vectors = f.plan.vectors
                && std::all_of(f.slices.begin(), f.slices.end(),
                               [&f](const SampleSlice &s) { return vectorReadable(f, s); });
}

// A mean whose values are all whole numbers, small enough that every sum
// of them is exact in a double: all slices of 8-bit cells, or all of 16-bit
// codes of one mapping with whole slope and intercept. Its sums are kept
// as sums of the stored cells (in 32 bits: at most 65,535 slices), read by
// the vector loop where it can.
void prepareCodeSums(VolumeFrame &f)
{
    f.codeSums = false;
    if (!f.plan.values || !f.plan.cellWalk || f.slices.empty() || f.n > 65535)
        return;
    const SampleSlice &first = f.slices.front();
    if (first.kind != CellKind::Bytes && first.kind != CellKind::Codes)
        return;
    for (const SampleSlice &s : f.slices)
        if (s.kind != first.kind || (s.kind == CellKind::Codes && s.map != first.map))
            return;
    f.sumMap = CodeMap{0, 1, 0};
    if (first.kind == CellKind::Codes) {
        const CodeMap &m = first.map;
        const auto whole = [](double v) { return std::isfinite(v) && std::trunc(v) == v; };
        // The largest stored cell with its base, and each term, times the
        // slices, within 2^52.
        const double top = std::max(std::abs(double(m.base)), std::abs(double(m.base) + 65535.0)) * f.n;
        constexpr double Exact = 4503599627370496.0; // 2^52
        if (!whole(m.slope) || !whole(m.intercept) || !(top < Exact) || !(top * std::abs(m.slope) < Exact)
            || !(std::abs(m.intercept) * f.n < Exact))
            return;
        f.sumMap = m;
    }
    f.codeSums = true;
    f.vectors = f.plan.vectors && std::all_of(f.slices.begin(), f.slices.end(), [&f](const SampleSlice &s) {
                    return !s.blueOf && vectorReadable(f, s);
                });
}

// The band height for a frame: at least six bands a core over the picture
// rows that the set's box covers, 8 to BandRows rows each.
int bandRowsFor(const VolumeFrame &f, const RenderSet &set)
{
    const RenderView &v = f.view;
    const double hx = set.sw * 0.5 * f.dx, hy = set.sh * 0.5 * f.dy, hz = f.n * 0.5 * f.dz;
    double lo = 1e300, hi = -1e300;
    for (int k = 0; k < 8; ++k) {
        const Vec3 c{(k & 1 ? hx : -hx) - v.center.x, (k & 2 ? hy : -hy) - v.center.y,
                     (k & 4 ? hz : -hz) - v.center.z};
        const double y = f.hh + (c.x * v.ny.x + c.y * v.ny.y + c.z * v.ny.z) / v.scale;
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    }
    const double rows = std::clamp(hi, 0.0, double(f.ph)) - std::clamp(lo, 0.0, double(f.ph));
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(int(rows / (6 * cores)), 8, BandRows);
}

// Runs paint(first row, row count, scratch) over the picture in bands of
// rows, on every core; bands are handed out as the threads ask, so that the
// rows crossing the volume, which cost most, spread evenly.
template <typename Paint>
void forEachBand(const VolumeFrame &f, const std::atomic<bool> *stop, const Paint &paint)
{
    const int rows = f.ph, bandRows = f.bandRows;
    std::atomic<int> next{0};
    const auto work = [&] {
        RowScratch r;
        r.width = size_t(f.pw);
        if (f.ranked) {
            r.peakRank.resize(r.width * BandRows);
            r.secRank.resize(r.width * BandRows);
        } else if (f.codeSums) {
            r.codeSums.resize(r.width * BandRows);
            r.codeSecs.resize(r.width * BandRows);
        } else if (f.plan.values) {
            r.sums.resize(r.width * BandRows);
            r.sec.resize(r.width * BandRows);
        } else {
            r.peak.resize(r.width * BandRows);
            r.sec.resize(r.width * BandRows);
        }
        r.ixRow.resize(r.width * BandRows);
        r.iyRow.resize(r.width * BandRows);
        for (int y0; (y0 = next.fetch_add(bandRows, std::memory_order_relaxed)) < rows;) {
            if (stop && stop->load(std::memory_order_relaxed))
                return;
            paint(y0, std::min(bandRows, rows - y0), r);
        }
    };
    onCores((rows + bandRows - 1) / bandRows, work);
}

// Times the loops on a volume of its own, in the cache: 64 slices of
// 160 x 160 noisy bytes (no tiles, so nothing is passed by), drawn oblique
// at 224 x 224, each loop five times in turn; the best time wins.
VolumeLoopChoice chooseLoop()
{
    VolumeLoopChoice choice;
    if (!__builtin_cpu_supports("avx2"))
        return choice;
    constexpr int Side = 160, Slices = 64, Size = 224;
    std::vector<std::unique_ptr<SliceData>> slices;
    RenderSet set;
    set.sw = set.sh = Side;
    uint32_t noise = 12345;
    for (int j = 0; j < Slices; ++j) {
        QImage img(Side, Side, QImage::Format_Grayscale8);
        for (int y = 0; y < Side; ++y) {
            uchar *line = img.scanLine(y);
            for (int x = 0; x < Side; ++x) {
                noise = noise * 1664525u + 1013904223u;
                line[x] = uchar(noise >> 24);
            }
        }
        auto s = std::make_unique<SliceData>();
        s->image = img;
        s->scanImage();
        set.slices.append(s.get());
        slices.push_back(std::move(s));
    }
    set.look.lo = 40;
    set.look.hi = 220;
    set.look.vColor = QColor(0, 127, 127);
    set.look.sColor = QColor(127, 0, 0);
    RenderView view;
    view.nx = {0.2822683729498594, -0.5551297632824479, 0.78240367557304635};
    view.ny = {0.68732743109351202, 0.68598698669791203, 0.23875271003176579};
    view.nz = {-0.66925747519070167, 0.47037516941170748, 0.57518834472047076};
    QImage picture(Size, Size, QImage::Format_ARGB32);
    constexpr VolumeLoop loops[4] = {VolumeLoop::Vector, VolumeLoop::VectorLoads, VolumeLoop::Scalar,
                                     VolumeLoop::Wide};
    const int tried = wideVectors() ? 4 : 3;
    double best[4] = {1e300, 1e300, 1e300, 1e300};
    for (int round = 0; round < 5; ++round)
        for (int k = 0; k < tried; ++k) {
            picture.fill(Qt::white);
            const auto start = std::chrono::steady_clock::now();
            VolumeOptions options;
            options.loop = loops[k];
            paintVolumeWith(picture, view, set, nullptr, options);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            best[k] = std::min(best[k], took.count());
        }
    // The choosing frames are no part of the counts.
    takeCounts();
    choice.vectorMs = best[0];
    choice.loadsMs = best[1];
    choice.scalarMs = best[2];
    choice.wideMs = tried == 4 ? best[3] : 0;
    // The wide loop keeps more cells on their way at once, which a volume
    // in the cache does not show: on a 512-cubed series it was a tenth to
    // a third faster than the gathering loop where this frame found the two
    // within a few percent. Within a twentieth of the best, it is taken.
    const double *narrowBest = std::min_element(best, best + 3);
    choice.loop = tried == 4 && best[3] <= 1.05 * *narrowBest ? VolumeLoop::Wide : loops[narrowBest - best];
    return choice;
}

const VolumeLoopChoice &loopChoice()
{
    static const VolumeLoopChoice choice = chooseLoop();
    return choice;
}

} // namespace

bool wideVectors()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                            && __builtin_cpu_supports("avx512vl");
    return has;
}

FramePlan planFrame(const VolumeFrame &f, const VolumeOptions &options)
{
    const VolumeLoop chosen = options.loop == VolumeLoop::Chosen ? loopChoice().loop : options.loop;
    const bool nearest = f.sampling == Sampling::Nearest;
    const bool mean = f.projection == Projection::Mean;
    FramePlan p;
    // A mean adds the samples' values up; the others keep levels.
    p.values = mean;
    // Smooth samples need the literal position for their weights.
    p.cellWalk = nearest;
    // Classes stand for the levels of floats, not their values.
    p.floatClasses = options.floatClasses && nearest && !mean;
    // Smooth samples blend values into levels no table holds; a mean keeps values.
    p.ranks = nearest && !mean;
    p.ranksDown = f.projection == Projection::Minimum;
    // The vector loops read ranks, or a mean's whole values.
    p.vectors = (p.ranks || (mean && nearest)) && chosen != VolumeLoop::Scalar && __builtin_cpu_supports("avx2");
    p.gathers = chosen != VolumeLoop::VectorLoads;
    p.wide = p.vectors && chosen == VolumeLoop::Wide && wideVectors();
    // Skipping bounds ranks over tiles of the estimate's cells; a mean
    // cannot pass a sample by.
    p.skip = options.skipping && p.ranks && f.estimate;
    // Every cell column's peak, or sum for a mean, for a view straight
    // down the slices.
    p.straight = options.straight && nearest && straightView(f);
    return p;
}

} // namespace volume

using namespace volume;

VolumeLoopChoice chosenVolumeLoop()
{
    return loopChoice();
}

VolumeCounts takeVolumeCounts()
{
    VolumeCounts counts = takeCounts();
    counts.straight = straightFrames.exchange(0, std::memory_order_relaxed);
    return counts;
}

void paintVolume(QImage &picture, const RenderView &view, const RenderSet &set, const std::atomic<bool> *stop,
                 const VolumeOptions &options)
{
    paintVolumeWith(picture, view, set, stop, options);
}

namespace volume {

bool setUpFrame(VolumeFrame &f, QImage &picture, const RenderView &view, const RenderSet &set, int n,
                const VolumeOptions &options)
{
    const SetLook &look = set.look;
    // An opacity outside 0..255 would make every point an invalid, black
    // colour; the panel clamps it once editing ends, and so does this.
    const int alpha = std::clamp(look.alpha, 0, 255);
    // No sample at all: no slice, no cells, a view along the slices, or
    // nothing visible.
    if (picture.isNull() || n < 1 || set.sw <= 0 || set.sh <= 0 || view.nz.z == 0 || alpha == 0)
        return false;
    const Vec3 &d = look.spacing;
    if (!(d.x > 0 && d.y > 0 && d.z > 0 && std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)))
        return false;
    Q_ASSERT(picture.depth() == 32);

    f.view = view;
    f.pw = picture.width();
    f.ph = picture.height();
    f.sw = set.sw;
    f.sh = set.sh;
    f.n = n;
    f.hw = f.pw / 2.0;
    f.hh = f.ph / 2.0;
    f.hsw = f.sw / 2.0;
    f.hsh = f.sh / 2.0;
    f.lo = look.lo;
    f.hi = look.hi;
    f.box = look.crop.clampedTo(f.sw, f.sh, n);
    f.cropped = !look.crop.wholeOf(f.sw, f.sh, n);
    f.cutMode = look.cut;
    f.normal = look.normal;
    f.dx = d.x;
    f.dy = d.y;
    f.dz = d.z;
    f.plane = (look.slider / 100.0) * n * f.dz;
    // The section layer is as thick in depth as the samples along a ray lie
    // apart (at least one unit), so that every ray crossing the plane inside
    // the volume meets it. Where that spacing exceeds one unit it is taken
    // a hair (a part in 1e9) wider: a ray whose sample lies exactly on the
    // plane has its previous one exactly a spacing below, which the open
    // layer would miss (the row through the centre of a view turned about
    // one axis, at the slider's middle).
    f.layerLo = f.plane - sectionLayer(view.nz, look.normal) * f.dz;
    // A thin slab instead: the samples at most its thickness behind the plane.
    if (f.cutMode == CutMode::Slab)
        f.layerLo = f.plane - look.slab * f.dz;
    f.layerHi = f.plane + f.dz;
    prepareEstimate(f);
    f.sampling = look.sampling;
    f.projection = look.projection;
    f.plan = planFrame(f, options);

    f.levelTables.reserve(size_t(n) + 1);
    LevelTable &direct = f.levelTables.emplace_back();
    for (int b = 0; b < 256; ++b)
        direct[size_t(b)] = measureOf(f, b);
    f.sliceZ.resize(size_t(n));
    f.slices.resize(size_t(n));
    for (int j = 0; j < n; ++j)
        f.sliceZ[size_t(j)] = (j - n / 2.0) * f.dz;
    chooseExactRuns(f);

    for (int b = 0; b < 256; ++b) {
        f.srcTerm[size_t(b)] = uchar((b * alpha + 127) / 255);
        f.dstTerm[size_t(b)] = uchar(blendChannel(alpha, 0, b));
    }
    const QColor vc = look.vColor.toRgb(), sc = look.sColor.toRgb();
    f.vColor[0] = vc.red(), f.vColor[1] = vc.green(), f.vColor[2] = vc.blue();
    f.sColor[0] = sc.red(), f.sColor[1] = sc.green(), f.sColor[2] = sc.blue();
    f.mapColours = look.colourMap.entries();
    f.bits = picture.bits();
    f.bytesPerLine = picture.bytesPerLine();
    return true;
}

void placeSlice(VolumeFrame &f, int j, const SliceData &slice, LevelTable *own)
{
    const CellView c = slice.cells();
    SampleSlice &s = f.slices[size_t(j)];
    s = SampleSlice();
    s.kind = c.kind;
    s.bytes = c.bytes;
    s.codes = c.codes;
    s.floats = c.floats;
    s.doubles = c.doubles;
    s.map = c.map;
    s.rowStride = c.rowStride;
    s.columnStep = c.columnStep;
    s.blueOf = c.blueOf;
    const LevelTable &direct = f.levelTables.front();
    s.levels = &direct;
    if (c.blueOf) {
        LevelTable &table = own ? *own : f.levelTables.emplace_back();
        for (int b = 0; b < 256; ++b)
            table[size_t(b)] = direct[c.blueOf[b]];
        s.levels = &table;
    }
}

} // namespace volume

void volume::paintVolumeWith(QImage &picture, const RenderView &view, const RenderSet &set,
                             const std::atomic<bool> *stop, const VolumeOptions &options)
{
    const int n = int(set.slices.size());
    VolumeFrame f;
    if (!setUpFrame(f, picture, view, set, n, options))
        return;
    std::vector<const CellTiles *> tiles(size_t(n), nullptr);
    for (int j = 0; j < n; ++j) {
        placeSlice(f, j, *set.slices[j]);
        if (!set.slices[j]->tiles.isEmpty())
            tiles[size_t(j)] = &set.slices[j]->tiles;
    }

    f.gathers = f.plan.gathers;
    f.wide = f.plan.wide;
    std::vector<std::shared_ptr<const DerivedCells>> floatClasses;
    if (f.plan.floatClasses)
        classifyFloats(f, set, tiles, floatClasses);
    prepareCodeLevels(f);
    prepareRanks(f);
    prepareCodeSums(f);
    // A view straight down the slices: each cell column's peak, once (it
    // skips nothing).
    const bool straight = f.plan.straight && straightColumnsFit(f);
    if (f.plan.skip && f.ranked && !straight)
        prepareSkipping(f, tiles);

    StraightColumns<uint16_t> columnRanks;
    StraightColumns<double> columnLevels;
    StraightColumns<MeanSum> columnSums;
    StraightColumns<CodeSum> columnCodeSums;
    if (straight) {
        if (f.ranked)
            columnRanks = columnPeaks<uint16_t>(f, stop), f.straightColumns = &columnRanks;
        else if (f.codeSums)
            columnCodeSums = columnPeaks<CodeSum>(f, stop), f.straightColumns = &columnCodeSums;
        else if (f.plan.values)
            columnSums = columnPeaks<MeanSum>(f, stop), f.straightColumns = &columnSums;
        else
            columnLevels = columnPeaks<double>(f, stop), f.straightColumns = &columnLevels;
        if (columnRanks.stopped || columnLevels.stopped || columnSums.stopped || columnCodeSums.stopped)
            return;
        straightFrames.fetch_add(1, std::memory_order_relaxed);
    }

    f.bandRows = bandRowsFor(f, set);
    forEachBand(f, stop, [&f](int y0, int rows, RowScratch &r) { paintBand(f, r, y0, rows); });
}
