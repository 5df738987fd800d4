// Writes the fuzzing seeds of fuzz_dicom: small DICOM files of each
// encoding the loader reads, and of the kinds it leaves out.
//
//   build/tests/norv-dicomseeds tests/fuzz/seeds/dicom

#include "data/dicomfixtures.h"

#include <QDir>
#include <QString>

#include <gdcmTrace.h>

#include <cstdio>

// Exits with 2 on a wrong argument count. Otherwise it tries every seed even after one fails, so
// each failure is reported, and it exits with 1 if any failed.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: norv-dicomseeds FOLDER\n");
        return 2;
    }
    // Turns GDCM's warning output off so it does not mix with the program's own lines on stderr.
    gdcm::Trace::SetWarning(false);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also makes any missing parent folders. Its result is not checked, so a folder that
    // cannot be made shows up later as one write failure per seed.
    QDir().mkpath(folder.path());
    using TS = gdcm::TransferSyntax;
    using dicomfixtures::Fixture;

    // GDCM's JPEG 2000 encoder writes past its buffer when the code stream
    // comes out larger than the raw pixels, as it does for tiny images.
    const auto grey = [](TS::TSType syntax, bool isSigned, int bits) {
        Fixture s;
        // Every syntax other than JPEG 2000 gets a 6 x 5 image of 30 cells.
        s.width = syntax == TS::JPEG2000Lossless ? 32 : 6;
        s.height = syntax == TS::JPEG2000Lossless ? 32 : 5;
        s.bitsAllocated = bits;
        // A 16-bit allocation stores 12 bits, while 8 and 32 keep all their bits, so the ramp
        // below is masked to 4095 for the 16-bit seeds.
        s.bitsStored = bits == 16 ? 12 : bits;
        s.isSigned = isSigned;
        s.syntax = syntax;
        // Each cell is i * 37 kept to the stored bits. For example, with 12 bits, i = 120 gives
        // 4440 & 4095 = 344.
        for (int i = 0; i < s.width * s.height; ++i)
            s.raw.push_back((int64_t(i) * 37) & ((int64_t(1) << s.bitsStored) - 1));
        // Every grey seed carries the same rescale, position, orientation, spacing and instance
        // tags.
        s.tags = {dicomfixtures::slopeTag("1"), dicomfixtures::interceptTag("-1024"),
                  dicomfixtures::positionTag("-10\\20\\1500"), dicomfixtures::orientationTag("1\\0\\0\\0\\1\\0"),
                  dicomfixtures::spacingTag("0.7\\0.7"), dicomfixtures::instanceTag("1")};
        return s;
    };
    // Pairs the output file name with the fixture written to it.
    struct Seed
    {
        const char *name;
        Fixture fixture;
    };
    // These nine differ only in transfer syntax, signedness and bit depth.
    std::vector<Seed> seeds = {
        {"explicit_le.dcm", grey(TS::ExplicitVRLittleEndian, false, 16)},
        {"implicit_le.dcm", grey(TS::ImplicitVRLittleEndian, true, 16)},
        {"explicit_be.dcm", grey(TS::ExplicitVRBigEndian, true, 16)},
        {"rle.dcm", grey(TS::RLELossless, true, 16)},
        {"jpeg_lossless.dcm", grey(TS::JPEGLosslessProcess14_1, false, 16)},
        {"jpeg_ls.dcm", grey(TS::JPEGLSLossless, true, 16)},
        {"jpeg2000.dcm", grey(TS::JPEG2000Lossless, false, 16)},
        {"grey8.dcm", grey(TS::ExplicitVRLittleEndian, true, 8)},
        {"grey32.dcm", grey(TS::ExplicitVRLittleEndian, false, 32)},
    };
    Fixture nested = grey(TS::ImplicitVRLittleEndian, false, 16);
    nested.nestedSequence = true;
    seeds.push_back({"nested_sequences.dcm", nested});
    // Built by hand with three samples per pixel and 8 bits, leaving the syntax at the Fixture
    // default.
    Fixture rgb;
    rgb.width = 4;
    rgb.height = 3;
    rgb.samples = 3;
    rgb.bitsAllocated = rgb.bitsStored = 8;
    // 36 = 4 x 3 pixels x 3 samples.
    for (int i = 0; i < 36; ++i)
        rgb.raw.push_back((i * 23) & 255);
    seeds.push_back({"rgb.dcm", rgb});
    // push_back copied rgb into the seed list, so changing it here leaves rgb.dcm as it was.
    rgb.planar = 1;
    rgb.syntax = TS::RLELossless;
    seeds.push_back({"rgb_planar_rle.dcm", rgb});
    Fixture deflated = grey(TS::ExplicitVRLittleEndian, false, 16);
    deflated.deflated = true;
    seeds.push_back({"deflated.dcm", deflated});
    // Starts from the 8-bit grey ramp, then drops to 1 bit.
    Fixture mask = grey(TS::ExplicitVRLittleEndian, false, 8);
    mask.bitsAllocated = mask.bitsStored = 1;
    // Keeps only the low bit of each cell: 37 becomes 1 and 74 becomes 0.
    for (int64_t &v : mask.raw)
        v &= 1;
    seeds.push_back({"one_bit.dcm", mask});
    // Copies rgb after its planar and RLE changes, so both are set again below.
    Fixture ybr = rgb;
    ybr.planar = 0;
    ybr.syntax = TS::JPEGBaselineProcess1;
    // The raw cells are replaced to fit 8 x 8 x 3 = 192 samples. For example, i = 30 gives 330 &
    // 255 = 74.
    ybr.width = ybr.height = 8;
    ybr.raw.assign(8 * 8 * 3, 0);
    for (size_t i = 0; i < ybr.raw.size(); ++i)
        ybr.raw[i] = int64_t((i * 11) & 255);
    seeds.push_back({"rgb_jpeg_baseline.dcm", ybr});
    Fixture frames = grey(TS::ExplicitVRLittleEndian, false, 16);
    // With two frames, raw must hold the samples of both.
    frames.frames = 2;
    frames.raw.insert(frames.raw.end(), frames.raw.begin(), frames.raw.end());
    seeds.push_back({"two_frames.dcm", frames});
    // Enhanced images: frames placed and rescaled by functional groups,
    // native and one RLE fragment a frame.
    Fixture enhanced = frames;
    // One position per frame, matching frames = 2. The first frame lies at z 2.5 and the second at
    // 0.
    enhanced.framePositions = {"0\\0\\2.5", "0\\0\\0"};
    enhanced.sharedOrientation = "1\\0\\0\\0\\1\\0";
    enhanced.sharedSpacing = "0.8\\0.7";
    enhanced.sharedIntercept = "-1024";
    enhanced.sharedSlope = "1";
    seeds.push_back({"enhanced_frames.dcm", enhanced});
    // The same enhanced fixture again, encoded as RLE.
    Fixture enhancedRle = enhanced;
    enhancedRle.syntax = TS::RLELossless;
    seeds.push_back({"enhanced_frames_rle.dcm", enhancedRle});

    int failed = 0;
    for (const Seed &seed : seeds) {
        QString why;
        // write puts its reason for a failure into why, which is then printed next to the seed
        // name.
        if (!dicomfixtures::write(folder.filePath(QString::fromLatin1(seed.name)), seed.fixture, &why)) {
            std::fprintf(stderr, "%s: %s\n", seed.name, qPrintable(why));
            ++failed;
        }
    }
    // Reaching here means every seed was attempted.
    return failed ? 1 : 0;
}
