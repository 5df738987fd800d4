// Which files make a slice set, and what their headers tell of it before
// it is read: folders and lists of names, a stack's size from its first
// slice, the factor that fits, a series' position order, the slices a file
// holds.

#include "data/slicedatas.h"

#include "data/slicereaders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

QStringList sliceFilesOf(const QString &folder)
{
    const QDir dir(folder);
    QStringList names;
    for (const QFileInfo &f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted))
        if (f.isFile())
            names.append(f.fileName());
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    QStringList out;
    for (const QString &name : std::as_const(names))
        out.append(dir.filePath(name));
    return out;
}

bool setFiles(const QString &path, QStringList &files, QString &error)
{
    files.clear();
    const QFileInfo info(path);
    if (info.isDir()) {
        files = sliceFilesOf(path);
        return true;
    }
    if (!info.isFile()) {
        error = QStringLiteral("%1 is neither a folder nor a file").arg(path);
        return false;
    }
    files.append(path);
    return true;
}

namespace {

// Whether bytes read as a list of names: UTF-8 text without NUL bytes or
// other control characters than tabs and line ends.
bool looksLikeList(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7f)
            return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return !utf8.hasError();
}

// The first row of the table that claims the file, or null.
const SliceReader *claimingReader(const QString &path, SliceFileHead &head)
{
    head.path = path;
    head.suffix = QFileInfo(path).suffix().toLower().toLatin1();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    head.bytes = file.read(SliceFileHead::Size);
    for (const SliceReader &reader : sliceReaders())
        if (reader.claims(head))
            return &reader;
    return nullptr;
}

const SliceReader *claimingReader(const QString &path)
{
    SliceFileHead head;
    return claimingReader(path, head);
}

bool claimedByReader(const QString &path)
{
    return claimingReader(path) != nullptr;
}

// Hears how many slices a file announces.
class SliceCount : public SliceSink
{
public:
    using SliceSink::SliceSink;
    qint64 expected = -1;
    void expect(qint64 slices) override { expected = slices; }

protected:
    bool take(std::unique_ptr<SliceData>) override { return false; }
};

// Takes a file's first slice and how many its header announced.
class FirstSlice : public SliceSink
{
public:
    using SliceSink::SliceSink;
    std::unique_ptr<SliceData> slice;
    qint64 expected = 1;
    void expect(qint64 slices) override { expected = std::max<qint64>(1, slices); }

protected:
    bool take(std::unique_ptr<SliceData> s) override
    {
        slice = std::move(s);
        return false;
    }
};

} // namespace

qint64 slicesIn(const QString &path, std::vector<ScanPlacement> &placements)
{
    placements.clear();
    if (!QFileInfo(path).isFile())
        return 0;
    SliceFileHead head;
    const SliceReader *reader = claimingReader(path, head);
    if (!reader)
        return 0;
    const char *name = reader->name;
    if (std::strcmp(name, "dicom") == 0)
        return dicomPlacements(path, placements) ? qint64(placements.size()) : 0;
    if (std::strcmp(name, "data of a header") == 0)
        return 0;
    if (std::strcmp(name, "tiff") != 0 && std::strcmp(name, "nrrd") != 0 && std::strcmp(name, "nifti") != 0
        && std::strcmp(name, "metaimage") != 0)
        return 1;
    SliceLoadControl control;
    control.countOnly = true;
    SliceCount count(control);
    if (!reader->read(head, count, control))
        return std::strcmp(name, "tiff") == 0 ? 1 : -1; // a single 8-bit page: an image
    return control.result == SliceLoad::Slice ? count.expected : -1;
}

qint64 slicesOfFiles(const QStringList &files)
{
    qint64 sum = 0;
    std::vector<ScanPlacement> placements;
    for (const QString &f : files) {
        const qint64 k = slicesIn(f, placements);
        sum += k < 0 ? 1 : k;
    }
    return sum;
}

bool estimateStack(const QStringList &files, StackEstimate &estimate)
{
    // The first of the first few files that gives a slice stands for all.
    constexpr int Tries = 8;
    for (int i = 0; i < std::min<qsizetype>(files.size(), Tries); ++i) {
        SliceLoadControl control;
        FirstSlice first(control);
        readSliceFile(files.at(i), first, control);
        if (!first.slice || first.slice->width <= 0 || first.slice->height <= 0)
            continue;
        const SliceData &s = *first.slice;
        estimate.width = s.width;
        estimate.height = s.height;
        estimate.bytesPerCell = double(s.cellBytes()) / (double(s.width) * double(s.height));
        // What every file's header announces: a folder of one-slice files
        // beside a scan of many holds more than its first file times the
        // number of files.
        estimate.slices = slicesOfFiles(files);
        return true;
    }
    return false;
}

qint64 roomNeeded(const StackEstimate &estimate, const Reduction &r)
{
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    const double slice = double(estimate.width) * double(estimate.height) * estimate.bytesPerCell;
    const int n = std::max(1, r.factor);
    // Besides the reduced set: the slices read ahead and in hand, and the
    // sums of one reduced slice.
    const double sums = double(reducedSide(estimate.width, n)) * reducedSide(estimate.height, n) * 10.0;
    const double work = double(2 * threads + 2) * slice + sums;
    return qint64(std::ceil(double(estimate.bytes(r)) + work));
}

Reduction smallestFit(const StackEstimate &estimate, qint64 room, bool mean, int from)
{
    for (int n = std::max(2, from); n <= Reduction::MaxFactor; ++n) {
        const Reduction r{n, mean};
        if (roomNeeded(estimate, r) <= room)
            return r;
    }
    return Reduction{};
}

QStringList inPositionOrder(const QStringList &files)
{
    struct File
    {
        int index;
        double first, last; // along the slice normal
        const ScanPlacement *p;
    };
    std::vector<std::vector<ScanPlacement>> placed(size_t(files.size()));
    std::vector<File> series;
    QStringList rest; // files that give no slice: DICOM files without an image, files no reader claims
    const ScanPlacement *ref = nullptr;
    std::array<double, 3> n{};
    for (int i = 0; i < files.size(); ++i) {
        std::vector<ScanPlacement> &frames = placed[size_t(i)];
        if (!dicomPlacements(files.at(i), frames) || frames.empty()) {
            const SliceReader *reader = claimingReader(files.at(i));
            if (reader && std::strcmp(reader->name, "dicom") != 0)
                return files;
            rest.append(files.at(i));
            continue;
        }
        if (!ref) {
            ref = &frames.front();
            if (!ref->hasOrientation)
                return files;
            n = ref->normal();
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double &c : n)
                c /= length;
        }
        File f{i, 0, 0, &frames.front()};
        for (size_t k = 0; k < frames.size(); ++k) {
            const ScanPlacement &p = frames[k];
            if (!p.hasOrientation || !p.hasPosition)
                return files;
            for (size_t j = 0; j < 6; ++j)
                if (std::abs(p.orientation[j] - ref->orientation[j]) > 1e-4)
                    return files;
            const double along = p.position[0] * n[0] + p.position[1] * n[1] + p.position[2] * n[2];
            if (k > 0 && along < f.last)
                return files; // a file's frames out of order
            (k == 0 ? f.first : f.last) = along;
            f.last = along;
        }
        series.push_back(f);
    }
    if (series.empty())
        return files;
    std::stable_sort(series.begin(), series.end(), [](const File &a, const File &b) {
        if (a.first != b.first)
            return a.first < b.first;
        if (a.p->hasInstance && b.p->hasInstance)
            return a.p->instance < b.p->instance;
        return false;
    });
    QStringList ordered;
    for (size_t k = 0; k < series.size(); ++k) {
        if (k > 0 && series[k].first < series[k - 1].last)
            return files; // files whose frames interleave
        ordered.append(files.at(series[k].index));
    }
    return ordered + rest;
}

QStringList listedFiles(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > MaxListBytes || claimedByReader(path))
        return {path};
    QFile list(path);
    if (!list.open(QIODevice::ReadOnly))
        return {path};
    const QByteArray bytes = list.read(MaxListBytes + 1);
    if (bytes.isEmpty() || bytes.size() > MaxListBytes || !looksLikeList(bytes))
        return {path};
    // Names relative to the list's own folder.
    const QDir base = info.absoluteDir();
    QStringList files;
    for (const QString &line : QString::fromUtf8(bytes).split(u'\n')) {
        QString name = line;
        if (name.endsWith(u'\r'))
            name.chop(1);
        if (!name.trimmed().isEmpty())
            files.append(base.filePath(name));
    }
    return files.isEmpty() ? QStringList{path} : files;
}

QStringList expandedSliceFiles(const QStringList &paths)
{
    QStringList out;
    for (const QString &p : paths) {
        if (QFileInfo(p).isDir())
            out += sliceFilesOf(p);
        else
            out.append(p);
    }
    return out;
}

