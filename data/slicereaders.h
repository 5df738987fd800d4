#ifndef NORV_SLICEREADERS_H
#define NORV_SLICEREADERS_H

#include "data/slicedata.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <string_view>

// The kinds of slice file, as one table in the order they are tried. Each
// row has a cheap claim from the file's first bytes (and its suffix) and a
// read that fills a SliceData. A file is read by the first row that claims
// it and reads it; a read that fails on its own tells the next row to try,
// one that stopped or ran over the budget ends the file. A new format is a
// reader of its own (one file) and a row here.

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

struct SliceReader
{
    const char *name;
    bool (*claims)(const SliceFileHead &head);
    bool (*read)(SliceData &slice, const SliceFileHead &head, SliceLoadControl &control);
};

// TIFF and PNG at full depth, images by content, the range format, the
// numbered format, DICOM, and images by their suffix (TGA has no signature
// Qt knows it by).
const std::array<SliceReader, 7> &sliceReaders();

// The readers of the table's rows.
bool readImageSlice(SliceData &slice, const QString &fname, const QByteArray &format);
bool readRangeSlice(SliceData &slice, const QString &fname, SliceLoadControl &control);
bool readNumSlice(SliceData &slice, const QString &fname, SliceLoadControl &control);
bool readDicomSlice(SliceData &slice, const QString &fname, SliceLoadControl &control);
bool readTiffSlice(SliceData &slice, const QString &fname, SliceLoadControl &control);
bool readPngSlice(SliceData &slice, const QString &fname, SliceLoadControl &control);
// libtiff's messages, for every TIFF any reader opens, to the debug log.
void routeTiffMessages();

#endif
