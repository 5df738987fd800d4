// A MetaImage file (.mha) of any content, loaded the way a panel loads it;
// seeded with small volumes, raw and zlib-compressed. An input with the
// data-file separator is a header (scan.mhd) and the data file it names
// (scan.raw).

#include "slicefilecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::loadAsVolume(data, size, QStringLiteral("scan.mha"), QStringLiteral("scan.mhd"),
                              QStringLiteral("scan.raw"));
}
