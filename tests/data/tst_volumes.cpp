/*
 * Tests that a stack written as one volume file loads into a SliceDatas set with the same cells,
 * value range, cell kinds and voxel size as the same stack written as one text file per slice.
 * writeVolumeForm builds each file form from a Grid inside a folder that freshFolder makes. Each
 * test then loads through loadSet, compares cells bit for bit with differenceFrom, and checks the
 * set's report line. Other cases cover flat slices, header-named data files, cut-short and lying
 * files, the slice budget, and the renderer and render command reading such files. Several cases
 * check that SliceBudget usage falls back to zero once the slices are freed.
 */
#include "data/slicebudget.h"
#include "app/rendercommand.h"
#include "data/slicedatas.h"
#include "view/renderer.h"

#include "messagelog.h"
#include "slicefixtures.h"
#include "view/referencerenderer.h"
#include "view/testviews.h"
#include "dicomfixtures.h"
#include "tifffixtures.h"
#include "volumefixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>

using volumes::Grid;
using volumes::Type;

// Qt Test fixture: each slot is one test, and each _data slot supplies that test's rows. The one
// object lives for the whole run, so tmp and made are shared by every row.
class TestVolumes : public QObject
{
    Q_OBJECT

private slots:
    void sameCellsAsSliceFiles_data();
    void sameCellsAsSliceFiles();
    void flatSlicesKeepTheirPlace_data();
    void flatSlicesKeepTheirPlace();
    void dataFilesOfHeadersInAFolder();
    void cutShortStreams_data();
    void cutShortStreams();
    void recordsCharged_data();
    void recordsCharged();
    void sampleTypes_data();
    void sampleTypes();
    void pictureOfAVolumeFile();
    void hostileFiles_data();
    void hostileFiles();
    void overBudgetStopsInsideTheFile();
    void renderCommandTakesAVolumeFile();

private:
    // Root for every folder the cases make; QTemporaryDir removes it with the fixture.
    QTemporaryDir tmp;
    // Count of folders made so far. It never resets, so each name freshFolder gives is new across
    // all tests and rows.
    int made = 0;
    // A fresh empty folder for each case.
    QString freshFolder()
    {
        // The pre-increment makes the first folder "1".
        const QString folder = tmp.filePath(QString::number(++made));
        QDir().mkpath(folder);
        return folder;
    }
};

namespace {

// Compares bit patterns rather than using ==, so 0.0 and -0.0 count as different and a NaN matches
// only the same NaN bits.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// filesSelected does the whole load in its one-argument form. The set comes back whether or not it
// loaded, so callers check loaded and report themselves.
std::unique_ptr<SliceDatas> loadSet(const QStringList &files)
{
    auto set = std::make_unique<SliceDatas>();
    set->filesSelected(files);
    return set;
}

// Where a cell of the set differs from the grid, or empty.
QString differenceFrom(const SliceDatas &set, const Grid &g)
{
    // A shape mismatch is reported as the set's width x height x slices before any cell is read,
    // so the loops below never index past the set's slices.
    if (set.slices.size() != g.slices || set.width != g.columns || set.height != g.rows)
        return QStringLiteral("%1 x %2 x %3").arg(set.width).arg(set.height).arg(set.slices.size());
    // Walks z, then y, then x, and returns the first differing cell. Both values print with 17
    // significant digits, so doubles that differ only in the last bit still show as different.
    for (int z = 0; z < g.slices; ++z)
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.columns; ++x)
                if (!sameBits(set.slices[z]->value(x, y), g.at(x, y, z)))
                    return QStringLiteral("cell %1, %2, %3: %4 for %5")
                        .arg(x)
                        .arg(y)
                        .arg(z)
                        .arg(set.slices[z]->value(x, y), 0, 'g', 17)
                        .arg(g.at(x, y, z), 0, 'g', 17);
    // An empty string means every cell matched; the tests compare against QString().
    return QString();
}

// Shared NRRD spacing lines: voxel size 0.7, 0.8 and 1.25 along the three axes. The other forms
// state the same sizes, so every form should give scanSpacing (1, 0.8/0.7, 1.25/0.7) with 0.7 mm
// as the unit.
const QByteArray LpsSpacing = "space: left-posterior-superior\n"
                              "space directions: (0.7,0,0) (0,0.8,0) (0,0,1.25)\n"
                              "space origin: (-10,-20,30)\n";

} // namespace

// Writes the grid as one volume in the named form (a multi-frame DICOM
// form changes g to its own size where it needs one) into folder; path is
// the file to open, or the folder for a form of several files.
void writeVolumeForm(const QString &form, Grid &g, const QString &folder, QString &path)
{
    // Prefix for every file written into folder.
    const QString at = folder + QLatin1Char('/');
    // Cleared first, so a form that no branch matches leaves path empty.
    path.clear();
    // Little-endian 16-bit samples of the grid, reused by the raw, compressed and detached forms.
    const QByteArray le = volumes::samples(g, Type::Int16, false);
    // The header, one empty line, then the samples, all in one file.
    if (form == QLatin1String("nrrd raw")) {
        path = at + "scan.nrrd";
        QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "raw", false, LpsSpacing) + "\n" + le));
    } else if (form == QLatin1String("nrrd gzip")) {
        path = at + "scan.nrrd";
        // deflated's second argument is true for the gzip-encoded NRRD forms and false for the
        // zlib MetaImage form.
        QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "gzip", false, LpsSpacing) + "\n"
                                         + volumes::deflated(le, true)));
    } else if (form == QLatin1String("nrrd big-endian")) {
        path = at + "scan.nrrd";
        // The samples are byte-swapped to match the big-endian flag in the header.
        QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "raw", true, LpsSpacing) + "\n"
                                         + volumes::samples(g, Type::Int16, true)));
    } else if (form == QLatin1String("nrrd detached")) {
        path = at + "scan.nhdr";
        // The header names its data file; the header file itself holds no samples.
        QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "raw", false, LpsSpacing, "scan.raw")));
        QVERIFY(volumes::write(at + "scan.raw", le));
    } else if (form == QLatin1String("nrrd detached gzip")) {
        path = at + "scan.nhdr";
        // The data sits in a subfolder, so the reader must resolve "cells/scan.raw.gz" against the
        // header's own folder.
        QVERIFY(QDir().mkpath(at + "cells"));
        QVERIFY(volumes::write(path,
                               volumes::nrrdHeader(g, Type::Int16, "gzip", false, LpsSpacing, "cells/scan.raw.gz")));
        QVERIFY(volumes::write(at + "cells/scan.raw.gz", volumes::deflated(le, true)));
    } else if (form == QLatin1String("nrrd ascii")) {
        path = at + "scan.nrrd";
        // Samples as text. Spacing is given as bare spacings with no space field, so no millimetre
        // unit is known; this matches the row with mm false.
        QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "ascii", false, "spacings: 0.7 0.8 1.25\n")
                                         + "\n" + volumes::asciiSamples(g)));
    } else if (form == QLatin1String("mha raw")) {
        path = at + "scan.mha";
        // With LOCAL, the samples follow the header directly in the same file, with no blank line
        // between them.
        QVERIFY(volumes::write(path, volumes::metaHeader(g, Type::Int16, false, 0, "0.7 0.8 1.25", "LOCAL") + le));
    } else if (form == QLatin1String("mha zlib")) {
        path = at + "scan.mha";
        const QByteArray z = volumes::deflated(le, false);
        // The header carries the compressed byte count z.size().
        QVERIFY(volumes::write(path, volumes::metaHeader(g, Type::Int16, true, z.size(), "0.7 0.8 1.25", "LOCAL") + z));
    } else if (form == QLatin1String("mhd with raw")) {
        path = at + "scan.mhd";
        // The header names scan.raw beside it.
        QVERIFY(volumes::write(path, volumes::metaHeader(g, Type::Int16, false, 0, "0.7 0.8 1.25", "scan.raw")));
        QVERIFY(volumes::write(at + "scan.raw", le));
    } else if (form == QLatin1String("nii") || form == QLatin1String("nii.gz")) {
        // The extension taken from form picks plain or gzip NIfTI.
        path = at + "scan." + form;
        QVERIFY(volumes::writeNifti(path, g, 0.7, 0.8, 1.25));
    } else if (form.contains(QLatin1String("TIFF")) || form.contains(QLatin1String("hyperstack"))) {
        // As Fiji saves a stack: the voxel size in the resolution and the
        // description.
        path = at + "scan.tif";
        // TIFF resolution is pixels per unit, so it is the reciprocal of the voxel size: 1/0.7 ≈
        // 1.43 pixels per mm along x.
        const float resolution[2] = {float(1 / 0.7), float(1 / 0.8)};
        const bool hyper = form.contains(QLatin1String("hyperstack"));
        const bool bytes = form.contains(QLatin1String("8-bit"));
        // For the 8-bit form, g itself is rewritten so later comparisons expect the bytes. The
        // ramp's -2000..2000 maps through round((v+2000)/16) to 0..250.
        if (bytes)
            for (double &v : g.values)
                v = std::round((v + 2000) / 16);
        // A hyperstack of 2 channels and 2 time points: channel fastest.
        const int channels = hyper ? 2 : 1, frames = hyper ? 2 : 1;
        // images is slices × channels × frames. For the hyperstack that is 3 × 2 × 2 = 12 pages,
        // which is the "3 of 12 pages" the test expects in the report.
        const QByteArray description = QStringLiteral("ImageJ=1.54f\nimages=%1\nchannels=%2\nslices=%3\nframes=%4\n"
                                                      "hyperstack=%5\nunit=mm\nspacing=1.25\n")
                                           .arg(g.slices * channels * frames)
                                           .arg(channels)
                                           .arg(g.slices)
                                           .arg(frames)
                                           .arg(hyper ? "true" : "false")
                                           .toLatin1();
        // One callback gives the value of each cell on each page; the page count matches the
        // description's images.
        QVERIFY(tiffs::writeTiffPages(
            path, bytes ? tiffs::Kind::U8 : tiffs::Kind::S16, tiffs::TiffLayout{}, g.columns, g.rows,
            g.slices * channels * frames,
            [&](int x, int y, int page) {
                // Splits a page into channel, slice and time, channel fastest. With 2 channels and
                // 3 slices, page 7 gives c = 1, z = (7/2)%3 = 0, t = 7/2/3 = 1.
                const int c = page % channels, z = page / channels % g.slices, t = page / channels / g.slices;
                // Only channel 0 at time 0 keeps the grid's values. Every other page is offset by
                // 1000c + 300t + 1 (1301 for c = 1, t = 1), so loading any page but the first
                // would fail the cell comparison.
                return g.at(x, y, z) + (c + t > 0 ? 1000 * c + 300 * t + 1 : 0);
            },
            description.constData(), resolution, RESUNIT_NONE));
    } else if (form.contains(QLatin1String("DICOM"))) {
        // The library's JPEG 2000 encoder overruns its buffer on tiny frames.
        if (form.endsWith(QLatin1String("JPEG 2000")))
            g = volumes::signedRamp(65, 63, 3);
        // Stored value + 1024 with the rescale in the shared groups; the
        // frames in the order 2, 0, 1 of their positions (or split over
        // two files, 2 and 0 in one, 1 in the other).
        const bool two = form.startsWith(QLatin1String("two"));
        // Frame lists per file: one file with frames 2, 0, 1, or two files holding {2, 0} and {1}.
        const QList<QList<int>> files = two ? QList<QList<int>>{{2, 0}, {1}} : QList<QList<int>>{{2, 0, 1}};
        // Each pass writes one file, and path ends as the last one written.
        for (int f = 0; f < files.size(); ++f) {
            dicomfixtures::Fixture fixture;
            fixture.width = g.columns;
            fixture.height = g.rows;
            fixture.frames = int(files[f].size());
            // Stored values are unsigned, so the grid is shifted up before storing.
            fixture.isSigned = false;
            for (int z : files[f]) {
                // Each cell is stored as value + 2048, so -2000 is stored as 48. The intercept
                // -2048 with slope 1 below turns it back into the grid's value.
                for (int y = 0; y < g.rows; ++y)
                    for (int x = 0; x < g.columns; ++x)
                        fixture.raw.push_back(int64_t(g.at(x, y, z)) + 2048);
                // Frame z lies at height 30 + 1.25z, giving 30, 31.25 and 32.5. The reader must
                // order frames by these heights, not by their order in the file.
                fixture.framePositions.push_back(QByteArray("-10\\-20\\") + QByteArray::number(30 + 1.25 * z));
            }
            // Rows run along +x and columns along +y, so the slices stack along z.
            fixture.sharedOrientation = "1\\0\\0\\0\\1\\0";
            // DICOM pixel spacing gives the row spacing first, so y is 0.8 and x is 0.7, as in the
            // other forms.
            fixture.sharedSpacing = "0.8\\0.7";
            fixture.sharedIntercept = "-2048";
            fixture.sharedSlope = "1";
            // The transfer syntax is chosen from the form's suffix; a form with no matching suffix
            // keeps the fixture's default.
            if (form.endsWith(QLatin1String("RLE")))
                fixture.syntax = gdcm::TransferSyntax::RLELossless;
            else if (form.endsWith(QLatin1String("JPEG lossless")))
                fixture.syntax = gdcm::TransferSyntax::JPEGLosslessProcess14_1;
            else if (form.endsWith(QLatin1String("JPEG-LS")))
                fixture.syntax = gdcm::TransferSyntax::JPEGLSLossless;
            else if (form.endsWith(QLatin1String("JPEG 2000")))
                fixture.syntax = gdcm::TransferSyntax::JPEG2000Lossless;
            // The deflated form is chosen by its suffix, independent of the syntax chosen above.
            fixture.deflated = form.endsWith(QLatin1String("deflated"));
            path = at + QStringLiteral("scan%1.dcm").arg(f);
            QString why;
            // why carries the writer's own failure text into the test's message.
            QVERIFY2(dicomfixtures::write(path, fixture, &why), qPrintable(why));
        }
        // The two-file form is loaded as its folder, and the caller expands the folder with
        // sliceFilesOf.
        if (two)
            path = folder;
    } else if (form == QLatin1String("DICOM series")) {
        // One file a slice, placed by its position; the files in reverse.
        for (int z = 0; z < g.slices; ++z) {
            dicomfixtures::Fixture fixture;
            fixture.width = g.columns;
            fixture.height = g.rows;
            for (int y = 0; y < g.rows; ++y)
                for (int x = 0; x < g.columns; ++x)
                    fixture.raw.push_back(int64_t(g.at(x, y, z)) + 2048);
            fixture.tags = {dicomfixtures::positionTag("-10\\-20\\" + QByteArray::number(30 + 1.25 * z)),
                            dicomfixtures::interceptTag("-2048"), dicomfixtures::slopeTag("1")};
            QString why;
            QVERIFY2(dicomfixtures::write(at + QStringLiteral("s%1.dcm").arg(g.slices - z), fixture, &why),
                     qPrintable(why));
        }
        path = folder;
    } else if (form == QLatin1String("hdr/img scaled")) {
        // Stored 0..4000, values = stored / 2 - 100, as a rescale gives them.
        path = at + "scan.hdr";
        // Collects the stored codes while turning g into the rescaled values, so -2000 becomes
        // stored 0, value -100, and 2000 becomes stored 4000, value 1900.
        std::vector<double> stored;
        for (double &v : g.values) {
            stored.push_back(v + 2000);
            v = (v + 2000) * 0.5 - 100;
        }
        // Slope 0.5 and intercept -100 go into the header beside the stored codes.
        QVERIFY(volumes::writeNifti(path, g, 0.7, 0.8, 1.25, 0.5, -100, stored));
        // Confirms the pair form: the samples land in scan.img beside the header.
        QVERIFY(QFile::exists(at + "scan.img"));
    }

}

// One row per form. mm says whether the form states its voxel size in millimetres.
void TestVolumes::sameCellsAsSliceFiles_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("mm"); // the voxel size is known in millimetres
    for (const char *form : {"nrrd raw", "nrrd gzip", "nrrd big-endian", "nrrd detached", "nrrd detached gzip",
                             "mha raw", "mha zlib", "mhd with raw", "nii", "nii.gz", "hdr/img scaled"})
        QTest::newRow(form) << QString::fromLatin1(form) << true;
    // The text NRRD gives bare spacings, so it is the only row with mm false.
    QTest::newRow("nrrd ascii") << QStringLiteral("nrrd ascii") << false;
    // Each TIFF form and the hyperstack go through the TIFF branch of writeVolumeForm.
    QTest::newRow("multi-page TIFF") << QStringLiteral("multi-page TIFF") << true;
    QTest::newRow("multi-page 8-bit TIFF") << QStringLiteral("multi-page 8-bit TIFF") << true;
    QTest::newRow("ImageJ hyperstack") << QStringLiteral("ImageJ hyperstack") << true;
    // Frames out of position order, placed by their functional groups.
    for (const char *form : {"multi-frame DICOM", "multi-frame DICOM, RLE", "multi-frame DICOM, JPEG lossless",
                             "multi-frame DICOM, JPEG-LS", "multi-frame DICOM, JPEG 2000", "multi-frame DICOM, deflated",
                             "two multi-frame DICOM files"})
        QTest::newRow(form) << QString::fromLatin1(form) << true;
}

// The same small stack of odd size in every form gives the same cells and
// voxel size as its one-file-per-slice twin: a set of text slices.
void TestVolumes::sameCellsAsSliceFiles()
{
    // form picks the branch of writeVolumeForm.
    QFETCH(QString, form);
    QFETCH(bool, mm);
    const QString folder = freshFolder();
    // The default ramp: 7 × 5 × 3 cells, the odd size the hostile-file headers also rely on.
    Grid g = volumes::signedRamp();
    const QString at = folder + QLatin1Char('/');
    QString path;
    writeVolumeForm(form, g, folder, path);
    // A QVERIFY failing inside writeVolumeForm returns only from the helper, so the failure is
    // checked here before going on.
    if (QTest::currentTestFailed())
        return;
    // The twin: one text slice a file.
    const QString twinFolder = freshFolder();
    QStringList twinFiles;
    for (int z = 0; z < g.slices; ++z) {
        twinFiles << twinFolder + QStringLiteral("/slice_%1.dat").arg(z);
        // One text file per slice, filled from the same grid cells.
        QVERIFY(fixtures::writeBytes(twinFiles.last(),
                                     fixtures::rangeText(g.columns, g.rows, [&](int x, int y) { return g.at(x, y, z); })));
    }
    // The twin is checked against g first, so a mismatch in the volume form is not blamed on the
    // text slices.
    const auto twin = loadSet(twinFiles);
    QCOMPARE(differenceFrom(*twin, g), QString());

    // Captures debug lines while it is in scope, so a failed load prints the reader's reasons.
    MessageLog log;
    // A folder path, as the two-file DICOM form gives, is expanded to its slice files.
    const auto set = loadSet(QFileInfo(path).isDir() ? sliceFilesOf(path) : QStringList{path});
    // loaded must be true; on failure the captured debug lines are printed.
    QVERIFY2(set->loaded, qPrintable(log.debugLines().join(u'\n')));
    QCOMPARE(differenceFrom(*set, g), QString());
    // vmin and vmax must match the twin's range exactly.
    QCOMPARE(set->vmin, twin->vmin);
    QCOMPARE(set->vmax, twin->vmax);
    // Only the hyperstack reports anything: it reads only the first channel and time point.
    if (form.contains(QLatin1String("hyperstack")))
        QCOMPARE(set->report.message(),
                 QStringLiteral("scan.tif: the first of 2 channels and 2 time points (3 of 12 pages)"));
    else
        QCOMPARE(set->report.message(), QString());
    // Each slice must use the same cell kind as the twin, except the two forms below.
    for (int z = 0; z < g.slices; ++z) {
        // Rescaled stored values are 16-bit codes with the rescale, where
        // the text gives doubles; 8-bit pages are 8-bit levels.
        const CellKind kind = form.contains(QLatin1String("scaled")) ? CellKind::Codes
                              : form.contains(QLatin1String("8-bit")) ? CellKind::Bytes
                                                                      : twin->slices[z]->cellKind();
        QCOMPARE(set->slices[z]->cellKind(), kind);
    }
    // Each slice is named by its file and its place in it.
    if (form.contains(QLatin1String("DICOM")))
        QCOMPARE(set->sliceNames.first(), at + (form.startsWith(QLatin1String("two")) ? "scan0.dcm [2]" : "scan0.dcm [2]"));
    else
        for (int z = 0; z < g.slices; ++z)
            QCOMPARE(set->sliceNames[z], QStringLiteral("%1 [%2]").arg(path).arg(z + 1));
    // Spacing is relative to x, so x is 1. For z that is 1.25/0.7 ≈ 1.786.
    QVERIFY(set->scanSpacing.has_value());
    QCOMPARE(set->scanSpacing->x, 1.0);
    QVERIFY(std::abs(set->scanSpacing->y - 0.8 / 0.7) < 1e-6);
    QVERIFY(std::abs(set->scanSpacing->z - 1.25 / 0.7) < 1e-6);
    // A real size is known only when the form states millimetres; it is then x's size, 0.7.
    QCOMPARE(set->scanUnitMm.has_value(), mm);
    if (mm)
        QVERIFY(std::abs(*set->scanUnitMm - 0.7) < 1e-6);

    // A folder holding the scan gives the same slices; a data file beside
    // its header is read with it, and no skipped file.
    if (!form.startsWith(QLatin1String("two"))) {
        // The whole folder, including data files such as scan.raw, must give the same slices and
        // not extra ones.
        const auto fromFolder = loadSet(sliceFilesOf(folder));
        QCOMPARE(differenceFrom(*fromFolder, g), QString());
        // The hyperstack still reports its unread channels, so its message is not checked here.
        if (!form.contains(QLatin1String("hyperstack")))
            QCOMPARE(fromFolder->report.message(), QString());
    }
}

// Rows for each form with one flat slice in each position, plus the special cases below.
void TestVolumes::flatSlicesKeepTheirPlace_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QList<int>>("flat"); // slices all of one value (air)
    QTest::addColumn<QString>("message");
    for (const char *form : {"nrrd raw", "nrrd gzip", "mha raw", "nii", "multi-page TIFF", "multi-frame DICOM",
                             "two multi-frame DICOM files", "DICOM series"}) {
        for (int z : {0, 1, 2}) {
            const char *where = z == 0 ? "first" : z == 1 ? "middle" : "last";
            // Placed forms keep every slice, so the expected message is empty.
            QTest::addRow("%s, %s slice flat", form, where) << QString::fromLatin1(form) << QList<int>{z} << QString();
        }
    }
    // Two flat slices around a normal one still load as a placed set.
    QTest::newRow("nrrd raw, two flat") << "nrrd raw" << QList<int>{0, 2} << QString();
    // A set of one value is no set: nothing is drawn.
    QTest::newRow("nrrd raw, all flat") << "nrrd raw" << QList<int>{0, 1, 2} << "3 of 3 slices skipped (1 file): 3 flat";
    // A plain list of slice files states no places: a flat file is left out.
    QTest::newRow("slice files, middle flat") << "slice files" << QList<int>{1} << "1 of 3 files skipped: 1 flat";
}

// Where the file or the scanner states where each slice lies, a flat slice
// keeps its place; the slices above it do not move down.
void TestVolumes::flatSlicesKeepTheirPlace()
{
    // message is the report line the load must give; it is empty where every slice is kept.
    QFETCH(QString, form);
    QFETCH(QList<int>, flat);
    QFETCH(QString, message);
    const QString folder = freshFolder();
    Grid g = volumes::signedRamp();
    // Fills each flat slice with -1000. The index (z·rows + y)·columns + x follows the same order
    // that g.at reads.
    for (int z : flat)
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.columns; ++x)
                g.values[size_t((z * g.rows + y) * g.columns + x)] = -1000;
    QString path;
    QStringList files;
    // The plain-list case writes text slices directly, giving the loader no positions.
    if (form == QLatin1String("slice files")) {
        for (int z = 0; z < g.slices; ++z) {
            files << folder + QStringLiteral("/slice_%1.dat").arg(z);
            QVERIFY(fixtures::writeBytes(files.last(), fixtures::rangeText(g.columns, g.rows, [&](int x, int y) {
                                             return g.at(x, y, z);
                                         })));
        }
    } else {
        // Every other form is written by the shared helper from the modified grid.
        writeVolumeForm(form, g, folder, path);
        if (QTest::currentTestFailed())
            return;
        // A folder path is expanded to its slice files.
        files = QFileInfo(path).isDir() ? sliceFilesOf(path) : QStringList{path};
    }
    const auto set = loadSet(files);
    QCOMPARE(set->report.message(), message);
    // When every slice is flat, nothing loads and no slice is kept.
    if (flat.size() == g.slices) {
        QVERIFY(!set->loaded);
        QCOMPARE(set->slices.size(), 0);
    } else if (form == QLatin1String("slice files")) {
        // Unplaced slice files drop the flat file, so 2 of 3 remain.
        QCOMPARE(set->slices.size(), g.slices - flat.size());
    } else {
        // Placed forms keep all three slices in place, flat ones included.
        QCOMPARE(differenceFrom(*set, g), QString());
        // The flat slices' cells count in the range.
        QCOMPARE(set->vmin, *std::min_element(g.values.begin(), g.values.end()));
        QCOMPARE(set->vmax, *std::max_element(g.values.begin(), g.values.end()));
        QVERIFY(set->loaded);
    }
}

// The files a folder's headers name are their data, not slice files; the
// folder is looked at once for all its files, and again when a header
// changes or a header comes.
void TestVolumes::dataFilesOfHeadersInAFolder()
{
    // Folder holding one header with its data file, an unnamed data file and many unclaimed files.
    const QString folder = freshFolder();
    const QString at = folder + QLatin1Char('/');
    const Grid g = volumes::signedRamp();
    const QByteArray le = volumes::samples(g, Type::Int16, false);
    // The header names scan.raw as its data file.
    QVERIFY(volumes::write(at + "scan.nhdr", volumes::nrrdHeader(g, Type::Int16, "raw", false, LpsSpacing, "scan.raw")));
    QVERIFY(volumes::write(at + "scan.raw", le));
    // Same bytes as scan.raw, but no header names it.
    QVERIFY(volumes::write(at + "other.raw", le));
    QVERIFY(volumes::write(at + "notes.log", "a log\n"));
    // 300 files of 0 to 4 bytes.
    for (int i = 0; i < 300; ++i) // files no reader claims
        QVERIFY(volumes::write(at + QStringLiteral("thumb%1.bin").arg(i), QByteArray(i % 5, 'x')));

    // The whole folder is loaded, and the slices come only through the header.
    auto set = loadSet(sliceFilesOf(folder));
    QCOMPARE(differenceFrom(*set, g), QString());
    // Only scan.raw counts as a data file; the other 302 files are not slices.
    QCOMPARE(set->report.dataFiles, 1);
    QCOMPARE(set->report.notSlice, 302); // other.raw, notes.log and the 300

    // The header names another file now (a later time, as an edit gives it).
    QVERIFY(volumes::write(at + "scan.nhdr", volumes::nrrdHeader(g, Type::Int16, "raw", false, LpsSpacing, "other.raw")));
    {
        QFile header(at + "scan.nhdr");
        QVERIFY(header.open(QIODevice::ReadWrite));
        // The modification time is set 5 seconds ahead, so it differs from the time seen at the
        // earlier load.
        QVERIFY(header.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    // With the new header, other.raw is the data file and scan.raw becomes a non-slice file.
    set = loadSet({at + "scan.nhdr", at + "scan.raw", at + "other.raw"});
    QCOMPARE(differenceFrom(*set, g), QString());
    QCOMPARE(set->report.dataFiles, 1);
    QCOMPARE(set->report.notSlice, 1); // scan.raw

    // A new header in the folder, naming the log.
    QVERIFY(volumes::write(at + "log.mhd", volumes::metaHeader(g, Type::Int16, false, 0, "1 1 1", "notes.log")));
    // notes.log now counts as data; scan.raw is still not a slice.
    set = loadSet({at + "notes.log", at + "scan.raw"});
    QCOMPARE(set->report.dataFiles, 1);
    QCOMPARE(set->report.notSlice, 1);
}

void TestVolumes::cutShortStreams_data()
{
    // Forms whose streams can be cut short.
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("reason"); // what the line says of the file
    // reason is a part of the report line that names what went wrong.
    QTest::newRow("nrrd gzip") << "nrrd gzip" << "the compressed data ends early after 2 of 3 slices";
    QTest::newRow("nrrd detached gzip") << "nrrd detached gzip" << "the compressed data ends early after 2 of 3 slices";
    QTest::newRow("nrrd ascii") << "nrrd ascii" << "after 2 of 3 slices";
    QTest::newRow("mha zlib") << "mha zlib" << "the compressed data ends early after 2 of 3 slices";
    QTest::newRow("nii.gz") << "nii.gz" << "the compressed data ends early after 2 of 3 slices";
}

// A compressed (or text) stream that ends before the header's size is left
// out with the slices it gave, as a raw file that holds too little is; the
// set's other file stays, and the line says why, in the panel's report and
// in norv-render's line, read whole or streamed.
void TestVolumes::cutShortStreams()
{
    // Each row cuts one stream-based form short.
    QFETCH(QString, form);
    QFETCH(QString, reason);
    const QString folder = freshFolder();
    const QString at = folder + QLatin1Char('/');
    Grid g = volumes::signedRamp();
    QString path;
    writeVolumeForm(form, g, folder, path);
    if (QTest::currentTestFailed())
        return;
    // The stream cut short: the longest cut that still gives a slice and
    // then ends early.
    const QString cut = form.startsWith(QLatin1String("nrrd detached")) ? at + "cells/scan.raw.gz" : path;
    QByteArray whole;
    {
        QFile f(cut);
        QVERIFY(f.open(QIODevice::ReadOnly));
        whole = f.readAll();
    }
    bool found = false;
    // Shrinks the file 4 bytes at a time, from one byte short down to a quarter of its size. It
    // stops at the first length where readSlices still returns slices but ends as NotSliceFile,
    // which is the longest cut that gives a slice and then ends early.
    for (qsizetype size = whole.size() - 1; size > whole.size() / 4 && !found; size -= 4) {
        QVERIFY(volumes::write(cut, whole.left(size)));
        SliceLoadControl control;
        found = !readSlices(path, &control).empty() && control.result == SliceLoad::NotSliceFile;
    }
    // Some cut in that range must give this partial result.
    QVERIFY(found);
    // An intact raw NRRD in its own folder, the set's other file.
    const QString good = freshFolder() + QStringLiteral("/good.nrrd");
    QVERIFY(volumes::write(good, volumes::nrrdHeader(g, Type::Int16, "raw", false, LpsSpacing) + "\n"
                                     + volumes::samples(g, Type::Int16, false)));

    // The cut file comes first, so once it is dropped the set's first slice must be good's first.
    const auto set = loadSet({path, good});
    QCOMPARE(differenceFrom(*set, g), QString());
    QCOMPARE(set->sliceNames.first(), good + QStringLiteral(" [1]"));
    // Only good remains in the set's file list.
    QCOMPARE(set->files, QStringList{good});
    // The fixed start of the report line; the reason and "(left out)" follow it.
    const QString line = QStringLiteral("1 of 2 files skipped: 1 not slice files; %1: ").arg(QFileInfo(path).fileName());
    QVERIFY2(set->report.message().startsWith(line) && set->report.message().contains(reason)
                 && set->report.message().endsWith(QLatin1String("(left out)")),
             qPrintable(set->report.message()));

    // Runs the render command on the same two-file list, once read whole and once streamed.
    for (const bool streamed : {false, true}) {
        QString out, err;
        QTextStream o(&out), e(&err);
        const QString list = freshFolder() + QStringLiteral("/set.lst");
        // A list file naming one path per line.
        QVERIFY(volumes::write(list, QFile::encodeName(path) + "\n" + QFile::encodeName(good) + "\n"));
        QStringList args{"--set", list, "--size", "16", "--out", freshFolder() + QStringLiteral("/p.png")};
        if (streamed)
            args << "--stream";
        // The command still exits 0 with one file skipped, and writes the reason to its error
        // stream.
        QCOMPARE(runRenderCommand(args, o, e), 0);
        QVERIFY2(err.contains(QStringLiteral("norv-render: set 1: ") + line) && err.contains(reason), qPrintable(err));
    }
}

void TestVolumes::recordsCharged_data()
{
    // streamed is true when the cells are dropped once visited.
    QTest::addColumn<bool>("streamed"); // the cells dropped once seen
    // factor is the reduction factor passed to the load.
    QTest::addColumn<int>("factor");
    QTest::newRow("in memory") << false << 1;
    QTest::newRow("reduced") << false << 2;
    QTest::newRow("streamed") << true << 1;
}

// The budget counts what a set keeps of each slice besides its cells (its
// record, tiles' bounds, name), so that a stack of many small slices stays
// within the limit; a streamed set keeps records alone.
void TestVolumes::recordsCharged()
{
    // Each row chooses whether the load streams and how much it reduces.
    QFETCH(bool, streamed);
    QFETCH(int, factor);
    // 300 small 20 × 12 slices, so record overhead is large next to the cells.
    const Grid g = volumes::signedRamp(20, 12, 300);
    const QString path = freshFolder() + QStringLiteral("/many.nrrd");
    QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "raw", false, LpsSpacing) + "\n"
                                     + volumes::samples(g, Type::Int16, false)));
    // A visitor that does nothing. Passing one makes the load stream, so no cells are kept.
    struct Nothing : SliceVisitor
    {
        void visit(const SliceData &, const QString &) override {}
    } nothing;
    {
        SliceDatas set;
        // Loads with the row's reduction; the visitor is given only for the streamed row.
        set.filesSelected({path}, Reduction{factor, false}, streamed ? &nothing : nullptr);
        // The slice count is rounded up: factor 2 gives (300 + 1)/2 = 150 slices.
        QCOMPARE(set.slices.size(), (300 + factor - 1) / factor);
        qint64 cells = 0, records = 0;
        for (int k = 0; k < set.slices.size(); ++k) {
            cells += set.slices[k]->cellBytes();
            records += set.slices[k]->recordCharge();
        }
        // Two bytes a kept cell, using set.width and set.height, which already reflect any
        // reduction. The streamed row keeps none.
        QCOMPARE(cells, streamed ? 0 : qint64(set.slices.size()) * set.width * set.height * 2);
        // Each record charge must be more than the bare SliceData object.
        QVERIFY(records > qint64(set.slices.size()) * qint64(sizeof(SliceData)));
        // The global budget must equal exactly what the slices report.
        QCOMPARE(SliceBudget::instance().used(), cells + records);
    }
    // The set has been destroyed, so every charge must have been returned.
    QCOMPARE(SliceBudget::instance().used(), qint64(0));
}

void TestVolumes::sampleTypes_data()
{
    // Columns for each sample type and the cell kind it should load as.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<double>("scale"); // values = ramp * scale + shift
    QTest::addColumn<double>("shift");
    QTest::addColumn<int>("kind");
    // Adds a little-endian row and, for types wider than one byte, a big-endian row.
    const auto add = [](const char *name, Type t, double scale, double shift, CellKind kind) {
        for (const bool big : {false, true}) {
            if (volumes::bytesOf(t) == 1 && big)
                continue;
            QTest::addRow("%s%s", name, big ? ", big-endian" : "")
                << int(t) << big << scale << shift << int(kind);
        }
    };
    // The ramp runs from -2000 to 2000.
    add("8-bit unsigned", Type::UInt8, 0.06, 125, CellKind::Bytes);
    // Spans -120..120 and is expected to load as codes.
    add("8-bit signed", Type::Int8, 0.06, 0, CellKind::Codes);
    add("16-bit signed", Type::Int16, 1, 0, CellKind::Codes);
    // 16 × ±2000 + 32768 spans 768..64768.
    add("16-bit unsigned", Type::UInt16, 16, 32768, CellKind::Codes);
    // Spans 98000..102000: 32-bit values with a span of only 4000.
    add("32-bit signed within 16 bits", Type::Int32, 1, 100000, CellKind::Codes);
    // Spans ±2,000,000, too wide for 16-bit codes, so it loads as doubles.
    add("32-bit signed, wide", Type::Int32, 1000, 0, CellKind::Doubles);
    // Centred on 3e9, above the signed 32-bit range.
    add("32-bit unsigned, wide", Type::UInt32, 1000, 3000000000.0, CellKind::Doubles);
    // Whole-number floats load as codes.
    add("32-bit float, whole", Type::Float32, 1, 0, CellKind::Codes);
    // Steps of 0.01 need floats.
    add("32-bit float, fractions", Type::Float32, 0.01, 0, CellKind::Floats);
    // Steps of 0.001 offset by 0.3 need doubles.
    add("64-bit float, fractions", Type::Float64, 0.001, 0.3, CellKind::Doubles);
}

// Every sample type in both byte orders, each in the narrowest exact cell.
void TestVolumes::sampleTypes()
{
    // Each row is one sample type in one byte order.
    QFETCH(int, type);
    QFETCH(bool, bigEndian);
    QFETCH(double, scale);
    QFETCH(double, shift);
    QFETCH(int, kind);
    const Type t = Type(type);
    // A small 9 × 4 × 3 ramp.
    Grid g = volumes::signedRamp(9, 4, 3);
    for (double &v : g.values) {
        v = v * scale + shift;
        // Integer types are rounded and Float32 is narrowed to float precision, so g holds exactly
        // what the file can store.
        if (volumes::bytesOf(t) < 4 || t == Type::Int32 || t == Type::UInt32)
            v = std::round(v);
        if (t == Type::Float32)
            v = double(float(v));
    }
    const QString path = freshFolder() + QStringLiteral("/v.nrrd");
    // Writes that type in the row's byte order.
    QVERIFY(volumes::write(path, volumes::nrrdHeader(g, t, "raw", bigEndian, "spacings: 1 1 1\n") + "\n"
                                     + volumes::samples(g, t, bigEndian)));
    const auto set = loadSet({path});
    QCOMPARE(differenceFrom(*set, g), QString());
    // Every slice must use the row's cell kind.
    for (const SliceData *s : std::as_const(set->slices))
        QCOMPARE(int(s->cellKind()), kind);
}

// The picture of a one-file scan is the literal reference's.
void TestVolumes::pictureOfAVolumeFile()
{
    // A 23 × 17 × 9 ramp written as gzip NRRD.
    Grid g = volumes::signedRamp(23, 17, 9);
    const QString path = freshFolder() + QStringLiteral("/scan.nrrd");
    QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "gzip", false, LpsSpacing) + "\n"
                                     + volumes::deflated(volumes::samples(g, Type::Int16, false), true)));
    // The nine slices are loaded once and shared by both views.
    const auto data = loadSet({path});
    QCOMPARE(data->slices.size(), 9);
    // The render set holds pointers into data's slices, so data must outlive it.
    RenderSet set;
    for (const SliceData *s : std::as_const(data->slices))
        set.slices.append(s);
    set.sw = data->width;
    set.sh = data->height;
    set.look.lo = -1500;
    set.look.hi = 1800;
    // The voxel size read from the file drives the picture.
    set.look.spacing = *data->scanSpacing;
    set.look.vColor = QColor(0, 127, 127);
    set.look.sColor = QColor(200, 30, 0);
    set.look.cut = CutMode::Layer;
    set.look.slider = 3;
    set.look.normal = Vec3{0.3, 0.2, 0.93};
    // Two named views, each compared with the reference renderer at 57 × 43.
    for (const char *view : {"start", "oblique"}) {
        const RenderView v = namedView(QString::fromLatin1(view));
        const QImage want = reference::picture(v, {set}, 57, 43);
        QCOMPARE(firstDifference(renderPicture(v, {set}, 57, 43), want), QString());
    }
}

void TestVolumes::hostileFiles_data()
{
    QTest::addColumn<QString>("kind");
    // result is how readSlices must end for that file.
    QTest::addColumn<int>("result"); // how the hostile file ends, as a SliceLoad
    QTest::addColumn<QString>("reason"); // in the debug log
    QTest::newRow("sizes beyond the file") << "beyond" << int(SliceLoad::NotSliceFile) << "the file holds";
    QTest::newRow("negative size") << "negative" << int(SliceLoad::NotSliceFile) << "not positive";
    QTest::newRow("zero size") << "zero" << int(SliceLoad::NotSliceFile) << "not positive";
    QTest::newRow("2^40 cells") << "huge" << int(SliceLoad::NotSliceFile) << "no slice set's";
    QTest::newRow("2^40 cells, gzip") << "huge gzip" << int(SliceLoad::NotSliceFile) << "ends early";
    QTest::newRow("2^40 cells, mha") << "huge mha" << int(SliceLoad::NotSliceFile) << "the file holds";
    QTest::newRow("damaged gzip") << "damaged" << int(SliceLoad::NotSliceFile) << "damaged";
    QTest::newRow("data file is a FIFO") << "fifo" << int(SliceLoad::NotRegularFile) << "not a regular file";
    QTest::newRow("data file is a device") << "device" << int(SliceLoad::NotRegularFile) << "not a regular file";
    QTest::newRow("data file is missing") << "missing" << int(SliceLoad::Unreadable) << "missing";
    QTest::newRow("NIfTI image is a FIFO") << "nifti fifo" << int(SliceLoad::NotRegularFile) << "not a regular file";
    QTest::newRow("NIfTI image is missing") << "nifti missing" << int(SliceLoad::Unreadable) << "bad.img is missing";
    QTest::newRow("NIfTI offset negative") << "nifti offset -1000" << int(SliceLoad::NotSliceFile) << "vox_offset -1000";
    QTest::newRow("NIfTI offset not a number") << "nifti offset nan" << int(SliceLoad::NotSliceFile) << "vox_offset nan";
    QTest::newRow("cells spread over files") << "list" << int(SliceLoad::NotSliceFile) << "several files";
    QTest::newRow("64-bit samples") << "int64" << int(SliceLoad::NotSliceFile) << "no sample type";
    // Read as far as the header says; what follows is not looked at.
    QTest::newRow("gzip inflating beyond the header") << "longer" << int(SliceLoad::Slice) << "";
}

// Headers that lie: each such file is left out with a clear reason, and
// the set's other file still loads.
void TestVolumes::hostileFiles()
{
    // kind picks how the bad file is built.
    QFETCH(QString, kind);
    QFETCH(int, result);
    QFETCH(QString, reason);
    const QString folder = freshFolder();
    const QString at = folder + QLatin1Char('/');
    Grid g = volumes::signedRamp();
    const QByteArray le = volumes::samples(g, Type::Int16, false);
    // An intact file, loaded beside each bad one at the end.
    const QString good = at + "good.nrrd";
    QVERIFY(volumes::write(good, volumes::nrrdHeader(g, Type::Int16, "raw", false, LpsSpacing) + "\n" + le));
    QString path = at + "bad.nrrd";
    // The default header for the 7 × 5 × 3 ramp; the replace calls below rely on its exact text.
    QByteArray header = volumes::nrrdHeader(g, Type::Int16, "raw", false, LpsSpacing);
    if (kind == QLatin1String("beyond")) {
        // One byte short of the header's size.
        QVERIFY(volumes::write(path, header + "\n" + le.left(le.size() - 1)));
    } else if (kind == QLatin1String("negative") || kind == QLatin1String("zero")) {
        header.replace("sizes: 7 5 3", kind == QLatin1String("zero") ? "sizes: 7 0 3" : "sizes: 7 -5 3");
        QVERIFY(volumes::write(path, header + "\n" + le));
    } else if (kind.startsWith(QLatin1String("huge"))) {
        if (kind == QLatin1String("huge mha")) {
            path = at + "bad.mha";
            Grid big = g;
            // 8192 · 8192 · 16384 = 2^13 · 2^13 · 2^14 = 2^40 cells, with only the small ramp's
            // bytes behind the header.
            big.columns = big.rows = 8192;
            big.slices = 16384; // 2^40 cells
            QVERIFY(volumes::write(path, volumes::metaHeader(big, Type::Int16, false, 0, "1 1 1", "LOCAL") + le));
        } else {
            // "huge" puts 2^40 cells in one slice of 1048576 × 1048576. The gzip version spreads
            // them over 16384 slices, but its stream holds only the small ramp, so it ends early.
            header.replace("sizes: 7 5 3", kind == QLatin1String("huge") ? "sizes: 1048576 1048576 1" : "sizes: 8192 8192 16384");
            if (kind == QLatin1String("huge gzip"))
                header.replace("encoding: raw", "encoding: gzip");
            QVERIFY(volumes::write(path, header + "\n" + (kind == QLatin1String("huge gzip") ? volumes::deflated(le, true) : le)));
        }
    } else if (kind == QLatin1String("damaged")) {
        header.replace("encoding: raw", "encoding: gzip");
        QByteArray z = volumes::deflated(le, true);
        // Flips every third byte after the first 12 and before the last 8 of the compressed
        // stream.
        for (int i = 12; i < z.size() - 8; i += 3)
            z[i] = char(z[i] ^ 0x5a);
        QVERIFY(volumes::write(path, header + "\n" + z));
    } else if (kind == QLatin1String("fifo") || kind == QLatin1String("device") || kind == QLatin1String("missing")) {
        path = at + "bad.nhdr";
        QString data = at + "bad.raw";
        if (kind == QLatin1String("fifo"))
            QCOMPARE(mkfifo(QFile::encodeName(data).constData(), 0600), 0);
        else if (kind == QLatin1String("device"))
            data = QStringLiteral("/dev/zero");
        // In the missing case, bad.raw is named but never written.
        QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "raw", false, LpsSpacing, QFile::encodeName(data))));
    } else if (kind == QLatin1String("nifti fifo") || kind == QLatin1String("nifti missing")) {
        path = at + "bad.hdr";
        QVERIFY(volumes::writeNifti(path, g, 1, 1, 1));
        // Removes the image half of the pair, so the header names a missing file.
        QVERIFY(QFile::remove(at + "bad.img"));
        if (kind == QLatin1String("nifti fifo"))
            QCOMPARE(mkfifo(QFile::encodeName(at + "bad.img").constData(), 0600), 0);
    } else if (kind.startsWith(QLatin1String("nifti offset"))) {
        path = at + "bad.nii";
        QVERIFY(volumes::writeNifti(path, g, 1, 1, 1));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Writes a float offset of -1000 or NaN over the header's own value.
        const float offset = kind.endsWith(QLatin1String("nan")) ? std::nanf("") : -1000.0f;
        QVERIFY(f.seek(108)); // vox_offset of a NIfTI-1 header, little endian here
        QCOMPARE(f.write(reinterpret_cast<const char *>(&offset), 4), qint64(4));
    } else if (kind == QLatin1String("list")) {
        path = at + "bad.nhdr";
        // LIST spreads the cells over the two named files.
        QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "raw", false, LpsSpacing, "LIST") + "a.raw\nb.raw\n"));
    } else if (kind == QLatin1String("int64")) {
        header.replace("type: short", "type: int64");
        // Four copies of the samples, so the byte count fits 8-byte samples: 7 · 5 · 3 · 8 = 840 =
        // 4 · 210.
        QVERIFY(volumes::write(path, header + "\n" + le + le + le + le));
    } else if (kind == QLatin1String("longer")) {
        header.replace("encoding: raw", "encoding: gzip");
        // The stream inflates to three grids' worth of data, but the header asks for one.
        QVERIFY(volumes::write(path, header + "\n" + volumes::deflated(le + le + le, true)));
    }

    // Captures the debug lines, where the reason must appear.
    MessageLog log;
    SliceLoadControl control;
    // Reads the bad file alone to check how it ends.
    std::vector<std::unique_ptr<SliceData>> slices = readSlices(path, &control);
    QCOMPARE(int(control.result), result);
    // The one loading row gives all 3 slices; they are freed before the budget check.
    if (result == int(SliceLoad::Slice)) {
        QCOMPARE(int(slices.size()), g.slices);
        slices.clear();
    } else {
        // A left-out file gives no slices, and the debug log must hold the row's reason.
        QVERIFY(slices.empty());
        const QString lines = log.debugLines().join(u'\n');
        QVERIFY2(lines.contains(reason), qPrintable(lines));
    }
    // Everything charged while reading must be returned, loaded or not.
    QCOMPARE(SliceBudget::instance().used(), qint64(0));

    // The rest of the set loads; the line says why the file was left out.
    const auto set = loadSet({path, good});
    // The loading row gives 3 + 3 slices; otherwise only good's 3 remain.
    QCOMPARE(set->slices.size(), result == int(SliceLoad::Slice) ? 2 * g.slices : g.slices);
    // Only left-out files must appear in the report, named and with the row's reason.
    if (result != int(SliceLoad::Slice))
        QVERIFY2(set->report.message().contains(QFileInfo(path).fileName() + QStringLiteral(": "))
                     && set->report.message().contains(reason),
                 qPrintable(set->report.message()));
}

// A volume larger than the budget stops at the slice that would exceed it;
// the slices before it stay, and the line tells what the whole needs.
void TestVolumes::overBudgetStopsInsideTheFile()
{
    // 40 gzip-compressed slices of 64 × 32.
    Grid g = volumes::signedRamp(64, 32, 40);
    const QString path = freshFolder() + QStringLiteral("/scan.nrrd");
    QVERIFY(volumes::write(path, volumes::nrrdHeader(g, Type::Int16, "gzip", false, LpsSpacing) + "\n"
                                     + volumes::deflated(volumes::samples(g, Type::Int16, false), true)));
    // 64 · 32 · 2 = 4096 bytes of cells per slice.
    const qint64 slice = 64 * 32 * 2;
    // Resets the limit to 0 when the test returns, including an early return from a failed check.
    struct Restore
    {
        ~Restore() { SliceBudget::instance().setLimit(0); }
    } restore;
    // Each slice's cells and its record.
    const qint64 record = sliceRecordBytes(64 * 32 / 256 * 4, 0, path.size() + 10);
    // Room for exactly ten slices with their records, plus 100 bytes, so the eleventh slice goes
    // over.
    SliceBudget::instance().setLimit(10 * (slice + record) + 100);
    const auto set = loadSet({path});
    // The ten slices read before the limit are kept.
    QCOMPARE(set->slices.size(), 10);
    QVERIFY(set->report.overBudget);
    // needed lies between the 40 slices' cells, 163840 bytes, and their cells plus records.
    QVERIFY2(set->report.needed >= 40 * slice && set->report.needed <= 40 * (slice + record),
             qPrintable(QString::number(set->report.needed)));
    QVERIFY2(set->report.message().contains(QStringLiteral("needs about 1 MB")), qPrintable(set->report.message()));
}

// norv-render --set FILE draws a one-file scan as the same scan's slice
// files with the file's voxel size.
void TestVolumes::renderCommandTakesAVolumeFile()
{
    // The same 23 × 17 × 9 ramp as gzip NIfTI and as text slice files.
    const Grid g = volumes::signedRamp(23, 17, 9);
    const QString folder = freshFolder();
    const QString nifti = folder + QStringLiteral("/scan.nii.gz");
    QVERIFY(volumes::writeNifti(nifti, g, 0.7, 0.8, 1.25));
    const QString twin = freshFolder();
    for (int z = 0; z < g.slices; ++z)
        QVERIFY(fixtures::writeBytes(twin + QStringLiteral("/s%1.dat").arg(z),
                                     fixtures::rangeText(g.columns, g.rows, [&](int x, int y) { return g.at(x, y, z); })));
    // Parses, loads and renders. Any failure gives a null image, which then fails the comparisons.
    const auto picture = [](const QStringList &args) {
        RenderCommand cmd;
        QString error;
        // The same section, turn and size are added to every call, so two pictures differ only in
        // set and spacing.
        if (!cmd.parse(args + QStringList{"--section", "2", "--turn", "0.4,0.3", "--size", "90x70"}, error))
            return QImage();
        RenderJob job;
        return job.load(cmd, error) ? job.render(cmd) : QImage();
    };
    // The NIfTI file is given alone, with no spacing argument.
    const QImage own = picture({"--set", nifti});
    QVERIFY(!own.isNull());
    // The file's relative spacing, written with 17 digits so no precision is lost in the argument.
    const QString spacing = QStringLiteral("1,%1,%2").arg(0.8 / 0.7, 0, 'g', 17).arg(1.25 / 0.7, 0, 'g', 17);
    // The text slices with that spacing must draw the same picture.
    QCOMPARE(own, picture({"--set", twin, "--spacing", spacing}));
    // A list file naming it does the same.
    QVERIFY(fixtures::writeBytes(folder + QStringLiteral("/scan.lst"), "scan.nii.gz\n"));
    QCOMPARE(own, picture({"--set", folder + QStringLiteral("/scan.lst")}));
    // Without the spacing the twin draws differently, which shows the file's voxel size is used.
    QVERIFY(own != picture({"--set", twin}));
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestVolumes)
#include "tst_volumes.moc"
