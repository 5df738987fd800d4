#include "data/slicedatas.h"

#include "data/aheadreader.h"
#include "data/slicebudget.h"
#include "data/slicereaders.h"
#include "data/slicestatistics.h"
#include "data/threadhandover.h"

#include <QDebug>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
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
            // A file found broken after it gave slices is left out with them
            // (where they are still apart: not folded into reduced blocks).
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
