// Writes the fuzzing seeds of fuzz_nrrd, fuzz_metaimage and fuzz_nifti:
// small volumes of every sample type and encoding each format has.
//
//   build/tests/norv-volumeseeds tests/fuzz/seeds

#include "data/volumefixtures.h"

#include <QDir>
#include <QString>

#include <cstdio>

// Exits with 2 on a wrong argument count.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: norv-volumeseeds FOLDER\n");
        return 2;
    }
    using namespace volumes;
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // One subfolder per format under the given root.
    for (const char *f : {"nrrd", "metaimage", "nifti"})
        QDir().mkpath(root.filePath(QLatin1String(f)));
    // The same 6 x 5 x 3 grid is used by every seed below.
    const Grid g = signedRamp(6, 5, 3);
    int written = 0;
    // The raw, ASCII and detached NRRD seeds carry this space header; the gzip ones carry spacings
    // instead.
    const QByteArray space = "space: left-posterior-superior\nspace directions: (0.7,0,0) (0,0.8,0) (0,0,1.25)\n";
    // Eight types, each with the short name used in its file names.
    const struct
    {
        const char *name;
        Type type;
    } types[] = {{"s8", Type::Int8},   {"u8", Type::UInt8},   {"s16", Type::Int16},   {"u16", Type::UInt16},
                 {"s32", Type::Int32}, {"u32", Type::UInt32}, {"f32", Type::Float32}, {"f64", Type::Float64}};
    int n = 0;
    for (const auto &t : types) {
        // The byte order alternates through the table, so u8, u16, u32 and f64 are big-endian in
        // NRRD.
        const bool big = n++ % 2 == 1;
        // cells feeds only the two NRRD seeds. MetaImage always gets freshly made little-endian
        // samples.
        const QByteArray cells = samples(g, t.type, big);
        // The blank line ends the NRRD header, and the samples follow straight after it.
        written += write(root.filePath(QStringLiteral("nrrd/%1_raw.nrrd").arg(QLatin1String(t.name))),
                         nrrdHeader(g, t.type, "raw", big, space) + "\n" + cells);
        written += write(root.filePath(QStringLiteral("nrrd/%1_gzip.nrrd").arg(QLatin1String(t.name))),
                         nrrdHeader(g, t.type, "gzip", big, "spacings: 1 1 2\n") + "\n" + deflated(cells, true));
        // LOCAL puts the samples in the same file, directly after the header.
        written += write(root.filePath(QStringLiteral("metaimage/%1_raw.mha").arg(QLatin1String(t.name))),
                         metaHeader(g, t.type, false, 0, "0.7 0.8 1.25", "LOCAL") + samples(g, t.type, false));
    }
    // The ASCII encoding is written only for s16.
    written += write(root.filePath(QStringLiteral("nrrd/s16_ascii.nrrd")),
                     nrrdHeader(g, Type::Int16, "ascii", false, space) + "\n" + asciiSamples(g));
    // z is compressed once and its size goes into both zlib headers, so each header matches the
    // bytes that follow it.
    const QByteArray z = deflated(samples(g, Type::Int16, false), false);
    written += write(root.filePath(QStringLiteral("metaimage/s16_zlib.mha")),
                     metaHeader(g, Type::Int16, true, z.size(), "0.7 0.8 1.25", "LOCAL") + z);
    // Detached: a header, the separator the targets split at, the data file.
    const QByteArray separator = "\n--NORV-DATA-FILE--\n";
    // The plain little-endian s16 samples shared by the detached seeds.
    const QByteArray le = samples(g, Type::Int16, false);
    // Each detached header names scan.raw, and the data follows the separator in the same seed
    // file.
    written += write(root.filePath(QStringLiteral("nrrd/s16_detached.nhdr")),
                     nrrdHeader(g, Type::Int16, "raw", false, space, "scan.raw") + separator + le);
    written += write(root.filePath(QStringLiteral("nrrd/s16_detached_gzip.nhdr")),
                     nrrdHeader(g, Type::Int16, "gzip", false, space, "scan.raw") + separator + deflated(le, true));
    written += write(root.filePath(QStringLiteral("metaimage/s16_detached.mhd")),
                     metaHeader(g, Type::Int16, false, 0, "0.7 0.8 1.25", "scan.raw") + separator + le);
    written += write(root.filePath(QStringLiteral("metaimage/s16_detached_zlib.mhd")),
                     metaHeader(g, Type::Int16, true, z.size(), "0.7 0.8 1.25", "scan.raw") + separator + z);
    // Three NIfTI seeds: plain, scaled by 0.5 with -100, and one named .nii.gz with unit spacing.
    written += writeNifti(root.filePath(QStringLiteral("nifti/s16.nii")), g, 0.7, 0.8, 1.25);
    written += writeNifti(root.filePath(QStringLiteral("nifti/s16_scaled.nii")), g, 0.7, 0.8, 1.25, 0.5, -100);
    written += writeNifti(root.filePath(QStringLiteral("nifti/s16.nii.gz")), g, 1, 1, 1);
    // Prints the count, which comes from what the write functions returned.
    std::printf("wrote %d seeds to %s\n", written, argv[1]);
    return 0;
}
