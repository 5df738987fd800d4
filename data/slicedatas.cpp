#include "data/slicedatas.h"

#include "data/slicebudget.h"
#include "data/slicereaders.h"
#include "data/slicestatistics.h"
#include "data/threadhandover.h"

#include <QDebug>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <memory>
#include <system_error>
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
    sliceNames.clear();
    inScanOrder = false;
    scanSpacing.reset();
    scanUnitMm.reset();
}

void SliceDatas::placeScan()
{
    if (slices.isEmpty())
        return;
    const ScanPlacement *first = slices.first()->placement ? &*slices.first()->placement : nullptr;
    if (!first || !first->hasOrientation)
        return;
    // Orientations are written with a few decimals; a series' slices agree
    // to far better than this.
    constexpr double SameDirection = 1e-4;
    for (const SliceData *s : std::as_const(slices)) {
        if (!s->placement || !s->placement->hasOrientation || !s->placement->hasPosition)
            return;
        for (int i = 0; i < 6; ++i)
            if (std::abs(s->placement->orientation[size_t(i)] - first->orientation[size_t(i)]) > SameDirection)
                return;
    }
    auto n = first->normal();
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double &c : n)
        c /= length;
    struct Place
    {
        double along;
        const ScanPlacement *p;
        int index;
    };
    std::vector<Place> places;
    places.reserve(size_t(slices.size()));
    for (int i = 0; i < slices.size(); ++i) {
        const ScanPlacement &p = *slices[i]->placement;
        places.push_back({p.position[0] * n[0] + p.position[1] * n[1] + p.position[2] * n[2], &p, i});
    }
    std::stable_sort(places.begin(), places.end(), [](const Place &a, const Place &b) {
        if (a.along != b.along)
            return a.along < b.along;
        if (a.p->hasInstance && b.p->hasInstance)
            return a.p->instance < b.p->instance;
        return false;
    });
    QList<SliceData *> ordered;
    QStringList names;
    for (const Place &place : places) {
        ordered.append(slices[place.index]);
        names.append(sliceNames[place.index]);
    }
    slices = ordered;
    sliceNames = names;
    inScanOrder = true;

    // The slice distance is the series' extent over its gaps, so that the
    // whole stack has its true length even where one gap differs.
    if (!first->hasPixelSpacing)
        return;
    const double dz = places.size() > 1 ? (places.back().along - places.front().along) / double(places.size() - 1)
                                        : first->columnSpacing;
    if (!(dz > 0) || !std::isfinite(dz / first->columnSpacing))
        return;
    scanSpacing = Vec3{1.0, first->rowSpacing / first->columnSpacing, dz / first->columnSpacing};
    scanUnitMm = first->columnSpacing;
}

void SliceDatas::takeFileVoxel()
{
    if (slices.isEmpty() || !slices.first()->fileVoxel)
        return;
    const FileVoxelSize &v = *slices.first()->fileVoxel;
    const Vec3 &d = v.size;
    const Vec3 proportions{1.0, d.y / d.x, d.z / d.x};
    if (!(d.x > 0) || !std::isfinite(d.x) || !(proportions.y > 0) || !std::isfinite(proportions.y)
        || !(proportions.z > 0) || !std::isfinite(proportions.z))
        return;
    scanSpacing = proportions;
    if (v.mm)
        scanUnitMm = d.x;
}

void SliceDatas::clear()
{
    deleteSlices();
    loaded = false;
    width = height = 0;
    fullWidth = fullHeight = 0;
    firstOfBlock.clear();
    seen = StackEstimate();
    vmin = 0.0;
    vmax = 1.0;
    thMinV = 0.0;
    thMaxV = 1.0;
    const HandOver handOver;
    emit cleared();
}

void SliceDatas::requestLoad(const QStringList &files, Reduction reduction)
{
    // Release: what the requesting thread did before asking happens before
    // the load, which acquires the count first.
    pendingLoads.fetch_add(1, std::memory_order_release);
    const HandOver handOver;
    QMetaObject::invokeMethod(
        this, [this, files, reduction] { filesSelected(files, reduction); }, Qt::QueuedConnection);
}

// Reads the files of a load on every core, a few files ahead of the one
// the set takes next: helper threads (one a core) decode the next file not
// yet started, the taking thread takes the slices in list order (and
// within a file in the file's order) as they become ready, so that a file
// of many slices is taken, and its progress shown, while it is read. At
// most Ahead files are read ahead of the one being taken.
class AheadReader
{
public:
    // With held set, at most about two slices a core are read and not yet
    // taken (one file ahead a core, and a file's queue of at most two a
    // core), for a load that drops each slice once it is taken; otherwise
    // a file's slices are queued as fast as they are read.
    AheadReader(const QStringList &files, int total, const std::atomic<bool> *stop, bool held = false)
        : files(files)
        , total(total)
        , stop(stop)
        , state(size_t(total))
    {
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        ahead = held ? cores : 4 * cores;
        queueLimit = held ? size_t(2 * cores) : SIZE_MAX;
        for (int t = 0; t < std::max(1, std::min(cores, total)); ++t)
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
    // The next slice of file i: true with one, false at the file's end with
    // how it ended in control and the slices it announced in expected.
    // Files are taken in order.
    bool take(int i, std::unique_ptr<SliceData> &slice, SliceLoadControl &control, qint64 &expected)
    {
        std::unique_lock<std::mutex> lock(m);
        File &f = state[size_t(i)];
        for (;;) {
            expected = f.expected;
            if (!f.queue.empty()) {
                slice = std::move(f.queue.front());
                f.queue.pop_front();
                ++f.taken;
                if (f.queue.size() + 1 == queueLimit)
                    changed.notify_all(); // room for a held reader
                return true;
            }
            if (f.done) {
                if (f.control.result == SliceLoad::OverBudget && !f.retried && next > i + 1) {
                    retryAlone(lock, i);
                    continue;
                }
                taken = i + 1;
                changed.notify_all(); // room ahead for the helpers
                control = f.control;
                return false;
            }
            if (i >= next && stop->load(std::memory_order_relaxed)) {
                // Stopped before this file was started.
                control.result = SliceLoad::Stopped;
                return false;
            }
            // A stop asked while no helper is busy wakes no one: the flag is
            // looked at again now and then.
            changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

private:
    struct File
    {
        std::deque<std::unique_ptr<SliceData>> queue; // read, not yet taken
        bool done = false;
        bool retried = false;
        SliceLoadControl control;
        qint64 expected = 0;
        qint64 taken = 0;
        qint64 skip = 0; // slices a reading again passes over
    };

    // Hands one file's slices to its queue.
    class Sink : public SliceSink
    {
    public:
        Sink(AheadReader &reader, int i, SliceLoadControl &control)
            : SliceSink(control)
            , reader(reader)
            , i(i)
        {
        }
        void expect(qint64 slices) override
        {
            std::lock_guard<std::mutex> lock(reader.m);
            reader.state[size_t(i)].expected = slices;
        }

    protected:
        bool take(std::unique_ptr<SliceData> slice) override
        {
            {
                std::unique_lock<std::mutex> lock(reader.m);
                File &f = reader.state[size_t(i)];
                // A full queue waits for the taker, unless the file is read
                // again alone (by the taker itself), or the reading of files
                // ahead is given up.
                const auto mayWait = [&] { return !reader.stopping && !reader.paused; };
                while (f.queue.size() >= reader.queueLimit && mayWait()
                       && !reader.stop->load(std::memory_order_relaxed))
                    reader.changed.wait_for(lock, std::chrono::milliseconds(20));
                if (f.queue.size() >= reader.queueLimit && !(reader.paused && reader.retrying == i))
                    return false;
                if (f.skip > 0)
                    --f.skip;
                else
                    f.queue.push_back(std::move(slice));
            }
            reader.changed.notify_all();
            slice.reset(); // a slice passed over gives its memory back unlocked
            return !reader.stop->load(std::memory_order_relaxed);
        }

    private:
        AheadReader &reader;
        const int i;
    };

    bool startable() const
    {
        return !paused && next < total && next < taken + ahead && !stop->load(std::memory_order_relaxed);
    }
    // A file that did not fit the budget may only have missed it because
    // files after it were being read at the same time: the budget decides
    // in list order. With the helpers held, the files read ahead of it are
    // dropped (their memory returns) and it is read again alone, passing
    // over the slices already taken.
    void retryAlone(std::unique_lock<std::mutex> &lock, int i)
    {
        paused = true;
        changed.wait(lock, [this] { return inFlight == 0; });
        for (int j = i; j < next; ++j) {
            File &f = state[size_t(j)];
            f.queue.clear();
            f.done = false;
            f.control = SliceLoadControl();
        }
        File &f = state[size_t(i)];
        f.retried = true;
        f.skip = f.taken;
        next = i;
        retrying = i;
        decodeNext(lock);
        retrying = -1;
        paused = false;
        changed.notify_all();
    }
    // Called and returns with the lock held; decodes unlocked.
    void decodeNext(std::unique_lock<std::mutex> &lock)
    {
        const int i = next++;
        ++inFlight;
        lock.unlock();
        SliceLoadControl control;
        control.stop = stop;
        // An allocation that fails ends this file, not the process; the
        // load then ends as failed.
        try {
            Sink sink(*this, i, control);
            if (SliceDatas::readHook)
                SliceDatas::readHook(files.at(i));
            readSliceFile(files.at(i), sink, control);
        } catch (const std::bad_alloc &) {
            control.result = SliceLoad::OutOfMemory;
        }
        lock.lock();
        File &f = state[size_t(i)];
        f.control = control;
        f.done = true;
        --inFlight;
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
    const std::atomic<bool> *stop;
    int ahead = 4;
    size_t queueLimit = SIZE_MAX;
    int retrying = -1; // the file read again alone
    std::mutex m;
    std::condition_variable changed;
    std::vector<File> state;
    int next = 0;  // the next file to start
    int taken = 0; // files taken so far
    int inFlight = 0;
    bool paused = false;
    bool stopping = false;
    std::vector<std::thread> helpers;
};

void SliceDatas::filesSelected(const QStringList &selection, Reduction reduction, SliceVisitor *visitor)
{
    this->visitor = visitor;
    pendingLoads.load(std::memory_order_acquire);
    // A set that is going stops every load; otherwise only this one's own
    // stop request counts.
    stopRequest.store(closing.load(std::memory_order_relaxed), std::memory_order_relaxed);
    clear();
    vmin = DBL_MAX;
    vmax = -DBL_MAX;
    // What other sets hold; this one holds nothing now.
    const qint64 room = SliceBudget::instance().limit() - SliceBudget::instance().used();
    // One file that no reader claims and that reads as a list of names
    // stands for the files it names.
    files = selection.size() == 1 ? listedFiles(selection.first()) : selection;
    if (reduction.fit) {
        // The first slice tells what the stack needs.
        StackEstimate estimate;
        reduction.factor = 1;
        if (estimateStack(files, estimate) && estimate.bytes() > room - room / 16) {
            reduction = smallestFit(estimate, room, reduction.mean);
            if (!reduction.isOn())
                reduction.factor = Reduction::MaxFactor;
        }
        reduction.fit = false;
    }
    reduction.factor = std::clamp(reduction.factor, 1, Reduction::MaxFactor);
    this->reduction = reduction;
    // Slices are folded into blocks as they come: a series must come in the
    // order of its positions.
    if (reduction.isOn())
        files = inPositionOrder(files);
    const int total = int(std::min<qsizetype>(files.size(), INT_MAX));
    report = LoadReport();
    report.selected = total;
    report.budget = SliceBudget::instance().limit();
    report.reduction = reduction;
    QStringList leftOut; // files left out after they gave slices
    qint64 announced = 0; // the slices the files read so far hold
    int counted = 0;      // those files
    int filesGiving = 0;  // files that gave slices
    try {
        SliceLoadControl reducing;
        std::unique_ptr<SliceReducer> reducer;
        if (reduction.isOn())
            reducer = std::make_unique<SliceReducer>(reduction, reducing);
        AheadReader reader(files, total, &stopRequest, reduction.isOn() || visitor);
        for (int i = 0; i < total; ++i) {
            SliceLoadControl control;
            std::unique_ptr<SliceData> slice;
            qint64 given = 0, expected = 0;
            const qsizetype slicesBefore = slices.size();
            // A file left out takes no part in the set, not even its size.
            const int widthBefore = fullWidth, heightBefore = fullHeight;
            const StackEstimate seenBefore = seen;
            const int skippedBefore = report.otherSize + report.flat;
            if (stopRequest.load(std::memory_order_relaxed)) {
                control.result = SliceLoad::Stopped;
            } else {
                while (reader.take(i, slice, control, expected)) {
                    ++given;
                    const QString name =
                        expected > 1 ? QStringLiteral("%1 [%2]").arg(files.at(i)).arg(given) : files.at(i);
                    if (!accept(std::move(slice), name, reducer.get(), reducing, expected > 1)) {
                        // The reduced slices would exceed the budget.
                        control.result = SliceLoad::OverBudget;
                        control.wanted = reducing.wanted;
                        break;
                    }
                    if (expected > 1) {
                        const HandOver handOver;
                        emit loadProgressInFile(i, total, given, expected);
                    }
                }
            }
            // A file found broken after it gave slices is left out with them
            // (where they are still apart: not folded into reduced blocks).
            // What the file holds, as its header tells (what it gave, where
            // it tells nothing).
            announced += std::max(expected, given);
            report.slicesOffered += int(std::min<qint64>(given, INT_MAX - report.slicesOffered));
            report.manySliceFiles = report.manySliceFiles || given > 1 || expected > 1;
            if (report.otherSize + report.flat > skippedBefore)
                ++report.filesWithSkippedSlices;
            if (given > 0)
                ++filesGiving;
            ++counted;
            bool leftOutHere = false;
            if (given > 0 && control.result == SliceLoad::NotSliceFile) {
                if (!reducer) {
                    leaveOut(slicesBefore);
                    fullWidth = widthBefore;
                    fullHeight = heightBefore;
                    seen = seenBefore;
                    if (slices.isEmpty())
                        width = height = 0;
                    leftOut.append(files.at(i));
                    given = 0;
                    leftOutHere = true;
                } else {
                    control.result = SliceLoad::Slice;
                }
            }
            // What is said of a file: what of it was left out, or why it
            // gave nothing (where its reader says).
            if (!control.note.isEmpty() && control.result != SliceLoad::Stopped)
                report.notes.append(
                    QStringLiteral("%1: %2").arg(QFileInfo(files.at(i)).fileName(),
                                                 leftOutHere ? QCoreApplication::translate("SlicesCtrl", "%1 (left out)")
                                                                   .arg(control.note)
                                                             : control.note));
            // A file that gave slices and then ended on its own (a page it
            // could not read) keeps them; the reasons count files that gave
            // none, and the ends of the load.
            const bool ended = control.result == SliceLoad::OverBudget || control.result == SliceLoad::Stopped
                               || control.result == SliceLoad::OutOfMemory;
            if ((given == 0 || ended) && noteFailure(control, i, total))
                break;
            report.read = i + 1;
            const HandOver handOver;
            emit loadProgress(i + 1, total);
        }
        // The slices left at the far end make a block of their own.
        if (reducer && !report.outOfMemory) {
            std::unique_ptr<SliceData> last = reducer->finish();
            if ((!last || !append(std::move(last), firstOfBlock, reducing))
                && reducing.result == SliceLoad::OverBudget && !report.overBudget)
                noteFailure(reducing, total - 1, total);
        }
    } catch (const std::bad_alloc &) {
        report.outOfMemory = true;
    }
    if (report.outOfMemory) {
        // A load that ran out of memory is abandoned whole: the set is left
        // empty and consistent, and gives the memory back.
        deleteSlices();
        width = height = 0;
        vmin = DBL_MAX;
        vmax = -DBL_MAX;
    } else {
        // Flat slices kept for their place, and nothing else: a set of one
        // value is no set to draw.
        if (!slices.isEmpty() && !(vmax > vmin) && !visitor) {
            report.flat += int(slices.size());
            report.filesWithSkippedSlices = filesGiving;
            qDebug().noquote() << "Every slice has the same value: the set is left empty";
            deleteSlices();
            width = height = 0;
            vmin = DBL_MAX;
            vmax = -DBL_MAX;
        }
        placeScan();
        if (!scanSpacing)
            takeFileVoxel();
        // How many slices the whole selection holds: those of the files
        // read, and where the load ended early, what the headers of the
        // rest announce (after a stop, as many a file as so far).
        const QStringList rest = files.mid(counted);
        if (report.overBudget)
            seen.slices = announced + slicesOfFiles(rest);
        else
            seen.slices = counted > 0 && !rest.isEmpty() ? announced + announced * rest.size() / counted : announced;
        if (report.overBudget)
            offerReduction(room);
    }
    for (const QString &f : std::as_const(leftOut))
        files.removeOne(f);
    report.accepted = int(slices.size());
    if (!report.message().isEmpty())
        qDebug().noquote() << "Slice set load:" << report.message();
    if (vmin < DBL_MAX && vmax > -DBL_MAX) {
        loaded = true;
        thMinV = vmin;
        thMaxV = vmax;
        if (!visitor)
            makeHist();
    }
    this->visitor = nullptr;

    // Uncount one request (a direct call with none counted leaves it at 0).
    int pending = pendingLoads.load(std::memory_order_relaxed);
    while (pending > 0
           && !pendingLoads.compare_exchange_weak(pending, pending - 1, std::memory_order_release,
                                                  std::memory_order_relaxed)) {
    }
    const HandOver handOver;
    emit loadFilesFinished();
}

bool SliceDatas::foresee(const QStringList &selection)
{
    clear();
    report = LoadReport();
    files = selection.size() == 1 ? listedFiles(selection.first()) : selection;
    files = inPositionOrder(files);
    report.selected = int(std::min<qsizetype>(files.size(), INT_MAX));
    // The first slice gives the size, and a voxel size its file states.
    std::unique_ptr<SliceData> first;
    for (const QString &f : std::as_const(files))
        if ((first = readFirstSlice(f)))
            break;
    if (!first)
        return false;
    std::vector<ScanPlacement> placements;
    for (const QString &f : std::as_const(files)) {
        const qint64 k = slicesIn(f, placements);
        if (k < 0)
            return false;
        for (qint64 i = 0; i < k; ++i) {
            auto stub = std::make_unique<SliceData>();
            stub->width = first->width;
            stub->height = first->height;
            stub->vmin = first->vmin;
            stub->vmax = first->vmax;
            if (size_t(i) < placements.size())
                stub->placement = placements[size_t(i)];
            stub->fileVoxel = first->fileVoxel;
            slices.append(stub.release());
            sliceNames.append(k > 1 ? QStringLiteral("%1 [%2]").arg(f).arg(i + 1) : f);
        }
    }
    if (slices.isEmpty())
        return false;
    width = first->width;
    height = first->height;
    vmin = first->vmin;
    vmax = first->vmax;
    placeScan();
    if (!scanSpacing)
        takeFileVoxel();
    loaded = true;
    return true;
}

void SliceDatas::offerReduction(qint64 room)
{
    const StackEstimate &estimate = seen;
    if (estimate.slices <= 0)
        return;
    report.offer = smallestFit(estimate, room, reduction.mean, reduction.factor + 1);
    if (report.offer.isOn())
        report.offerBytes = estimate.bytes(report.offer);
}

// Counts a file that gave no slice; true when the load ends here.
bool SliceDatas::noteFailure(const SliceLoadControl &control, int index, int total)
{
    switch (control.result) {
    case SliceLoad::Slice:
    case SliceLoad::NotSliceFile:
        ++report.notSlice;
        if (control.refusedBy) {
            const QString kind = QString::fromLatin1(control.refusedBy);
            auto it = std::find_if(report.refused.begin(), report.refused.end(),
                                   [&](const QPair<QString, int> &r) { return r.first == kind; });
            if (it == report.refused.end())
                report.refused.append({kind, 1});
            else
                ++it->second;
        }
        return false;
    case SliceLoad::NotRegularFile:
        ++report.notRegular;
        return false;
    case SliceLoad::DataOfHeader:
        ++report.dataFiles;
        return false;
    case SliceLoad::Unreadable:
        ++report.unreadable;
        return false;
    case SliceLoad::OverBudget:
        // The slices read so far stay: the user sees where the stack ends.
        report.overBudget = true;
        report.stoppedAt = index + 1;
        // The rest of this file, and the files after it as large as this one.
        report.needed = SliceBudget::instance().used() + control.wanted
                        + (control.fileBytes > 0 ? control.fileBytes : control.wanted) * qint64(total - index - 1);
        return true;
    case SliceLoad::Stopped:
        report.stopped = true;
        report.stoppedAt = index + 1;
        return true;
    case SliceLoad::OutOfMemory:
        report.outOfMemory = true;
        report.stoppedAt = index + 1;
        return true;
    }
    return false;
}

void SliceDatas::requestStop()
{
    stopRequest.store(true, std::memory_order_relaxed);
}

void SliceDatas::stopForGood()
{
    closing.store(true, std::memory_order_relaxed);
    stopRequest.store(true, std::memory_order_relaxed);
}

bool SliceDatas::accept(std::unique_ptr<SliceData> slice, const QString &fname, SliceReducer *reducer,
                        SliceLoadControl &control, bool ofMany)
{
    // The first slice with a height fixes the set's size, even if it is
    // refused just below.
    if (fullWidth <= 0 && slice->height != 0) {
        fullWidth = slice->width;
        fullHeight = slice->height;
        if (!reducer) {
            width = fullWidth;
            height = fullHeight;
        }
        seen.width = slice->width;
        seen.height = slice->height;
        seen.bytesPerCell = double(slice->cellBytes()) / (double(slice->width) * double(slice->height));
    }
    if (slice->width != fullWidth || slice->height != fullHeight) {
        ++report.otherSize;
        qDebug().noquote() << "Slice of another size left out:" << fname;
        return true;
    }
    // A flat slice (all air) whose place the file or the scanner states
    // stays: leaving it out would move every slice above it down. Only a
    // slice file of a plain list is left out.
    const bool placed = ofMany || slice->placement.has_value();
    if (!(slice->vmax > slice->vmin) && !placed) {
        ++report.flat;
        qDebug().noquote() << "Slice with all values equal left out:" << fname;
        return true;
    }
    if (!reducer)
        return append(std::move(slice), fname, control);
    if (firstOfBlock.isEmpty())
        firstOfBlock = fname;
    std::unique_ptr<SliceData> reduced = reducer->add(*slice);
    slice.reset();
    if (reduced) {
        if (!append(std::move(reduced), firstOfBlock, control))
            return false;
        firstOfBlock.clear();
    }
    return control.result != SliceLoad::OverBudget;
}

void SliceDatas::leaveOut(qsizetype from)
{
    while (slices.size() > from) {
        delete slices.takeLast();
        sliceNames.removeLast();
    }
    vmin = DBL_MAX;
    vmax = -DBL_MAX;
    for (const SliceData *s : std::as_const(slices)) {
        vmin = std::min(vmin, s->vmin);
        vmax = std::max(vmax, s->vmax);
    }
}

qint64 estimatedRecordBytes(int width, int height, double bytesPerCell)
{
    // A name of 80 characters; tiles of 16 x 16 cells, two codes each.
    const qint64 tiles = qint64((width + 15) / 16) * ((height + 15) / 16) * 4;
    const qint64 levels = bytesPerCell < 1.5 ? 256 * qint64(sizeof(qint64)) : 0;
    return sliceRecordBytes(tiles, levels, 80);
}

bool SliceDatas::append(std::unique_ptr<SliceData> slice, const QString &fname, SliceLoadControl &control)
{
    // The record and its name are charged with its cells (a reduced
    // slice's here), so that a set of many small slices stays within the
    // budget too.
    if (!slice->chargeRecord(fname.size())) {
        if (control.result == SliceLoad::Slice) {
            control.result = SliceLoad::OverBudget;
            control.wanted = slice->cellBytes() + sliceRecordBytes(0, 0, fname.size());
        }
        return false;
    }
    width = slice->width;
    height = slice->height;
    if (slice->vmax > vmax)
        vmax = slice->vmax;
    if (slice->vmin < vmin)
        vmin = slice->vmin;
    if (visitor) {
        visitor->visit(*slice, fname);
        slice->dropCells();
        // What is kept of it: the record and its name (less than before).
        slice->chargeRecord(fname.size());
    }
    slices.append(slice.release());
    sliceNames.append(fname);
    const HandOver handOver;
    emit loadedNewFile(fname);
    return true;
}

std::function<void(const QString &)> SliceDatas::readHook;

QString LoadReport::message() const
{
    const auto mb = [](qint64 bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); };
    if (outOfMemory)
        return QCoreApplication::translate("SlicesCtrl", "Out of memory at file %1 of %2: nothing was loaded.")
            .arg(stoppedAt)
            .arg(selected);
    if (overBudget) {
        const QString line =
            QCoreApplication::translate("SlicesCtrl",
                                        "Stopped at file %1 of %2: the memory limit of %3 MB is reached (the "
                                        "stack needs about %4 MB; MemoryLimitMB in config.cfg sets the limit).")
                .arg(stoppedAt)
                .arg(selected)
                .arg(mb(budget))
                .arg(mb(needed));
        if (!offer.isOn())
            return line;
        return line + QLatin1Char(' ')
               + QCoreApplication::translate("SlicesCtrl", "It fits opened at %1: about %2 MB.")
                     .arg(offer.label())
                     .arg(mb(offerBytes));
    }
    if (stopped)
        return QCoreApplication::translate("SlicesCtrl", "Loading stopped after %1 of %2 files.")
            .arg(read)
            .arg(selected);
    // Files and slices are counted apart once a file gave many slices; a
    // list of one-slice files says it of files alone.
    const bool apart = manySliceFiles;
    const int skipped = notSlice + notRegular + unreadable + (apart ? 0 : otherSize + flat);
    const int slicesSkipped = apart ? otherSize + flat : 0;
    // A few files' own words; the rest are on the debug log.
    constexpr int Told = 3;
    QStringList told = notes.mid(0, Told);
    if (notes.size() > Told)
        told.append(QCoreApplication::translate("SlicesCtrl", "%1 more on the debug log").arg(notes.size() - Told));
    if (reduction.isOn())
        told.prepend(reduction.mean ? QCoreApplication::translate(
                                          "SlicesCtrl", "Opened at 1/%1: each cell the mean of a block of %1 x %1 x %1")
                                          .arg(reduction.factor)
                                    : QCoreApplication::translate(
                                          "SlicesCtrl", "Opened at 1/%1: each cell the largest of a block of %1 x %1 x %1")
                                          .arg(reduction.factor));
    const QString leftOut = told.join(QStringLiteral("; "));
    if (skipped == 0 && slicesSkipped == 0)
        return leftOut;
    QStringList why, sliceWhy;
    if (notSlice) {
        QString line = QCoreApplication::translate("SlicesCtrl", "%1 not slice files").arg(notSlice);
        // Files that a reader took for its kind and refused: a broken file
        // of that kind, not a stray one.
        QStringList kinds;
        for (const QPair<QString, int> &r : refused)
            kinds << QCoreApplication::translate("SlicesCtrl", "%1 as %2").arg(r.second).arg(r.first);
        if (!kinds.isEmpty())
            line += QCoreApplication::translate("SlicesCtrl", " (refused: %1)").arg(kinds.join(QStringLiteral(", ")));
        why << line;
    }
    if (notRegular)
        why << QCoreApplication::translate("SlicesCtrl", "%1 not regular files").arg(notRegular);
    if (unreadable)
        why << QCoreApplication::translate("SlicesCtrl", "%1 unreadable").arg(unreadable);
    QStringList &bySlice = apart ? sliceWhy : why;
    if (otherSize)
        bySlice << QCoreApplication::translate("SlicesCtrl", "%1 of another size").arg(otherSize);
    if (flat)
        bySlice << QCoreApplication::translate("SlicesCtrl", "%1 flat").arg(flat);
    QStringList lines;
    if (skipped > 0)
        lines << QCoreApplication::translate("SlicesCtrl", "%1 of %2 files skipped: %3")
                     .arg(skipped)
                     .arg(selected)
                     .arg(why.join(QStringLiteral(", ")));
    if (slicesSkipped > 0)
        lines << QCoreApplication::translate("SlicesCtrl", "%1 of %2 slices skipped (%3): %4")
                     .arg(slicesSkipped)
                     .arg(slicesOffered)
                     .arg(filesWithSkippedSlices == 1
                              ? QCoreApplication::translate("SlicesCtrl", "1 file")
                              : QCoreApplication::translate("SlicesCtrl", "%1 files").arg(filesWithSkippedSlices))
                     .arg(sliceWhy.join(QStringLiteral(", ")));
    if (!leftOut.isEmpty())
        lines << leftOut;
    return lines.join(QStringLiteral("; "));
}

void SliceDatas::quantiles(double qLow, double qHigh, double &low, double &high) const
{
    sliceQuantiles(slices, width, height, qLow, qHigh, low, high);
}

void SliceDatas::makeHist()
{
    histReady = false;
    histStep = (vmax - vmin) / (histBins - 1);
    hist = sliceHistogram(slices, width, height, vmin, histStep, histBins);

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
