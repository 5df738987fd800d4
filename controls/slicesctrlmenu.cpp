// The histogram's context menu of a panel: windows for the thresholds
// (automatic, full range, Hounsfield presets) and the set's voxel size.

#include "controls/slicesctrl.h"

#include <QInputDialog>
#include <QMenu>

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
