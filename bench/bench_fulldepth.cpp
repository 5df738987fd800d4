// Full-depth TIFF stacks: the load in slices per second against a plain
// single-threaded libtiff read loop in the same run, the bytes each voxel
// keeps, and the drawing of float cells against the same cells as 16-bit
// codes.
//
//   bench_fulldepth [--size N] [--frames N] DIR
//
// DIR holds a 16-bit grey TIFF stack (bench/fulldepth.sh writes one with
// ../shared/bench/ct_series.py: stored values 0..4095, HU + 1024). Beside
// it the benchmark writes, once, its twins with libtiff: DIR-deflate (the
// same codes, Deflate with the horizontal predictor), DIR-float (the
// Hounsfield values as 32-bit floats, whole numbers, as tomography
// pipelines write them), DIR-mu (linear attenuation in 1/cm as 32-bit
// floats, (HU + 1000) x 0.0002, which no 16 bits hold) and DIR-png16 (the
// codes as 16-bit grey PNG, written by the toolkit).

#include "data/slicebudget.h"
#include "data/slicedatas.h"
#include "view/renderer.h"
#include "benchviews.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>

#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using bench::medianOf;

// One slice's samples: 16-bit codes, as stored.
bool readCodes(const QString &path, int &w, int &h, std::vector<uint16_t> &out)
{
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return false;
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
    w = int(tw);
    h = int(th);
    out.assign(size_t(tw) * th, 0);
    const tmsize_t strip = TIFFStripSize(t);
    uint8_t *at = reinterpret_cast<uint8_t *>(out.data());
    const tmsize_t total = tmsize_t(out.size() * 2);
    bool ok = true;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t) && ok; ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(t, s, at + s * strip, std::min(strip, total - s * strip));
        ok = n >= 0;
    }
    TIFFClose(t);
    return ok;
}

// Writes a page of floats or codes with the given compression.
bool writePage(const QString &path, int w, int h, int bits, uint16_t format, uint16_t compression,
               const std::function<void(int y, uint8_t *row)> &fill)
{
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression != COMPRESSION_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    std::vector<uint8_t> row(size_t(w) * size_t(bits / 8));
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        fill(y, row.data());
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

QStringList filesOf(const QString &dir)
{
    return sliceFilesOf(dir);
}

// Writes DIR-deflate, DIR-float and DIR-mu from DIR where missing.
bool writeTwins(const QString &dir)
{
    const QStringList files = filesOf(dir);
    struct Twin
    {
        const char *suffix;
        int bits;
        uint16_t format, compression;
        std::function<void(uint16_t, uint8_t *)> put;
    };
    const Twin twins[] = {
        {"-deflate", 16, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE,
         [](uint16_t c, uint8_t *at) { std::memcpy(at, &c, 2); }},
        {"-float", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE,
         [](uint16_t c, uint8_t *at) {
             const float v = float(int(c) - 1024);
             std::memcpy(at, &v, 4);
         }},
        {"-mu", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE,
         [](uint16_t c, uint8_t *at) {
             const float v = float((int(c) - 1024 + 1000) * 0.0002);
             std::memcpy(at, &v, 4);
         }},
    };
    for (const Twin &twin : twins) {
        const QString out = dir + QLatin1String(twin.suffix);
        // A mark beside the folder, not in it: the folder is a slice set.
        if (QFileInfo::exists(out + QStringLiteral(".done")))
            continue;
        QDir().mkpath(out);
        std::vector<uint16_t> codes;
        for (const QString &f : files) {
            int w = 0, h = 0;
            if (!readCodes(f, w, h, codes))
                return false;
            const QString name = out + u'/' + QFileInfo(f).fileName();
            if (!writePage(name, w, h, twin.bits, twin.format, twin.compression, [&](int y, uint8_t *row) {
                    for (int x = 0; x < w; ++x)
                        twin.put(codes[size_t(y) * size_t(w) + size_t(x)], row + x * (twin.bits / 8));
                }))
                return false;
        }
        QFile(out + QStringLiteral(".done")).open(QIODevice::WriteOnly);
    }
    const QString png = dir + QStringLiteral("-png16");
    if (!QFileInfo::exists(png + QStringLiteral(".done"))) {
        QDir().mkpath(png);
        std::vector<uint16_t> codes;
        for (const QString &f : files) {
            int w = 0, h = 0;
            if (!readCodes(f, w, h, codes))
                return false;
            QImage image(w, h, QImage::Format_Grayscale16);
            for (int y = 0; y < h; ++y)
                std::memcpy(image.scanLine(y), codes.data() + size_t(y) * size_t(w), size_t(w) * 2);
            if (!image.save(png + u'/' + QFileInfo(f).completeBaseName() + QStringLiteral(".png"), "PNG"))
                return false;
        }
        QFile(png + QStringLiteral(".done")).open(QIODevice::WriteOnly);
    }
    return true;
}

// The set drawn in a window of lo to hi, in the first panel's colours.
RenderSet drawnSet(const SliceDatas &data, double lo, double hi)
{
    RenderSet set;
    set.sw = data.width;
    set.sh = data.height;
    for (const SliceData *s : data.slices)
        set.slices.append(s);
    set.look.lo = lo;
    set.look.hi = hi;
    set.look.vColor = paletteVolumeColor(0);
    set.look.sColor = paletteSectionColor(0);
    return set;
}

qint64 bytesOnDisk(const QStringList &files)
{
    qint64 n = 0;
    for (const QString &f : files)
        n += QFileInfo(f).size();
    return n;
}

// A plain single-threaded libtiff loop: every strip of every file decoded
// into one buffer, nothing kept.
double libtiffLoopMs(const QStringList &files)
{
    QElapsedTimer t;
    t.start();
    std::vector<uint8_t> buffer;
    for (const QString &f : files) {
        TIFF *tif = TIFFOpen(QFile::encodeName(f).constData(), "r");
        if (!tif)
            continue;
        const tmsize_t strip = TIFFStripSize(tif);
        const tstrip_t strips = TIFFNumberOfStrips(tif);
        buffer.resize(size_t(strip) * strips);
        for (tstrip_t s = 0; s < strips; ++s)
            TIFFReadEncodedStrip(tif, s, buffer.data() + size_t(s) * size_t(strip), strip);
        TIFFClose(tif);
    }
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int size = 1024, frames = 7;
    QString dir;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size") && i + 1 < args.size())
            size = args[++i].toInt();
        else if (args[i] == QLatin1String("--frames") && i + 1 < args.size())
            frames = std::max(1, args[++i].toInt());
        else
            dir = args[i];
    }
    if (dir.isEmpty() || size <= 0) {
        std::fprintf(stderr, "usage: bench_fulldepth [--size N] [--frames N] DIR\n");
        return 2;
    }
    if (!writeTwins(dir)) {
        std::fprintf(stderr, "cannot write the twins of %s\n", qPrintable(dir));
        return 2;
    }
    struct Stack
    {
        const char *name, *suffix;
        double scale, offset; // value = HU x scale + offset, for the windows
    };
    const Stack stacks[] = {{"16-bit", "", 1, 1024},
                            {"16-bit Deflate", "-deflate", 1, 1024},
                            {"16-bit PNG", "-png16", 1, 1024},
                            {"float HU", "-float", 1, 0},
                            {"float mu", "-mu", 0.0002, 0.2}};

    std::printf("load: the whole stack through the panel's loader (every core; histogram included), against one\n"
                "thread decoding every strip with libtiff and keeping nothing; medians of 3 runs, files cached\n");
    std::printf("%-16s %7s %9s %9s %9s %8s %11s\n", "stack", "slices", "MB", "Norv/s", "libtiff/s", "x", "bytes/voxel");
    std::vector<std::unique_ptr<SliceDatas>> sets;
    for (const Stack &s : stacks) {
        const QStringList files = filesOf(dir + QLatin1String(s.suffix));
        const bool tiff = !QString::fromLatin1(s.suffix).endsWith(QLatin1String("png16"));
        for (const QString &f : files) { // into the page cache
            QFile q(f);
            if (q.open(QIODevice::ReadOnly))
                q.readAll();
        }
        std::vector<double> norv, plain;
        std::unique_ptr<SliceDatas> set;
        for (int run = 0; run < 3; ++run) {
            set.reset();
            const qint64 before = SliceBudget::instance().used();
            set = std::make_unique<SliceDatas>();
            QElapsedTimer t;
            t.start();
            set->filesSelected(files);
            norv.push_back(t.nsecsElapsed() / 1e6);
            if (tiff)
                plain.push_back(libtiffLoopMs(files));
            if (run == 2) {
                const double voxels = double(set->slices.size()) * set->width * set->height;
                const double kept = double(SliceBudget::instance().used() - before) / voxels;
                const double n = double(files.size());
                if (tiff)
                    std::printf("%-16s %7lld %9.1f %9.1f %9.1f %7.2fx %11.2f\n", s.name, qlonglong(set->slices.size()),
                                bytesOnDisk(files) / 1048576.0, n / (medianOf(norv) / 1000),
                                n / (medianOf(plain) / 1000), medianOf(plain) / medianOf(norv), kept);
                else
                    std::printf("%-16s %7lld %9.1f %9.1f %9s %8s %11.2f\n", s.name, qlonglong(set->slices.size()),
                                bytesOnDisk(files) / 1048576.0, n / (medianOf(norv) / 1000), "-", "-", kept);
            }
        }
        sets.push_back(std::move(set));
    }

    std::printf("\ndrawing: oblique view turned a little each frame, %d x %d, soft tissue window (-160 to 240 HU);\n"
                "first: the first frame after the window is set (the float classes made there); turning: median\n"
                "of %d frames, the stacks taking turns frame by frame so that a busy spell falls on all alike\n",
                size, size, frames);
    std::printf("%-16s %10s %11s %12s %14s\n", "stack", "first ms", "turning ms", "x 16-bit", "class bytes/vx");
    std::vector<RenderSet> drawn;
    std::vector<double> first;
    const auto turned = [](int i) {
        RenderView v = bench::obliqueView();
        const double a = 0.02 * i;
        // A turn about the picture's vertical axis, as a drag turns it.
        const Vec3 nx = v.nx, nz = v.nz;
        v.nx = {std::cos(a) * nx.x + std::sin(a) * nz.x, std::cos(a) * nx.y + std::sin(a) * nz.y,
                std::cos(a) * nx.z + std::sin(a) * nz.z};
        v.nz = {-std::sin(a) * nx.x + std::cos(a) * nz.x, -std::sin(a) * nx.y + std::cos(a) * nz.y,
                -std::sin(a) * nx.z + std::cos(a) * nz.z};
        return v;
    };
    const auto timed = [&](const RenderSet &set, const RenderView &v) {
        QElapsedTimer t;
        t.start();
        const QImage picture = renderPicture(v, {set}, size, size);
        return t.nsecsElapsed() / 1e6;
    };
    // One frame of each to start with (the sampling loop is chosen at the
    // very first), then the first frame in the window measured.
    for (size_t k = 0; k < sets.size(); ++k) {
        drawn.push_back(drawnSet(*sets[k], -150 * stacks[k].scale + stacks[k].offset,
                                 250 * stacks[k].scale + stacks[k].offset));
        timed(drawn.back(), turned(0));
    }
    for (size_t k = 0; k < sets.size(); ++k) {
        drawn[k] = drawnSet(*sets[k], -160 * stacks[k].scale + stacks[k].offset, 240 * stacks[k].scale + stacks[k].offset);
        first.push_back(timed(drawn[k], turned(0)));
    }
    std::vector<std::vector<double>> times(sets.size());
    for (int i = 1; i <= frames; ++i)
        for (size_t k = 0; k < sets.size(); ++k)
            times[k].push_back(timed(drawn[k], turned(i)));
    const double codesMs = medianOf(times[0]);
    for (size_t k = 0; k < sets.size(); ++k) {
        const SliceDatas &data = *sets[k];
        qint64 classBytes = 0;
        for (const SliceData *s : data.slices)
            classBytes += s->derived.sizeInBytes();
        const double ms = medianOf(times[k]);
        std::printf("%-16s %10.1f %11.1f %11.2fx %14.2f\n", stacks[k].name, first[k], ms, ms / codesMs,
                    double(classBytes) / (double(data.slices.size()) * data.width * data.height));
    }
    std::fflush(stdout);
    // The floats drawn one by one with the level rule, for comparison.
    {
        VolumeOptions options;
        options.floatClasses = false;
        const SliceData *any = sets.back()->slices.value(0);
        if (any && any->cellKind() == CellKind::Floats) {
            const RenderSet set = drawnSet(*sets.back(), -160 * 0.0002 + 0.2, 240 * 0.0002 + 0.2);
            std::vector<double> times;
            for (int i = 0; i < std::min(frames, 3); ++i) {
                QElapsedTimer t;
                t.start();
                renderPicture(bench::obliqueView(), {set}, size, size, nullptr, options);
                times.push_back(t.nsecsElapsed() / 1e6);
            }
            std::printf("%-16s %10s %11.1f %11.2fx %14s\n", "float mu, plain", "-", medianOf(times),
                        medianOf(times) / codesMs, "-");
        }
    }
    return 0;
}
