#ifndef NORV_PHANTOM_H
#define NORV_PHANTOM_H

#include <QString>

#include <vector>

// A synthetic head for a first run and for tests: the three-dimensional
// Shepp-Logan phantom (skull, brain, ventricles and small lesions as
// ellipsoids) on a patient table, in Hounsfield-like units, n slices of
// n x n cells, every cell a whole number.
class Phantom
{
public:
    static constexpr int DefaultSize = 128;
    // The window of the PNG slices: -1000 is black, 1000 white.
    static constexpr int WindowLo = -1000;
    static constexpr int WindowHi = 1000;

    explicit Phantom(int n = DefaultSize);

    int size() const { return n; }
    // Cell x, y of slice z (z from the bottom of the head up).
    int value(int x, int y, int z) const { return cells[(size_t(z) * size_t(n) + size_t(y)) * size_t(n) + size_t(x)]; }
    // The grey level of a value in the PNG slices:
    // (255 (clamp(v) + 1000) + 1000) / 2000, in integers.
    static int grey(int v);

    enum Format { Png = 1, Range = 2, Num = 4, AllFormats = 7 };

    // Writes dir/png/slice_NNN.png, dir/range/slice_NNN.dat and
    // dir/num/slice_NNN.dat (those of formats); false with the reason in
    // error when a folder or file cannot be written.
    bool write(const QString &dir, QString *error = nullptr, int formats = AllFormats) const;

private:
    int n;
    std::vector<int> cells;
};

#endif
