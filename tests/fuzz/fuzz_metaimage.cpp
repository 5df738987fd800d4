// A MetaImage file (.mha) of any content, loaded the way a panel loads it;
// seeded with small volumes, raw and zlib-compressed.

#include "slicefilecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::loadAsSliceFile(data, size, QStringLiteral("scan.mha"));
}
