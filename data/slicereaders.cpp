#include "data/slicereaders.h"

#include "data/dicomfile.h"
#include "data/filemessages.h"
#include "data/textslice.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QDebug>

#include <algorithm>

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

bool dicomPreamble(const SliceFileHead &head)
{
    return dicom::hasDicomPreamble(reinterpret_cast<const uchar *>(head.bytes.constData()), head.bytes.size());
}

bool dicomStart(const SliceFileHead &head)
{
    return dicom::startsLikeDicom(reinterpret_cast<const uchar *>(head.bytes.constData()), head.bytes.size());
}

// A row for a reader that gives one slice a file.
template <bool (*Read)(SliceData &, const QString &, SliceLoadControl &)>
bool oneSlice(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control)
{
    std::unique_ptr<SliceData> slice = sink.newSlice();
    if (!Read(*slice, head.path, control))
        return false;
    sink.put(std::move(slice));
    return true;
}

bool readImageByContent(SliceData &slice, const QString &fname, SliceLoadControl &)
{
    return readImageSlice(slice, fname, {});
}

bool readImageBySuffix(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &)
{
    std::unique_ptr<SliceData> slice = sink.newSlice();
    if (!readImageSlice(*slice, head.path, head.suffix))
        return false;
    sink.put(std::move(slice));
    return true;
}

} // namespace

const std::array<SliceReader, 12> &sliceReaders()
{
    static const std::array<SliceReader, 12> table{{
        // "DICM" after the 128-byte preamble makes a DICOM file, whatever
        // the preamble holds: it may be a TIFF header (files that are both).
        {"dicom", "DICOM", dicomPreamble, readDicom},
        // TIFF and PNG first: grey pages of more than 8 bits at full depth,
        // the others left to the image row below.
        {"tiff", "TIFF", tiffMagic, readTiff, true},
        {"png", "PNG", pngMagic, oneSlice<readPngSlice>, true},
        // Volumes: every slice of a scan in one file.
        {"nrrd", "NRRD", nrrdMagic, readNrrd},
        {"nifti", "NIfTI", niftiStart, readNifti},
        {"metaimage", "MetaImage", metaImageStart, readMetaImage},
        {"image", "image", imageByContent, oneSlice<readImageByContent>, true},
        {"range", "range format", rangeMagic, oneSlice<readRangeSlice>},
        {"numbered", "numbered format", numMagic, oneSlice<readNumSlice>},
        // DICOM files without the preamble after the others, so that no
        // file that is an image or a text slice reads differently.
        {"dicom", "DICOM", dicomStart, readDicom},
        {"image by suffix", "image", imageBySuffix, readImageBySuffix, true},
        {"data of a header", "volume data", dataOfHeaderBeside, readDataOfHeader},
    }};
    return table;
}

std::unique_ptr<SliceData> SliceSink::newSlice() const
{
    auto slice = std::make_unique<SliceData>();
    slice->reportTo(&control);
    return slice;
}

bool SliceSink::put(std::unique_ptr<SliceData> slice)
{
    if (slice->tiles.isEmpty())
        slice->boundTiles();
    // The record is charged with the cells, on the reading thread, so that
    // slices read ahead hold their whole share. Its name in a set: the
    // file's, with the slice's number.
    const bool fits = slice->chargeRecord(file.size() + 10);
    slice->reportTo(nullptr);
    if (!fits)
        return false;
    ++count;
    return take(std::move(slice));
}

void readSliceFile(const QString &path, SliceSink &sink, SliceLoadControl &control)
{
    control.result = SliceLoad::Slice;
    control.refusedBy = nullptr;
    sink.file = path;
    control.note.clear();
    // A pipe, a socket or a device could block a read for ever, or never
    // end: only regular files (or links to them) are opened at all.
    const QFileInfo info(path);
    if (!info.isFile()) {
        control.result = info.exists() ? SliceLoad::NotRegularFile : SliceLoad::Unreadable;
        return;
    }
    if (!info.isReadable()) {
        control.result = SliceLoad::Unreadable;
        return;
    }
    SliceFileHead head;
    head.path = path;
    head.suffix = info.suffix().toLower().toLatin1();
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            head.bytes = file.read(SliceFileHead::Size);
    }
    // Libraries' messages name this file, whichever reader calls them.
    const DecodingFile decoding(path);
    // A row that claims the file and does not read it (it refuses it, or
    // leaves it to a later row) lets the rows after it that claim it try;
    // each reader reads a file once. The first that claimed it is named
    // where none read it.
    std::vector<decltype(SliceReader::read)> tried;
    bool refused = false, imageRefused = false;
    QString refusal; // what the first row that claimed it said of it
    bool first = true;
    for (const SliceReader &reader : sliceReaders()) {
        // Every reader but the first notices a request to stop.
        if (!first && control.stop && control.stop->load(std::memory_order_relaxed)) {
            control.result = SliceLoad::Stopped;
            return;
        }
        first = false;
        if (!reader.claims(head) || std::find(tried.begin(), tried.end(), reader.read) != tried.end()
            || (reader.imageLibrary && imageRefused))
            continue;
        const bool read = reader.read(head, sink, control);
        if (sink.given() > 0 || (control.result != SliceLoad::Slice && control.result != SliceLoad::NotSliceFile)
            || (read && control.result == SliceLoad::Slice)) {
            if (sink.given() > 0 && refused)
                qDebug().noquote() << "Read as" << reader.label << "after the" << control.refusedBy
                                   << "reader refused it:" << path;
            break;
        }
        if (tried.empty()) {
            control.refusedBy = reader.label;
            refusal = control.note;
        }
        control.note.clear();
        refused = refused || control.result == SliceLoad::NotSliceFile;
        imageRefused = imageRefused || (reader.imageLibrary && control.result == SliceLoad::NotSliceFile);
        tried.push_back(reader.read);
        control.result = SliceLoad::Slice;
    }
    if (sink.given() == 0 && control.result == SliceLoad::Slice) {
        control.result = SliceLoad::NotSliceFile;
        control.note = refusal;
    }
}

namespace {

class SliceList : public SliceSink
{
public:
    SliceList(SliceLoadControl &control, bool firstOnly)
        : SliceSink(control)
        , firstOnly(firstOnly)
    {
    }
    std::vector<std::unique_ptr<SliceData>> slices;

protected:
    bool take(std::unique_ptr<SliceData> slice) override
    {
        slices.push_back(std::move(slice));
        return !firstOnly;
    }

private:
    bool firstOnly;
};

std::vector<std::unique_ptr<SliceData>> readSome(const QString &path, SliceLoadControl *control, bool firstOnly)
{
    SliceLoadControl own;
    SliceLoadControl &c = control ? *control : own;
    SliceList list(c, firstOnly);
    readSliceFile(path, list, c);
    // Taking only the first slice is no stop of the load.
    if (firstOnly && !list.slices.empty())
        c.result = SliceLoad::Slice;
    return std::move(list.slices);
}

} // namespace

std::unique_ptr<SliceData> readFirstSlice(const QString &path, SliceLoadControl *control)
{
    std::vector<std::unique_ptr<SliceData>> slices = readSome(path, control, true);
    return slices.empty() ? nullptr : std::move(slices.front());
}

bool SliceData::load(const QString &fname)
{
    SliceLoadControl own;
    std::unique_ptr<SliceData> first = readFirstSlice(fname, &own);
    if (!first)
        return false;
    adopt(*first);
    return true;
}

namespace {

bool readTextFormat(SliceData &slice, bool (*read)(SliceData &, const QString &, SliceLoadControl &),
                    const QString &fname)
{
    SliceLoadControl own;
    slice.reportTo(&own);
    const bool ok = read(slice, fname, own);
    slice.reportTo(nullptr);
    if (ok) {
        slice.isImage = false;
        slice.image = QImage();
        slice.boundTiles();
    }
    return ok;
}

} // namespace

bool SliceData::readRangeFormat(const QString &fname)
{
    return readTextFormat(*this, readRangeSlice, fname);
}

bool SliceData::readNumFormat(const QString &fname)
{
    return readTextFormat(*this, readNumSlice, fname);
}

std::vector<std::unique_ptr<SliceData>> readSlices(const QString &path, SliceLoadControl *control)
{
    return readSome(path, control, false);
}
