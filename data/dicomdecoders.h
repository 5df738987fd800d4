#ifndef NORV_DICOMDECODERS_H
#define NORV_DICOMDECODERS_H

#include "data/dicomfile.h"

#include <QByteArray>

#include <vector>

// The pixel decoders of compressed DICOM frames. RLE is decoded here with
// every count checked, JPEG 2000 with OpenJPEG after its header is checked
// against the tags, the JPEG family (lossless, baseline, JPEG-LS) by GDCM's
// decoders from a clean in-memory image. This is the only part of the
// program that sees either library.

namespace dicom {

// What the image tags say, checked.
struct PixelLayout
{
    int width = 0;
    int height = 0;
    int samples = 1;
    int bytes = 2; // a sample
    int bitsStored = 16;
    int highBit = 15;
    bool isSigned = false;
    bool planar = false;
    QByteArray model; // the photometric interpretation
    qint64 cells() const { return qint64(width) * height; }
    qint64 sampleBytes() const { return cells() * samples * bytes; }
};

// One compressed frame of a file: its fragments, after the place of the
// offset table (which the first element keeps, whatever it holds).
struct EncodedFrame
{
    const DicomParser &parser;
    const QByteArray &syntax;
    std::vector<Element> fragments;
    const uchar *at(qint64 offset) const { return parser.at(offset); }
};

// The compressed frames of a file: one a fragment, or as the offset table
// groups the fragments; false where the frames cannot be told apart.
bool encodedFrames(const DicomParser &file, int frames, std::vector<EncodedFrame> &out);

// Decodes a compressed frame into little-endian samples (pixel-interleaved,
// except where planar comes back true) and tells the colour model they
// come in; nullptr, or why it could not. Throws only std::bad_alloc.
const char *decodePixels(const EncodedFrame &file, const PixelLayout &layout, std::vector<uchar> &out,
                         QByteArray &model, bool &planar);

} // namespace dicom

#endif
