/*
 * Builds a cubic test volume as a sum of ellipsoids in Hounsfield-like units, then writes each z
 * slice as a PNG image, a range-format text file and a numbered-format text file, as the format
 * flags select. The constructor fills cells once; write reads them back through value and maps
 * them to grey levels through the clamped window in grey. Each output file goes through QSaveFile,
 * so a failed write leaves no partial file.
 */
#include "data/phantom.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

// An ellipsoid of the phantom: centre and half axes in units of the half
// field of view, turned by phi degrees about z, adding density.
struct Ellipsoid
{
    double x0, y0, z0, a, b, c, phi, density;
};

// The three-dimensional Shepp-Logan head (Kak and Slaney), with the
// modified densities that give its inner structures some contrast.
constexpr Ellipsoid head[] = {
    {0, 0, 0, 0.69, 0.92, 0.81, 0, 1.0},
    {0, -0.0184, 0, 0.6624, 0.874, 0.78, 0, -0.8},
    {0.22, 0, 0, 0.11, 0.31, 0.22, -18, -0.2},
    {-0.22, 0, 0, 0.16, 0.41, 0.28, 18, -0.2},
    {0, 0.35, -0.15, 0.21, 0.25, 0.41, 0, 0.1},
    {0, 0.1, 0.25, 0.046, 0.046, 0.05, 0, 0.1},
    {0, -0.1, 0.25, 0.046, 0.046, 0.05, 0, 0.1},
    {-0.08, -0.605, 0, 0.046, 0.023, 0.05, 0, 0.1},
    {0, -0.606, 0, 0.023, 0.023, 0.02, 0, 0.1},
    {0.06, -0.605, 0, 0.023, 0.046, 0.02, 0, 0.1},
};

constexpr double Pi = 3.141592653589793;

// Hounsfield-like units: air outside, density 1 (the skull) at 1000, the
// brain (0.2) at 40, the ventricles (0) at -200.
int unitsOf(double density, bool inside)
{
    // lround rounds halves away from zero.
    return inside ? int(std::lround(1200 * density - 200)) : -1000;
}

QString sliceName(int z, const char *suffix)
{
    // Padded to three digits: z = 7 gives "slice_007.png"; numbers from 1000 up are wider.
    return QStringLiteral("slice_%1.%2").arg(z, 3, 10, QLatin1Char('0')).arg(QLatin1String(suffix));
}

bool writeText(const QString &path, const QByteArray &text, QString *error)
{
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.commit())
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return false;
}

} // namespace

// The size is raised to at least 2. Cells hold n³ values, z-major then y then x, as indexed below;
// this->n is used because the parameter shadows the member.
Phantom::Phantom(int n)
    : n(std::max(n, 2))
    , cells(size_t(this->n) * size_t(this->n) * size_t(this->n))
{
    const int m = this->n;
    // Each ellipsoid's cosine and sine are worked out once instead of for every cell.
    std::pair<double, double> turns[std::size(head)];
    for (size_t k = 0; k < std::size(head); ++k)
        turns[k] = {std::cos(head[k].phi * Pi / 180), std::sin(head[k].phi * Pi / 180)};
    for (int z = 0; z < m; ++z) {
        // Cell centres in (-1, 1); y grows downward in a slice, the face is up.
        const double pz = (2 * z + 1.0) / m - 1;
        for (int y = 0; y < m; ++y) {
            const double py = (2 * y + 1.0) / m - 1;
            for (int x = 0; x < m; ++x) {
                const double px = (2 * x + 1.0) / m - 1;
                double density = 0;
                bool inside = false;
                for (size_t k = 0; k < std::size(head); ++k) {
                    const Ellipsoid &e = head[k];
                    const double c = turns[k].first, s = turns[k].second;
                    // Negating py puts an ellipsoid with positive y0 toward row 0.
                    const double dx = px - e.x0, dy = -py - e.y0, dz = pz - e.z0;
                    // The offset is rotated by phi and scaled by the half axes, so the inside test
                    // becomes the unit sphere. Densities of every ellipsoid containing the point
                    // add up: inside the first two gives 1.0 - 0.8 = 0.2.
                    const double u = (c * dx + s * dy) / e.a, v = (-s * dx + c * dy) / e.b, w = dz / e.c;
                    if (u * u + v * v + w * w <= 1) {
                        density += e.density;
                        // inside follows the outer ellipsoid alone, so a cell outside it is air
                        // whatever its summed density.
                        inside = inside || &e == &head[0];
                    }
                }
                int units = unitsOf(density, inside);
                // A patient table under the head in every slice, so that no
                // slice is flat (a flat slice is refused by the loader).
                if (py > 0.86 && py < 0.92 && std::abs(px) < 0.8)
                    units = 300;
                cells[(size_t(z) * size_t(m) + size_t(y)) * size_t(m) + size_t(x)] = units;
            }
        }
    }
}

int Phantom::grey(int v)
{
    const int c = std::clamp(v, WindowLo, WindowHi);
    // Adding half the window width before dividing rounds to the nearest level, so WindowLo maps
    // to 0 and WindowHi to 255.
    return (255 * (c - WindowLo) + (WindowHi - WindowLo) / 2) / (WindowHi - WindowLo);
}

// Only the requested subfolders are made. The first failure sets error and returns false, and
// slices already written stay on disk.
bool Phantom::write(const QString &dir, QString *error, int formats) const
{
    const QDir root(dir);
    const std::pair<Format, const char *> folders[] = {{Png, "png"}, {Range, "range"}, {Num, "num"}};
    for (const auto &[format, sub] : folders) {
        if ((formats & format) && !root.mkpath(QLatin1String(sub))) {
            if (error)
                *error = QStringLiteral("cannot make the folder %1").arg(root.filePath(QLatin1String(sub)));
            return false;
        }
    }
    // The range format names the last index, n - 1; the numbered format's counts are n + 1.
    const QByteArray last = QByteArray::number(n - 1), count = QByteArray::number(n + 1);
    for (int z = 0; z < n; ++z) {
        QImage img(n, n, QImage::Format_Grayscale8);
        // The text lines are formatted only when a text format is requested.
        const bool text = formats & (Range | Num);
        QByteArray range = "#VOXA-CTImg phantom slice " + QByteArray::number(z) + "\n# Range_X0 = 0\n# Range_Y0 = 0\n"
                           "# Range_X1 = " + last + "\n# Range_Y1 = " + last + "\n";
        // The numbered format's counts are one more than the grid.
        QByteArray num = "## 240301 phantom slice " + QByteArray::number(z) + "\n# X-NUM " + count + "\n# Y-NUM " + count
                         + "\n# Format1 = XYV\n";
        for (int y = 0; y < n; ++y) {
            uchar *line = img.scanLine(y);
            for (int x = 0; x < n; ++x) {
                const int v = value(x, y, z);
                line[x] = uchar(grey(v));
                if (!text)
                    continue;
                const QByteArray xs = QByteArray::number(x), ys = QByteArray::number(y), vs = QByteArray::number(v);
                range += xs + ' ' + ys + ' ' + vs + '\n';
                num += xs + ',' + ys + ',' + vs + '\n';
            }
        }
        const QString png = root.filePath(QStringLiteral("png/") + sliceName(z, "png"));
        QSaveFile pf(png);
        // pf is constructed for every slice but opened only when PNG output is requested.
        if ((formats & Png) && (!pf.open(QIODevice::WriteOnly) || !img.save(&pf, "PNG") || !pf.commit())) {
            if (error)
                *error = QStringLiteral("cannot write %1: %2").arg(png, pf.errorString());
            return false;
        }
        if (((formats & Range) && !writeText(root.filePath(QStringLiteral("range/") + sliceName(z, "dat")), range, error))
            || ((formats & Num) && !writeText(root.filePath(QStringLiteral("num/") + sliceName(z, "dat")), num, error)))
            return false;
    }
    return true;
}
