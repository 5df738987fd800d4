#ifndef NORV_SLICEDATAS_H
#define NORV_SLICEDATAS_H

#include "data/slicedata.h"
#include "data/slicereduce.h"
#include "data/vec3.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the last load did with the files it was given: how many it took,
// and why the others were left out or why it ended early.
struct LoadReport
{
    int selected = 0;   // files in the selection
    int read = 0;       // files decided on
    int accepted = 0;   // slices in the set
    int notSlice = 0;   // no reader took it as a slice file
    // Of those, the ones a reader claimed and refused: how many each kind
    // of file (its first claimant), in the order first met.
    QList<QPair<QString, int>> refused;
    int notRegular = 0; // folders, pipes, sockets, devices
    int unreadable = 0;
    int otherSize = 0; // another size than the first slice
    int flat = 0;      // all values equal
    int dataFiles = 0; // the cells of a volume header in the same folder: no skip
    // Slices the files gave (taken or left out), whether a file gave many
    // (then slices and files are counted apart), and the files some of
    // whose slices were left out.
    int slicesOffered = 0;
    bool manySliceFiles = false;
    int filesWithSkippedSlices = 0;
    bool stopped = false;     // asked to stop
    bool overBudget = false;  // stopped at the memory budget
    bool outOfMemory = false; // an allocation failed: the set is empty
    int stoppedAt = 0;        // the file (from 1) where it ended early
    qint64 budget = 0;        // the memory limit, bytes
    qint64 needed = 0;        // about how much the whole stack would take
    QStringList notes;        // "file: what was left out of it", for files that gave slices
    Reduction reduction;      // how the set was reduced as it was read
    // With overBudget: the smallest reduction whose set would fit (factor 1
    // where none does), and about how many bytes it would take.
    Reduction offer;
    qint64 offerBytes = 0;

    // One line for the user; empty when every file gave a slice.
    QString message() const;
};

// What the first file of a stack tells of the whole: its slices' size and
// bytes a cell, and about how many slices all files give (the first file's
// count, as its header tells, for each file).
// About what a set keeps of a slice of width x height cells besides them
// (its record, tiles' bounds, level counts of 8-bit cells, a name).
qint64 estimatedRecordBytes(int width, int height, double bytesPerCell);
struct StackEstimate
{
    int width = 0;
    int height = 0;
    double bytesPerCell = 0;
    qint64 slices = 0;
    // The cells and the slices' records of the set read at r.
    qint64 bytes(const Reduction &r = {}) const
    {
        const int n = std::max(1, r.factor);
        return reducedBytes(width, height, slices, bytesPerCell, r)
               + (slices + n - 1) / n * estimatedRecordBytes(reducedSide(width, n), reducedSide(height, n), bytesPerCell);
    }
};
// Sees the slices of a load that keeps none of their cells (a set too large
// to hold, drawn as it is read): each slice the set accepts, in the order
// the set takes them, on the set's thread.
class SliceVisitor
{
public:
    virtual ~SliceVisitor() = default;
    virtual void visit(const SliceData &slice, const QString &name) = 0;
};

// A slice set: the accepted slices of one file list, all of one size, in
// list order, with the set's value range and a 50-bin histogram picture.
// It lives on a worker thread of its own and loads there.
//
// Reading rule. The set has no lock. Loads are requested only by the
// user-interface thread, through requestLoad(), which counts the request
// before the file list is queued to the worker; the worker uncounts it at
// the end of filesSelected(), after its last write and before it emits
// loadFilesFinished(). So while isIdle() is true on the requesting thread,
// no load is running or queued, the worker's writes are visible (release and
// acquire on the count), and none can start until that thread asks for one:
// that thread may read every field. While isIdle() is false it reads nothing.
class SliceDatas : public QObject
{
    Q_OBJECT

public:
    static constexpr int HistBins = 50;
    static constexpr int HistHeight = 100;

    SliceDatas();
    ~SliceDatas() override;

    bool loaded = false;
    QList<SliceData *> slices;
    int width = 0;
    int height = 0;
    double vmin = 0.0;
    double vmax = 1.0;
    double thMinV = 0.0;
    double thMaxV = 1.0;

    bool histReady = false;
    int histBins = HistBins;
    int histHeight = HistHeight;
    QList<int> hist;
    double histStep = 1.0;
    double histPeak = 0.0;
    QImage histImage;
    LoadReport report; // of the last load, read like the fields above
    // The file each slice came from, in slice order; for a file of many
    // slices with the slice's number in it: "scan.nrrd [12]", from 1.
    QStringList sliceNames;
    // A DICOM series whose slices share one orientation and all carry a
    // position is put in order along the slice normal, lowest first (ties by
    // instance number); other sets keep the order of their file list.
    bool inScanOrder = false;
    // Such a series' voxel proportions from its pixel spacing and the
    // distance between slice positions, relative to the column spacing
    // (so 1 across the rows of square pixels); for other sets the voxel
    // size the first slice's file states (TIFF), if any.
    std::optional<Vec3> scanSpacing;
    // With it, the millimetres of one unit of those proportions: the
    // column spacing, where it is known in a length.
    std::optional<double> scanUnitMm;
    // The files of the last load (a list file's names in its place), and
    // the reduction it was read with: the cells of a reduced set are its
    // files' cells reduced, each factor times as large.
    QStringList files;
    Reduction reduction;

    // Any thread: the running load (if any) stops at its next check, between
    // files or blocks of a file; what it read so far stays.
    void requestStop();
    // The set is going: every load, running or still to come, stops.
    void stopForGood();
    // The value at fraction q (0..1) of the set's cells in ascending order:
    // the cell of rank floor(q (N - 1)) among all N cells, exactly. Cells
    // kept as 8-bit levels or 16-bit codes are counted per value (time
    // linear in N), doubles gathered and selected. Read only while the set
    // is idle and loaded.
    void quantiles(double qLow, double qHigh, double &low, double &high) const;

    // What a load of the selection would give, foreseen from the files'
    // headers and the first slice alone: the slices without cells (their
    // size, placement and voxel size; every range the first slice's), their
    // names and order, and the set's voxel size; files in the order a
    // series' positions give. False where the headers cannot tell. A load
    // may still differ (a slice left out as flat or of another size).
    bool foresee(const QStringList &selection);

    // What the last load's first slice tells of the whole stack as read.
    const StackEstimate &stack() const { return seen; }

    // Tests only: called before each file is read, on the reading thread.
    static std::function<void(const QString &)> readHook;

    // Empties the set (the histogram stays) and emits cleared().
    void clear();
    void makeHist();

    // Called on the user-interface thread: counts the request, then queues
    // the list to filesSelected() on the set's thread.
    void requestLoad(const QStringList &files, Reduction reduction = {});
    // No load is requested, queued or running.
    bool isIdle() const { return pendingLoads.load(std::memory_order_acquire) == 0; }

    // Loads the files, in order, reduced as asked (see Reduction; a DICOM
    // series is put in scan order before its slices are folded). One file
    // that no reader claims and that reads as a list of names (see
    // listedFiles) loads the files it names.
    // With a visitor, each slice (reduced, if asked) goes to it and then
    // gives its cells back: the set keeps the slices without cells (their
    // size, range and placement), and no histogram.
    void filesSelected(const QStringList &selection, Reduction reduction = {}, SliceVisitor *visitor = nullptr);

signals:
    void cleared();
    void loadedNewFile(QString fname);
    void loadFilesFinished();
    // After each file of a load, accepted or not: done of total files.
    void loadProgress(int done, int total);
    // Within a file of many slices, file (from 0) of files: done of the
    // slices its header announced.
    void loadProgressInFile(int file, int files, qint64 done, qint64 total);

private:
    void deleteSlices();
    void placeScan();
    void takeFileVoxel();
    // Applies the set's rules to one decoded slice of the list, in order.
    // ofMany: the slice is one of a file's many (a volume, a multi-page
    // TIFF, a multi-frame DICOM).
    bool accept(std::unique_ptr<SliceData> slice, const QString &name, SliceReducer *reducer,
                SliceLoadControl &control, bool ofMany);
    // Adds a slice; false (control telling why) when its record does not
    // fit the budget beside its cells.
    bool append(std::unique_ptr<SliceData> slice, const QString &name, SliceLoadControl &control);
    // Drops the slices from index from on (a file's, found broken after it
    // gave them) and takes the range of those left.
    void leaveOut(qsizetype from);
    void offerReduction(qint64 room);
    SliceVisitor *visitor = nullptr; // of the running load
    QString firstOfBlock; // the name of a reduced block's first slice
    int fullWidth = 0;    // the size of the slices as read
    int fullHeight = 0;
    StackEstimate seen;   // of the last load: its first slice, and the slices of all its files
    bool noteFailure(const SliceLoadControl &control, int index, int total);
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> closing{false};
    std::atomic<int> pendingLoads{0};
};

// The files a folder contributes to a slice list: its regular files (and
// links to them), in plain byte order of their UTF-8 names.
QStringList sliceFilesOf(const QString &folder);
// The files a path names for a set: a folder's slice files, or the file
// itself; false (with an error for the user) when it is neither.
bool setFiles(const QString &path, QStringList &files, QString &error);
// A list of names is text of at most this size.
constexpr qint64 MaxListBytes = qint64(16) << 20;
// The files a list of names gives, one a line, relative to the list's
// folder; a file that a slice reader claims, or that is not such a list
// (NUL or other control bytes, not UTF-8, larger than MaxListBytes), is
// itself.
QStringList listedFiles(const QString &path);
// The size of a stack's slices and bytes a cell from the first file that
// gives a slice, and the slices of all the files, as their headers tell.
bool estimateStack(const QStringList &files, StackEstimate &estimate);
// The slices the files hold, as their headers tell (a file that cannot tell
// counts one).
qint64 slicesOfFiles(const QStringList &files);
// The smallest reduction from factor from on (mean or not) under which the
// stack and the reading's working space fit in room bytes; factor 1 when
// none up to Reduction::MaxFactor does.
Reduction smallestFit(const StackEstimate &estimate, qint64 room, bool mean, int from = 2);
// The room a load at r takes: the reduced set, the slices read ahead and in
// hand, and the sums of one reduced slice.
qint64 roomNeeded(const StackEstimate &estimate, const Reduction &r);
// How many slices a load would take from the file, from its header alone
// (one for the kinds of file that hold one; where a DICOM file's frames lie,
// in placements); -1 where that cannot be told.
qint64 slicesIn(const QString &path, std::vector<ScanPlacement> &placements);
// Puts the files of a DICOM series in the order of their slices' positions
// (placed as a loaded series is), where each file's frames lie in order
// and the files do not interleave; other lists stay as they are.
QStringList inPositionOrder(const QStringList &files);

// Dropped or listed paths as a slice list: files as they are, folders
// expanded in place.
QStringList expandedSliceFiles(const QStringList &paths);


#endif
