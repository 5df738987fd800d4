// NRRD volumes (.nrrd with the cells attached, .nhdr with a data file):
// the text header read here, the cells by the volume reader.

#include "data/slicereaders.h"
#include "data/volumefile.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

namespace {

// No header of a volume comes near this.
constexpr qint64 MaxHeaderBytes = 1 << 20;

// Each row lists its accepted spellings between "|" marks. Wrapping the simplified name the same
// way makes only whole entries match, so "int" cannot match inside "uint" or "int8", and "unsigned
// int" becomes "|unsigned int|", found in the UInt32 row.
bool sampleOf(const QByteArray &name, SampleType &type)
{
    static const struct
    {
        const char *names;
        SampleType type;
    } kinds[] = {
        {"|signed char|int8|int8_t|", SampleType::Int8},
        {"|uchar|unsigned char|uint8|uint8_t|", SampleType::UInt8},
        {"|short|short int|signed short|signed short int|int16|int16_t|", SampleType::Int16},
        {"|ushort|unsigned short|unsigned short int|uint16|uint16_t|", SampleType::UInt16},
        {"|int|signed int|int32|int32_t|", SampleType::Int32},
        {"|uint|unsigned int|uint32|uint32_t|", SampleType::UInt32},
        {"|float|", SampleType::Float32},
        {"|double|", SampleType::Float64},
    };
    const QByteArray key = '|' + name.simplified() + '|';
    for (const auto &k : kinds)
        if (QByteArray(k.names).contains(key)) {
            type = k.type;
            return true;
        }
    return false;
}

// Whole numbers separated by white space.
bool integersOf(const QByteArray &text, std::vector<int64_t> &out)
{
    out.clear();
    for (const QByteArray &part : text.simplified().split(' ')) {
        bool ok = false;
        const qlonglong n = part.toLongLong(&ok);
        // One bad word fails the whole field: "512 512.0" returns false, and so does empty text,
        // which splits into one empty part.
        if (!ok)
            return false;
        out.push_back(n);
    }
    return true;
}

// The lengths of "(x,y,z)" vectors; "none" gives NaN.
std::vector<double> directionLengths(const QByteArray &text)
{
    std::vector<double> out;
    // Only parenthesised groups and bare "none" are picked out; text between them is passed over.
    static const QRegularExpression vector(QStringLiteral("\\(([^)]*)\\)|none"));
    auto it = vector.globalMatch(QString::fromLatin1(text));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0) == QLatin1String("none")) {
            out.push_back(NAN);
            continue;
        }
        double sum = 0;
        for (const QString &c : m.captured(1).split(u',')) {
            bool ok = false;
            const double d = c.trimmed().toDouble(&ok);
            // One unreadable component makes that vector's length NaN. "(0.5,0,0) (0,0.5,0)
            // (0,0,2)" gives 0.5, 0.5 and 2.
            sum += ok ? d * d : NAN;
        }
        out.push_back(std::sqrt(sum));
    }
    return out;
}

// Same as directionLengths for bad words: each becomes NaN so the count still matches the word
// count, and empty text gives one NaN.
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

} // namespace

bool nrrdMagic(const SliceFileHead &head)
{
    // Only the seven fixed bytes are tested; readNrrd checks the version character.
    return head.bytes.startsWith("NRRD000");
}

bool readNrrd(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control)
{
    QFile file(head.path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto refuse = [&](const QString &why) {
        logVolumeMessage(head.path, why);
        control.result = SliceLoad::NotSliceFile;
        control.note = why;
        return true;
    };
    const QByteArray magic = file.readLine(64).trimmed();
    // The magic line must be "NRRD000" plus exactly one character, as in "NRRD0004"; anything else
    // is not claimed.
    if (!magic.startsWith("NRRD000") || magic.size() != 8)
        return false;
    // Fields "key: value" up to an empty line (the cells follow) or the
    // end of a detached header; "key:=value" pairs and comments are passed
    // over.
    QMap<QByteArray, QByteArray> fields;
    // True only when an empty line ended the header; reaching the end of the file means a detached
    // header.
    bool attached = false;
    while (!file.atEnd()) {
        if (file.pos() > MaxHeaderBytes)
            return refuse(QStringLiteral("the header is too long"));
        QByteArray line = file.readLine(64 * 1024);
        // LF and then CR are stripped, so CRLF headers work. A line holding only spaces is not
        // empty and does not end the header.
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            attached = true;
            break;
        }
        if (line.startsWith('#'))
            continue;
        const int colon = line.indexOf(": ");
        const int pair = line.indexOf(":=");
        // The key ends at the first ": ". A ":=" before it marks a key/value pair, which is
        // skipped like a line with no key.
        if (colon <= 0 || (pair >= 0 && pair < colon))
            continue;
        // Keys are trimmed and lowercased, so "Sizes" matches "sizes"; a repeated key replaces its
        // earlier value.
        fields.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 2).trimmed());
    }

    VolumeLayout v;
    if (!sampleOf(fields.value("type").toLower(), v.sample))
        return refuse(QStringLiteral("no sample type Norv reads (\"%1\")")
                          .arg(QString::fromLatin1(fields.value("type"))));
    std::vector<int64_t> sizes;
    const int dimension = fields.value("dimension").toInt();
    if (!integersOf(fields.value("sizes"), sizes) || int(sizes.size()) != dimension || dimension < 2 || dimension > 3)
        return refuse(QStringLiteral("not a grid of two or three axes"));
    for (int64_t s : sizes)
        if (s <= 0)
            return refuse(QStringLiteral("a size is not positive"));
    v.columns = sizes[0];
    v.rows = sizes[1];
    v.slices = dimension == 3 ? sizes[2] : 1;
    const QByteArray endian = fields.value("endian").toLower();
    v.bigEndian = endian == "big";
    // Byte order is required only for samples wider than one byte stored in binary.
    if (sampleBytes(v.sample) > 1 && endian != "big" && endian != "little"
        && fields.value("encoding").toLower() != "ascii")
        return refuse(QStringLiteral("the byte order is not given"));

    const QByteArray encoding = fields.value("encoding").toLower();
    // Encodings outside raw, gzip, gz, ascii, text and txt, such as bzip2, are refused.
    if (encoding == "raw")
        v.encoding = VolumeLayout::Encoding::Raw;
    else if (encoding == "gzip" || encoding == "gz")
        v.encoding = VolumeLayout::Encoding::Compressed;
    else if (encoding == "ascii" || encoding == "text" || encoding == "txt")
        v.encoding = VolumeLayout::Encoding::Ascii;
    else
        return refuse(QStringLiteral("no encoding Norv reads (\"%1\")").arg(QString::fromLatin1(encoding)));

    // The cells after the header, or in the file it names.
    QByteArray dataName = fields.value("data file", fields.value("datafile"));
    if (!dataName.isEmpty()) {
        // LIST, "%" patterns and names with spaces are the multi-file forms, which are refused.
        if (dataName.startsWith("LIST") || dataName.contains('%') || dataName.contains(' '))
            return refuse(QStringLiteral("its cells are spread over several files"));
        v.dataFile = dataFileOf(head.path, QFile::decodeName(dataName));
    } else {
        if (!attached)
            return refuse(QStringLiteral("it holds no cells"));
        v.dataFile = head.path;
        // Attached cells start just past the empty line that ended the header.
        v.offset = file.pos();
    }
    // ok is shared, so a bad line skip also prevents the byte skip from being parsed.
    bool ok = true;
    if (fields.contains("line skip"))
        v.lineSkip = fields.value("line skip").toLongLong(&ok);
    if (ok && fields.contains("byte skip")) {
        v.byteSkip = fields.value("byte skip").toLongLong(&ok);
        // -1 means the cells sit at the end of a raw file, so fromEnd is set and the skip reset to
        // 0. With other encodings it stays -1 and is refused below.
        if (ok && v.byteSkip == -1 && v.encoding == VolumeLayout::Encoding::Raw) {
            v.fromEnd = true;
            v.byteSkip = 0;
        }
    }
    if (!ok || v.lineSkip < 0 || v.byteSkip < 0)
        return refuse(QStringLiteral("a skip is not well formed"));

    // The voxel size: spacings, or the lengths of the space directions.
    // Those of an anatomical space (or with space units of mm) are in
    // millimetres.
    std::vector<double> spacing = fields.contains("space directions")
                                      ? directionLengths(fields.value("space directions"))
                                      : numbersOf(fields.value("spacings"));
    // Space directions take precedence over spacings; a "none" axis or bad number yields NaN and
    // fails the finite test. A 2D grid takes x as its depth.
    if (spacing.size() == size_t(dimension)) {
        if (dimension == 2)
            spacing.push_back(spacing[0]);
        const Vec3 size{spacing[0], spacing[1], spacing[2]};
        if (size.x > 0 && size.y > 0 && size.z > 0 && std::isfinite(size.x + size.y + size.z)) {
            const QByteArray units = fields.value("space units").toLower();
            // "space" names an anatomical frame unless it starts with "3d". So
            // "right-anterior-superior" counts as millimetres without units, and "3D-right-handed"
            // needs space units containing "mm".
            const bool anatomical = fields.contains("space") && !fields.value("space").toLower().startsWith("3d");
            v.voxel = FileVoxelSize{size, units.contains("mm") || (units.isEmpty() && anatomical)};
        }
    }
    file.close();
    return readVolume(v, sink, control);
}
