// The histogram's context menu of a panel: windows for the thresholds
// (automatic, full range, Hounsfield presets), the set's voxel size and the
// reduction it is read at.

#include "controls/slicesctrl.h"
#include "data/slicebudget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>

#include <algorithm>
#include <cmath>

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
        menu->addAction(tr("Bone"), this, [this] { setWindow(-600, 1400); });
        menu->addAction(tr("Soft Tissue"), this, [this] { setWindow(-160, 240); });
        menu->addAction(tr("Lung"), this, [this] { setWindow(-1350, 150); });
    }
    menu->addSeparator();
    menu->addAction(tr("Voxel Size..."), this, &SlicesCtrl::askSpacing);
    menu->addAction(tr("Reduce..."), this, &SlicesCtrl::askReduction);
    menu->popup(globalPos);
    return menu;
}

void SlicesCtrl::askSpacing()
{
    delete spacingDialog;
    spacingDialog = new QInputDialog(this);
    spacingDialog->setWindowTitle(tr("Voxel Size"));
    spacingDialog->setLabelText(tr("Voxel size x, y, z in millimetres (the spacing of columns, rows and slices):"));
    spacingDialog->setTextValue(QStringLiteral("%1, %2, %3").arg(spacing.x).arg(spacing.y).arg(spacing.z));
    connect(spacingDialog, &QInputDialog::textValueSelected, this, &SlicesCtrl::setSpacingText);
    spacingDialog->open();
}

bool SlicesCtrl::setSpacingText(const QString &text)
{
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
    sliceDatas.quantiles(0.005, 0.995, lo, hi);
    setWindow(lo, hi);
}

void SlicesCtrl::fullRange()
{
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
    const StackEstimate stack = sliceDatas.stack();
    // Each factor with the size its set would take.
    const auto fill = [factor, mean, stack] {
        const int at = std::max(0, factor->currentIndex());
        factor->clear();
        for (int n = 1; n <= Reduction::MaxFactor; ++n) {
            const qint64 mb = (stack.bytes(Reduction{n, mean->isChecked()}) + (1 << 20) - 1) >> 20;
            factor->addItem(n == 1 ? tr("1/1: full resolution, about %1 MB").arg(mb)
                                   : tr("1/%1: about %2 MB").arg(n).arg(mb),
                            n);
        }
        factor->setCurrentIndex(at);
    };
    fill();
    factor->setCurrentIndex(sliceDatas.reduction.factor - 1);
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
    connect(reduceDialog, &QDialog::accepted, this, [this, factor, mean] {
        loadReduced(sliceDatas.files, Reduction{factor->currentData().toInt(), mean->isChecked()});
    });
    reduceDialog->open();
}
