// Loading the real CT stacks end to end through SliceDatas::filesSelected,
// per format, against the plain reference reader; DICOM series (as stored,
// and recompressed) against GDCM's own reader; and the histogram of a
// 256-slice stack of 256 x 256 cells against a per-cell reference.

#include "data/phantom.h"
#include "data/slicedatas.h"

#include "referencereader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QTemporaryDir>

#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageReader.h>
#include <gdcmImageWriter.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Five runs per figure, so medianMs reports the third fastest of five.
constexpr int Runs = 5;

// Calls work Runs times and times each call in nanoseconds, converted to ms, then sorts and takes
// the middle one. With 5 runs that is index 2, so the two slowest and two fastest are dropped and
// a single stall does not move the figure. Each call must redo the whole task, as every caller
// here does.
double medianMs(const std::function<void()> &work)
{
    std::vector<double> ms;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Only regular files, sorted by name, as full paths. A missing or empty folder gives an empty
// list, which main uses to skip a stack.
QStringList filesOf(const QString &folder)
{
    const QDir dir(folder);
    QStringList out;
    for (const QString &n : dir.entryList(QDir::Files, QDir::Name))
        out.append(dir.filePath(n));
    return out;
}

// Sums the file sizes on disk, for the MB and MB/s columns.
qint64 bytesOf(const QStringList &files)
{
    qint64 total = 0;
    for (const QString &f : files)
        total += QFileInfo(f).size();
    return total;
}

// Loads with the reference reader and checks every cell against the set.
bool sameAsReference(const SliceDatas &set, const QStringList &files, bool numbered)
{
    // A count mismatch fails at once, which also keeps set.slices[i] in range below, since slices
    // are paired with files by index.
    if (set.slices.size() != files.size())
        return false;
    for (int i = 0; i < files.size(); ++i) {
        ReferenceSlice ref;
        if (!referenceRead(files[i], numbered, ref))
            return false;
        const SliceData &s = *set.slices[i];
        // Size and range must match exactly before any cell is read, so s.width and s.height also
        // bound the ref.values loop.
        if (ref.width != s.width || ref.height != s.height || ref.vmin != s.vmin || ref.vmax != s.vmax)
            return false;
        // Cells are compared exactly, with no tolerance, and the first differing cell fails the
        // whole set.
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                if (ref.values[y][x] != s.value(x, y))
                    return false;
    }
    return true;
}


// Copies a DICOM series into folder/<syntax> in another transfer syntax.
QStringList recompressed(const QStringList &series, gdcm::TransferSyntax::TSType syntax, const QString &folder)
{
    // Any read, recode or write failure on any file gives an empty list; dicomTable sees the short
    // list and skips that syntax.
    QStringList files;
    QDir().mkpath(folder);
    for (const QString &f : series) {
        gdcm::ImageReader reader;
        reader.SetFileName(QFile::encodeName(f).constData());
        if (!reader.Read())
            return {};
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(syntax);
        change.SetInput(reader.GetImage());
        if (!change.Change())
            return {};
        gdcm::ImageWriter writer;
        const QString out = folder + u'/' + QFileInfo(f).fileName();
        writer.SetFileName(QFile::encodeName(out).constData());
        // The writer takes the reader's data set and the recoded image, so the output keeps its
        // other elements under the new transfer syntax.
        writer.SetFile(reader.GetFile());
        writer.SetImage(change.GetOutput());
        if (!writer.Write())
            return {};
        files.append(out);
    }
    return files;
}

// 128 slices of 512 x 512 signed 16-bit values (HU + 1024 stored, intercept
// -1024), as CT scanners write them: every other slice of the 256-phantom,
// each cell doubled across and down.
QStringList phantomSeries(const QString &folder)
{
    // Every cell's value comes from this 256-cube phantom.
    const Phantom head(256);
    QDir().mkpath(folder);
    QStringList files;
    // One buffer is reused for every slice, since each slice is written out before the next is
    // filled.
    std::vector<int16_t> pixels(512 * 512);
    for (int k = 0; k < 128; ++k) {
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                pixels[size_t(y) * 512 + size_t(x)] = int16_t(head.value(x / 2, y / 2, 2 * k) + 1024);
        gdcm::ImageWriter writer;
        gdcm::Image &image = writer.GetImage();
        image.SetNumberOfDimensions(2);
        image.SetDimension(0, 512);
        image.SetDimension(1, 512);
        image.SetPixelFormat(gdcm::PixelFormat(gdcm::PixelFormat::INT16));
        image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::MONOCHROME2);
        image.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
        image.SetIntercept(-1024);
        image.SetSlope(1);
        // The z origin 2k follows the doubled slice step, so the loader has a position to order by
        // that differs from the file names.
        image.SetOrigin(2, 2.0 * k);
        gdcm::DataElement pixelData(gdcm::Tag(0x7fe0, 0x0010));
        // The raw buffer is 512 * 512 * 2 = 524288 bytes.
        pixelData.SetByteValue(reinterpret_cast<const char *>(pixels.data()), uint32_t(pixels.size() * 2));
        image.SetDataElement(pixelData);
        // Names that do not sort in slice order, as scanners write them.
        const QString out = folder + QStringLiteral("/IM%1.dcm").arg((k * 37) % 128, 4, 10, QLatin1Char('0'));
        writer.SetFileName(QFile::encodeName(out).constData());
        // A single failed write gives an empty list.
        if (!writer.Write())
            return {};
        files.append(out);
    }
    // Name order differs from slice order: k = 1 writes IM0037, k = 2 IM0074, k = 4 IM0020 (148 %
    // 128). Because 37 and 128 share no factor, the 128 names are all distinct.
    files.sort();
    return files;
}

// For each syntax, the series is used as stored (explicit VR little endian only) or recompressed
// under scratch/name/syntax. It is then loaded through filesSelected and read again with GDCM, and
// one row is printed.
void dicomTable(const QString &name, const QStringList &series, const std::vector<gdcm::TransferSyntax::TSType> &syntaxes,
                const QString &scratch)
{
    for (const gdcm::TransferSyntax::TSType syntax : syntaxes) {
        // Any syntax other than the three named is labelled uncompressed.
        const QString syntaxName = syntax == gdcm::TransferSyntax::RLELossless      ? QStringLiteral("RLE")
                                   : syntax == gdcm::TransferSyntax::JPEGLSLossless ? QStringLiteral("JPEG-LS")
                                   : syntax == gdcm::TransferSyntax::JPEG2000Lossless
                                       ? QStringLiteral("JPEG 2000")
                                       : QStringLiteral("uncompressed");
        const QStringList files = syntax == gdcm::TransferSyntax::ExplicitVRLittleEndian
                                      ? series
                                      : recompressed(series, syntax, scratch + u'/' + name + u'/' + syntaxName);
        // A failed recompression leaves a short list, and that syntax gets no row.
        if (files.size() != series.size())
            continue;
        SliceDatas set;
        // The set is reloaded on every run, and the last load is the one compared.
        const double ms = medianMs([&] { set.filesSelected(files); });
        bool same = set.slices.size() == files.size();
        // The set is in position order; the reference reads file order.
        QHash<QString, const SliceData *> sliceOf;
        // Keyed by slice name, so a file's slice can be found whatever position order the set
        // chose. A lookup miss gives null, and the check below fails.
        for (int i = 0; i < set.slices.size(); ++i)
            sliceOf.insert(set.sliceNames[i], set.slices[i]);
        // The comparison runs inside the timed lambda, so refMs includes it. same is only ever
        // cleared, so a mismatch in any run sticks.
        const double refMs = medianMs([&] {
            for (const QString &f : files) {
                gdcm::ImageReader reader;
                reader.SetFileName(QFile::encodeName(f).constData());
                if (!reader.Read()) {
                    same = false;
                    continue;
                }
                const gdcm::Image &image = reader.GetImage();
                // GetBuffer decodes the pixel data, decompressing if needed, into GetBufferLength
                // bytes.
                std::vector<char> buffer(image.GetBufferLength());
                image.GetBuffer(buffer.data());
                const double slope = image.GetSlope(), intercept = image.GetIntercept();
                // A pixel representation of 1 means signed samples.
                const bool isSigned = image.GetPixelFormat().GetPixelRepresentation() == 1;
                // The buffer is read as 16-bit cells; memcpy avoids an unaligned read. For
                // example, the phantom's stored 24, signed, with slope 1 and intercept -1024,
                // gives -1000.
                const size_t n = buffer.size() / 2;
                std::vector<double> cells(n);
                for (size_t k = 0; k < n; ++k) {
                    uint16_t v;
                    std::memcpy(&v, buffer.data() + 2 * k, 2);
                    cells[k] = (isSigned ? double(int16_t(v)) : double(v)) * slope + intercept;
                }
                const SliceData *s = sliceOf.value(f);
                // A missing slice or a cell count different from width * height fails and skips
                // the cell loop.
                if (!s || n != size_t(s->width) * size_t(s->height)) {
                    same = false;
                    continue;
                }
                // Cells are row-major, and the loop stops at the first mismatch. With width 512, k
                // = 1030 is x = 6, y = 2.
                for (size_t k = 0; k < n && same; ++k)
                    same = cells[k] == s->value(int(k % size_t(s->width)), int(k / size_t(s->width)));
            }
        });
        // Millions of cells loaded. For example, 128 * 512 * 512 = 33.55, divided by seconds (ms /
        // 1e3) for Mcells/s.
        const double mcells = double(set.slices.size()) * set.width * set.height / 1e6;
        std::printf("%-30s %6lld %9.2f %10.1f %10.1f %12.1f %8.1fx %6s\n",
                    qPrintable(name + QStringLiteral(", ") + syntaxName), (long long)set.slices.size(),
                    bytesOf(files) / 1e6, ms, mcells / (ms / 1e3), refMs, refMs / ms, same ? "yes" : "NO");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The data folder is the first argument, or the build's NORV_SHARED_DATA.
    const QString data = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(NORV_SHARED_DATA);
    if (!QFileInfo(data).isDir()) {
        std::printf("CT stacks not found at %s\n", qPrintable(data));
        return 1;
    }

    // kind chooses the reference: 0 uses QImage, while 1 and 2 use referenceRead with numbered
    // false or true.
    struct Stack
    {
        const char *folder;
        int kind; // 0 image, 1 range, 2 numbered
    };
    const Stack stacks[] = {
        {"vhf-head-small/png", 0}, {"vhf-head-small/range", 1}, {"vhf-head-small/num", 2},
        {"vhf-head/png", 0},       {"vhm-thighs-hips/png", 0},  {"stanford-bunny/png", 0},
    };

    std::printf("Loading through filesSelected (median of %d runs)\n", Runs);
    std::printf("%-22s %6s %9s %10s %10s %10s %9s %12s %9s %10s %8s %6s\n", "stack", "slices", "MB", "ms", "MB/s",
                "Mcells/s", "slices/s", "reference ms", "speed-up", "decode ms", "x decode", "equal");
    for (const Stack &st : stacks) {
        const QStringList files = filesOf(data + u'/' + QLatin1String(st.folder));
        if (files.isEmpty())
            continue;
        const double mb = bytesOf(files) / 1e6;
        SliceDatas set;
        const double ms = medianMs([&] { set.filesSelected(files); });
        double refMs = 0;
        const char *equal = "-";
        // Images are checked only on each slice's minimum and maximum of the blue channel, not
        // cell by cell.
        if (st.kind == 0) {
            // Reference: QImage as loaded, every pixel through QImage::pixel.
            bool same = true;
            refMs = medianMs([&] {
                for (int i = 0; i < files.size(); ++i) {
                    const QImage img(files[i]);
                    double lo = 1e300, hi = -1e300;
                    for (int y = 0; y < img.height(); ++y)
                        for (int x = 0; x < img.width(); ++x) {
                            const double v = qBlue(img.pixel(x, y));
                            lo = std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                    // The index guard keeps a short set in range. The count is checked after the
                    // timing.
                    if (i < set.slices.size())
                        same = same && lo == set.slices[i]->vmin && hi == set.slices[i]->vmax;
                }
            });
            // Parsed as (same && counts equal) ? "yes" : "NO".
            equal = same && set.slices.size() == files.size() ? "yes" : "NO";
        } else {
            const bool numbered = st.kind == 2;
            // Only the reads are timed, and their results are dropped. Equality is checked once,
            // untimed, by sameAsReference, which reads the files again.
            refMs = medianMs([&] {
                for (const QString &f : files) {
                    ReferenceSlice ref;
                    referenceRead(f, numbered, ref);
                }
            });
            equal = sameAsReference(set, files, numbered) ? "yes" : "NO";
        }
        // A plain single-threaded decode of the same images, nothing else:
        // what one core gives.
        double decodeMs = 0;
        // The decode floor exists only for image stacks. width() just uses the constructed image,
        // so the whole cost is the decode.
        if (st.kind == 0)
            decodeMs = medianMs([&] {
                for (const QString &f : files)
                    (void)QImage(f).width();
            });
        const double mcells = double(set.slices.size()) * set.width * set.height / 1e6;
        std::printf("%-22s %6lld %9.2f %10.1f %10.1f %10.1f %9.0f %12.1f %8.1fx", st.folder,
                    (long long)set.slices.size(), mb, ms, mb / (ms / 1e3), mcells / (ms / 1e3),
                    set.slices.size() / (ms / 1e3), refMs, refMs / ms);
        // decodeMs stays 0 for range and numbered stacks, which print dashes instead.
        if (decodeMs > 0)
            std::printf(" %10.1f %7.2fx %6s\n", decodeMs, decodeMs / ms, equal);
        else
            std::printf(" %10s %8s %6s\n", "-", "-", equal);
    }

    // DICOM: the shared series as stored (explicit VR little endian), and a
    // scanner-sized series (512 x 512, signed 16-bit) written here from the
    // phantom; each also recompressed. The reference is GDCM's ImageReader,
    // its decoded buffer rescaled to doubles, one file after another.
    gdcm::Trace::SetWarning(false);
    // Holds the recompressed copies and the phantom series, and is removed when main returns.
    QTemporaryDir dicomDir;
    const QStringList series = filesOf(data + QStringLiteral("/vhf-head-small/dicom"));
    using TS = gdcm::TransferSyntax;
    std::printf("\nDICOM series (median of %d runs; reference: GDCM's ImageReader per file)\n", Runs);
    std::printf("%-30s %6s %9s %10s %10s %12s %9s %6s\n", "series", "slices", "MB", "ms", "Mcells/s",
                "reference ms", "speed-up", "equal");
    // The shared series is optional, but the phantom is always written. The phantom gets no JPEG
    // 2000 copy.
    if (!series.isEmpty())
        dicomTable("vhf-head-small", series, {TS::ExplicitVRLittleEndian, TS::RLELossless, TS::JPEGLSLossless,
                                             TS::JPEG2000Lossless}, dicomDir.path());
    dicomTable("phantom 512 x 512 x 128", phantomSeries(dicomDir.filePath(QStringLiteral("phantom"))),
               {TS::ExplicitVRLittleEndian, TS::RLELossless, TS::JPEGLSLossless}, dicomDir.path());

    // Histogram of 256 slices of 256 x 256: 8-bit images, and text grids.
    QTemporaryDir tmp;
    QStringList greyFiles;
    QStringList textFiles;
    // Cell values are (x*7 + y*3 + i) % 251, in 0..250. For example, x = 1, y = 2, slice 3 gives
    // 16. Zero-padded names g000..g255 keep name order equal to slice order.
    for (int i = 0; i < 256; ++i) {
        QImage img(256, 256, QImage::Format_Grayscale8);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                img.scanLine(y)[x] = uchar((x * 7 + y * 3 + i) % 251);
        const QString path = tmp.filePath(QStringLiteral("g%1.png").arg(i, 3, 10, QLatin1Char('0')));
        img.save(path);
        greyFiles.append(path);
    }
    {
        // The header's X and Y ranges of 0..255 match the 256 x 256 lines below. Each line is "x y
        // value" with values in -1024..1975; for example, x = 100, y = 0 gives 1300 - 1024 = 276.
        // All 256 text files get the same text.
        QByteArray text = "#VOXA-CTImg\n# Range_X0 = 0\n# Range_Y0 = 0\n# Range_X1 = 255\n# Range_Y1 = 255\n";
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                text += QByteArray::number(x) + ' ' + QByteArray::number(y) + ' '
                        + QByteArray::number((x * 13 + y * 7) % 3000 - 1024) + '\n';
        for (int i = 0; i < 256; ++i) {
            const QString path = tmp.filePath(QStringLiteral("t%1.dat").arg(i, 3, 10, QLatin1Char('0')));
            QFile f(path);
            // A file that fails to open is still listed.
            if (f.open(QIODevice::WriteOnly))
                f.write(text);
            textFiles.append(path);
        }
    }

    std::printf("\nHistogram of 256 slices of 256 x 256 (median of %d runs)\n", Runs);
    std::printf("%-14s %10s %12s %12s %9s %6s\n", "slices", "ms", "Mcells/s", "reference ms", "speed-up", "equal");
    // Each set is loaded once, untimed; only makeHist is timed.
    for (const auto &[name, files] : {std::make_pair("8-bit images", greyFiles), std::make_pair("text", textFiles)}) {
        SliceDatas set;
        set.filesSelected(files);
        const double ms = medianMs([&] { set.makeHist(); });
        // Reference: every cell through value() and the bin formula.
        QList<int> ref;
        const double refMs = medianMs([&] {
            // The counts are reset on each run, so they do not add up across the Runs calls.
            ref = QList<int>(set.histBins, 0);
            // Bins are centred on vmin + k*step, and subtracting half a step rounds to the nearest
            // centre. With vmin 0, vmax 250 and 251 bins, step is 1: value 10 gives 10.5 and falls
            // in bin 10, and vmax gives 250.5 and falls in the last bin. The clamp catches
            // anything below or above.
            const double step = (set.vmax - set.vmin) / (set.histBins - 1);
            for (const SliceData *s : std::as_const(set.slices))
                for (int y = 0; y < set.height; ++y)
                    for (int x = 0; x < set.width; ++x) {
                        int k = int((s->value(x, y) - (set.vmin - step / 2)) / step);
                        k = std::clamp(k, 0, set.histBins - 1);
                        ++ref[k];
                    }
        });
        const double mcells = double(set.slices.size()) * set.width * set.height / 1e6;
        // Equal only if every bin count matches set.hist.
        std::printf("%-14s %10.1f %12.1f %12.1f %8.1fx %6s\n", name, ms, mcells / (ms / 1e3), refMs, refMs / ms,
                    ref == set.hist ? "yes" : "NO");
    }
    return 0;
}
