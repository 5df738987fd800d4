// Image slices: any format the toolkit reads, kept as decoded in a form
// whose blue channel is read without per-cell conversion.

#include "data/slicereaders.h"

#include <QImageReader>

#include <algorithm>
#include <cfloat>
#include <vector>

bool SliceData::readImage(QImageReader &reader)
{
    // Decoding may allocate as much as the largest grid a slice may have,
    // in 32-bit pixels; the header's size is checked first as well.
    reader.setAllocationLimit(int(MaxCells * 4 / (1024 * 1024)));
    const QSize size = reader.size();
    if (!size.isValid() || isSaneGrid(size.width(), size.height())) {
        // The decoded picture takes at most 4 bytes a pixel; the budget is
        // asked before decoding, and settled to the kept size after.
        if (size.isValid() && !charge(qint64(size.width()) * size.height() * 4))
            return false;
        QImage decoded;
        if (reader.read(&decoded) && !decoded.isNull() && isSaneGrid(decoded.width(), decoded.height())) {
            image = decoded;
            decoded = QImage();
            scanImage();
            if (keepCharged(image.sizeInBytes()))
                return true;
            image = QImage();
            return false;
        }
        discharge();
    }
    image = QImage();
    return false;
}

void SliceData::prepareImage()
{
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        pixelKind = PixelKind::Grey8;
        break;
    case QImage::Format_Indexed8: {
        pixelKind = PixelKind::Indexed8;
        // Indexes beyond the colour table read as black, as QImage::pixel does.
        indexBlue.fill(0);
        const QList<QRgb> table = image.colorTable();
        for (int i = 0; i < int(table.size()) && i < 256; ++i)
            indexBlue[size_t(i)] = uchar(qBlue(table.at(i)));
        break;
    }
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        pixelKind = PixelKind::Rgb32;
        break;
    default:
        // One conversion at load time; blue then reads as QImage::pixel gives it.
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        pixelKind = PixelKind::Rgb32;
        break;
    }
}

void SliceData::scanImage()
{
    isImage = true;
    prepareImage();
    width = image.width();
    height = image.height();
    values.clear();
    codes.clear();
    double lo = DBL_MAX;
    double hi = -DBL_MAX;
    levelCounts.clear();
    if (pixelKind == PixelKind::Grey8) {
        // The count of every grey level, for the set's histogram, which is
        // made after the load; the range comes with it. Decoding runs on
        // several threads, the histogram on one.
        // Four tallies taken in turn, so that runs of equal levels (air,
        // bone) do not wait on one counter.
        std::vector<uint32_t> tally(4 * 256, 0);
        for (int y = 0; y < height; ++y) {
            const uchar *line = image.constScanLine(y);
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                ++tally[line[x]];
                ++tally[256 + line[x + 1]];
                ++tally[512 + line[x + 2]];
                ++tally[768 + line[x + 3]];
            }
            for (; x < width; ++x)
                ++tally[line[x]];
        }
        levelCounts.assign(256, 0);
        for (int level = 0; level < 256; ++level)
            levelCounts[size_t(level)] = qint64(tally[size_t(level)]) + tally[size_t(256 + level)]
                                         + tally[size_t(512 + level)] + tally[size_t(768 + level)];
        const auto used = [](qint64 c) { return c > 0; };
        const auto first = std::find_if(levelCounts.begin(), levelCounts.end(), used);
        if (first != levelCounts.end()) {
            lo = double(first - levelCounts.begin());
            hi = double(std::find_if(levelCounts.rbegin(), levelCounts.rend(), used).base() - levelCounts.begin() - 1);
        }
    } else {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double v = value(x, y);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    vmin = lo;
    vmax = hi;
}

bool readImageSlice(SliceData &slice, const QString &fname, const QByteArray &format)
{
    QImageReader reader(fname, format);
    reader.setDecideFormatFromContent(format.isEmpty());
    return slice.readImage(reader);
}
