/*
 * Checks that loading a stack at a reduction gives, cell for cell, what folding its full load by
 * hand gives. Each test writes volumes or series into a fresh temporary folder and loads them
 * through SliceDatas once whole and once with a Reduction. literalReduction builds the expected
 * cells from the whole load, and differenceFrom compares them bit for bit. The budget tests set a
 * limit on the shared SliceBudget and put it back to 0 through a local struct's destructor, so no
 * later test inherits it. The render-command tests go through RenderCommand, RenderJob and
 * runRenderCommand, and compare pictures drawn from memory with pictures drawn while streaming.
 */
#include "app/rendercommand.h"
#include "data/slicebudget.h"
#include "data/slicedatas.h"
#include "data/slicereduce.h"
#include "view/renderer.h"

#include "messagelog.h"
#include "view/referencerenderer.h"
#include "view/testviews.h"
#include "dicomfixtures.h"
#include "volumefixtures.h"

#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>

using volumes::Grid;
using volumes::Type;

// Registers Type as a Qt meta-type, which any QVariant holding a Type needs.
Q_DECLARE_METATYPE(Type)

class TestReduce : public QObject
{
    Q_OBJECT

private slots:
    void sameAsLiteralReduction_data();
    void sameAsLiteralReduction();
    void blocksAcrossMappings();
    void seriesFoldedInPositionOrder();
    void pictureOfReducedSet();
    void readsAStackLargerThanTheBudget_data();
    void readsAStackLargerThanTheBudget();
    void offerOfTheSmallestFactorThatFits();
    void estimateFromTheHeaders_data();
    void estimateFromTheHeaders();
    void renderCommandReduces();
    void streamedPicturesAsFromMemory_data();
    void streamedPicturesAsFromMemory();

private:
    // The temporary directory lives as long as the test object, so every folder made below is
    // removed when the run ends.
    QTemporaryDir tmp;
    // Count of folders handed out so far; it never resets during the run.
    int made = 0;
    // Each call makes a new numbered subfolder (1, 2, 3, ...), so the rows of one data-driven test
    // never read each other's files.
    QString freshFolder()
    {
        const QString folder = tmp.filePath(QString::number(++made));
        QDir().mkpath(folder);
        return folder;
    }
};

namespace {

// The value expected wherever a block holds no finite cell.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Header line appended to a NRRD header: spacing 1 on every axis.
const QByteArray UnitSpacing = "spacings: 1 1 1\n";
// Header lines giving cells of 0.7, 0.8 and 1.25 along the three axes, so the unit and the spacing
// proportions can be checked after a reduction.
const QByteArray MmSpacing = "space: left-posterior-superior\nspace directions: (0.7,0,0) (0,0.8,0) (0,0,1.25)\n";

// Compares raw bits, so +0 and -0 differ and any last-bit rounding fails. Any two NaNs count as
// equal whatever their payload bits.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Loads the files into a new set through filesSelected. With the default Reduction it gives the
// full set used as the reference.
std::unique_ptr<SliceDatas> loadSet(const QStringList &files, Reduction r = {})
{
    auto set = std::make_unique<SliceDatas>();
    set->filesSelected(files, r);
    return set;
}

// The reduction of the set's cells written out: for each block of n x n x
// n cells (cut short at the far edges) the largest counted value, or the
// sum of the counted values in slice, row, column order over their count;
// NaN where none counts.
std::vector<double> literalReduction(const SliceDatas &full, Reduction r)
{
    // Blocks per axis use rounded-up division. For example, 7 columns at factor 2 give (7 + 1) / 2
    // = 4 blocks, the last holding only column 6.
    const int n = r.factor, w = full.width, h = full.height, d = int(full.slices.size());
    const int rw = (w + n - 1) / n, rh = (h + n - 1) / n, rd = (d + n - 1) / n;
    std::vector<double> out;
    for (int bz = 0; bz < rd; ++bz)
        for (int by = 0; by < rh; ++by)
            for (int bx = 0; bx < rw; ++bx) {
                // largest starts as NaN, so a block without a finite cell keeps NaN. sum and count
                // serve the mean.
                double largest = NaN, sum = 0;
                int count = 0;
                // The min() bounds cut the far blocks short instead of reading past the grid.
                for (int z = bz * n; z < std::min(d, bz * n + n); ++z)
                    for (int y = by * n; y < std::min(h, by * n + n); ++y)
                        for (int x = bx * n; x < std::min(w, bx * n + n); ++x) {
                            const double v = full.slices[z]->value(x, y);
                            // NaN and both infinities are skipped: they never win the maximum and
                            // never enter the mean.
                            if (!std::isfinite(v))
                                continue;
                            if (std::isnan(largest) || v > largest)
                                largest = v;
                            sum += v;
                            ++count;
                        }
                // A mean over no counted cells would be 0 / 0, so NaN is chosen explicitly. Values
                // are pushed slice by slice, then row by row, then column by column, which is the
                // order differenceFrom reads them back in.
                out.push_back(!r.mean ? largest : count > 0 ? sum / count : NaN);
            }
    return out;
}

// Where the reduced set differs from the literal reduction, or empty.
QString differenceFrom(const SliceDatas &reduced, const std::vector<double> &want, int rw, int rh, int rd)
{
    // Sizes are checked first, so the walk below never indexes want past its end.
    if (reduced.width != rw || reduced.height != rh || reduced.slices.size() != rd)
        return QStringLiteral("%1 x %2 x %3 cells, not %4 x %5 x %6")
            .arg(reduced.width)
            .arg(reduced.height)
            .arg(reduced.slices.size())
            .arg(rw)
            .arg(rh)
            .arg(rd);
    // i follows want in the same slice, row, column order literalReduction used.
    size_t i = 0;
    for (int z = 0; z < rd; ++z)
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x, ++i)
                if (!sameBits(reduced.slices[z]->value(x, y), want[i]))
                    return QStringLiteral("cell %1, %2 of slice %3: %4, not %5")
                        .arg(x)
                        .arg(y)
                        .arg(z)
                        .arg(reduced.slices[z]->value(x, y), 0, 'g', 17)
                        .arg(want[i], 0, 'g', 17);
    return {};
}

// Gives the cell kind as plain text so data rows can name the expected kind. Doubles and any value
// outside the listed cases reach the final "doubles".
const char *kindName(CellKind k)
{
    switch (k) {
    case CellKind::Bytes:
        return "bytes";
    case CellKind::Codes:
        return "codes";
    case CellKind::Floats:
        return "floats";
    case CellKind::Doubles:
        break;
    }
    return "doubles";
}

// A DICOM series of w x h x slices whose file names run against its
// positions.
bool writeBackwardSeries(const QString &folder, int w, int h, int slices)
{
    using namespace dicomfixtures;
    // Each slice k is written as its own DICOM file.
    for (int k = 0; k < slices; ++k) {
        Fixture f;
        f.width = w;
        f.height = h;
        f.isSigned = true;
        f.raw.resize(size_t(w * h));
        for (int i = 0; i < w * h; ++i) {
            // Coordinates are centred on the middle of the grid and of the stack.
            const int x = i % w - w / 2, y = i / w - h / 2, z = k - slices / 2;
            // Cells inside the sphere where x² + y² + z² < w² / 5 (16 for w = 9) take 900 and the
            // rest -700. A ripple of 0 to 96, taken from the cell and slice index, is added so
            // that a block's maximum and mean differ.
            f.raw[size_t(i)] = (x * x + y * y + z * z < w * w / 5 ? 900 : -700) + (i * 37 + k * 11) % 97;
        }
        // The third position component is k × 2.5, so slices are 2.5 apart. Pixel spacing is 0.5,
        // instance numbers run from 1 to slices, and the rescale is slope 1, intercept -24.
        f.tags = {orientationTag("1\\0\\0\\0\\1\\0"), positionTag(QByteArray("0\\0\\") + QByteArray::number(k * 2.5)),
                  spacingTag("0.5\\0.5"), instanceTag(QByteArray::number(k + 1)), slopeTag("1"), interceptTag("-24")};
        // Names count down: with 7 slices, k = 0 is written as s007.dcm and k = 6 as s001.dcm, so
        // name order is the reverse of position order.
        if (!write(folder + QStringLiteral("/s%1.dcm").arg(slices - k, 3, 10, QLatin1Char('0')), f))
            return false;
    }
    return true;
}

} // namespace

void TestReduce::sameAsLiteralReduction_data()
{
    // Each row is a cell type as written, a grid size, a factor, max or mean, and the kind the
    // reduced cells must have.
    QTest::addColumn<QString>("cells");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("slices");
    QTest::addColumn<int>("factor");
    QTest::addColumn<bool>("mean");
    QTest::addColumn<QString>("kind"); // of the reduced cells
    // Sizes that leave blocks cut short on every axis, and sizes that do not.
    QTest::newRow("bytes, 2") << "bytes" << 7 << 5 << 5 << 2 << false << "bytes";
    // Every mean row expects doubles whatever the file held, while each max row expects the file's
    // own kind.
    QTest::newRow("bytes, 3, mean") << "bytes" << 7 << 5 << 5 << 3 << true << "doubles";
    QTest::newRow("codes, 2") << "int16" << 9 << 7 << 5 << 2 << false << "codes";
    QTest::newRow("codes, 3") << "int16" << 9 << 7 << 6 << 3 << false << "codes";
    // 8 / 4 = 2 blocks on every axis, so no block is cut short.
    QTest::newRow("codes, 4, whole blocks") << "int16" << 8 << 8 << 8 << 4 << false << "codes";
    // 11 x 6 x 9 at factor 4 gives 3 x 2 x 3 blocks, whose last ones are 3, 2 and 1 cells deep.
    QTest::newRow("codes, 4") << "int16" << 11 << 6 << 9 << 4 << false << "codes";
    QTest::newRow("codes, 2, mean") << "int16" << 9 << 7 << 5 << 2 << true << "doubles";
    // The largest value has the smallest code.
    QTest::newRow("negative slope, 2") << "negative slope" << 9 << 7 << 5 << 2 << false << "codes";
    QTest::newRow("negative slope, 3, mean") << "negative slope" << 9 << 7 << 5 << 3 << true << "doubles";
    QTest::newRow("doubles, 3") << "doubles" << 7 << 5 << 4 << 3 << false << "doubles";
    QTest::newRow("doubles, 2, mean") << "doubles" << 7 << 5 << 4 << 2 << true << "doubles";
    // Some blocks hold only NaN, some NaN among numbers, some infinities.
    QTest::newRow("floats with NaN, 2") << "floats nan" << 9 << 7 << 5 << 2 << false << "floats";
    QTest::newRow("floats with NaN, 3, mean") << "floats nan" << 9 << 7 << 5 << 3 << true << "doubles";
    // Whole floats are kept as codes, before and after.
    QTest::newRow("whole floats, 2") << "whole floats" << 9 << 7 << 5 << 2 << false << "codes";
}

void TestReduce::sameAsLiteralReduction()
{
    QFETCH(QString, cells);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, slices);
    QFETCH(int, factor);
    QFETCH(bool, mean);
    QFETCH(QString, kind);

    // A ramp grid whose values are reshaped below to suit each cell type.
    Grid g = volumes::signedRamp(columns, rows, slices);
    // The negative-slope case is written as NIfTI and every other case as NRRD.
    const QString path = freshFolder() + (cells == QLatin1String("negative slope") ? "/scan.nii" : "/scan.nrrd");
    if (cells == QLatin1String("negative slope")) {
        QVERIFY(volumes::writeNifti(path, g, 1, 1, 1, -2.5, 40));
    } else {
        Type t = Type::Int16;
        if (cells == QLatin1String("bytes")) {
            t = Type::UInt8;
            // fmod of the absolute value keeps every value in 0..255, so UInt8 stores it exactly.
            for (double &v : g.values)
                v = std::fmod(std::abs(v), 256.0);
        } else if (cells == QLatin1String("doubles")) {
            t = Type::Float64;
            // Dividing by 7 and adding 0.1 gives values that are not whole, which a Float64 file
            // must hold as they are.
            for (double &v : g.values)
                v = v / 7.0 + 0.1;
        } else if (cells.endsWith(QLatin1String("floats")) || cells == QLatin1String("floats nan")) {
            t = Type::Float32;
            if (cells == QLatin1String("floats nan")) {
                const double inf = std::numeric_limits<double>::infinity();
                for (size_t i = 0; i < g.values.size(); ++i) {
                    // Column and row of flat index i within its own slice.
                    const int x = int(i % size_t(columns)), y = int(i / size_t(columns)) % rows;
                    // The first block of every slice is all NaN; others hold some.
                    if ((x < 3 && y < 3) || i % 7 == 3)
                        g.values[i] = NaN;
                    else if (i % 11 == 5)
                        g.values[i] = i % 2 ? inf : -inf;
                    else
                        g.values[i] = float(g.values[i] / 3.0);
                }
            }
        }
        // The file is the header, a blank line, then the raw samples.
        QVERIFY(volumes::write(path, volumes::nrrdHeader(g, t, "raw", false, MmSpacing) + "\n"
                                         + volumes::samples(g, t, false)));
    }
    // The full load is the reference for literalReduction, and it must hold every slice.
    const auto full = loadSet({path});
    QCOMPARE(full->slices.size(), slices);
    // The same file loaded at the row's factor. Both the set and its report must record the
    // reduction that was asked for.
    const Reduction r{factor, mean};
    const auto reduced = loadSet({path}, r);
    QCOMPARE(reduced->reduction, r);
    QCOMPARE(reduced->report.reduction, r);
    // Expected reduced sizes, rounded up the same way literalReduction rounds.
    const int rw = (columns + factor - 1) / factor, rh = (rows + factor - 1) / factor;
    const int rd = (slices + factor - 1) / factor;
    QCOMPARE(differenceFrom(*reduced, literalReduction(*full, r), rw, rh, rd), QString());
    // Every reduced slice must have the row's expected kind.
    for (const SliceData *s : std::as_const(reduced->slices))
        QCOMPARE(QString::fromLatin1(kindName(s->cellKind())), kind);
    // A maximum picks one of the file's own codes, so the reduced slices keep the full slices'
    // code mapping. Mean rows hold doubles and are not checked.
    if (cells == QLatin1String("negative slope") && !mean)
        QVERIFY(reduced->slices.first()->codeMap == full->slices.first()->codeMap);
    // The set's range is its reduced cells' own; the voxel is factor times
    // the file's.
    double lo = INFINITY, hi = -INFINITY;
    // The range rebuilt from the reduced slices themselves must be the set's range.
    for (const SliceData *s : std::as_const(reduced->slices)) {
        lo = std::min(lo, s->vmin);
        hi = std::max(hi, s->vmax);
    }
    QCOMPARE(reduced->vmin, lo);
    QCOMPARE(reduced->vmax, hi);
    // The report's message must begin with "Opened at 1/" and the factor.
    QVERIFY(reduced->report.message().startsWith(QStringLiteral("Opened at 1/%1").arg(factor)));
    QVERIFY(reduced->scanUnitMm.has_value());
    // The unit grows by the factor; for example, factor 3 triples it. The y and z spacings are
    // proportions and stay as they were.
    QCOMPARE(*reduced->scanUnitMm, double(factor) * *full->scanUnitMm);
    QCOMPARE(reduced->scanSpacing->z, full->scanSpacing->z);
    QCOMPARE(reduced->scanSpacing->y, full->scanSpacing->y);
}

// A block whose slices come from files of different mappings takes their
// values as doubles.
void TestReduce::blocksAcrossMappings()
{
    const QString folder = freshFolder();
    // a holds 2 slices and b holds 3, written with different scalings (0.5, -3 and -2, 7).
    const Grid a = volumes::signedRamp(7, 5, 2), b = volumes::signedRamp(7, 5, 3);
    QVERIFY(volumes::writeNifti(folder + "/a.nii", a, 1, 1, 1, 0.5, -3));
    QVERIFY(volumes::writeNifti(folder + "/b.nii", b, 1, 1, 1, -2, 7));
    const QStringList files{folder + "/a.nii", folder + "/b.nii"};
    // Loaded together, the two files give one five-slice set.
    const auto full = loadSet(files);
    QCOMPARE(full->slices.size(), 5);
    // Both the maximum and the mean are checked.
    for (bool mean : {false, true}) {
        const Reduction r{3, mean};
        const auto reduced = loadSet(files, r);
        // 7 x 5 x 5 at factor 3 gives 3 x 2 x 2. The first block in depth takes slices 0 to 2, two
        // from a and one from b, so it mixes mappings.
        QCOMPARE(differenceFrom(*reduced, literalReduction(*full, r), 3, 2, 2), QString());
    }
}

// A DICOM series whose file names run against its positions is folded in
// the order of the positions, as it is drawn.
void TestReduce::seriesFoldedInPositionOrder()
{
    const QString folder = freshFolder();
    // 9 x 5 cells over 7 slices, named against their positions.
    QVERIFY(writeBackwardSeries(folder, 9, 5, 7));
    const QStringList files = sliceFilesOf(folder);
    const auto full = loadSet(files);
    // The full set must report itself in scan order.
    QVERIFY(full->inScanOrder);
    const Reduction r{2, false};
    const auto reduced = loadSet(files, r);
    // Factor 2 gives 9 → 5, 5 → 3, 7 → 4. literalReduction reads the full set in its own slice
    // order, so a match means blocks follow positions, not file names.
    QCOMPARE(differenceFrom(*reduced, literalReduction(*full, r), 5, 3, 4), QString());
    QVERIFY(reduced->inScanOrder);
    // Cells twice as large on every axis: the proportions stay, the unit
    // doubles.
    QCOMPARE(reduced->scanSpacing->y, full->scanSpacing->y);
    QCOMPARE(reduced->scanSpacing->z, full->scanSpacing->z);
    // The series' pixel spacing is 0.5, and twice that is 1.0.
    QCOMPARE(*reduced->scanUnitMm, 1.0);
    // The first reduced slice keeps the name of the first full slice.
    QCOMPARE(reduced->sliceNames.first(), full->sliceNames.first());
}

void TestReduce::pictureOfReducedSet()
{
    // 46 x 34 x 19 at factor 2 gives 23 x 17 x 10.
    Grid g = volumes::signedRamp(46, 34, 19);
    const QString path = freshFolder() + QStringLiteral("/scan.nrrd");
    // A gzip-compressed int16 NRRD with spacings 0.5, 0.5 and 0.8.
    QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "gzip", false, "spacings: 0.5 0.5 0.8\n") + "\n"
                                     + volumes::deflated(volumes::samples(g, Type::Int16, false), true)));
    for (const bool mean : {false, true}) {
        const auto data = loadSet({path}, Reduction{2, mean});
        QCOMPARE(data->slices.size(), 10);
        // The render set holds pointers to data's slices, which stay valid while data lives in
        // this iteration.
        RenderSet set;
        for (const SliceData *s : std::as_const(data->slices))
            set.slices.append(s);
        set.sw = data->width;
        set.sh = data->height;
        // A fixed window, so both renderers map the cell values to the same grey.
        set.look.lo = -1500;
        set.look.hi = 1800;
        set.look.spacing = *data->scanSpacing;
        set.look.vColor = QColor(0, 127, 127);
        set.look.sColor = QColor(200, 30, 0);
        set.look.cut = CutMode::Layer;
        set.look.slider = 3;
        set.look.normal = Vec3{0.3, 0.2, 0.93};
        for (const char *view : {"start", "oblique"}) {
            const RenderView v = namedView(QString::fromLatin1(view));
            // The reference renderer draws the expected picture at 57 x 43. An empty
            // firstDifference means the two pictures are identical.
            const QImage want = reference::picture(v, {set}, 57, 43);
            QCOMPARE(firstDifference(renderPicture(v, {set}, 57, 43), want), QString());
        }
    }
}

void TestReduce::readsAStackLargerThanTheBudget_data()
{
    QTest::addColumn<bool>("oneFile");
    QTest::newRow("one volume file") << true;
    QTest::newRow("a file a slice") << false;
}

// A reduced load holds the reduced set and a few full slices, never the
// whole stack: under a budget of a tenth of the stack it reads every slice.
void TestReduce::readsAStackLargerThanTheBudget()
{
    QFETCH(bool, oneFile);
    // 64 x 48 cells over 96 slices.
    const Grid g = volumes::signedRamp(64, 48, 96);
    const QString folder = freshFolder();
    QStringList files;
    if (oneFile) {
        files << folder + "/scan.nrrd";
        QVERIFY(volumes::write(files.first(), volumes::nrrdHeader(g, Type::Int16, "gzip", false, UnitSpacing) + "\n"
                                                  + volumes::deflated(volumes::samples(g, Type::Int16, false), true)));
    } else {
        // In the file-per-slice case, each file holds one slice copied from g at offset z × 64 ×
        // 48.
        for (int z = 0; z < g.slices; ++z) {
            Grid one = g;
            one.slices = 1;
            one.values.assign(g.values.begin() + z * 64 * 48, g.values.begin() + (z + 1) * 64 * 48);
            // Zero-padded names, s000 to s095, keep the files in slice order.
            files << folder + QStringLiteral("/s%1.nrrd").arg(z, 3, 10, QLatin1Char('0'));
            QVERIFY(volumes::write(files.last(), volumes::nrrdHeader(one, Type::Int16, "raw", false, UnitSpacing)
                                                     + "\n" + volumes::samples(one, Type::Int16, false)));
        }
    }
    // 64 × 48 × 2 = 6144 bytes per int16 slice, and 96 slices make 589824.
    const qint64 slice = 64 * 48 * 2, stack = slice * 96;
    // Its destructor sets the shared limit back to 0 on every way out, including the early return
    // of a failed QVERIFY.
    struct Restore
    {
        ~Restore() { SliceBudget::instance().setLimit(0); }
    } restore;
    // The room a factor-4 set needs, plus two full slices.
    const qint64 limit = roomNeeded(StackEstimate{64, 48, 2.0, 96}, {4, false}) + 2 * slice;
    // The check ensures the full stack cannot fit under the limit.
    QVERIFY(limit < stack / 2);
    SliceBudget::instance().setLimit(limit);
    // Without a reduction, the same files are reported over the budget.
    QVERIFY(loadSet(files)->report.overBudget);
    const auto reduced = loadSet(files, Reduction{4, false});
    QVERIFY2(!reduced->report.overBudget, qPrintable(reduced->report.message()));
    // 96 / 4 = 24 slices, 64 / 4 = 16 columns, 48 / 4 = 12 rows.
    QCOMPARE(reduced->slices.size(), 24);
    QCOMPARE(reduced->width, 16);
    QCOMPARE(reduced->height, 12);
}

// A stack over the budget is offered the smallest factor whose reduced set
// fits, with its size; loaded at that factor it fits.
void TestReduce::offerOfTheSmallestFactorThatFits()
{
    const Grid g = volumes::signedRamp(64, 64, 64);
    const QString path = freshFolder() + "/scan.nrrd";
    QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "raw", false, UnitSpacing) + "\n"
                                     + volumes::samples(g, Type::Int16, false)));
    // 64 × 64 × 2 = 8192 bytes per slice, and 64 slices make 524288.
    const qint64 slice = 64 * 64 * 2, stack = 64 * slice;
    struct Restore
    {
        ~Restore() { SliceBudget::instance().setLimit(0); }
    } restore;
    // 1/2 takes stack / 8 and does not fit; 1/3 takes about stack / 27
    // (and the slices' records).
    const StackEstimate estimate{64, 64, 2.0, 64};
    // Halfway between what factor 3 and factor 2 need, so 3 fits and 2 does not.
    const qint64 limit = (roomNeeded(estimate, {3, false}) + roomNeeded(estimate, {2, false})) / 2;
    QVERIFY(limit < stack / 2);
    SliceBudget::instance().setLimit(limit);
    const LoadReport report = loadSet({path})->report;
    QVERIFY(report.overBudget);
    // The offer is the maximum reduction at factor 3, not 2 or anything larger.
    QCOMPARE(report.offer, (Reduction{3, false}));
    // 64 at 1/3 rounds up to 22 on every axis: 10648 cells of 2 bytes make 21296 bytes, plus one
    // estimated record for each of the 22 slices.
    const qint64 third = qint64(22 * 22 * 22) * 2 + 22 * estimatedRecordBytes(22, 22, 2.0);
    QCOMPARE(report.offerBytes, third);
    QVERIFY2(report.message().endsWith(QStringLiteral("It fits opened at 1/3: about 1 MB.")),
             qPrintable(report.message()));
    // Loading at the offered reduction must stay within the budget and give 22 slices.
    const auto reduced = loadSet({path}, report.offer);
    QVERIFY2(!reduced->report.overBudget, qPrintable(reduced->report.message()));
    QCOMPARE(reduced->slices.size(), 22);
    // No factor up to 8 fits a budget of almost nothing.
    SliceBudget::instance().setLimit(slice + 10);
    const auto none = loadSet({path});
    QVERIFY(none->report.overBudget);
    // An over-budget report without an offer leaves the offer off and its message silent about
    // fitting.
    QVERIFY(!none->report.offer.isOn());
    QVERIFY(!none->report.message().contains(QLatin1String("It fits")));
}

void TestReduce::estimateFromTheHeaders_data()
{
    // The stack is built in the column order: single files, then the volume, then single files.
    QTest::addColumn<int>("singles"); // one-slice files, before the volume
    QTest::addColumn<int>("volume");  // slices of the one volume file
    QTest::addColumn<int>("after");   // one-slice files after it
    QTest::newRow("one-slice files, then a volume") << 6 << 90 << 0;
    QTest::newRow("a volume, then one-slice files") << 0 << 90 << 6;
    QTest::newRow("one-slice files only") << 40 << 0 << 0;
    QTest::newRow("a volume alone") << 0 << 64 << 0;
}

// A stack is judged by what all its files' headers say they hold, not by
// its first file times the number of files: "-reduce auto" and the offer
// of a stack over the budget, whose figure is that of the set read at it
// within a tenth.
void TestReduce::estimateFromTheHeaders()
{
    QFETCH(int, singles);
    QFETCH(int, volume);
    QFETCH(int, after);
    const QString folder = freshFolder();
    QStringList files;
    // Writes one 64 x 48 int16 slice file and appends its path. k gives the file number; the files
    // after the volume start at 100.
    const auto single = [&](int k) {
        const Grid one = volumes::signedRamp(64, 48, 1);
        files << folder + QStringLiteral("/s%1.nrrd").arg(k, 3, 10, QLatin1Char('0'));
        QVERIFY(volumes::write(files.last(), volumes::nrrdHeader(one, Type::Int16, "raw", false, UnitSpacing) + "\n"
                                                 + volumes::samples(one, Type::Int16, false)));
    };
    for (int k = 0; k < singles; ++k)
        single(k);
    if (volume > 0) {
        const Grid g = volumes::signedRamp(64, 48, volume);
        files << folder + "/v.nrrd";
        // The volume is gzip-compressed, so the file's size alone does not give its slice count.
        QVERIFY(volumes::write(files.last(), volumes::nrrdHeader(g, Type::Int16, "gzip", false, UnitSpacing) + "\n"
                                                 + volumes::deflated(volumes::samples(g, Type::Int16, false), true)));
    }
    for (int k = 0; k < after; ++k)
        single(100 + k);
    const int slices = singles + volume + after;

    StackEstimate estimate;
    // estimateStack must count every slice of every file, as the three checks below show.
    QVERIFY(estimateStack(files, estimate));
    QCOMPARE(estimate.slices, qint64(slices));
    QCOMPARE(estimate.width, 64);
    // Each slice costs 6144 cell bytes plus its estimated record; for example, 96 slices cost 96 ×
    // (6144 + record).
    QCOMPARE(estimate.bytes(), qint64(slices) * (64 * 48 * 2 + estimatedRecordBytes(64, 48, 2.0)));

    // slice and stack are the raw cell bytes of one slice and of the whole stack.
    const qint64 slice = 64 * 48 * 2, stack = slice * slices;
    // hardware_concurrency may return 0, so at least 1 is used.
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    struct Restore
    {
        ~Restore() { SliceBudget::instance().setLimit(0); }
    } restore;
    // A sixth of the stack, plus two slices per hardware thread and four more. The full load must
    // be over this limit while some factor fits.
    SliceBudget::instance().setLimit(stack / 6 + (2 * threads + 4) * slice);
    auto full = loadSet(files);
    QVERIFY(full->report.overBudget);
    // The over-budget set still reports the whole stack's slice count.
    QCOMPARE(full->stack().slices, qint64(slices));
    const Reduction offer = full->report.offer;
    const qint64 offered = full->report.offerBytes;
    QVERIFY(offer.isOn());
    // Frees the full set first, so used() below counts only the reduced set.
    full.reset();
    // The offer's figure against the set read at it.
    const auto reduced = loadSet(files, offer);
    QVERIFY2(!reduced->report.overBudget, qPrintable(reduced->report.message()));
    // The budget's count of the bytes the reduced set holds.
    const qint64 kept = SliceBudget::instance().used(); // cells and records
    // The offered figure must be within a tenth of what was actually kept.
    QVERIFY2(std::abs(offered - kept) <= kept / 10,
             qPrintable(QStringLiteral("offered %1 bytes, read %2").arg(offered).arg(kept)));
    // -reduce auto takes the same factor.
    reduced->clear();
    // The third field asks for an automatic choice, with factor 1 given.
    const auto automatic = loadSet(files, Reduction{1, false, true});
    QCOMPARE(automatic->reduction.factor, offer.factor);
}

// norv-render --reduce N reads the set reduced, a voxel size given being
// the files' own; --reduce auto takes the smallest factor that fits.
void TestReduce::renderCommandReduces()
{
    const Grid g = volumes::signedRamp(40, 30, 24);
    const QString path = freshFolder() + "/scan.nrrd";
    QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "raw", false, UnitSpacing) + "\n"
                                     + volumes::samples(g, Type::Int16, false)));
    // Parses the arguments and loads them into a job. On any parse or load error the job is null
    // and the error text is dropped.
    const auto job = [&](const QStringList &options) {
        RenderCommand cmd;
        QString error;
        auto j = std::make_unique<RenderJob>();
        if (!cmd.parse(QStringList{"--set", path} + options + QStringList{"--size", "60x50"}, error)
            || !j->load(cmd, error))
            j.reset();
        return j;
    };
    // The given spacing 0.5, 0.5, 1 at factor 2 becomes 1, 1, 2, so x and z are checked.
    auto twice = job({"--reduce", "2", "--spacing", "0.5,0.5,1"});
    QVERIFY(twice);
    const RenderSet &set = twice->sets.first();
    // 24 / 2 = 12 slices, 40 / 2 = 20 columns, 30 / 2 = 15 rows.
    QCOMPARE(set.slices.size(), 12);
    QCOMPARE(set.sw, 20);
    QCOMPARE(set.sh, 15);
    QCOMPARE(set.look.spacing.x, 1.0);
    QCOMPARE(set.look.spacing.z, 2.0);
    auto mean = job({"--reduce", "2", "--reduce-mean"});
    QVERIFY(mean);
    // A mean reduction gives double cells.
    QCOMPARE(mean->sets.first().slices.first()->cellKind(), CellKind::Doubles);
    // The first load note names the rule used: the largest value or the mean.
    QVERIFY(twice->loadNotes().first().contains(QLatin1String("the largest")));
    QVERIFY(mean->loadNotes().first().contains(QLatin1String("the mean")));
    // The whole stack fits: auto reads it as it is.
    auto whole = job({"--reduce", "auto"});
    QVERIFY(whole);
    QCOMPARE(whole->sets.first().slices.size(), 24);
    // Jobs are released before the limit is set, so their cells do not count against it.
    twice.reset();
    mean.reset();
    whole.reset();
    // A budget that 1/3 fits and 1/2 does not.
    struct Restore
    {
        ~Restore() { SliceBudget::instance().setLimit(0); }
    } restore;
    const StackEstimate estimate{40, 30, 2.0, 24};
    // Halfway between what factor 3 and factor 2 need, so auto must choose 3.
    SliceBudget::instance().setLimit((roomNeeded(estimate, {3, false}) + roomNeeded(estimate, {2, false})) / 2);
    const auto fit = job({"--reduce", "auto"});
    QVERIFY(fit);
    // 24 / 3 = 8 slices, and 40 / 3 rounds up to 14 columns.
    QCOMPARE(fit->sets.first().slices.size(), 8);
    QCOMPARE(fit->sets.first().sw, 14);
}

void TestReduce::streamedPicturesAsFromMemory_data()
{
    QTest::addColumn<QStringList>("options"); // SERIES, VOLUME and FLAT stand for the sets
    QTest::addColumn<QString>("passes");       // as the progress tells the last set's
    // Each row's second column is the pass count the streamed run's progress must name for its
    // last set.
    QTest::newRow("series, oblique, cut, scale bar")
        << QStringList{"--set", "SERIES", "--section", "20", "--turn", "0.3,0.2", "--scale-bar"} << "pass 2 of 2";
    QTest::newRow("slab, smooth") << QStringList{"--set", "SERIES", "--section", "-10", "--slab", "3", "--smooth",
                                                 "--turn", "0.1,0.4"}
                                  << "pass 2 of 2";
    QTest::newRow("two sets") << QStringList{"--set", "SERIES", "--alpha", "150", "--set", "VOLUME", "--section", "0",
                                             "--turn", "0.4,0.1"}
                              << "pass 2 of 2";
    // The reduced volume must also stream to the same bytes.
    QTest::newRow("reduced") << QStringList{"--set", "VOLUME", "--reduce", "2", "--turn", "0.2,0.3"} << "pass 2 of 2";
    QTest::newRow("a series of pictures")
        << QStringList{"--set", "SERIES", "--set", "VOLUME", "--section", "5", "--series", "3"} << "pass 2 of 2";
    // With the range given, the headers tell the geometry: one read.
    QTest::newRow("range given, one read")
        << QStringList{"--set", "SERIES", "--range", "-500:1200", "--set", "VOLUME", "--range", "-900:1500",
                       "--section", "10", "--turn", "0.3,0.1"}
        << "pass 1 of 1";
    // Fitted and cropped: the boxes from the headers, or the first passes.
    QTest::newRow("fitted, cropped, scale bar")
        << QStringList{"--set", "SERIES", "--crop", "5:20,3:25,2:15", "--set", "VOLUME", "--section", "0", "--turn",
                       "0.2,0.3", "--fit", "--scale-bar"}
        << "pass 2 of 2";
    QTest::newRow("fitted series, one read")
        << QStringList{"--set", "VOLUME", "--range", "-900:1500", "--fit", "--series", "3"} << "pass 1 of 1";
    // A flat slice, left out, is only found in reading: read again.
    QTest::newRow("range given, a flat slice") << QStringList{"--set", "FLAT", "--range", "-900:1500", "--turn",
                                                              "0.3,0.1"}
                                               << "pass 2 of 2";
}

// norv-render --stream writes the pictures it writes from memory, byte for
// byte; a series of pictures in one read of each set.
void TestReduce::streamedPicturesAsFromMemory()
{
    QFETCH(QStringList, options);
    QFETCH(QString, passes);
    // Series: 33 x 27 cells over 19 slices, named against their positions.
    const QString series = freshFolder();
    QVERIFY(writeBackwardSeries(series, 33, 27, 19));
    const Grid g = volumes::signedRamp(40, 30, 24);
    const QString volume = freshFolder() + "/scan.nii.gz";
    // A gzip NIfTI volume with voxels of 0.7, 0.8 and 1.25.
    QVERIFY(volumes::writeNifti(volume, g, 0.7, 0.8, 1.25));
    const QString flat = freshFolder();
    // The flat set: nine 21 x 17 slices, where slice 4 holds the single value 7.0.
    for (int z = 0; z < 9; ++z) {
        Grid one = volumes::signedRamp(21, 17, 1);
        if (z == 4)
            std::fill(one.values.begin(), one.values.end(), 7.0);
        QVERIFY(volumes::write(flat + QStringLiteral("/s%1.nrrd").arg(z),
                               volumes::nrrdHeader(one, Type::Int16, "raw", false, UnitSpacing) + "\n"
                                   + volumes::samples(one, Type::Int16, false)));
    }
    // The placeholder words become the folders written above.
    options.replaceInStrings(QStringLiteral("SERIES"), series);
    options.replaceInStrings(QStringLiteral("VOLUME"), volume);
    options.replaceInStrings(QStringLiteral("FLAT"), flat);
    // --series makes several numbered pictures instead of one.
    const bool many = options.contains(QLatin1String("--series"));
    // Renders to out/p.png, streaming when asked. It returns the error stream's text, which
    // carries the progress, prefixed with "failed: " when the exit code is not 0.
    const auto run = [&](const QString &out, bool stream) {
        QString text, errors;
        QTextStream o(&text), e(&errors);
        QStringList args = options + QStringList{"--size", "90x70", "--out", out + "/p.png"};
        if (stream)
            args << "--stream";
        return runRenderCommand(args, o, e) == 0 ? errors : QStringLiteral("failed: ") + errors;
    };
    const QString fromMemory = freshFolder(), streamed = freshFolder();
    // The in-memory run gives the reference pictures.
    QVERIFY(!run(fromMemory, false).startsWith(QLatin1String("failed")));
    const QString progress = run(streamed, true);
    QVERIFY2(!progress.startsWith(QLatin1String("failed")), qPrintable(progress));
    // The progress must name the expected pass count followed by "(drawing)".
    QVERIFY2(progress.contains(passes + " (drawing)"), qPrintable(progress));
    // A one-pass row must never print "of 2 (drawing)", and a two-pass row must.
    QVERIFY2(passes.endsWith(QLatin1String("of 2")) == progress.contains(QLatin1String("of 2 (drawing)")),
             qPrintable(progress));
    // With --series 3, three pictures are written as p-000 to p-002.
    const QStringList names = many ? QStringList{"p-000.png", "p-001.png", "p-002.png"} : QStringList{"p.png"};
    for (const QString &name : names) {
        const QImage want(fromMemory + "/" + name), got(streamed + "/" + name);
        QVERIFY2(!want.isNull(), qPrintable(name));
        // Streamed pictures must match the in-memory ones pixel for pixel.
        QCOMPARE(firstDifference(got, want), QString());
    }
}

QTEST_GUILESS_MAIN(TestReduce)
#include "tst_reduce.moc"
