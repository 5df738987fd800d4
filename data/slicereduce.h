#ifndef NORV_SLICEREDUCE_H
#define NORV_SLICEREDUCE_H

#include "data/slicedata.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// A set loaded reduced by a whole factor N on every axis: each block of
// N x N x N cells (N columns, N rows, N consecutive slices of the set)
// becomes one cell holding the block's largest value, so that small bright
// structures survive in a maximum projection, or with mean set the mean of
// the block's values. Blocks cut short at the far edges (the last columns,
// rows and slices) take the cells they have. Cells whose value is not
// finite count in neither; a block with none that counts is NaN.
struct Reduction
{
    static constexpr int MaxFactor = 8;
    int factor = 1; // 1: the cells as read
    bool mean = false;
    // Asked of a load: the smallest factor (1 where the whole stack fits)
    // whose set fits the memory budget; the load settles factor.
    bool fit = false;

    bool isOn() const { return factor > 1; }
    bool operator==(const Reduction &o) const { return factor == o.factor && (factor == 1 || mean == o.mean); }
    bool operator!=(const Reduction &o) const { return !(*this == o); }
    // "1/2", or "1/2, mean" with the mean; "1/1" when off.
    QString label() const;
};

// The sides of a set reduced by factor: ceil(side / factor).
inline int reducedSide(int side, int factor)
{
    return (side + factor - 1) / factor;
}

// Folds the slices of a set, in set order, into its reduced slices as they
// come: one reduced slice of ceil(width / N) x ceil(height / N) cells for
// each N slices, and at the end one for those left. It holds one reduced
// slice's worth of sums at a time besides what it hands back.
//
// Kinds of cell: the largest of bytes stays a byte (a grey picture), of
// 16-bit codes of one mapping a code of that mapping (the smallest code
// where the slope is negative), of floats a float; blocks across slices of
// different kinds or mappings are taken as doubles. A mean is a double.
// Doubles and floats are then kept as codes where codes are exact, as read
// slices are. The reduced slice's voxel size (a DICOM slice's pixel
// spacing, a file's stated size) is N times its first slice's; it lies
// where its first slice lies.
//
// A mean adds each block's values in slice order, row by row, column by
// column, and divides the sum by how many counted.
class SliceReducer
{
public:
    SliceReducer(Reduction reduction, SliceLoadControl &control);
    ~SliceReducer();
    SliceReducer(const SliceReducer &) = delete;
    SliceReducer &operator=(const SliceReducer &) = delete;

    // Folds in the next slice of the set (all of one size). Returns the
    // reduced slice when slice completes a block of slices, else null; null
    // also when the budget refuses the sums or the reduced slice (then
    // control tells, and the reducer is empty).
    std::unique_ptr<SliceData> add(const SliceData &slice);
    // The reduced slice of the slices folded in since the last block, or
    // null when there are none (or the budget refuses it).
    std::unique_ptr<SliceData> finish();

private:
    enum class Sum { Bytes, Codes, Floats, Doubles, Mean };
    bool start(const SliceData &slice);
    void widen();
    std::unique_ptr<SliceData> reduced();
    void reset();

    const Reduction reduction;
    SliceLoadControl &control;
    SliceData charge; // holds the budget of the sums
    int width = 0, height = 0;   // of the full slices
    int columns = 0, rows = 0;   // of the reduced slice
    int folded = 0;              // slices folded into the block so far
    Sum sum = Sum::Doubles;
    CodeMap map;                 // with Sum::Codes
    std::optional<ScanPlacement> placement;
    std::optional<FileVoxelSize> fileVoxel;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> codes;
    std::vector<float> floats;
    std::vector<double> doubles; // the largest values, or the sums of a mean
    std::vector<uint16_t> counts; // of a mean
};

// About the bytes a set of width x height x depth cells of bytesPerCell
// takes reduced by reduction (a mean is kept in doubles).
qint64 reducedBytes(int64_t width, int64_t height, int64_t depth, double bytesPerCell, const Reduction &reduction);

#endif
