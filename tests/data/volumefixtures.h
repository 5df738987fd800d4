/*
 * Builds small 3-D volume fixtures on disk for reader tests. A Grid holds the samples, and
 * signedRamp fills one with distinct signed values. samples() encodes them into bytes of a chosen
 * type and byte order, and deflated() can compress those bytes. nrrdHeader or metaHeader then
 * produces the text header, which is either prepended to the bytes or points at a separate data
 * file, and write() stores the result. writeNifti skips all of these steps and hands the grid
 * directly to nifticlib.
 */
#ifndef NORV_TESTS_VOLUMEFIXTURES_H
#define NORV_TESTS_VOLUMEFIXTURES_H

// Volume files written at test time: NRRD and MetaImage by hand (their
// headers are text), NIfTI with nifticlib's own writer.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <nifti2_io.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace volumes {

// A small grid of samples: columns x rows x slices, first axis fastest.
struct Grid
{
    int columns = 7;
    int rows = 5;
    int slices = 3;
    std::vector<double> values; // in file order
    // No bounds check; values must already hold columns*rows*slices samples. Example on the
    // default 7x5x3 grid: at(1,2,1) reads index (1*5+2)*7+1 = 50.
    double at(int x, int y, int z) const { return values[size_t((z * rows + y) * columns + x)]; }
};

// Odd sizes, so that a transposed or flipped reader fails.
inline Grid signedRamp(int columns = 7, int rows = 5, int slices = 3)
{
    Grid g;
    g.columns = columns;
    g.rows = rows;
    g.slices = slices;
    // The sum is never negative, so samples lie in -2000..2000 and fit Int16. Example: (1,0,0)
    // gives 37-2000 = -1963; (6,4,2) gives 2644-2000 = 644.
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                g.values.push_back(double((x * 37 + y * 101 + z * 1009) % 4001 - 2000));
    return g;
}

enum class Type { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

inline int bytesOf(Type t)
{
    switch (t) {
    case Type::Int8:
    case Type::UInt8:
        return 1;
    case Type::Int16:
    case Type::UInt16:
        return 2;
    case Type::Int32:
    case Type::UInt32:
    case Type::Float32:
        return 4;
    case Type::Float64:
        break;
    }
    // Float64 breaks out of the switch to reach this return, so every path returns a size.
    return 8;
}

// The samples as bytes in the given byte order.
inline QByteArray samples(const Grid &g, Type t, bool bigEndian)
{
    QByteArray out;
    const int n = bytesOf(t);
    for (double v : g.values) {
        // Eight bytes fit the widest type; only the first n are appended below.
        uchar b[8];
        switch (t) {
        case Type::Int8:
            b[0] = uchar(int8_t(v));
            break;
        case Type::UInt8:
            b[0] = uchar(v);
            break;
        case Type::Int16:
            bigEndian ? qToBigEndian(int16_t(v), b) : qToLittleEndian(int16_t(v), b);
            break;
        case Type::UInt16:
            bigEndian ? qToBigEndian(uint16_t(v), b) : qToLittleEndian(uint16_t(v), b);
            break;
        case Type::Int32:
            bigEndian ? qToBigEndian(int32_t(v), b) : qToLittleEndian(int32_t(v), b);
            break;
        case Type::UInt32:
            bigEndian ? qToBigEndian(uint32_t(v), b) : qToLittleEndian(uint32_t(v), b);
            break;
        case Type::Float32: {
            // The float's bits are copied into an integer so the Qt endian helpers can swap them
            // byte by byte.
            const float f = float(v);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            bigEndian ? qToBigEndian(u, b) : qToLittleEndian(u, b);
            break;
        }
        case Type::Float64: {
            uint64_t u;
            std::memcpy(&u, &v, 8);
            bigEndian ? qToBigEndian(u, b) : qToLittleEndian(u, b);
            break;
        }
        }
        out.append(reinterpret_cast<const char *>(b), n);
    }
    return out;
}

// A gzip stream (gzip: true) or a zlib stream of bytes.
inline QByteArray deflated(const QByteArray &bytes, bool gzip)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Compression level 6 with window bits 31 (15 plus 16) writes a gzip wrapper; plain 15 writes
    // a zlib header.
    deflateInit2(&z, 6, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    // The deflateBound size plus 64 spare bytes lets the single Z_FINISH call finish; the buffer
    // is then cut to total_out.
    QByteArray out(int(deflateBound(&z, uLong(bytes.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Fails when the file cannot be opened or fewer bytes than given are written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline const char *nrrdType(Type t)
{
    switch (t) {
    case Type::Int8:
        return "signed char";
    case Type::UInt8:
        return "uchar";
    case Type::Int16:
        return "short";
    case Type::UInt16:
        return "unsigned short";
    case Type::Int32:
        return "int";
    case Type::UInt32:
        return "uint";
    case Type::Float32:
        return "float";
    case Type::Float64:
        break;
    }
    return "double";
}

// An NRRD header for the grid; encoding "raw", "gzip" or "ascii"; a data
// file name makes it detached.
inline QByteArray nrrdHeader(const Grid &g, Type t, const char *encoding, bool bigEndian, const QByteArray &spacing,
                             const QByteArray &dataFile = {})
{
    QByteArray h = "NRRD0004\n# written by a test\n";
    h += QByteArray("type: ") + nrrdType(t) + "\ndimension: 3\n";
    h += QStringLiteral("sizes: %1 %2 %3\n").arg(g.columns).arg(g.rows).arg(g.slices).toLatin1();
    // The spacing argument is inserted verbatim, so it must be complete header lines, each with
    // its newline.
    h += spacing;
    h += QByteArray("encoding: ") + encoding + "\n";
    // Single-byte types carry no endian field.
    if (bytesOf(t) > 1)
        h += bigEndian ? "endian: big\n" : "endian: little\n";
    // A non-empty data file name makes the header detached; otherwise the samples are expected to
    // follow the header.
    if (!dataFile.isEmpty())
        h += "data file: " + dataFile + "\n";
    return h;
}

inline QByteArray asciiSamples(const Grid &g)
{
    QByteArray out;
    for (size_t i = 0; i < g.values.size(); ++i)
        out += QByteArray::number(g.values[i], 'g', 17) + ((i + 1) % size_t(g.columns) ? " " : "\n");
    return out;
}

inline const char *metaType(Type t)
{
    switch (t) {
    case Type::Int8:
        return "MET_CHAR";
    case Type::UInt8:
        return "MET_UCHAR";
    case Type::Int16:
        return "MET_SHORT";
    case Type::UInt16:
        return "MET_USHORT";
    case Type::Int32:
        return "MET_INT";
    case Type::UInt32:
        return "MET_UINT";
    case Type::Float32:
        return "MET_FLOAT";
    case Type::Float64:
        break;
    }
    return "MET_DOUBLE";
}

inline QByteArray metaHeader(const Grid &g, Type t, bool compressed, qint64 compressedSize, const QByteArray &spacing,
                             const QByteArray &dataFile)
{
    // The byte order is fixed to little-endian, so the samples must be encoded with bigEndian
    // false.
    QByteArray h = "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n";
    h += compressed ? "CompressedData = True\n" : "CompressedData = False\n";
    if (compressed)
        h += "CompressedDataSize = " + QByteArray::number(compressedSize) + "\n";
    // The orientation is always the identity and the offset is always -10 -20 30.
    h += "TransformMatrix = 1 0 0 0 1 0 0 0 1\nOffset = -10 -20 30\n";
    // Unlike nrrdHeader, spacing here is only the value; the key and the newline are added.
    h += "ElementSpacing = " + spacing + "\n";
    h += QStringLiteral("DimSize = %1 %2 %3\n").arg(g.columns).arg(g.rows).arg(g.slices).toLatin1();
    h += QByteArray("ElementType = ") + metaType(t) + "\n";
    h += "ElementDataFile = " + dataFile + "\n";
    return h;
}

// A NIfTI-1 file written by nifticlib: .nii, .nii.gz or .hdr (with .img),
// 16-bit signed, with a voxel size in mm and a rescale.
inline bool writeNifti(const QString &path, const Grid &g, double dx, double dy, double dz, double slope = 0,
                       double intercept = 0, const std::vector<double> &stored = {})
{
    // dims[0] is the number of dimensions, followed by the three sizes; the unused higher
    // dimensions are 1.
    const int64_t dims[8] = {3, g.columns, g.rows, g.slices, 1, 1, 1, 1};
    nifti_image *nim = nifti_make_new_nim(dims, DT_INT16, 1);
    if (!nim)
        return false;
    // When stored is given, its values are written as the raw cells instead of the grid's, each
    // converted to int16.
    const std::vector<double> &cells = stored.empty() ? g.values : stored;
    auto *data = static_cast<int16_t *>(nim->data);
    for (size_t i = 0; i < cells.size(); ++i)
        data[i] = int16_t(cells[i]);
    // Both the dx fields and pixdim are set, so either one carries the voxel size.
    nim->dx = nim->pixdim[1] = dx;
    nim->dy = nim->pixdim[2] = dy;
    nim->dz = nim->pixdim[3] = dz;
    nim->xyz_units = NIFTI_UNITS_MM;
    // By the NIfTI convention, a slope of 0 (the default) means no rescale is applied.
    nim->scl_slope = slope;
    nim->scl_inter = intercept;
    const QByteArray name = QFile::encodeName(path);
    const bool pair = path.endsWith(QLatin1String(".hdr"));
    // A .hdr path selects the two-file header/image pair; any other path is written as a single
    // file.
    nim->nifti_type = pair ? NIFTI_FTYPE_NIFTI1_2 : NIFTI_FTYPE_NIFTI1_1;
    if (nifti_set_filenames(nim, name.constData(), 0, 1) != 0) {
        nifti_image_free(nim);
        return false;
    }
    nifti_image_write(nim);
    nifti_image_free(nim);
    // nifti_image_write reports nothing back, so success is judged by whether the file now exists.
    return QFile::exists(path);
}

} // namespace volumes

#endif
