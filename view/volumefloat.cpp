#include "view/volumefloat.h"

#include "data/slicedata.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace volume {

namespace {

// Floats as unsigned keys in the order of their values: -NaN, -inf, ...,
// -0, +0, ..., +inf, +NaN.
uint32_t keyOf(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

float floatOf(uint32_t key)
{
    const uint32_t b = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

constexpr uint32_t LowestKey = 0x007fffffu;  // -inf
constexpr uint32_t HighestKey = 0xff800000u; // +inf
constexpr uint16_t Mixed = 0xffff;           // a key half of several classes

// The smallest key of [lo, hi] at which pred holds, for a pred that is
// false and then true over the range; hi + 1 when it never holds.
template <typename Pred>
uint32_t firstKey(uint32_t lo, uint32_t hi, const Pred &pred)
{
    uint64_t a = lo, b = uint64_t(hi) + 1;
    while (a < b) {
        const uint64_t m = (a + b) / 2;
        if (pred(uint32_t(m)))
            b = m;
        else
            a = m + 1;
    }
    return uint32_t(a);
}

// The classes of one window and its colours: the floats from starts[i]
// (a key) up to the next start have class ids[i]; class k has level
// levels[k], which gives the colours of all its levels.
struct FloatClasses
{
    std::vector<uint32_t> starts;
    std::vector<uint16_t> ids;
    std::vector<double> levels;
    // The class of the keys of each top half (the keys' top 16 bits), or
    // Mixed; for the mixed halves, the class of each run of 256 keys in
    // them, or Mixed (made only when cells are to be classed).
    std::vector<uint16_t> byHalf;
    std::vector<uint32_t> mixedHalf;
    std::vector<uint16_t> byRun;

    uint16_t search(uint32_t key) const
    {
        return ids[size_t(std::upper_bound(starts.begin(), starts.end(), key) - starts.begin()) - 1];
    }
    // The class of the keys [first, last], or Mixed.
    uint16_t classOver(uint32_t first, uint32_t last) const
    {
        const size_t i = size_t(std::upper_bound(starts.begin(), starts.end(), first) - starts.begin()) - 1;
        const size_t j = size_t(std::upper_bound(starts.begin(), starts.end(), last) - starts.begin()) - 1;
        return i == j ? ids[i] : Mixed;
    }
    void makeRuns()
    {
        mixedHalf.assign(65536, 0);
        byRun.clear();
        for (uint32_t half = 0; half < 65536; ++half) {
            if (byHalf[half] != Mixed)
                continue;
            mixedHalf[half] = uint32_t(byRun.size() / 256);
            for (uint32_t run = 0; run < 256; ++run) {
                const uint32_t first = (half << 16) | (run << 8);
                byRun.push_back(classOver(first, first | 0xffu));
            }
        }
    }
    uint16_t classOf(uint32_t key) const
    {
        uint16_t c = byHalf[key >> 16];
        if (c != Mixed)
            return c;
        c = byRun[size_t(mixedHalf[key >> 16]) * 256 + ((key >> 8) & 0xffu)];
        return c != Mixed ? c : search(key);
    }
};

// Works the classes out; false when the window has more than 16 bits of
// them (it never has: six channels of 256 values).
bool classesOf(double lo, double hi, const int *vColor, const int *sColor, bool mapped, FloatClasses &c)
{
    const auto levelAt = [lo, hi](uint32_t key) { return levelOf(double(floatOf(key)), lo, hi); };
    const auto raw = [lo, hi](uint32_t key) { return (double(floatOf(key)) - lo) / (hi - lo) * 256; };
    using Channels = std::array<int, 6>;
    const auto channels = [&](uint32_t key) {
        const double level = levelAt(key);
        // A colour map's colour is its entry's, and the entry rises with the level.
        if (mapped)
            return Channels{std::min(255, int(level)), 0, 0, channelAt(sColor[0], level), channelAt(sColor[1], level),
                            channelAt(sColor[2], level)};
        return Channels{channelAt(vColor[0], level), channelAt(vColor[1], level), channelAt(vColor[2], level),
                        channelAt(sColor[0], level), channelAt(sColor[1], level), channelAt(sColor[2], level)};
    };
    c.starts.assign(1, 0);
    c.ids.assign(1, 0);
    c.levels.assign(1, 0.0);
    // The floats in the window (level above 0) are one run of keys: the
    // raw level runs one way with the value.
    uint32_t a = 0, b = 0;
    bool any = false;
    if (hi > lo) {
        a = firstKey(LowestKey, HighestKey, [&](uint32_t k) { return raw(k) > 0; });
        b = firstKey(LowestKey, HighestKey, [&](uint32_t k) { return raw(k) > 256; }) - 1;
        any = a <= b && a <= HighestKey;
    } else if (hi < lo) {
        a = firstKey(LowestKey, HighestKey, [&](uint32_t k) { return raw(k) <= 256; });
        b = firstKey(LowestKey, HighestKey, [&](uint32_t k) { return raw(k) <= 0; }) - 1;
        any = a <= b && a <= HighestKey;
    }
    if (any && (levelAt(a) > 0) && (levelAt(b) > 0)) {
        // Within it every channel runs one way with the level: the keys of
        // one set of channels are one run, found by bisection.
        std::vector<uint32_t> runs;
        std::vector<double> runLevels;
        for (uint32_t at = a;;) {
            const Channels here = channels(at);
            runs.push_back(at);
            runLevels.push_back(levelAt(at));
            const uint32_t next = firstKey(at, b, [&](uint32_t k) { return channels(k) != here; });
            if (next > b)
                break;
            at = next;
        }
        if (runs.size() >= Mixed)
            return false;
        const size_t k = runs.size();
        // Class ids in level order: the level rises with the value when
        // hi > lo, falls when hi < lo.
        c.levels.resize(k + 1);
        for (size_t i = 0; i < k; ++i) {
            const uint16_t id = uint16_t(hi > lo ? i + 1 : k - i);
            c.starts.push_back(runs[i]);
            c.ids.push_back(id);
            c.levels[id] = runLevels[i];
        }
        if (b < 0xffffffffu) {
            c.starts.push_back(b + 1);
            c.ids.push_back(0);
        }
    }
    c.byHalf.assign(65536, 0);
    for (uint32_t half = 0; half < 65536; ++half)
        c.byHalf[half] = c.classOver(half << 16, (half << 16) | 0xffffu);
    return true;
}

std::shared_ptr<const DerivedCells> classify(const SliceData &slice, const FloatClasses &c,
                                             const std::vector<uint32_t> &key)
{
    auto d = std::make_shared<DerivedCells>();
    // The classes and their tiles count against the budget as slices do;
    // where they do not fit, the floats are drawn as they are.
    const qint64 cells = qint64(slice.width) * slice.height;
    if (!d->charge(cells * 2 + cells / (CellTiles::Side * CellTiles::Side) * 4 + 64))
        return nullptr;
    d->key = key;
    d->codes.createUnset(slice.width, slice.height);
    for (int y = 0; y < slice.height; ++y) {
        const float *in = slice.floats[y];
        uint16_t *out = d->codes[y];
        for (int x = 0; x < slice.width; ++x)
            out[x] = c.classOf(keyOf(in[x]));
    }
    CellView view;
    view.kind = CellKind::Codes;
    view.codes = d->codes[0];
    view.rowStride = slice.width;
    d->tiles = tilesOf(view, slice.width, slice.height);
    return d;
}

} // namespace

void classifyFloats(VolumeFrame &f, const RenderSet &set, std::vector<const CellTiles *> &tiles,
                    std::vector<std::shared_ptr<const DerivedCells>> &keep)
{
    std::vector<int> floats;
    for (int j = 0; j < f.n; ++j)
        if (f.slices[size_t(j)].kind == CellKind::Floats)
            floats.push_back(j);
    if (floats.empty())
        return;
    const QColor vc = set.look.vColor.toRgb(), sc = set.look.sColor.toRgb();
    const int vColor[3] = {vc.red(), vc.green(), vc.blue()}, sColor[3] = {sc.red(), sc.green(), sc.blue()};
    FloatClasses c;
    if (!classesOf(f.lo, f.hi, vColor, sColor, f.mapColours != nullptr, c))
        return;
    std::vector<uint32_t> key = c.starts;
    key.insert(key.end(), c.ids.begin(), c.ids.end());

    // The slices that keep no classes of this window get them, on every core.
    keep.assign(floats.size(), nullptr);
    std::vector<size_t> missing;
    for (size_t i = 0; i < floats.size(); ++i) {
        keep[i] = set.slices[floats[i]]->derived.get();
        if (!keep[i] || keep[i]->key != key) {
            // The classes of another window give their room back first.
            keep[i].reset();
            set.slices[floats[i]]->derived.set(nullptr);
            missing.push_back(i);
        }
    }
    if (!missing.empty())
        c.makeRuns();
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (size_t m; (m = next.fetch_add(1)) < missing.size();) {
            const size_t i = missing[m];
            const SliceData &slice = *set.slices[floats[i]];
            try {
                keep[i] = classify(slice, c, key);
                if (!keep[i]) {
                    failed = true;
                    return;
                }
                slice.derived.set(keep[i]);
            } catch (const std::bad_alloc &) {
                failed = true;
                return;
            }
        }
    };
    if (!missing.empty()) {
        std::vector<std::thread> helpers;
        const size_t cores = std::max(1u, std::thread::hardware_concurrency());
        try {
            for (size_t t = 1; t < std::min(cores, missing.size()); ++t)
                helpers.emplace_back(work);
        } catch (const std::system_error &) {
            // Fewer helpers: this thread does the rest.
        }
        work();
        for (std::thread &t : helpers)
            t.join();
    }
    if (failed) {
        // No room for the classes: the floats are drawn as they are, and
        // the classes made give their room back.
        for (const int j : floats)
            set.slices[j]->derived.set(nullptr);
        keep.clear();
        return;
    }
    f.classLevels.assign(size_t(CodeMap::Codes), 0.0);
    std::copy(c.levels.begin(), c.levels.end(), f.classLevels.begin());
    for (size_t i = 0; i < floats.size(); ++i) {
        SampleSlice &s = f.slices[size_t(floats[i])];
        s.kind = CellKind::Codes;
        s.codes = keep[i]->codes[0];
        s.rowStride = f.sw;
        s.columnStep = 1;
        s.codeLevels = f.classLevels.data();
        tiles[size_t(floats[i])] = &keep[i]->tiles;
    }
}

} // namespace volume
