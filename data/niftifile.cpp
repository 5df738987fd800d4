// NIfTI volumes (.nii, .nii.gz, .hdr with .img; NIfTI-1 and -2): the
// header read by nifticlib, the cells by the volume reader.

#include "data/slicereaders.h"
#include "data/volumefile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <nifti2_io.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct NiftiImage
{
    nifti_image *p = nullptr;
    ~NiftiImage()
    {
        if (p)
            nifti_image_free(p);
    }
};

bool sampleOf(int datatype, SampleType &type)
{
    switch (datatype) {
    case DT_INT8:
        type = SampleType::Int8;
        return true;
    case DT_UINT8:
        type = SampleType::UInt8;
        return true;
    case DT_INT16:
        type = SampleType::Int16;
        return true;
    case DT_UINT16:
        type = SampleType::UInt16;
        return true;
    case DT_INT32:
        type = SampleType::Int32;
        return true;
    case DT_UINT32:
        type = SampleType::UInt32;
        return true;
    case DT_FLOAT32:
        type = SampleType::Float32;
        return true;
    case DT_FLOAT64:
        type = SampleType::Float64;
        return true;
    default:
        return false;
    }
}

// The header's size and magic, in either byte order.
bool niftiHeader(const QByteArray &b)
{
    if (b.size() < 348)
        return false;
    const auto u = [&b](int i) { return uint32_t(uchar(b.at(i))); };
    const auto le = int32_t(u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24);
    const auto be = int32_t(u(3) | u(2) << 8 | u(1) << 16 | u(0) << 24);
    if ((le == 348 || be == 348) && (std::memcmp(b.constData() + 344, "n+1", 4) == 0
                                     || std::memcmp(b.constData() + 344, "ni1", 4) == 0))
        return true;
    return (le == 540 || be == 540)
           && (std::memcmp(b.constData() + 4, "n+2", 4) == 0 || std::memcmp(b.constData() + 4, "ni2", 4) == 0);
}

} // namespace

bool niftiStart(const SliceFileHead &head)
{
    const QString name = head.path.toLower();
    if (head.bytes.startsWith("\x1f\x8b"))
        return name.endsWith(QLatin1String(".nii.gz")) || name.endsWith(QLatin1String(".hdr.gz"));
    return niftiHeader(head.bytes);
}

bool readNifti(const SliceFileHead &head, SliceSink &sink, SliceLoadControl &control)
{
    const auto refuse = [&](SliceLoad result, const QString &why) {
        logVolumeMessage(head.path, why);
        control.result = result;
        control.note = why;
        return true;
    };
    // nifticlib looks for a header's image file by opening each name it
    // may have: a pipe or a device there would block it.
    const QFileInfo info(head.path);
    QString base = info.filePath();
    for (const char *suffix : {".hdr.gz", ".hdr", ".nii.gz", ".nii"})
        if (base.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) {
            base.chop(int(std::strlen(suffix)));
            break;
        }
    for (const char *suffix : {".img", ".img.gz", ".IMG", ".IMG.gz"}) {
        const QFileInfo image(base + QLatin1String(suffix));
        if (image.exists() && !image.isFile())
            return refuse(SliceLoad::NotRegularFile, QStringLiteral("its image file is not a regular file"));
    }
    static std::once_flag quiet;
    std::call_once(quiet, [] { nifti_set_debug_level(0); });

    // Where the cells begin, as the header says it: nifticlib would take a
    // negative offset, or one that is not a number, and the header's own
    // bytes would be drawn as cells.
    {
        int version = 0;
        void *raw = nifti_read_header(QFile::encodeName(head.path).constData(), &version, 0);
        double offset = 0;
        if (raw && version == 1)
            offset = double(static_cast<const nifti_1_header *>(raw)->vox_offset);
        else if (raw && version == 2)
            offset = double(static_cast<const nifti_2_header *>(raw)->vox_offset);
        std::free(raw);
        if (!(offset >= 0) || !std::isfinite(offset))
            return refuse(SliceLoad::NotSliceFile,
                          QStringLiteral("its offset of the cells (vox_offset %1) is not a place in the file").arg(offset));
    }

    NiftiImage nim;
    nim.p = nifti_image_read(QFile::encodeName(head.path).constData(), 0);
    if (!nim.p)
        return refuse(SliceLoad::NotSliceFile, QStringLiteral("nifticlib reads no NIfTI header in it"));
    const nifti_image &n = *nim.p;
    VolumeLayout v;
    if (!sampleOf(n.datatype, v.sample) || n.nbyper != sampleBytes(v.sample))
        return refuse(SliceLoad::NotSliceFile, QStringLiteral("no sample type Norv reads (NIfTI type %1)").arg(n.datatype));
    v.columns = n.nx;
    v.rows = n.ny;
    v.slices = std::max<int64_t>(n.nz, 1);
    int64_t others = 1; // volumes beyond the first (time points and so on)
    for (int d = 4; d <= 7; ++d)
        if (n.dim[0] >= d && n.dim[d] > 1)
            others *= n.dim[d];
    v.bigEndian = n.byteorder == 2; // nifticlib: 1 least, 2 most significant byte first
    if (!n.iname)
        return refuse(SliceLoad::Unreadable, QStringLiteral("its image file is missing"));
    if (others > 1)
        control.note = QCoreApplication::translate("SlicesCtrl", "the first of %1 volumes").arg(others);
    v.dataFile = QFile::decodeName(n.iname);
    if (v.dataFile.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive)) {
        v.encoding = VolumeLayout::Encoding::Compressed;
        v.byteSkip = n.iname_offset;
    } else {
        v.offset = n.iname_offset;
    }
    // A slope of 0 (or none at all) means the stored values as they are.
    if (n.scl_slope != 0 && std::isfinite(n.scl_slope) && std::isfinite(n.scl_inter)) {
        v.slope = n.scl_slope;
        v.intercept = n.scl_inter;
    }
    const Vec3 size{n.dx, n.dy, v.slices > 1 ? n.dz : n.dx};
    if (size.x > 0 && size.y > 0 && size.z > 0 && std::isfinite(size.x + size.y + size.z)) {
        double mm = 0;
        switch (XYZT_TO_SPACE(n.xyz_units)) {
        case NIFTI_UNITS_METER:
            mm = 1000;
            break;
        case NIFTI_UNITS_MM:
            mm = 1;
            break;
        case NIFTI_UNITS_MICRON:
            mm = 0.001;
            break;
        default:
            break;
        }
        v.voxel = mm > 0 ? FileVoxelSize{Vec3{size.x * mm, size.y * mm, size.z * mm}, true} : FileVoxelSize{size, false};
    }
    return readVolume(v, sink, control);
}
