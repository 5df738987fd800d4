// The histogram's context menu of a panel: windows for the thresholds
// (automatic, full range, Hounsfield presets), the projection and the
// colour map, the set's voxel size, the reduction it is read at and the
// part of it drawn (the crop box).

#include "controls/slicesctrl.h"
#include "data/slicebudget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

// The menu is built anew on each call and deleted by Qt when it closes. popup() returns at once,
// so every action runs later through its captured this. While the set loads or is empty nothing is
// built and null is returned, because the set's fields may be read only once hasData() holds.
QMenu *SlicesCtrl::showHistogramMenu(const QPoint &globalPos)
{
    if (!hasData())
        return nullptr;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("Auto Window"), this, &SlicesCtrl::autoWindow);
    menu->addAction(tr("Full Range"), this, &SlicesCtrl::fullRange);
    // Hounsfield units: air at -1000.
    if (sliceDatas.vmin <= -900) {
        menu->addSeparator();
        // The presets give thresholds as values; setMinTh and setMaxTh with derived false let the
        // percentages follow them.
        menu->addAction(tr("Bone"), this, [this] { setWindow(-600, 1400); });
        menu->addAction(tr("Soft Tissue"), this, [this] { setWindow(-160, 240); });
        menu->addAction(tr("Lung"), this, [this] { setWindow(-1350, 150); });
    }
    menu->addSeparator();
    QMenu *projections = menu->addMenu(tr("Projection"));
    projections->setObjectName(QStringLiteral("projectionMenu"));
    const std::pair<Projection, QString> kinds[] = {
        {Projection::Maximum, tr("Maximum")}, {Projection::Minimum, tr("Minimum")}, {Projection::Mean, tr("Mean")}};
    for (const auto &[p, label] : kinds) {
        // The init-capture copies p because a structured binding cannot be captured by a C++17
        // lambda.
        QAction *a = projections->addAction(label, this, [this, p = p] { setProjection(p); });
        a->setCheckable(true);
        a->setChecked(projection == p);
    }
    QMenu *maps = menu->addMenu(tr("Colour Map"));
    maps->setObjectName(QStringLiteral("colourMapMenu"));
    for (const QString &name : ColourMap::builtInNames()) {
        // Built-in names are translated when shown. One is checked only while no file-based map is
        // in use, so a loaded table that shares a built-in name does not check that entry.
        QAction *a = maps->addAction(tr(qPrintable(name)), this, [this, name] { setColourMap(ColourMap::builtIn(name)); });
        a->setCheckable(true);
        a->setChecked(colourMap.file().isEmpty() && colourMap.name() == name);
    }
    maps->addSeparator();
    QAction *lut = maps->addAction(tr("Load LUT..."), this, &SlicesCtrl::askColourMap);
    if (!colourMap.file().isEmpty()) {
        // The table read last, checked above its loader.
        QAction *own = new QAction(colourMap.name(), maps);
        own->setCheckable(true);
        own->setChecked(true);
        maps->insertAction(lut, own);
    }
    menu->addSeparator();
    menu->addAction(tr("Voxel Size..."), this, &SlicesCtrl::askSpacing);
    menu->addAction(tr("Reduce..."), this, &SlicesCtrl::askReduction);
    menu->addSeparator();
    menu->addAction(tr("Crop..."), this, &SlicesCtrl::askCrop);
    menu->addAction(tr("Full Box"), this, &SlicesCtrl::fullBox);
    menu->popup(globalPos);
    return menu;
}

void SlicesCtrl::setProjection(Projection p)
{
    projection = p;
    showLook();
    emit paintPImg();
}

void SlicesCtrl::setColourMap(const ColourMap &map)
{
    colourMap = map;
    showLook();
    emit paintPImg();
}

// fromLutFile's result counts as a failure when it is a tint map. In that case the panel keeps its
// map, and error holds whatever fromLutFile wrote there.
bool SlicesCtrl::loadColourMap(const QString &path, QString *error)
{
    const ColourMap map = ColourMap::fromLutFile(path, error);
    if (map.isTint())
        return false;
    setColourMap(map);
    return true;
}

void SlicesCtrl::askColourMap()
{
    // The previous dialog is deleted first so that at most one exists; deleting null does nothing.
    delete lutDialog;
    lutDialog = new QFileDialog(this, tr("Load LUT"), QString(), tr("ImageJ colour tables (*.lut);;All files (*)"));
    lutDialog->setAcceptMode(QFileDialog::AcceptOpen);
    lutDialog->setFileMode(QFileDialog::ExistingFile);
    // The lambda has this as its context, so it stops running once the panel is gone. The warning
    // box is opened without blocking and deletes itself on close.
    connect(lutDialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        QString error;
        if (!loadColourMap(path, &error)) {
            auto *box = new QMessageBox(QMessageBox::Warning, tr("Load LUT"), error, QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("lutError"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    });
    lutDialog->open();
}

void SlicesCtrl::showLook()
{
    // Maximum projection and the tint map are the defaults and add no part. With both at the
    // defaults the line is empty and hidden.
    QStringList parts;
    if (projection == Projection::Minimum)
        parts << tr("Projection: %1").arg(tr("Minimum"));
    else if (projection == Projection::Mean)
        parts << tr("Projection: %1").arg(tr("Mean"));
    if (!colourMap.isTint())
        parts << tr("Colour map: %1").arg(colourMap.file().isEmpty() ? tr(qPrintable(colourMap.name())) : colourMap.name());
    lookLine->setText(parts.join(QLatin1String(", ")));
    lookLine->setVisible(!parts.isEmpty());
}

void SlicesCtrl::askSpacing()
{
    delete spacingDialog;
    spacingDialog = new QInputDialog(this);
    spacingDialog->setWindowTitle(tr("Voxel Size"));
    spacingDialog->setLabelText(tr("Voxel size x, y, z in millimetres (the spacing of columns, rows and slices):"));
    // The current voxel size is pre-filled, e.g. spacing {0.5, 0.5, 2} shows "0.5, 0.5, 2".
    spacingDialog->setTextValue(QStringLiteral("%1, %2, %3").arg(spacing.x).arg(spacing.y).arg(spacing.z));
    // textValueSelected fires only on OK. A text that does not parse closes the dialog with
    // nothing changed.
    connect(spacingDialog, &QInputDialog::textValueSelected, this, &SlicesCtrl::setSpacingText);
    spacingDialog->open();
}

bool SlicesCtrl::setSpacingText(const QString &text)
{
    // Example: "0.5, 0.5, 2" gives three parts and sets {0.5, 0.5, 2}. "1, 2" has two parts, and
    // "1, -2, 3" fails the positive test; both return false.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return false;
    double v[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v[i]) || !(v[i] > 0))
            return false;
    }
    spacing = {v[0], v[1], v[2]};
    // With this flag set, a reload keeps the typed size and scales it by the reduction factor
    // instead of taking the scan's spacing.
    spacingByUser = true;
    emit paintPImg();
    return true;
}

void SlicesCtrl::setWindow(double lo, double hi)
{
    setMinTh(lo, false);
    setMaxTh(hi, false);
}

void SlicesCtrl::autoWindow()
{
    if (!hasData())
        return;
    double lo, hi;
    // These are the 0.5th and 99.5th percentiles of the cells, so a few extreme cells do not
    // stretch the window.
    sliceDatas.quantiles(0.005, 0.995, lo, hi);
    setWindow(lo, hi);
}

void SlicesCtrl::fullRange()
{
    // Going by percentages sets the thresholds to rMinV and rMaxV of the range as it stands now.
    setMinThPC(0, false);
    setMaxThPC(100, false);
}

void SlicesCtrl::askReduction()
{
    if (!hasData())
        return;
    delete reduceDialog;
    reduceDialog = new QDialog(this);
    reduceDialog->setWindowTitle(tr("Reduce"));
    auto *factor = new QComboBox(reduceDialog);
    factor->setObjectName(QStringLiteral("reduceFactor"));
    auto *mean = new QCheckBox(tr("Mean of each block (smoother; the largest value keeps small bright parts)"),
                               reduceDialog);
    mean->setObjectName(QStringLiteral("reduceMean"));
    mean->setChecked(sliceDatas.reduction.mean);
    // The size estimate is taken once when the dialog opens; fill recomputes the sizes each time
    // the mean box is toggled.
    const StackEstimate stack = sliceDatas.stack();
    // Each factor with the size its set would take.
    const auto fill = [factor, mean, stack] {
        // The selection is kept across a refill. On the first call the index is -1, and max turns
        // it into 0.
        const int at = std::max(0, factor->currentIndex());
        factor->clear();
        for (int n = 1; n <= Reduction::MaxFactor; ++n) {
            // The bytes are rounded up to whole megabytes: 1 byte shows 1 MB, and exactly 1 << 20
            // bytes also shows 1 MB.
            const qint64 mb = (stack.bytes(Reduction{n, mean->isChecked()}) + (1 << 20) - 1) >> 20;
            factor->addItem(n == 1 ? tr("1/1: full resolution, about %1 MB").arg(mb)
                                   : tr("1/%1: about %2 MB").arg(n).arg(mb),
                            n);
        }
        factor->setCurrentIndex(at);
    };
    fill();
    // Items start at factor 1, so factor n sits at index n - 1.
    factor->setCurrentIndex(sliceDatas.reduction.factor - 1);
    // The connection has the dialog as its context, so it ends when the dialog is deleted.
    connect(mean, &QCheckBox::toggled, reduceDialog, fill);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, reduceDialog);
    auto *form = new QFormLayout(reduceDialog);
    form->addRow(tr("Read at"), factor);
    form->addRow(mean);
    const qint64 limit = SliceBudget::instance().limit();
    form->addRow(new QLabel(tr("Memory limit: %1 MB").arg((limit + (1 << 20) - 1) >> 20), reduceDialog));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, reduceDialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, reduceDialog, &QDialog::accept);
    // OK reads the same files again at the chosen reduction. Unlike loadFiles, this keeps the crop
    // box, and the end of the load rescales it from cropFactor to the new factor.
    connect(reduceDialog, &QDialog::accepted, this, [this, factor, mean] {
        loadReduced(sliceDatas.files, Reduction{factor->currentData().toInt(), mean->isChecked()});
    });
    reduceDialog->open();
}

void SlicesCtrl::setCrop(const CropBox &box)
{
    crop = box;
    // This records which reduction the box's cells belong to, so a later reload at another factor
    // can rescale the box.
    cropFactor = sliceDatas.reduction.factor;
    emit paintPImg();
}

void SlicesCtrl::fullBox()
{
    setCrop(CropBox());
}

void SlicesCtrl::askCrop()
{
    if (!hasData())
        return;
    delete cropDialog;
    cropDialog = new QDialog(this);
    cropDialog->setWindowTitle(tr("Crop"));
    // The sizes are in cells: columns, rows and slice count. The stored box is clamped to them so
    // the spin boxes open within range.
    const int size[3] = {sliceDatas.width, sliceDatas.height, int(sliceDatas.slices.size())};
    const CropBox box = crop.clampedTo(size[0], size[1], size[2]);
    const int lower[3] = {box.x0, box.y0, box.z0}, upper[3] = {box.x1, box.y1, box.z1};
    // Millimetres a cell along each axis, where the set's unit is known.
    const std::optional<double> mm = unitMm();
    // Each axis's spacing times the set's millimetres per unit gives millimetres per cell.
    const double cell[3] = {spacing.x, spacing.y, spacing.z};
    const QString names[3] = {tr("Columns (x)"), tr("Rows (y)"), tr("Slices (z)")};
    const char *keys[3] = {"X", "Y", "Z"};
    auto *form = new QFormLayout(cropDialog);
    form->addRow(new QLabel(tr("Cells drawn, first to last, counted from 0:"), cropDialog));
    QSpinBox *from[3], *to[3];
    for (int a = 0; a < 3; ++a) {
        from[a] = new QSpinBox(cropDialog);
        to[a] = new QSpinBox(cropDialog);
        from[a]->setObjectName(QLatin1String("crop") + QLatin1String(keys[a]) + QLatin1Char('0'));
        to[a]->setObjectName(QLatin1String("crop") + QLatin1String(keys[a]) + QLatin1Char('1'));
        // A bound is taken once typed (Enter, or leaving the field), not at
        // each digit, so that typing 12 over 4 does not pass through 1.
        for (QSpinBox *b : {from[a], to[a]}) {
            // Bounds are cell indices from 0 to size - 1 on each axis.
            b->setRange(0, size[a] - 1);
            b->setKeyboardTracking(false);
        }
        from[a]->setValue(lower[a]);
        to[a]->setValue(upper[a]);
        auto *row = new QHBoxLayout;
        row->addWidget(from[a]);
        row->addWidget(new QLabel(tr("to"), cropDialog));
        row->addWidget(to[a]);
        if (mm) {
            // From the set's first cell edge to the far edge of the last cell.
            auto *extent = new QLabel(cropDialog);
            extent->setObjectName(QStringLiteral("cropMm%1").arg(QLatin1String(keys[a])));
            // Example: a z spacing of 2.5 with 1 mm a unit, from 4 to 9, shows "10.0 to 25.0 mm",
            // since the far edge is (9 + 1) * 2.5.
            const double unit = cell[a] * *mm;
            const auto show = [extent, f = from[a], t = to[a], unit] {
                extent->setText(tr("%1 to %2 mm").arg(f->value() * unit, 0, 'f', 1).arg((t->value() + 1) * unit, 0, 'f', 1));
            };
            show();
            connect(from[a], &QSpinBox::valueChanged, extent, show);
            connect(to[a], &QSpinBox::valueChanged, extent, show);
            row->addWidget(extent);
        }
        // The first never passes the last: moving one past the other takes it along.
        connect(from[a], &QSpinBox::valueChanged, to[a], [t = to[a]](int v) {
            if (t->value() < v)
                t->setValue(v);
        });
        connect(to[a], &QSpinBox::valueChanged, from[a], [f = from[a]](int v) {
            if (f->value() > v)
                f->setValue(v);
        });
        form->addRow(names[a], row);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, cropDialog);
    QPushButton *whole = buttons->addButton(tr("Full Box"), QDialogButtonBox::ResetRole);
    whole->setObjectName(QStringLiteral("cropFullBox"));
    // The arrays are copied into the lambda, so it stays valid after askCrop returns. This button
    // only resets the spin boxes; the box is drawn when OK is pressed.
    connect(whole, &QPushButton::clicked, cropDialog, [from, to, size] {
        for (int a = 0; a < 3; ++a) {
            from[a]->setValue(0);
            to[a]->setValue(size[a] - 1);
        }
    });
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, cropDialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, cropDialog, &QDialog::accept);
    connect(cropDialog, &QDialog::accepted, this, [this, from, to, size] {
        const CropBox box{from[0]->value(), to[0]->value(), from[1]->value(),
                          to[1]->value(), from[2]->value(), to[2]->value()};
        // A box that covers the whole set is stored as the default box, so it still means the
        // whole set after a reload changes the set's size.
        setCrop(box.wholeOf(size[0], size[1], size[2]) ? CropBox() : box);
    });
    cropDialog->open();
}
