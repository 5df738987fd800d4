#ifndef NORV_VOLUMEFILE_H
#define NORV_VOLUMEFILE_H

#include "data/slicedata.h"

#include <QString>

#include <cstdint>

class SliceSink;

// The kinds of sample a volume file (NRRD, MetaImage, NIfTI) may hold.
enum class SampleType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

int sampleBytes(SampleType type);

// How a volume file's header lays out its cells: a grid of columns x rows
// x slices, the first axis along a row, the first row on top, the first
// slice lowest, one sample after another.
struct VolumeLayout
{
    int64_t columns = 0;
    int64_t rows = 0;
    int64_t slices = 0;
    SampleType sample = SampleType::UInt8;
    bool bigEndian = false;
    enum class Encoding {
        Raw,        // the samples as they are
        Compressed, // a gzip or zlib stream of them
        Ascii,      // numbers as text, separated by white space
    };
    Encoding encoding = Encoding::Raw;
    // The file that holds the cells, and where they start in it: from the
    // offset, lines then bytes skipped (bytes of the inflated stream when
    // compressed), or the file's last bytes when fromEnd is set (Raw only).
    QString dataFile;
    int64_t offset = 0; // where the data begins in it (after an attached header)
    int64_t lineSkip = 0;
    int64_t byteSkip = 0;
    bool fromEnd = false;
    // value = slope * sample + intercept, as a DICOM rescale.
    double slope = 1.0;
    double intercept = 0.0;
    std::optional<FileVoxelSize> voxel;
};

// A data file that a header names, relative to the header's folder; an
// absolute name stays as it is.
QString dataFileOf(const QString &header, const QString &name);

// Reads the slices of a volume one at a time, each into its own cells (the
// narrowest kind that holds its values exactly), and hands them to the
// sink; never the whole volume at once. The data file is opened only when
// it is a regular file. Returns true once the header is taken as this
// format's: a file that ends early keeps the slices read whole, with a
// debug line; with no slice at all, control.result tells why.
bool readVolume(const VolumeLayout &layout, SliceSink &sink, SliceLoadControl &control);

// A debug line about a volume file, with the file's name.
void logVolumeMessage(const QString &file, const QString &message);

// Fills a slice from one slice of samples in this machine's byte order:
// integers as 8-bit levels or 16-bit codes when they lie within one 16-bit
// span, else doubles; floats as floats (doubles when scaled), then codes
// where those give every value. Charges the kept cells; false when the
// budget refuses them.
bool keepSamples(SliceData &slice, int width, int height, const uchar *samples, SampleType type, double slope,
                 double intercept);

#endif
