#include "data/slicereaders.h"

#include "data/dicomfile.h"
#include "data/textslice.h"

#include <QBuffer>
#include <QImageReader>

bool SliceFileHead::startsWith(std::string_view magic) const
{
    std::string_view b(bytes.constData(), size_t(bytes.size()));
    if (b.substr(0, 3) == "\xEF\xBB\xBF")
        b.remove_prefix(3);
    return b.substr(0, magic.size()) == magic;
}

namespace {

bool imageByContent(const SliceFileHead &head)
{
    QByteArray bytes = head.bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return !QImageReader::imageFormat(&buffer).isEmpty();
}

bool tiffMagic(const SliceFileHead &head)
{
    const std::string_view b(head.bytes.constData(), size_t(head.bytes.size()));
    const std::string_view m = b.substr(0, 4);
    return m == std::string_view("II*\0", 4) || m == std::string_view("MM\0*", 4) || m == std::string_view("II+\0", 4)
           || m == std::string_view("MM\0+", 4);
}

bool pngMagic(const SliceFileHead &head)
{
    return head.bytes.startsWith("\x89PNG\r\n\x1a\n");
}

// PNG and TIFF files are known by their first bytes: one that lacks them
// is neither, whatever its name.
bool imageBySuffix(const SliceFileHead &head)
{
    static const QList<QByteArray> known = QImageReader::supportedImageFormats();
    return !head.suffix.isEmpty() && known.contains(head.suffix) && head.suffix != "png" && head.suffix != "tif"
           && head.suffix != "tiff";
}

bool rangeMagic(const SliceFileHead &head)
{
    return head.startsWith(textslice::RangeMagic);
}

bool numMagic(const SliceFileHead &head)
{
    return head.startsWith(textslice::NumMagic);
}

bool dicomStart(const SliceFileHead &head)
{
    return dicom::startsLikeDicom(reinterpret_cast<const uchar *>(head.bytes.constData()), head.bytes.size());
}

} // namespace

const std::array<SliceReader, 7> &sliceReaders()
{
    static const std::array<SliceReader, 7> table{{
        // TIFF and PNG first: grey pages of more than 8 bits at full depth,
        // the others left to the image row below.
        {"tiff", tiffMagic,
         [](SliceData &s, const SliceFileHead &h, SliceLoadControl &c) { return readTiffSlice(s, h.path, c); }},
        {"png", pngMagic,
         [](SliceData &s, const SliceFileHead &h, SliceLoadControl &c) { return readPngSlice(s, h.path, c); }},
        {"image", imageByContent,
         [](SliceData &s, const SliceFileHead &h, SliceLoadControl &) { return readImageSlice(s, h.path, {}); }},
        {"range", rangeMagic,
         [](SliceData &s, const SliceFileHead &h, SliceLoadControl &c) { return readRangeSlice(s, h.path, c); }},
        {"numbered", numMagic,
         [](SliceData &s, const SliceFileHead &h, SliceLoadControl &c) { return readNumSlice(s, h.path, c); }},
        // DICOM after the others, so that no file that is an image or a
        // text slice reads differently.
        {"dicom", dicomStart,
         [](SliceData &s, const SliceFileHead &h, SliceLoadControl &c) { return readDicomSlice(s, h.path, c); }},
        {"image by suffix", imageBySuffix,
         [](SliceData &s, const SliceFileHead &h, SliceLoadControl &) {
             return readImageSlice(s, h.path, h.suffix);
         }},
    }};
    return table;
}
