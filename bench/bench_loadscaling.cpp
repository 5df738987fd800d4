// Loads whose time should grow with their size, not its square: multi-page
// TIFF files of many small pages (Fiji saves every stack as one file), and
// folders of many files that no reader claims beside a scan (thumbnails,
// logs). Each figure against a floor in the same run: for the pages, one
// libtiff walk that decodes every page and keeps nothing; for the folders,
// opening every file and reading its first bytes. Last, a stack of small
// slices twice the memory limit: how far the process's peak resident memory
// rises above the limit before the load stops at it.
//
//   bench_loadscaling [--pages N,N,...] [--files N,N,...] [--runs N] [--limit MB]
//
// The files are written into a temporary folder, once for each size.

#include "data/slicebudget.h"
#include "data/slicedatas.h"
#include "benchviews.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <tiffio.h>

#include <cstdio>
#include <vector>

namespace {

using bench::medianOf;

constexpr int Side = 64;

// pages pages of Side x Side 16-bit grey samples, or 8-bit ones.
bool writePages(const QString &path, int pages, int bits)
{
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    std::vector<uint8_t> row(size_t(Side) * size_t(bits / 8));
    bool ok = true;
    for (int p = 0; p < pages && ok; ++p) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(Side));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(Side));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(Side));
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
        for (int y = 0; y < Side && ok; ++y) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = uint8_t(i + size_t(y) + size_t(p));
            ok = TIFFWriteScanline(t, row.data(), uint32_t(y)) >= 0;
        }
        ok = ok && TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return ok;
}

// The floor: every page's strips decoded in one walk of the file.
double libtiffWalkMs(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "rm");
    if (!t)
        return -1;
    std::vector<uint8_t> buffer;
    do {
        buffer.resize(size_t(TIFFStripSize(t)));
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s)
            TIFFReadEncodedStrip(t, s, buffer.data(), tmsize_t(buffer.size()));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return timer.nsecsElapsed() / 1e6;
}

double loadMs(const QStringList &files, int &slices)
{
    SliceDatas set;
    QElapsedTimer timer;
    timer.start();
    set.filesSelected(files);
    const double ms = timer.nsecsElapsed() / 1e6;
    slices = int(set.slices.size());
    return ms;
}

// The floor: each file opened and its first bytes read.
double openAllMs(const QStringList &files)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString &f : files) {
        QFile q(f);
        if (q.open(QIODevice::ReadOnly))
            q.read(4096);
    }
    return timer.nsecsElapsed() / 1e6;
}

QList<int> numbersOf(const QString &list)
{
    QList<int> out;
    for (const QString &n : list.split(u','))
        if (n.toInt() > 0)
            out.append(n.toInt());
    return out;
}

// A raw NRRD of side x side 16-bit slices, twice the limit, loaded in this
// process: one row of the memory table.
int memoryCase(int side, int limitMb)
{
    QTemporaryDir tmp;
    const qint64 limit = qint64(limitMb) << 20;
    const qint64 sliceBytes = qint64(side) * side * 2;
    const qint64 slices = 2 * limit / sliceBytes;
    const QString path = tmp.filePath(QStringLiteral("big.nrrd"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        f.write(QStringLiteral("NRRD0004\ntype: short\ndimension: 3\nsizes: %1 %1 %2\nencoding: raw\nendian: little\n\n")
                    .arg(side)
                    .arg(slices)
                    .toLatin1());
        std::vector<int16_t> slice(size_t(side) * size_t(side));
        for (size_t i = 0; i < slice.size(); ++i)
            slice[i] = int16_t(i % 4000);
        for (qint64 k = 0; k < slices; ++k)
            f.write(reinterpret_cast<const char *>(slice.data()), qint64(slice.size() * 2));
    }
    SliceBudget::instance().setLimit(limit);
    const qint64 before = bench::statusBytes("VmRSS:");
    qint64 kept = 0;
    {
        SliceDatas set;
        set.filesSelected({path});
        kept = SliceBudget::instance().used();
    }
    const qint64 peak = bench::statusBytes("VmHWM:") - before;
    std::printf("%-7d %8lld %10.1f %10.1f %10d %10.3f\n", side, static_cast<long long>(slices), kept / 1048576.0,
                peak / 1048576.0, limitMb, double(peak) / double(limit));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QList<int> pageCounts{1000, 4000, 10000}, fileCounts{1000, 5000};
    int runs = 3, limitMb = 256;
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--memory-case"))
        return memoryCase(args[2].toInt(), args[4].toInt());
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--pages"))
            pageCounts = numbersOf(args[++i]);
        else if (args[i] == QLatin1String("--files"))
            fileCounts = numbersOf(args[++i]);
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--limit"))
            limitMb = std::max(16, args[++i].toInt());
    }
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 2;
    TIFFSetWarningHandler(nullptr);

    std::printf("multi-page TIFF of %d x %d pages: the load (histogram included) against one libtiff walk that\n"
                "decodes every page; medians of %d runs, files cached\n",
                Side, Side, runs);
    std::printf("%-7s %7s %10s %10s %10s %8s\n", "bits", "pages", "load ms", "us/page", "floor ms", "x floor");
    for (const int bits : {16, 8}) {
        for (const int pages : pageCounts) {
            const QString path = tmp.filePath(QStringLiteral("stack%1-%2.tif").arg(bits).arg(pages));
            if (!writePages(path, pages, bits)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 2;
            }
            std::vector<double> load, floor;
            int slices = 0;
            for (int r = 0; r < runs; ++r) {
                load.push_back(loadMs({path}, slices));
                floor.push_back(libtiffWalkMs(path));
            }
            if (slices != pages) {
                std::fprintf(stderr, "%s gave %d slices of %d\n", qPrintable(path), slices, pages);
                return 1;
            }
            const double ms = medianOf(load), f = medianOf(floor);
            std::printf("%-7d %7d %10.1f %10.1f %10.1f %8.1f\n", bits, pages, ms, ms * 1000 / pages, f, ms / f);
        }
    }

    std::printf("\na folder of one slice file and N empty files no reader claims: the load against opening every\n"
                "file and reading its first bytes; medians of %d runs\n",
                runs);
    std::printf("%-7s %10s %10s %10s %8s\n", "files", "load ms", "us/file", "floor ms", "x floor");
    for (const int count : fileCounts) {
        const QDir dir(tmp.filePath(QStringLiteral("folder%1").arg(count)));
        QDir().mkpath(dir.path());
        QStringList files;
        if (!writePages(dir.filePath(QStringLiteral("scan.tif")), 1, 16))
            return 2;
        for (int i = 0; i < count; ++i) {
            QFile f(dir.filePath(QStringLiteral("note%1.log").arg(i, 5, 10, QLatin1Char('0'))));
            if (!f.open(QIODevice::WriteOnly))
                return 2;
        }
        files = sliceFilesOf(dir.path());
        std::vector<double> load, floor;
        int slices = 0;
        for (int r = 0; r < runs; ++r) {
            load.push_back(loadMs(files, slices));
            floor.push_back(openAllMs(files));
        }
        if (slices != 1) {
            std::fprintf(stderr, "the folder gave %d slices\n", slices);
            return 1;
        }
        const double ms = medianOf(load), f = medianOf(floor);
        std::printf("%-7d %10.1f %10.1f %10.1f %8.1f\n", count, ms, ms * 1000 / count, f, ms / f);
    }

    // Each size in a process of its own: memory freed by one load stays
    // resident for the next.
    std::printf("\na raw NRRD twice the memory limit of %d MB, each in a fresh process: the peak resident memory\n"
                "the load adds, against the limit (the load stops at the limit)\n",
                limitMb);
    std::printf("%-7s %8s %10s %10s %10s %10s\n", "side", "slices", "kept MB", "peak MB", "limit MB", "peak/limit");
    std::fflush(stdout);
    for (const int side : {32, 64, 256})
        QProcess::execute(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--memory-case"), QString::number(side), QStringLiteral("--limit"),
                           QString::number(limitMb)});
    return 0;
}
