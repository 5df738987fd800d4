// The value statistics of a set: its histogram (the counts and their
// picture) and the percentiles of its cells, counted by the kind of cell
// each slice keeps.

#include "data/slicestatistics.h"

#include "data/slicedata.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

void sliceQuantiles(const QList<SliceData *> &slices, int width, int height, double qLow, double qHigh, double &low,
                    double &high)
{
    low = high = 0;
    // Cells that are not finite count in no percentile.
    qint64 cells = qint64(slices.size()) * width * height;
    for (const SliceData *s : slices)
        cells -= s->uncounted;
    if (cells <= 0)
        return;
    const auto rankOf = [cells](double q) { return qint64(std::floor(std::clamp(q, 0.0, 1.0) * double(cells - 1))); };
    const qint64 rLow = rankOf(qLow), rHigh = rankOf(qHigh);
    // Cells kept as 8-bit levels or 16-bit codes are counted per distinct
    // value (8-bit grey slices bring their counts); only doubles and colour
    // pictures are gathered one by one. The value of a rank is then read
    // off the merged ascending order.
    std::vector<std::pair<double, qint64>> counted;
    std::vector<double> loose;
    std::array<qint64, 256> levels{};
    bool anyLevels = false;
    std::vector<std::pair<CodeMap, std::vector<qint64>>> codeCounts;
    for (const SliceData *s : slices) {
        if (s->levelCounts.size() == 256) {
            anyLevels = true;
            for (int level = 0; level < 256; ++level)
                levels[size_t(level)] += s->levelCounts[size_t(level)];
            continue;
        }
        const CellView cells = s->cells();
        if (cells.kind == CellKind::Codes) {
            auto group = std::find_if(codeCounts.begin(), codeCounts.end(),
                                      [&cells](const auto &g) { return g.first == cells.map; });
            if (group == codeCounts.end())
                group = codeCounts.insert(codeCounts.end(), {cells.map, std::vector<qint64>(CodeMap::Codes, 0)});
            std::vector<qint64> &n = group->second;
            for (int y = 0; y < height; ++y) {
                const uint16_t *row = cells.codes + qsizetype(y) * cells.rowStride;
                for (int x = 0; x < width; ++x)
                    ++n[row[x]];
            }
            continue;
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double v = s->value(x, y);
                if (isCounted(v))
                    loose.push_back(v);
            }
    }
    if (anyLevels)
        for (int level = 0; level < 256; ++level)
            if (levels[size_t(level)] > 0)
                counted.emplace_back(double(level), levels[size_t(level)]);
    for (const auto &[map, n] : codeCounts)
        for (int code = 0; code < CodeMap::Codes; ++code)
            if (n[size_t(code)] > 0)
                counted.emplace_back(map.value(uint32_t(code)), n[size_t(code)]);
    if (counted.empty()) {
        if (qint64(loose.size()) <= rHigh)
            return;
        std::nth_element(loose.begin(), loose.begin() + rHigh, loose.end());
        high = loose[size_t(rHigh)];
        std::nth_element(loose.begin(), loose.begin() + rLow, loose.begin() + rHigh);
        low = loose[size_t(rLow)];
        return;
    }
    std::sort(counted.begin(), counted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::sort(loose.begin(), loose.end());
    // The rank-th value of the two ascending lists merged.
    const auto valueAt = [&](qint64 rank) {
        size_t c = 0, l = 0;
        qint64 seen = 0;
        for (;;) {
            const bool takeCounted = c < counted.size() && (l == loose.size() || counted[c].first <= loose[l]);
            if (takeCounted) {
                seen += counted[c].second;
                if (rank < seen)
                    return counted[c].first;
                ++c;
            } else if (l < loose.size()) {
                if (rank < ++seen)
                    return loose[l];
                ++l;
            } else {
                return counted.empty() ? (loose.empty() ? 0.0 : loose.back()) : counted.back().first;
            }
        }
    };
    low = valueAt(rLow);
    high = valueAt(rHigh);
}

QList<int> sliceHistogram(const QList<SliceData *> &slices, int width, int height, double vmin, double step, int bins)
{
    QList<int> hist(bins, 0);
    // Bins of the 256 levels of 8-bit slices, computed once per set.
    std::array<int, 256> levelBin{};
    for (int level = 0; level < 256; ++level)
        levelBin[size_t(level)] = histBinOf(level, vmin, step, bins);

    std::vector<const SliceData *> perCell;
    for (const SliceData *slice : std::as_const(slices)) {
        if (slice->isImage && slice->levelCounts.size() == 256) {
            for (int level = 0; level < 256; ++level)
                hist[levelBin[size_t(level)]] += int(slice->levelCounts[size_t(level)]);
        } else {
            perCell.push_back(slice);
        }
    }
    // Every cell of the other slices (text, DICOM and full-depth grids of
    // codes, floats or doubles, colour images), the slices shared among
    // threads that each count into bins of their own; the sums are the same
    // whatever the sharing.
    if (!perCell.empty()) {
        const size_t threads = std::min<size_t>(perCell.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
        std::vector<std::vector<qint64>> counts(threads, std::vector<qint64>(size_t(bins), 0));
        const double low = vmin;
        const int w = width, h = height;
        const auto count = [&](size_t part) {
            std::vector<qint64> &bin = counts[part];
            // Codes are counted per code, then the counts of each code go
            // to its bin once for each mapping met (a stack's slices mostly
            // share one): one increment a cell, spread over 65,536
            // counters rather than queued on the few bins a window of
            // soft tissue fills.
            std::vector<uint32_t> codeCount;
            CodeMap counted;
            qint64 pending = 0;
            const auto fold = [&] {
                if (pending == 0)
                    return;
                for (int code = 0; code < CodeMap::Codes; ++code)
                    if (codeCount[size_t(code)])
                        bin[size_t(histBinOf(counted.value(uint32_t(code)), low, step, bins))] +=
                            codeCount[size_t(code)];
                std::fill(codeCount.begin(), codeCount.end(), 0u);
                pending = 0;
            };
            for (size_t i = part; i < perCell.size(); i += threads) {
                const SliceData &slice = *perCell[i];
                const CellView cells = slice.cells();
                if (cells.kind == CellKind::Codes) {
                    // A new mapping, or counters that could overflow.
                    if (codeCount.empty())
                        codeCount.assign(CodeMap::Codes, 0u);
                    else if (counted != cells.map || pending + qint64(w) * h > qint64(UINT32_MAX))
                        fold();
                    counted = cells.map;
                    pending += qint64(w) * h;
                }
                for (int y = 0; y < h; ++y) {
                    switch (cells.kind) {
                    case CellKind::Bytes:
                        for (int x = 0; x < w; ++x)
                            ++bin[size_t(histBinOf(slice.value(x, y), low, step, bins))];
                        break;
                    case CellKind::Codes: {
                        const uint16_t *row = cells.codes + qsizetype(y) * cells.rowStride;
                        uint32_t *n = codeCount.data();
                        for (int x = 0; x < w; ++x)
                            ++n[row[x]];
                        break;
                    }
                    // Cells that are not finite are not counted.
                    case CellKind::Floats: {
                        const float *row = cells.floats + qsizetype(y) * cells.rowStride;
                        for (int x = 0; x < w; ++x)
                            if (isCounted(double(row[x])))
                                ++bin[size_t(histBinOf(double(row[x]), low, step, bins))];
                        break;
                    }
                    case CellKind::Doubles: {
                        const double *row = cells.doubles + qsizetype(y) * cells.rowStride;
                        for (int x = 0; x < w; ++x)
                            if (isCounted(row[x]))
                                ++bin[size_t(histBinOf(row[x], low, step, bins))];
                        break;
                    }
                    }
                }
            }
            if (!codeCount.empty())
                fold();
        };
        std::vector<std::thread> helpers;
        size_t part = 1;
        try {
            for (; part < threads; ++part)
                helpers.emplace_back(count, part);
        } catch (const std::system_error &) {
            // No more threads to be had: this one counts the rest.
        }
        count(0);
        for (size_t rest = part; rest < threads; ++rest)
            count(rest);
        for (std::thread &t : helpers)
            t.join();
        for (const std::vector<qint64> &bin : counts)
            for (int k = 0; k < bins; ++k)
                hist[k] += int(bin[size_t(k)]);
    }

    return hist;
}
