// PNG slices, read with libpng so that its messages reach the debug log
// with the file's name. Grey pages without transparency are read here: 8
// bits as the 8-bit grey picture the toolkit would decode, 16 bits as
// 16-bit codes at full depth. Every other PNG (palette, colour, grey with
// transparency, fewer bits) is decoded here once as a check and then read
// by the toolkit by the rule of images, so that a broken file is refused
// before the toolkit's reader would print libpng's errors on standard
// error. This is the only part of the program that sees libpng.

#include "data/filemessages.h"
#include "data/slicereaders.h"

#include <QFile>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

// Ancillary chunks larger than this (text, profiles) are not kept.
constexpr png_alloc_size_t MaxChunkBytes = 8 << 20;

void pngError(png_structp png, png_const_charp message)
{
    {
        const QString *path = static_cast<const QString *>(png_get_error_ptr(png));
        logFileMessage("libpng", path ? *path : QString(), QString::fromLatin1(message));
    }
    png_longjmp(png, 1);
}

void pngWarning(png_structp png, png_const_charp message)
{
    const QString *path = static_cast<const QString *>(png_get_error_ptr(png));
    logFileMessage("libpng", path ? *path : QString(), QString::fromLatin1(message));
}

// One read of a PNG file; plain data only, since the library's errors
// jump out of the functions below.
struct PngRead
{
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    bool transparency = false;
    const std::atomic<bool> *stop = nullptr;
    bool stopped = false;
};

bool readHeader(PngRead &r)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_init_io(r.png, r.file);
    png_set_user_limits(r.png, SliceData::MaxSide, SliceData::MaxSide);
    png_set_chunk_malloc_max(r.png, MaxChunkBytes);
    png_read_info(r.png, r.info);
    int interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(r.png, r.info, &r.width, &r.height, &r.depth, &r.colour, &interlace, &compression, &filter);
    r.transparency = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    return true;
}

// Decodes every row into rows (or, with rows null, into one scratch row
// of rowBytes, as a check), then the chunks after the image.
bool readRows(PngRead &r, png_bytep *rows, png_bytep scratch)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    if (r.depth == 16) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        png_set_swap(r.png);
#endif
    }
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < r.height; ++y) {
            if ((y & 63) == 0 && r.stop && r.stop->load(std::memory_order_relaxed)) {
                r.stopped = true;
                return false;
            }
            png_read_row(r.png, rows ? rows[y] : scratch, nullptr);
        }
    png_read_end(r.png, nullptr);
    return true;
}

struct PngFile
{
    PngRead r;
    explicit PngFile(const QString &fname)
    {
        r.file = std::fopen(QFile::encodeName(fname).constData(), "rb");
        if (!r.file)
            return;
        r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, const_cast<QString *>(&fname), pngError, pngWarning);
        if (r.png)
            r.info = png_create_info_struct(r.png);
    }
    ~PngFile()
    {
        if (r.png)
            png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
        if (r.file)
            std::fclose(r.file);
    }
    PngFile(const PngFile &) = delete;
    PngFile &operator=(const PngFile &) = delete;
    bool isOpen() const { return r.info != nullptr; }
};

} // namespace

bool readPngSlice(SliceData &slice, const QString &fname, SliceLoadControl &control)
{
    PngFile f(fname);
    if (!f.isOpen())
        return false;
    PngRead &r = f.r;
    r.stop = control.stop;
    // A file that begins like a PNG is read as one, or not at all.
    const auto fail = [&slice, &r, &control] {
        if (control.result == SliceLoad::Slice)
            control.result = r.stopped ? SliceLoad::Stopped : SliceLoad::NotSliceFile;
        slice.image = QImage();
        return slice.discardGrid();
    };
    if (!readHeader(r) || !SliceData::isSaneGrid(r.width, r.height))
        return fail();
    const bool grey = r.colour == PNG_COLOR_TYPE_GRAY && !r.transparency && (r.depth == 8 || r.depth == 16);
    if (!grey) {
        // Checked here, read by the toolkit as any image.
        std::vector<png_byte> scratch(size_t(png_get_rowbytes(r.png, r.info)) * 2 + 16);
        if (!readRows(r, nullptr, scratch.data()))
            return fail();
        return false;
    }
    const int bytes = r.depth / 8;
    if (!slice.charge(qint64(r.width) * r.height * bytes))
        return fail();
    const int w = int(r.width), h = int(r.height);
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    if (bytes == 1) {
        QImage image(w, h, QImage::Format_Grayscale8);
        if (image.isNull())
            return fail();
        for (int y = 0; y < h; ++y)
            rows[size_t(y)] = image.scanLine(y);
        if (!readRows(r, rows.data(), nullptr))
            return fail();
        slice.image = image;
        slice.scanImage();
        if (!slice.keepCharged(slice.image.sizeInBytes()))
            return fail();
        return true;
    }
    slice.isImage = false;
    slice.image = QImage();
    slice.width = w;
    slice.height = h;
    slice.codes.createUnset(w, h);
    slice.codeMap = CodeMap{};
    for (int y = 0; y < h; ++y)
        rows[size_t(y)] = reinterpret_cast<png_bytep>(slice.codes[y]);
    if (!readRows(r, rows.data(), nullptr))
        return fail();
    slice.rangeOfCells();
    return true;
}
