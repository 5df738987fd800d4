// What a load says: the counts of the files it left out, and the one line
// for the user.

#include "data/slicedatas.h"

#include "data/slicebudget.h"

#include <QCoreApplication>

#include <algorithm>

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
