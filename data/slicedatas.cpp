#include "data/slicedatas.h"

#include "data/threadhandover.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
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

// Reads the files of a load on every core, a few files ahead of the one
// the set takes next: helper threads and the taking thread itself decode
// the next file not yet started, the taking thread takes the slices in list
// order as they become ready. At most Ahead files wait decoded at a time.
class AheadReader
{
public:
    AheadReader(const QStringList &files, int total)
        : files(files)
        , total(total)
        , decoded(size_t(total))
        , ready(size_t(total), false)
    {
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        ahead = 4 * cores;
        for (int t = 1; t < std::min(cores, total); ++t)
            helpers.emplace_back([this] { help(); });
    }
    ~AheadReader()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread &t : helpers)
            t.join();
    }
    // The slice of file i (null when the file gave none); files are taken
    // in order, each once.
    std::unique_ptr<SliceData> take(int i)
    {
        std::unique_lock<std::mutex> lock(m);
        while (!ready[size_t(i)]) {
            if (startable())
                decodeNext(lock);
            else
                changed.wait(lock);
        }
        taken = i + 1;
        changed.notify_all(); // room ahead for the helpers
        return std::move(decoded[size_t(i)]);
    }

private:
    bool startable() const { return next < total && next < taken + ahead; }
    // Called and returns with the lock held; decodes unlocked.
    void decodeNext(std::unique_lock<std::mutex> &lock)
    {
        const int i = next++;
        lock.unlock();
        auto slice = std::make_unique<SliceData>();
        if (!slice->load(files.at(i)))
            slice.reset();
        lock.lock();
        decoded[size_t(i)] = std::move(slice);
        ready[size_t(i)] = true;
        changed.notify_all();
    }
    void help()
    {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            changed.wait(lock, [this] { return stopping || startable(); });
            if (stopping)
                return;
            decodeNext(lock);
        }
    }

    const QStringList &files;
    const int total;
    int ahead = 4;
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::unique_ptr<SliceData>> decoded;
    std::vector<bool> ready;
    int next = 0;  // the next file to start
    int taken = 0; // files taken so far
    bool stopping = false;
    std::vector<std::thread> helpers;
};

void SliceDatas::filesSelected(const QStringList &files)
{
    pendingLoads.load(std::memory_order_acquire);
    clear();
    vmin = DBL_MAX;
    vmax = -DBL_MAX;
    const int total = int(std::min<qsizetype>(files.size(), INT_MAX));
    {
        AheadReader reader(files, total);
        for (int i = 0; i < total; ++i) {
            std::unique_ptr<SliceData> slice = reader.take(i);
            if (slice)
                accept(std::move(slice), files.at(i));
            const HandOver handOver;
            emit loadProgress(i + 1, total);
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
        if (slice->isImage && slice->levelCounts.size() == 256) {
            for (int level = 0; level < 256; ++level)
                hist[levelBin[size_t(level)]] += int(slice->levelCounts[size_t(level)]);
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
