// Image slices: any format the toolkit reads, kept as decoded in a form
// whose blue channel is read without per-cell conversion.

#include "data/slicereaders.h"

#include <QImageReader>


bool readImage(SliceData &slice, QImageReader &reader)
{
    // Decoding may allocate as much as the largest grid a slice may have,
    // in 32-bit pixels; the header's size is checked first as well.
    reader.setAllocationLimit(int(SliceData::MaxCells * 4 / (1024 * 1024)));
    const QSize size = reader.size();
    if (!size.isValid() || SliceData::isSaneGrid(size.width(), size.height())) {
        // The decoded picture takes at most 4 bytes a pixel; the budget is
        // asked before decoding, and settled to the kept size after.
        if (size.isValid() && !slice.charge(qint64(size.width()) * size.height() * 4))
            return false;
        QImage decoded;
        if (reader.read(&decoded) && !decoded.isNull() && SliceData::isSaneGrid(decoded.width(), decoded.height())) {
            slice.image = decoded;
            decoded = QImage();
            slice.scanImage();
            if (slice.keepCharged(slice.image.sizeInBytes()))
                return true;
            slice.image = QImage();
            return false;
        }
        slice.discharge();
    }
    slice.image = QImage();
    return false;
}

bool readImageSlice(SliceData &slice, const QString &fname, const QByteArray &format)
{
    QImageReader reader(fname, format);
    reader.setDecideFormatFromContent(format.isEmpty());
    return readImage(slice, reader);
}
