// An NRRD file of any content, loaded the way a panel loads it; seeded with
// small volumes of every sample type and encoding, so that the header's
// fields, the skips and the inflating are what the fuzzer explores.

#include "slicefilecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::loadAsSliceFile(data, size, QStringLiteral("scan.nrrd"));
}
