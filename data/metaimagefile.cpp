// MetaImage volumes (.mha with the cells attached, .mhd with a data file):
// the text header read here, the cells by the volume reader.

#include "data/slicereaders.h"
#include "data/volumefile.h"

#include <QFile>

#include <cmath>

namespace {

// Header bytes allowed before the read gives up. The position is checked before each line is read,
// so the read can end up to one line, at most 64 KiB, past this.
constexpr qint64 MaxHeaderBytes = 1 << 20;

// Maps an ElementType name to a sample type by exact, case-sensitive comparison. Any other name,
// such as "MET_LONG" or "met_uchar", returns false and leaves type untouched.
bool sampleOf(const QByteArray &name, SampleType &type)
{
    static const struct
    {
        const char *name;
        SampleType type;
    } kinds[] = {
        {"MET_CHAR", SampleType::Int8},     {"MET_UCHAR", SampleType::UInt8},  {"MET_SHORT", SampleType::Int16},
        {"MET_USHORT", SampleType::UInt16}, {"MET_INT", SampleType::Int32},    {"MET_UINT", SampleType::UInt32},
        {"MET_FLOAT", SampleType::Float32}, {"MET_DOUBLE", SampleType::Float64},
    };
    for (const auto &k : kinds)
        if (name == k.name) {
            type = k.type;
            return true;
        }
    return false;
}

// An unparsable word becomes NaN rather than being dropped, so the count still equals the number
// of words: "0.5 0.5 x" gives {0.5, 0.5, NaN}. Empty text gives a single NaN, because splitting an
// empty array yields one empty part.
std::vector<double> numbersOf(const QByteArray &text)
{
    std::vector<double> out;
    for (const QByteArray &part : text.simplified().split(' ')) {
        bool ok = false;
        const double d = part.toDouble(&ok);
        out.push_back(ok ? d : NAN);
    }
    return out;
}

// Case-insensitive "true" or "1". Anything else, including the empty value of a missing key, reads
// as false.
bool isTrue(const QByteArray &value)
{
    const QByteArray v = value.toLower();
    return v == "true" || v == "1";
}

} // namespace

bool metaImageStart(const SliceFileHead &head)
{
    if (head.suffix != "mha" && head.suffix != "mhd")
        return false;
    // Text "Key = Value" lines from the first byte.
    const QByteArray first = head.bytes.left(head.bytes.indexOf('\n'));
    // When the sniffed bytes hold no newline, indexOf gives -1 and left(-1) takes them all. A NUL
    // byte marks the line as binary, not a text header.
    return first.contains('=') && !first.contains('\0');
}

// Returns false when the file is not taken as MetaImage, and true with control filled in when it
// is taken but refused. Otherwise the parsed layout goes to readVolume and its result is returned.
bool readMetaImage(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control)
{
    QFile file(head.path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Returning true claims the file as this format while rejecting it; the reason is logged and
    // kept in control.note.
    const auto refuse = [&](const QString &why) {
        logVolumeMessage(head.path, why);
        control.result = SliceLoad::NotSliceFile;
        control.note = why;
        return true;
    };
    // "Key = Value" lines; ElementDataFile is the last, and LOCAL puts the
    // cells right after it.
    QMap<QByteArray, QByteArray> fields;
    bool complete = false;
    while (!file.atEnd()) {
        if (file.pos() > MaxHeaderBytes)
            return refuse(QStringLiteral("the header is too long"));
        const QByteArray line = file.readLine(64 * 1024).trimmed();
        if (line.isEmpty())
            continue;
        const int eq = line.indexOf('=');
        // A line without "=", or one starting with it, means the file is not MetaImage when it is
        // the first field. After other fields it makes a broken header.
        if (eq <= 0)
            return fields.isEmpty() ? false : refuse(QStringLiteral("a header line has no \"=\""));
        const QByteArray key = line.left(eq).trimmed();
        // A repeated key replaces its earlier value.
        fields.insert(key, line.mid(eq + 1).trimmed());
        // Breaking here leaves the file position at the start of the line after ElementDataFile,
        // which is where LOCAL cells begin.
        if (key == "ElementDataFile") {
            complete = true;
            break;
        }
    }
    // Key lines with NDims but no ElementDataFile are a broken header; without NDims the text is
    // not claimed at all.
    if (!complete)
        return fields.contains("NDims") ? refuse(QStringLiteral("the header names no ElementDataFile")) : false;

    VolumeLayout v;
    if (fields.contains("ObjectType") && fields.value("ObjectType") != "Image")
        return refuse(QStringLiteral("not an image"));
    if (!sampleOf(fields.value("ElementType"), v.sample))
        return refuse(QStringLiteral("no element type Norv reads (\"%1\")")
                          .arg(QString::fromLatin1(fields.value("ElementType"))));
    // A value that is not a number reads as 0 and is refused here too.
    if (fields.value("ElementNumberOfChannels", "1").toInt() != 1)
        return refuse(QStringLiteral("more than one channel"));
    const int dims = fields.value("NDims").toInt();
    const std::vector<double> sizes = numbersOf(fields.value("DimSize"));
    if (dims < 2 || dims > 3 || int(sizes.size()) != dims)
        return refuse(QStringLiteral("not a grid of two or three axes"));
    // The negated test also catches the NaN of an unparsable size. The 1e12 bound keeps the
    // int64_t casts below in range; "512 512 0" and "512.5" are both refused.
    for (double s : sizes)
        if (!(s >= 1 && s <= 1e12) || s != std::floor(s))
            return refuse(QStringLiteral("a size is not a positive whole number"));
    v.columns = int64_t(sizes[0]);
    v.rows = int64_t(sizes[1]);
    v.slices = dims == 3 ? int64_t(sizes[2]) : 1;
    // ElementByteOrderMSB wins, then BinaryDataByteOrderMSB; with neither present the cells are
    // little-endian.
    v.bigEndian = isTrue(fields.value("ElementByteOrderMSB", fields.value("BinaryDataByteOrderMSB")));
    // Only an explicit false BinaryData gives text cells; otherwise a true CompressedData gives
    // compressed ones.
    if (fields.contains("BinaryData") && !isTrue(fields.value("BinaryData")))
        v.encoding = VolumeLayout::Encoding::Ascii;
    else if (isTrue(fields.value("CompressedData")))
        v.encoding = VolumeLayout::Encoding::Compressed;

    const QByteArray dataName = fields.value("ElementDataFile");
    if (dataName == "LOCAL") {
        v.dataFile = head.path;
        v.offset = file.pos();
    } else if (dataName.isEmpty() || dataName.startsWith("LIST") || dataName.contains('%')) {
        return refuse(QStringLiteral("its cells are spread over several files"));
    } else {
        v.dataFile = dataFileOf(head.path, QFile::decodeName(dataName));
    }
    if (fields.contains("HeaderSize")) {
        bool ok = false;
        const qlonglong skip = fields.value("HeaderSize").toLongLong(&ok);
        // -1 is the only negative value accepted. Raw cells then take fromEnd, and other encodings
        // ignore it; 0 changes nothing.
        if (!ok || skip < -1)
            return refuse(QStringLiteral("HeaderSize is not well formed"));
        if (skip == -1 && v.encoding == VolumeLayout::Encoding::Raw)
            v.fromEnd = true;
        else if (skip > 0)
            v.offset += skip; // bytes of the file, before any inflating
    }

    // ElementSpacing (or, without it, ElementSize), in millimetres as
    // every MetaImage writer means it.
    std::vector<double> spacing = numbersOf(fields.value("ElementSpacing", fields.value("ElementSize")));
    // Spacing is used only when it gives one number per axis, and a 2D image takes x as its depth:
    // "0.7 0.7" gives (0.7, 0.7, 0.7). A NaN, infinite or non-positive entry leaves the voxel size
    // unset.
    if (int(spacing.size()) == dims) {
        if (dims == 2)
            spacing.push_back(spacing[0]);
        const Vec3 size{spacing[0], spacing[1], spacing[2]};
        if (size.x > 0 && size.y > 0 && size.z > 0 && std::isfinite(size.x + size.y + size.z))
            v.voxel = FileVoxelSize{size, true};
    }
    file.close();
    return readVolume(v, sink, control);
}
