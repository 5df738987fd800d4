#include "data/slicedatas.h"

#include "data/threadhandover.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <memory>
#include <thread>
#include <vector>
#include <cfloat>

SliceDatas::SliceDatas()
    : QObject(nullptr)
{
    clear();
}

SliceDatas::~SliceDatas()
{
    deleteSlices();
}

void SliceDatas::deleteSlices()
{
    qDeleteAll(slices);
    slices.clear();
}

void SliceDatas::clear()
{
    deleteSlices();
    loaded = false;
    width = height = 0;
    vmin = 0.0;
    vmax = 1.0;
    thMinV = 0.0;
    thMaxV = 1.0;
    const HandOver handOver;
    emit cleared();
}

void SliceDatas::requestLoad(const QStringList &files)
{
    // Release: what the requesting thread did before asking happens before
    // the load, which acquires the count first.
    pendingLoads.fetch_add(1, std::memory_order_release);
    const HandOver handOver;
    QMetaObject::invokeMethod(this, "filesSelected", Qt::QueuedConnection, Q_ARG(QStringList, files));
}

// Decodes files[first, first + count) into out on every core: each thread
// takes the next file as it finishes one. Decoding is independent per file;
// the set's rules run afterwards, in list order, on the caller's thread.
static void decodeWindow(const QStringList &files, qsizetype first, int count,
                         std::vector<std::unique_ptr<SliceData>> &out)
{
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            auto slice = std::make_unique<SliceData>();
            if (slice->load(files.at(first + i)))
                out[size_t(i)] = std::move(slice);
        }
    };
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (int t = 1; t < std::min(cores, count); ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &t : helpers)
        t.join();
}

void SliceDatas::filesSelected(const QStringList &files)
{
    pendingLoads.load(std::memory_order_acquire);
    clear();
    vmin = DBL_MAX;
    vmax = -DBL_MAX;
    const int total = int(std::min<qsizetype>(files.size(), INT_MAX));
    const int window = 2 * int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::unique_ptr<SliceData>> decoded(static_cast<size_t>(window));
    int done = 0;
    for (qsizetype first = 0; first < total; first += window) {
        const int count = int(std::min<qsizetype>(window, total - first));
        for (auto &d : decoded)
            d.reset();
        decodeWindow(files, first, count, decoded);
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<SliceData> slice = std::move(decoded[size_t(i)]);
            const QString &fname = files.at(first + i);
            if (slice)
                accept(std::move(slice), fname);
            const HandOver handOver;
            emit loadProgress(++done, total);
        }
    }
    if (vmin < DBL_MAX && vmax > -DBL_MAX) {
        loaded = true;
        thMinV = vmin;
        thMaxV = vmax;
        makeHist();
    }

    // Uncount one request (a direct call with none counted leaves it at 0).
    int pending = pendingLoads.load(std::memory_order_relaxed);
    while (pending > 0
           && !pendingLoads.compare_exchange_weak(pending, pending - 1, std::memory_order_release,
                                                  std::memory_order_relaxed)) {
    }
    const HandOver handOver;
    emit loadFilesFinished();
}

void SliceDatas::accept(std::unique_ptr<SliceData> slice, const QString &fname)
{
    // The first slice with a height fixes the set's size, even if it is
    // refused just below.
    if (width <= 0 && slice->height != 0) {
        width = slice->width;
        height = slice->height;
    }
    if (slice->width != width || slice->height != height || !(slice->vmax > slice->vmin))
        return;
    if (slice->vmax > vmax)
        vmax = slice->vmax;
    if (slice->vmin < vmin)
        vmin = slice->vmin;
    slices.append(slice.release());
    const HandOver handOver;
    emit loadedNewFile(fname);
}

void SliceDatas::makeHist()
{
    histReady = false;
    hist = QList<int>(histBins, 0);
    histStep = (vmax - vmin) / (histBins - 1);

    // Bins of the 256 levels of 8-bit slices, computed once per set.
    std::array<int, 256> levelBin{};
    for (int level = 0; level < 256; ++level)
        levelBin[size_t(level)] = histBinOf(level, vmin, histStep, histBins);

    for (const SliceData *slice : std::as_const(slices)) {
        if (slice->isImage && slice->image.format() == QImage::Format_Grayscale8) {
            std::array<qint64, 256> levels{};
            for (int y = 0; y < height; ++y) {
                const uchar *line = slice->image.constScanLine(y);
                for (int x = 0; x < width; ++x)
                    ++levels[line[x]];
            }
            for (int level = 0; level < 256; ++level)
                hist[levelBin[size_t(level)]] += int(levels[size_t(level)]);
        } else {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x)
                    ++hist[histBinOf(slice->value(x, y), vmin, histStep, histBins)];
            }
        }
    }

    histPeak = 0;
    for (int count : std::as_const(hist))
        histPeak = std::max(histPeak, double(count));

    histImage = QImage(histBins, histHeight, QImage::Format_RGB32);
    // The last column and row lie outside the region shown; white rather
    // than whatever the new image's memory held.
    histImage.fill(Qt::white);
    QPainter p(&histImage);
    p.fillRect(0, 0, histBins - 1, histHeight - 1, Qt::white);
    p.setPen(QColor(0, 220, 160));
    const int bottom = histHeight - 1;
    for (int k = 0; k < histBins; ++k) {
        const int top = histPeak > 0 ? int(bottom - hist[k] / histPeak * bottom) : bottom;
        p.drawLine(k, bottom, k, top);
    }
    p.end();
    histReady = true;
}
