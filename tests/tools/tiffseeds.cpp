// Writes the fuzzing seeds of fuzz_tiff: small TIFF pages of every grey
// sample kind, in strips and tiles, with each codec and predictor, both
// byte orders and BigTIFF, a palette page and an ImageJ description.
//
//   build/tests/norv-tiffseeds tests/fuzz/seeds/tiff

#include "data/tifffixtures.h"

#include <QDir>
#include <QString>

#include <cstdio>

// Exits with 2 on a wrong argument count, otherwise with 0 however many seeds were written.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: norv-tiffseeds FOLDER\n");
        return 2;
    }
    using namespace tiffs;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());
    // Every page is 13 x 9 samples.
    const int w = 13, h = 9;
    // 8 kinds x 5 codecs give 40 single-page files.
    const Kind kinds[] = {Kind::U16, Kind::S16, Kind::S8, Kind::U32Narrow, Kind::U32Wide, Kind::S32, Kind::F32, Kind::F64};
    const std::pair<const char *, uint16_t> codecs[] = {{"none", COMPRESSION_NONE},
                                                        {"lzw", COMPRESSION_LZW},
                                                        {"deflate", COMPRESSION_ADOBE_DEFLATE},
                                                        {"packbits", COMPRESSION_PACKBITS},
                                                        {"zstd", COMPRESSION_ZSTD}};
    int written = 0, n = 0;
    for (const Kind k : kinds)
        for (const auto &codec : codecs) {
            TiffLayout l;
            l.compression = codec.second;
            // A predictor is set only for LZW and Deflate: floating point for IEEE float kinds,
            // horizontal for the rest.
            if (codec.second == COMPRESSION_LZW || codec.second == COMPRESSION_ADOBE_DEFLATE)
                l.predictor = formatOf(k) == SAMPLEFORMAT_IEEEFP ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
            // n spreads the layouts over the files. For example, n = 7 is tiled (odd), big-endian
            // (7 % 3 = 1) and BigTIFF (7 % 5 = 2).
            l.tiled = n % 2 == 1;
            l.bigEndian = n % 3 == 1;
            l.bigTiff = n % 5 == 2;
            ++n;
            // Only tiling shows in the name; byte order and BigTIFF do not.
            const QString name = folder.filePath(QStringLiteral("%1_%2%3.tif")
                                                     .arg(QLatin1String(kindName(k)), QLatin1String(codec.first),
                                                          QLatin1String(l.tiled ? "_tiles" : "")));
            // Only the uncompressed U16 page carries an ImageJ description, and only then is a
            // resolution of 2 passed.
            const char *imagej = k == Kind::U16 && codec.second == COMPRESSION_NONE
                                     ? "ImageJ=1.54f\nunit=mm\nspacing=2.5\n"
                                     : nullptr;
            const float resolution[2] = {2.0f, 2.0f};
            // sampleAt gives the value of each pixel, and written counts the pages that succeed.
            if (writeTiff(name, k, l, w, h, [&](int x, int y) { return sampleAt(k, x, y, w, h); }, imagej,
                          imagej ? resolution : nullptr))
                ++written;
        }
    // Stacks in one file: plain pages, and an ImageJ hyperstack.
    written += writeTiffPages(folder.filePath(QStringLiteral("s16_pages.tif")), Kind::S16, TiffLayout(), w, h, 3,
                              [&](int x, int y, int p) { return sampleAt(Kind::S16, x, y, w, h) + p; });
    // Two 8-bit pages whose values wrap at 256.
    written += writeTiffPages(folder.filePath(QStringLiteral("u8_pages.tif")), Kind::U8, TiffLayout(), w, h, 2,
                              [&](int x, int y, int p) { return double((x * 7 + y * 3 + p) % 256); });
    // Eight pages, matching the description's 2 channels x 2 slices x 2 frames. For example, x =
    // 12, y = 8, p = 7 gives 1287.
    written += writeTiffPages(folder.filePath(QStringLiteral("u16_hyperstack.tif")), Kind::U16, TiffLayout(), w, h, 8,
                              [&](int x, int y, int p) { return double(x * 100 + y * 10 + p); },
                              "ImageJ=1.54f\nimages=8\nchannels=2\nslices=2\nframes=2\nhyperstack=true\n");
    std::printf("wrote %d seeds to %s\n", written, argv[1]);
    return 0;
}
