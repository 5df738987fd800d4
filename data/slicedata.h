#ifndef NORV_SLICEDATA_H
#define NORV_SLICEDATA_H

#include "data/cellstore.h"
#include "data/dicomslice.h"
#include "data/vec3.h"

#include <QImage>
#include <QImageReader>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// How the reading of one file ended.
enum class SliceLoad {
    Slice,          // the file gave a slice
    NotSliceFile,   // no reader of the table took it as a slice file (or a text line too long); after
                    // slices, a file found broken further on: it is left out with them
    NotRegularFile, // a folder, a pipe, a socket or a device: not opened
    Unreadable,     // could not be opened
    OverBudget,     // its cells would exceed the memory budget
    Stopped,        // the load was asked to stop while reading it
    OutOfMemory,    // an allocation failed
    DataOfHeader,   // the cells of a volume header beside it, read with the header
};

// What a load tells the reading of one file, and hears back.
struct SliceLoadControl
{
    const std::atomic<bool> *stop = nullptr; // checked between blocks of a file
    SliceLoad result = SliceLoad::Slice;
    qint64 wanted = 0;    // with OverBudget: the bytes the rest of the file asked for
    qint64 fileBytes = 0; // where a header tells: the bytes all of the file's slices take
    // For the user: what of a file that gave slices was left out, or why a
    // file that a reader took for its kind gave none.
    QString note;
    // Only how many slices the file holds is asked: a reader of many-slice
    // files ends right after telling its sink (expect), with no slice.
    bool countOnly = false;
    // Where no reader read the file: the kind of file (TIFF, NRRD, ...) of
    // the first reader that claimed it and refused it, or null where none
    // claimed it.
    const char *refusedBy = nullptr;
};

// A voxel size that a file states (TIFF resolution tags, ImageJ's
// description): along columns, rows and slices, in millimetres where mm is
// set, else in a unit the file names but that is no length Norv knows.
struct FileVoxelSize
{
    Vec3 size{1, 1, 1};
    bool mm = false;
};

// What a set keeps of a slice besides its cells: the record, tiles' bounds
// and level counts of those sizes, and a name of nameLength characters.
qint64 sliceRecordBytes(qint64 tileBytes, qint64 levelBytes, qsizetype nameLength);

// One slice of a set, as a reader of slice files made it: an 8-bit picture
// read by its blue channel, or a grid of cells at the file's full depth
// (16-bit codes, floats or doubles) from a grey TIFF or PNG page, a DICOM
// frame, a text grid or a slice of a volume file. Its cells are charged to
// the process's slice budget while it lives.
class SliceData
{
public:
    SliceData() = default;
    ~SliceData();
    SliceData(const SliceData &) = delete;
    SliceData &operator=(const SliceData &) = delete;

    // Grids beyond these bounds are refused before anything is allocated;
    // no CT slice comes near them.
    static constexpr int MaxSide = 65536;
    static constexpr int64_t MaxCells = int64_t(1) << 26;

    int width = 0;
    int height = 0;
    bool isImage = false;
    QImage image;
    double vmin = 0.0;
    double vmax = 1.0;
    // The cells of a slice that is not an image: values (doubles), codes
    // with their mapping where 16 bits give every value exactly, or the
    // floats of a float image.
    ValueGrid values;
    CodeGrid codes;
    CodeMap codeMap;
    FloatGrid floats;
    // Cells whose value is not finite (NaN, infinities): they count in no
    // range, histogram or percentile. vmin and vmax cover the others.
    qint64 uncounted = 0;
    // The voxel size the file states, if any.
    std::optional<FileVoxelSize> fileVoxel;

    // Fills the record from a file by the table of slice readers, tried in
    // order (the first slice of a file that holds many); false when the file
    // gives no slice (the record is then untouched).
    bool load(const QString &fname);
    // The two text formats alone: true when the file is one and gave a grid.
    bool readRangeFormat(const QString &fname);
    bool readNumFormat(const QString &fname);
    // Takes image as the slice's picture: its kind, size and range.
    void scanImage();
    // Budget charges that fail are told to control (while a reader fills
    // the slice; null otherwise).
    void reportTo(SliceLoadControl *c) { control = c; }

    // Where the slice lies in the scan, for slices read from DICOM files.
    std::optional<ScanPlacement> placement;

    // The value of column x, row y: the blue channel of a picture's pixel
    // (8-bit grey or colour images), or the cell of any other slice (text
    // grids, DICOM, full-depth TIFF and PNG, a volume file's slice: a float
    // widened to a double, bit for bit). No bounds check.
    double value(int x, int y) const
    {
        if (!isImage) {
            if (!codes.isEmpty())
                return codeMap.value(codes[y][x]);
            return floats.isEmpty() ? values[y][x] : double(floats[y][x]);
        }
        const uchar *line = image.constScanLine(y);
        switch (pixelKind) {
        case PixelKind::Grey8:
            return line[x];
        case PixelKind::Indexed8:
            return indexBlue[line[x]];
        case PixelKind::Rgb32:
            break;
        }
        return reinterpret_cast<const uint32_t *>(line)[x] & 0xffu;
    }

    static bool isSaneGrid(int64_t width, int64_t height);

    // For 8-bit grey images: how many cells hold each level 0..255 (empty
    // otherwise). Counted while the slice is read.
    std::vector<qint64> levelCounts;

    // The cells laid out for readers that go through many of them, such as
    // the renderer and the histogram.
    using Cells = CellView;
    CellView cells() const;
    CellKind cellKind() const;
    // Bytes the cells take as kept.
    qint64 cellBytes() const;
    // A grid of doubles or floats whose values 16-bit codes give exactly is
    // kept as codes (and the budget settled to them); false when the budget
    // refuses even that.
    bool narrowCells();
    // vmin, vmax and uncounted from the cells of a slice that is not an
    // image.
    void rangeOfCells();
    // uncounted alone (text slices widen their range line by line).
    void countUncounted();

    // The bounds of the cells' tiles, for the renderer; made once the
    // slice is read (the sink does it), empty for floats and doubles.
    CellTiles tiles;
    // What the renderer derives from float cells for the window it last
    // drew them in.
    mutable DerivedCellsSlot derived;
    void boundTiles();

    // Reserves bytes of the budget for this slice; false (with the control's
    // result set) when they do not fit.
    bool charge(qint64 bytes);
    // Charges, once, what a set keeps of the slice besides its cells: the
    // record, its tiles' bounds and level counts, and its name (of
    // nameLength characters) in the set's list. Made once the cells are
    // read; false (with the control's result set) when it does not fit.
    bool chargeRecord(qsizetype nameLength);
    qint64 recordCharge() const { return recordCharged; }
    void discharge();
    // Settles the charge to what the slice keeps once read; false (all
    // given back) when a larger kept size does not fit.
    bool keepCharged(qint64 kept);
    // Drops a text grid read only in part; returns false.
    bool discardGrid();
    // Gives the cells (and all made of them) back; what was learnt of them
    // stays: size, range, placement, voxel size.
    void dropCells();

private:
    // Takes everything other holds (its charge too); other ends empty.
    void adopt(SliceData &other);
    SliceLoadControl *control = nullptr; // while a reader fills it
    qint64 charged = 0;
    qint64 recordCharged = 0; // of charged
    // Images are kept in a form whose blue channel is read without any
    // per-cell conversion: 8-bit grey as decoded, 8-bit indexed with a
    // table of blue levels, everything else as 32-bit (A)RGB.
    enum class PixelKind { Grey8, Indexed8, Rgb32 };
    PixelKind pixelKind = PixelKind::Rgb32;
    std::array<uchar, 256> indexBlue{};
    void prepareImage();
};

#endif
