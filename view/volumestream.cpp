#include "view/renderer.h"

#include "data/slicedata.h"
#include "view/volumeframe.h"
#include "view/volumesetup.h"
#include "view/volumethreads.h"
#include "view/volumewalk.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

// A picture drawn slice by slice as the slices come (VolumeStream), with
// the frame set-up, the ranks and the blending of the volume pass.

// A streamed volume keeps its levels as ranks where the slices allow
// (bytes, or codes of one mapping, sharp sampling): the first slice's level
// table ranks them, as a frame of the whole set with that one table would.
// A slice of another table turns the ranks into their levels, which the
// rest then keeps as doubles: the levels, and so the picture, are the same.
struct VolumeStream::Frame
{
    volume::VolumeFrame f;
    bool started = false;
    std::vector<uint16_t> peakRank, secRank;
    std::vector<double> peak, sec;
    std::vector<volume::MeanSum> sums;
    std::vector<int> ix, iy;
    std::vector<volume::RowState<uint16_t>> rankRows;
    std::vector<volume::RowState<double>> rows;
    std::vector<volume::RowState<volume::MeanSum>> sumRows;
    volume::TableOf ranked{nullptr, 0};
    volume::LevelTable own; // of an indexed slice
    // The level of every code under the window, for each mapping met (at
    // most a few; slices of further mappings work it out sample by sample).
    std::vector<std::pair<CodeMap, std::unique_ptr<std::vector<double>>>> codeLevels;
    int next = 0;

    template <typename Acc>
    void setUpRows(std::vector<volume::RowState<Acc>> &states, std::vector<Acc> &peaks,
                   std::vector<volume::SampleOf<Acc>> &secs)
    {
        const size_t w = size_t(f.pw), pixels = w * size_t(f.ph);
        peaks.assign(pixels, Acc{});
        secs.assign(pixels, volume::SampleOf<Acc>{});
        if (f.constX)
            ix.resize(pixels);
        if (f.constY)
            iy.resize(pixels);
        states.resize(size_t(f.ph));
        for (int y0 = 0; y0 < f.ph; y0 += volume::BandRows) {
            const size_t at = size_t(y0) * w;
            volume::setUpStreamRows<Acc>(f, states.data() + y0, y0, std::min(volume::BandRows, f.ph - y0),
                                         peaks.data() + at, secs.data() + at, ix.empty() ? nullptr : ix.data() + at,
                                         iy.empty() ? nullptr : iy.data() + at, w);
        }
    }
    // Bytes read directly (an indexed slice's table is its own, made again
    // for each) and codes of a mapping with a level table.
    static bool rankable(const volume::SampleSlice &s)
    {
        return (s.kind == CellKind::Bytes && !s.blueOf) || (s.kind == CellKind::Codes && s.codeLevels);
    }
    // The first slice decides how the levels are kept.
    void start(const volume::SampleSlice &s)
    {
        started = true;
        if (f.plan.values) {
            setUpRows<volume::MeanSum>(sumRows, sums, sec);
            return;
        }
        if (f.plan.ranks && rankable(s)) {
            const volume::TableOf t = volume::tableOf(s);
            if (volume::intervalRanks(f, t) || volume::tableRanks(f, {t})) {
                f.ranked = true;
                ranked = t;
                setUpRows<uint16_t>(rankRows, peakRank, secRank);
                return;
            }
            f.rankTables.clear();
        }
        setUpRows<double>(rows, peak, sec);
    }
    // From ranks to their levels, for a slice the ranks cannot hold.
    void widen()
    {
        f.ranked = false;
        f.vectors = false;
        setUpRows<double>(rows, peak, sec);
        for (size_t i = 0; i < peak.size(); ++i) {
            peak[i] = f.rankLevel[peakRank[i]];
            sec[i] = f.rankLevel[secRank[i]];
        }
        peakRank = {};
        secRank = {};
        rankRows = {};
    }
};

VolumeStream::VolumeStream(QImage &picture, const RenderView &view, const RenderSet &set, int n,
                           const VolumeOptions &options)
    : picture(picture)
{
    auto fr = std::make_unique<Frame>();
    if (!volume::setUpFrame(fr->f, picture, view, set, n, options))
        return;
    fr->f.gathers = fr->f.plan.gathers;
    fr->f.wide = fr->f.plan.wide;
    frame = std::move(fr);
}

VolumeStream::~VolumeStream() = default;

void VolumeStream::add(const SliceData &slice)
{
    if (!frame || frame->next >= frame->f.n)
        return;
    Frame &fr = *frame;
    volume::VolumeFrame &f = fr.f;
    const int j = fr.next++;
    volume::placeSlice(f, j, slice, &fr.own);
    volume::SampleSlice &s = f.slices[size_t(j)];
    if (s.kind == CellKind::Codes) {
        auto &tables = fr.codeLevels;
        auto it = std::find_if(tables.begin(), tables.end(), [&s](const auto &t) { return t.first == s.map; });
        if (it == tables.end() && tables.size() < 8) {
            auto t = std::make_unique<std::vector<double>>(size_t(CodeMap::Codes));
            for (int code = 0; code < CodeMap::Codes; ++code)
                (*t)[size_t(code)] = volume::measureOf(f, s.map.value(uint32_t(code)));
            tables.emplace_back(s.map, std::move(t));
            it = tables.end() - 1;
        }
        if (it != tables.end())
            s.codeLevels = it->second->data();
    }
    if (!fr.started)
        fr.start(s);
    if (f.ranked) {
        const bool same = Frame::rankable(s) && volume::tableOf(s) == fr.ranked;
        if (same) {
            s.ranks = f.rankTables.front().data();
            f.vectors = f.plan.vectors && volume::vectorReadable(f, s);
        } else {
            fr.widen();
        }
    }
    // The rows in bands, on every core.
    std::atomic<int> nextBand{0};
    const auto work = [&] {
        for (int y0; (y0 = nextBand.fetch_add(volume::BandRows, std::memory_order_relaxed)) < f.ph;) {
            const int rows = std::min(volume::BandRows, f.ph - y0);
            if (f.ranked)
                volume::walkStreamSlice<uint16_t>(f, fr.rankRows.data() + y0, rows, j);
            else if (f.plan.values)
                volume::walkStreamSlice<volume::MeanSum>(f, fr.sumRows.data() + y0, rows, j);
            else
                volume::walkStreamSlice<double>(f, fr.rows.data() + y0, rows, j);
        }
    };
    volume::onCores((f.ph + volume::BandRows - 1) / volume::BandRows, work);
    // The slice may go now.
    s = volume::SampleSlice();
}

int VolumeStream::slicesAdded() const
{
    return frame ? frame->next : 0;
}

void VolumeStream::finish()
{
    if (!frame || !frame->started) {
        frame.reset();
        return;
    }
    const volume::VolumeFrame &f = frame->f;
    const size_t w = size_t(f.pw);
    for (int py = 0; py < f.ph; ++py) {
        if (f.ranked)
            volume::blendRow<uint16_t>(f, frame->peakRank.data() + size_t(py) * w,
                                       frame->secRank.data() + size_t(py) * w, py);
        else if (f.plan.values)
            volume::blendRow<volume::MeanSum>(f, frame->sums.data() + size_t(py) * w, frame->sec.data() + size_t(py) * w,
                                              py);
        else
            volume::blendRow<double>(f, frame->peak.data() + size_t(py) * w, frame->sec.data() + size_t(py) * w, py);
    }
    frame.reset();
}
