// A NIfTI file of any content, loaded the way a panel loads it: named .nii,
// or .nii.gz where it begins as a gzip stream; seeded with small volumes
// written by nifticlib, so that its header reading and the cells after it
// are what the fuzzer explores.

#include "slicefilecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    return fuzz::loadAsSliceFile(data, size, gzip ? QStringLiteral("scan.nii.gz") : QStringLiteral("scan.nii"));
}
