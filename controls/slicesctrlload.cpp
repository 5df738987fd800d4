// A panel's loads: the files selected in its dialog or dropped on it, the
// set's progress while it reads them, and what the panel takes of the set
// once the load has ended.

#include "controls/slicesctrl.h"

#include "widgets/exlabel.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

void SlicesCtrl::selectFiles()
{
    // The directory is remembered through the previous dialog.
    if (fileDialog) {
        dataDir = fileDialog->directory().absolutePath();
        fileDialog->deleteLater();
    }
    fileDialog = new QFileDialog(this, QString(), QString(), QString());
    fileDialog->setAcceptMode(QFileDialog::AcceptOpen);
    fileDialog->setFileMode(QFileDialog::ExistingFiles);
    fileDialog->setDirectory(dataDir);
    fileDialog->setNameFilters({tr("Data Files (*.dat *.png)"), tr("Any Files (* *.*)")});
    fileDialog->setWindowTitle(tr("Select Data Files"));
    // The list goes to the set on its worker thread by a queued call;
    // requestLoad() first marks the set busy for this thread's readers.
    connect(fileDialog, &QFileDialog::filesSelected, this, &SlicesCtrl::loadFiles);
    fileDialog->show();
}

void SlicesCtrl::noticedLoadedNewFile(QString fname)
{
    ui.nameList_->addItem(fname);
}

void SlicesCtrl::datasCleared()
{
    ui.nameList_->clear();
}

void SlicesCtrl::noticedLoadProgress(int done, int total)
{
    loadBar->setRange(0, total);
    loadBar->setValue(done);
    loadBar->setVisible(done < total);
}

void SlicesCtrl::noticedLoadProgressInFile(int file, int files, qint64 done, qint64 total)
{
    // A thousand steps a file while one file of many slices is read.
    constexpr int Steps = 1000;
    if (files <= 0 || total <= 0 || files > INT_MAX / Steps)
        return;
    loadBar->setRange(0, files * Steps);
    loadBar->setValue(file * Steps + int(std::min(done, total) * Steps / total));
    loadBar->setVisible(true);
}

bool SlicesCtrl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui.dispH_ && event->type() == QEvent::ContextMenu) {
        showHistogramMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void SlicesCtrl::loadFiles(const QStringList &files)
{
    crop = CropBox();
    loadReduced(files, Reduction());
}

void SlicesCtrl::loadReduced(const QStringList &files, Reduction reduction)
{
    emit aboutToLoad();
    reduceButton->hide();
    ++loadsUntaken;
    sliceDatas.requestLoad(files, reduction);
}

QStringList SlicesCtrl::droppedPaths(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}

void SlicesCtrl::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedPaths(event->mimeData()).isEmpty())
        event->ignore(); // the cursor shows the refusal
    else
        event->acceptProposedAction();
}

void SlicesCtrl::dropEvent(QDropEvent *event)
{
    const QStringList paths = droppedPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    loadFiles(expandedSliceFiles(paths));
}

void SlicesCtrl::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && !dataReady()) {
        sliceDatas.requestStop();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void SlicesCtrl::noticedLoadFilesFinished()
{
    if (loadsUntaken > 0)
        --loadsUntaken;
    loadBar->hide();
    if (dataReady()) {
        const QString note = sliceDatas.report.message();
        loadNote->setText(note);
        loadNote->setVisible(!note.isEmpty());
        ui.nameList_->setToolTip(note);
        const Reduction &offer = sliceDatas.report.offer;
        reduceButton->setText(tr("Open at %1").arg(offer.label()));
        reduceButton->setVisible(sliceDatas.report.overBudget && offer.isOn());
    }
    // Another selection is already on its way: its own end adopts its range.
    if (!dataReady())
        return;
    // The list shows the files in the order their slices took, without
    // those of a file left out after it gave slices.
    if (sliceDatas.inScanOrder || ui.nameList_->count() != sliceDatas.sliceNames.size()) {
        ui.nameList_->clear();
        ui.nameList_->addItems(sliceDatas.sliceNames);
    }
    // A selection that gave no slice keeps the range and thresholds the
    // panel had; the set then takes no part in the picture.
    if (sliceDatas.loaded) {
        // A voxel size typed in is of the cells it was typed for: reduced
        // cells are as many times as large.
        const int factor = sliceDatas.reduction.factor;
        if (!spacingByUser) {
            spacing = sliceDatas.scanSpacing.value_or(Vec3{1, 1, 1});
        } else if (factor != spacingFactor) {
            const double k = double(factor) / spacingFactor;
            spacing = {spacing.x * k, spacing.y * k, spacing.z * k};
        }
        spacingFactor = factor;
        crop = crop.rescaled(cropFactor, factor);
        cropFactor = factor;
        setRMinV(sliceDatas.vmin);
        setRMaxV(sliceDatas.vmax);
        // The percentages carry over; one too large for the new range
        // keeps its value instead, and takes the percentage that gives.
        const double lo = valueOf(minThPC()), hi = valueOf(maxThPC());
        if (overflowed(lo, minThPC()))
            setMinThPC(percentOf(minTh()), true);
        else
            setMinTh(lo, false);
        if (overflowed(hi, maxThPC()))
            setMaxThPC(percentOf(maxTh()), true);
        else
            setMaxTh(hi, false);
    }
    ui.dispH_->update();
    emit paintPImg();
}
