#ifndef NORV_DICOMSLICE_H
#define NORV_DICOMSLICE_H

#include <array>
#include <cstdint>

// Where a DICOM slice lies in the patient's space, from its own tags. Each
// part is there only when its tag was present and well formed.
struct ScanPlacement
{
    bool hasOrientation = false; // ImageOrientationPatient: row, then column direction
    std::array<double, 6> orientation{};
    bool hasPosition = false; // ImagePositionPatient: the first pixel's centre
    std::array<double, 3> position{};
    bool hasPixelSpacing = false; // PixelSpacing: between rows, between columns
    double rowSpacing = 1.0;
    double columnSpacing = 1.0;
    bool hasInstance = false; // InstanceNumber
    int64_t instance = 0;

    // The slice normal: the row direction crossed with the column direction.
    std::array<double, 3> normal() const;
};

#endif
