#ifndef NORV_SLICEREADERS_H
#define NORV_SLICEREADERS_H

#include "data/slicedata.h"

#include <QByteArray>
#include <QImageReader>
#include <QString>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

// The kinds of slice file, as one table in the order they are tried. Each
// row has a cheap claim from the file's first bytes (and its suffix) and a
// read that hands the file's slices, in the file's own order, to a sink.
// A file is read by the first row that claims it and reads it; a row that
// claims it but refuses it before it gave a slice lets the rows after it
// that claim it try (a DICOM file may carry a TIFF header in its preamble),
// one that stopped or ran over the budget ends the file. A new format is a reader of its own
// (one file) and a row here; nothing else knows the formats.

// The first bytes of a file and its name.
struct SliceFileHead
{
    static constexpr int Size = 4096;
    QString path;
    QByteArray bytes;  // at most Size, from the start of the file
    QByteArray suffix; // lower case

    // True when the bytes (after a UTF-8 byte order mark) begin with magic.
    bool startsWith(std::string_view magic) const;
};

// Where a reader hands the slices of one file. It is called on the thread
// that reads the file.
class SliceSink
{
public:
    explicit SliceSink(SliceLoadControl &control)
        : control(control)
    {
    }
    virtual ~SliceSink() = default;
    SliceSink(const SliceSink &) = delete;
    SliceSink &operator=(const SliceSink &) = delete;

    // An empty slice whose budget charges are told to the load.
    std::unique_ptr<SliceData> newSlice() const;
    // Takes the next slice of the file; false when the load is asked to
    // stop (a reader with more slices to give then ends with Stopped), or
    // when the slice's record does not fit the budget (the control says
    // OverBudget, which the reader keeps).
    bool put(std::unique_ptr<SliceData> slice);
    QString file; // the file read
    // How many slices the file holds, where its header tells (for progress).
    virtual void expect(qint64 slices) { Q_UNUSED(slices); }
    qint64 given() const { return count; }

protected:
    virtual bool take(std::unique_ptr<SliceData> slice) = 0;
    SliceLoadControl &control;

private:
    qint64 count = 0;
};

struct SliceReader
{
    const char *name;
    const char *label; // the kind of file, for the user (not translated)
    bool (*claims)(const SliceFileHead &head);
    // True when the file was this row's: its slices (if any) went to the
    // sink, or control.result tells why it ended. False, before any slice,
    // lets the next row try.
    bool (*read)(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control);
    // Decodes images with the libraries the toolkit's image readers use
    // (libtiff, libpng): a file one such row refused, the others would
    // refuse too (and say so on standard error), so they leave it.
    bool imageLibrary = false;
};

// Reads one file by the table: only regular files are opened. With no
// slice given, control.result tells why.
void readSliceFile(const QString &path, SliceSink &sink, SliceLoadControl &control);
// The first slice of a file, or null (with the reason in control).
std::unique_ptr<SliceData> readFirstSlice(const QString &path, SliceLoadControl *control = nullptr);
// Every slice of a file, in the file's order.
std::vector<std::unique_ptr<SliceData>> readSlices(const QString &path, SliceLoadControl *control = nullptr);

// DICOM files with their preamble, TIFF and PNG at full depth, the volume files (NRRD, NIfTI, MetaImage),
// images by content, the range format, the numbered format, DICOM, and
// images by their suffix (TGA has no signature Qt knows it by), and last
// the data files of volume headers beside them.
const std::array<SliceReader, 12> &sliceReaders();

// The readers of the table's rows.
bool readImageSlice(SliceData &slice, const QString &fname, const QByteArray &format);
bool readImage(SliceData &slice, QImageReader &reader);
bool readRangeSlice(SliceData &slice, const QString &fname, SliceLoadControl &control);
bool readNumSlice(SliceData &slice, const QString &fname, SliceLoadControl &control);
bool readDicom(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control);
// Where each frame of a DICOM file lies, from its header alone; false when
// the file is no DICOM image.
bool dicomPlacements(const QString &path, std::vector<ScanPlacement> &frames);
bool readTiff(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control);
bool readPngSlice(SliceData &slice, const QString &fname, SliceLoadControl &control);
// Volume files: their claims and readers.
bool nrrdMagic(const SliceFileHead &head);
bool readNrrd(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control);
bool metaImageStart(const SliceFileHead &head);
bool readMetaImage(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control);
bool niftiStart(const SliceFileHead &head);
bool readNifti(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control);
// The cells of an NRRD, MetaImage or NIfTI header in the same folder: read
// with the header, and no slice file of their own.
bool dataOfHeaderBeside(const SliceFileHead &head);
bool readDataOfHeader(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control);
// libtiff's messages, for every TIFF any reader opens, to the debug log.
void routeTiffMessages();

#endif
