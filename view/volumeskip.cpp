#include "view/volumeskip.h"

#include <algorithm>

namespace volume {

namespace {

// The highest rank over any run of cells of one rank table, from the
// highest of blocks of 64 cells (a bound: whole blocks are taken).
class RankMaxima
{
public:
    explicit RankMaxima(const uint16_t *ranks, int size)
    {
        const int blocks = (size + Block - 1) / Block;
        levels.emplace_back(size_t(blocks), uint16_t(0));
        for (int c = 0; c < size; ++c)
            levels[0][size_t(c / Block)] = std::max(levels[0][size_t(c / Block)], ranks[c]);
        for (int w = 1; 2 * w <= blocks; w *= 2) {
            const std::vector<uint16_t> &below = levels.back();
            std::vector<uint16_t> next(size_t(blocks - 2 * w + 1));
            for (size_t b = 0; b < next.size(); ++b)
                next[b] = std::max(below[b], below[b + size_t(w)]);
            levels.push_back(std::move(next));
        }
    }
    uint16_t over(int lo, int hi) const
    {
        const int b0 = lo / Block, b1 = hi / Block;
        int k = 0;
        while ((2 << k) <= b1 - b0 + 1)
            ++k;
        const std::vector<uint16_t> &l = levels[size_t(k)];
        return std::max(l[size_t(b0)], l[size_t(b1 - (1 << k) + 1)]);
    }

private:
    static constexpr int Block = 64;
    std::vector<std::vector<uint16_t>> levels;
};

} // namespace

void prepareSkipping(VolumeFrame &f, const std::vector<const CellTiles *> &tiles)
{
    f.skip = true;
    size_t total = 0;
    for (const CellTiles *t : tiles)
        if (t)
            total += t->lo.size();
    if (total == 0) {
        f.skip = false;
        return;
    }
    // One entry of slack: the vector loop reads a 4-byte word at a time.
    f.tileRanks.resize(total + 1);
    std::vector<std::pair<const uint16_t *, RankMaxima>> maxima;
    size_t at = 0, dead = 0;
    for (size_t j = 0; j < f.slices.size(); ++j) {
        SampleSlice &s = f.slices[j];
        const CellTiles *t = tiles[j];
        if (!t)
            continue;
        const int size = s.kind == CellKind::Codes ? CodeMap::Codes : 256;
        uint16_t *out = f.tileRanks.data() + at;
        if (f.rankSign != 0) {
            // Ranks that follow the cell: the bound is at an end of the
            // tile's cells within the ranked interval.
            for (size_t i = 0; i < t->lo.size(); ++i) {
                const int a = std::max<int>(t->lo[i], f.rankFirst), b = std::min<int>(t->hi[i], f.rankLast);
                out[i] = a > b ? 0 : uint16_t(f.rankSign > 0 ? b - f.rankOrigin : f.rankOrigin - a);
            }
        } else {
            auto m = std::find_if(maxima.begin(), maxima.end(), [&s](const auto &e) { return e.first == s.ranks; });
            if (m == maxima.end()) {
                maxima.emplace_back(s.ranks, RankMaxima(s.ranks, size));
                m = maxima.end() - 1;
            }
            for (size_t i = 0; i < t->lo.size(); ++i)
                out[i] = t->lo[i] > t->hi[i] ? 0 : m->second.over(t->lo[i], t->hi[i]);
        }
        dead += size_t(std::count(out, out + t->lo.size(), uint16_t(0)));
        s.tileRank = out;
        s.tileColumns = t->columns;
        int x0 = t->columns, x1 = -1, y0 = t->rows, y1 = -1;
        for (int ty = 0; ty < t->rows; ++ty)
            for (int tx = 0; tx < t->columns; ++tx)
                if (out[size_t(ty) * size_t(t->columns) + size_t(tx)] > 0) {
                    x0 = std::min(x0, tx);
                    x1 = std::max(x1, tx);
                    y0 = std::min(y0, ty);
                    y1 = std::max(y1, ty);
                }
        s.liveX0 = x0 * CellTiles::Side;
        s.liveX1 = (x1 + 1) * CellTiles::Side;
        s.liveY0 = y0 * CellTiles::Side;
        s.liveY1 = (y1 + 1) * CellTiles::Side;
        at += t->lo.size();
    }
    // Where hardly any tile lies wholly outside the window (a window over
    // the whole range), the checks cost more than the maxima save: on the
    // development machine a fifth of the frame's time, for a third to a
    // half of the samples passed by. Such frames are drawn without.
    if (dead * 5 < total)
        f.skip = false;
}

} // namespace volume
