#include "controls/slicesctrl.h"

#include "widgets/chcoord.h"
#include "widgets/exlabel.h"
#include "widgets/mousec.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDeadlineTimer>
#include <QPainter>
#include <QPixmap>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

QString formatted(double v)
{
    return QString::number(v, 'g', 6);
}

// The histogram's horizontal axis is the threshold percentage, 0 at the
// left edge and 101 (not 100) at the right edge.
constexpr double HistAxisEnd = 101;

// A number field shows six digits, but the value the program wrote stays
// behind it: the field reads as that value for as long as its text is the
// text written (a float scan's largest cell, 718.260009765625, shows as
// 718.26 and is still the window's top). Text the user types reads as typed,
// even where it is the text written.
const char *const ExactText = "norvExactText";
const char *const ExactValue = "norvExactValue";

void writeExact(QLineEdit *field, double v)
{
    const QString text = formatted(v);
    field->setProperty(ExactText, text);
    field->setProperty(ExactValue, v);
    field->setText(text);
}

void forgetExactOnEdit(QLineEdit *field)
{
    QObject::connect(field, &QLineEdit::textEdited, field, [field] { field->setProperty(ExactText, QVariant()); });
}

double readExact(const QLineEdit *field)
{
    const QString text = field->text();
    const QVariant written = field->property(ExactText);
    if (written.isValid() && written.toString() == text)
        return field->property(ExactValue).toDouble();
    return text.toDouble();
}

// Writes a threshold field with its start in view.
void writeField(QLineEdit *field, double v)
{
    writeExact(field, v);
    field->setCursorPosition(0);
}

// A swatch label's picture.
QPixmap swatch(const QColor &c)
{
    QPixmap pm(15, 27);
    pm.fill(c);
    return pm;
}

} // namespace

SlicesCtrl::SlicesCtrl(const QString &dir, QWidget *parent)
    : QFrame(parent)
{
    ui.setupUi(this);

    setAcceptDrops(true);
    ui.showB_->setChecked(true);
    ui.dispH_->installEventFilter(this);
    ui.showB2_->setChecked(true);
    ui.showB_->hide();
    ui.slicesCtrlFrame_->show();

    dataDir = dir;
    hMouse = &ui.dispH_->mouse;
    hCoord = &ui.dispH_->coord;

    setVColor(QColor(0, 127, 127));
    setSColor(QColor(127, 0, 0));

    loadBar = new QProgressBar(ui.slicesCtrlFrame_);
    loadBar->setObjectName(QStringLiteral("loadBar"));
    loadBar->setTextVisible(false);
    loadBar->setFixedHeight(4);
    loadBar->hide();
    ui.gridLayout_2->addWidget(loadBar, ui.gridLayout_2->rowCount(), 0, 1, ui.gridLayout_2->columnCount());
    loadNote = new QLabel(ui.slicesCtrlFrame_);
    loadNote->setObjectName(QStringLiteral("loadNote"));
    loadNote->setWordWrap(true);
    loadNote->hide();
    ui.gridLayout_2->addWidget(loadNote, ui.gridLayout_2->rowCount(), 0, 1, ui.gridLayout_2->columnCount());
    lookLine = new QLabel(ui.slicesCtrlFrame_);
    lookLine->setObjectName(QStringLiteral("lookLine"));
    lookLine->hide();
    ui.gridLayout_2->addWidget(lookLine, ui.gridLayout_2->rowCount(), 0, 1, ui.gridLayout_2->columnCount());
    reduceButton = new QPushButton(ui.slicesCtrlFrame_);
    reduceButton->setObjectName(QStringLiteral("reduceButton"));
    reduceButton->hide();
    connect(reduceButton, &QPushButton::clicked, this,
            [this] { loadReduced(sliceDatas.files, sliceDatas.report.offer); });
    ui.gridLayout_2->addWidget(reduceButton, ui.gridLayout_2->rowCount(), 0, 1, ui.gridLayout_2->columnCount(),
                               Qt::AlignLeft);

    // The slab field goes after "Fix Dir." on the cross-section row.
    auto *slabLabel = new QLabel(tr("Slab"), ui.slicesCtrlFrame_);
    slabLabel->setObjectName(QStringLiteral("slabLabel"));
    slabEdit = new QLineEdit(QStringLiteral("0"), ui.slicesCtrlFrame_);
    slabEdit->setObjectName(QStringLiteral("slabEdit"));
    slabEdit->setMaximumWidth(48);
    // No taller than the row's check box, so the documented rows keep their places.
    slabEdit->setFixedHeight(ui.csFixDir_->sizeHint().height());
    slabEdit->setToolTip(tr("Slab thickness behind the cross-section, in slices (0: everything behind it)"));
    ui.gridLayout_6->addWidget(slabLabel, 0, ui.gridLayout_6->columnCount());
    ui.gridLayout_6->addWidget(slabEdit, 0, ui.gridLayout_6->columnCount());
    smoothBox = new QCheckBox(tr("Smooth"), ui.slicesCtrlFrame_);
    smoothBox->setObjectName(QStringLiteral("smoothBox"));
    smoothBox->setToolTip(tr("Blend the four cells around each sample instead of taking the nearest"));
    ui.gridLayout_6->addWidget(smoothBox, 0, ui.gridLayout_6->columnCount());

    sliceDatas.moveToThread(&loadThread);
    loadThread.start(QThread::InheritPriority);

    connect(ui.showB_, &QCheckBox::toggled, this, &SlicesCtrl::showHide);
    connect(ui.showB2_, &QCheckBox::toggled, this, &SlicesCtrl::showHide);
    connect(ui.selectB_, &QPushButton::clicked, this, &SlicesCtrl::selectFiles);
    connect(&sliceDatas, &SliceDatas::loadedNewFile, this, &SlicesCtrl::noticedLoadedNewFile);
    connect(&sliceDatas, &SliceDatas::loadFilesFinished, this, &SlicesCtrl::noticedLoadFilesFinished);
    connect(&sliceDatas, &SliceDatas::cleared, this, &SlicesCtrl::datasCleared);
    connect(&sliceDatas, &SliceDatas::loadProgress, this, &SlicesCtrl::noticedLoadProgress);
    connect(&sliceDatas, &SliceDatas::loadProgressInFile, this, &SlicesCtrl::noticedLoadProgressInFile);
    for (QLineEdit *field : {ui.rMinV_, ui.rMaxV_, ui.minTh_, ui.maxTh_, ui.minThPC_, ui.maxThPC_})
        forgetExactOnEdit(field);
    connect(ui.minTh_, &QLineEdit::editingFinished, this, &SlicesCtrl::updatedMinTh);
    connect(ui.maxTh_, &QLineEdit::editingFinished, this, &SlicesCtrl::updatedMaxTh);
    connect(ui.minThPC_, &QLineEdit::editingFinished, this, &SlicesCtrl::updatedMinThPC);
    connect(ui.maxThPC_, &QLineEdit::editingFinished, this, &SlicesCtrl::updatedMaxThPC);
    connect(ui.dispH_, &ExLabel::draw, this, &SlicesCtrl::drawHist);
    connect(hMouse, &MouseC::mPressed, this, &SlicesCtrl::mousePressedOnDispH);
    connect(hMouse, &MouseC::mMoved, this, &SlicesCtrl::mouseMovedOnDispH);
    connect(hMouse, &MouseC::mReleased, this, &SlicesCtrl::mouseReleasedOnDispH);
    connect(ui.showVolume_, &QCheckBox::toggled, this, &SlicesCtrl::paintPImg);
    connect(ui.showCSection_, &QCheckBox::toggled, this, &SlicesCtrl::paintPImg);
    connect(ui.showFrame_, &QCheckBox::toggled, this, &SlicesCtrl::paintPImg);
    connect(ui.cSlider_, &QSlider::valueChanged, this, &SlicesCtrl::changedSliderStat);
    connect(ui.csFixDir_, &QCheckBox::toggled, this, &SlicesCtrl::changedSliderStat);
    connect(ui.selVColor_, &QPushButton::clicked, this, &SlicesCtrl::selectVColor);
    connect(ui.selSColor_, &QPushButton::clicked, this, &SlicesCtrl::selectSColor);
    // The clamp runs before the repaint request of the same edit.
    connect(ui.alpha_, &QLineEdit::editingFinished, this, &SlicesCtrl::fixupAlpha);
    connect(ui.alpha_, &QLineEdit::editingFinished, this, &SlicesCtrl::paintPImg);
    connect(slabEdit, &QLineEdit::editingFinished, this, &SlicesCtrl::paintPImg);
    connect(smoothBox, &QCheckBox::toggled, this, &SlicesCtrl::paintPImg);
}

SlicesCtrl::~SlicesCtrl()
{
    // A running load stops at its next check (between files, or blocks of a
    // large file), then the thread ends and is waited for.
    sliceDatas.stopForGood();
    loadThread.quit();
    loadThread.wait(QDeadlineTimer(QDeadlineTimer::Forever));
    // The wait orders the worker's last writes to the set before its
    // destruction, but inside Qt, where ThreadSanitizer cannot see; the
    // acquire of the set's load count (released by the worker at the end
    // of every load) states the same order where it can.
    (void)sliceDatas.isIdle();
}

double SlicesCtrl::rMinV() const
{
    return readExact(ui.rMinV_);
}

double SlicesCtrl::rMaxV() const
{
    return readExact(ui.rMaxV_);
}

double SlicesCtrl::minTh() const
{
    return readExact(ui.minTh_);
}

double SlicesCtrl::maxTh() const
{
    return readExact(ui.maxTh_);
}

double SlicesCtrl::minThPC() const
{
    return readExact(ui.minThPC_);
}

double SlicesCtrl::maxThPC() const
{
    return readExact(ui.maxThPC_);
}

std::optional<double> SlicesCtrl::unitMm() const
{
    if (spacingByUser)
        return 1.0;
    return sliceDatas.scanUnitMm;
}

double SlicesCtrl::slab() const
{
    // Read as every field is; a thickness that is not a positive number is off.
    const double t = slabEdit->text().toDouble();
    return std::isfinite(t) && t > 0 ? t : 0.0;
}

SetSettings SlicesCtrl::settings() const
{
    SetSettings s;
    s.rMin = rMinV();
    s.rMax = rMaxV();
    s.minPC = minThPC();
    s.maxPC = maxThPC();
    SetLook &look = s.look;
    look.vColor = vColor;
    look.sColor = sColor;
    look.alpha = alpha();
    look.showFrame = ui.showFrame_->isChecked();
    look.showVolume = ui.showVolume_->isChecked();
    look.cut = cutModeOf(ui.showCSection_->isChecked(), slab());
    look.slider = ui.cSlider_->value();
    look.slab = slab();
    look.sampling = smoothBox->isChecked() ? Sampling::Bilinear : Sampling::Nearest;
    look.projection = projection;
    look.colourMap = colourMap;
    look.normal = nz;
    look.spacing = spacing;
    look.crop = crop;
    return s;
}

int SlicesCtrl::alpha() const
{
    return ui.alpha_->text().toInt(nullptr, 10);
}

bool SlicesCtrl::overflowed(double derived, double source) const
{
    // A huge value (or percentage) typed against a colour range of some
    // width gives a form the doubles cannot hold: the field keeps what it
    // had rather than showing "inf". An empty colour range still writes
    // what its division gives.
    const double lo = rMinV(), hi = rMaxV();
    return !std::isfinite(derived) && std::isfinite(source) && std::isfinite(lo) && std::isfinite(hi) && lo != hi;
}

double SlicesCtrl::percentOf(double v) const
{
    return (v - rMinV()) / (rMaxV() - rMinV()) * 100;
}

double SlicesCtrl::valueOf(double p) const
{
    return (rMaxV() - rMinV()) * p / 100 + rMinV();
}

void SlicesCtrl::setRMinV(double v)
{
    writeExact(ui.rMinV_, v);
}

void SlicesCtrl::setRMaxV(double v)
{
    writeExact(ui.rMaxV_, v);
}

void SlicesCtrl::setMinTh(double v, bool derived)
{
    if (!(derived && overflowed(v, minThPC())))
        writeField(ui.minTh_, v);
    if (!derived)
        setMinThPC(percentOf(minTh()), true);
    emit paintPImg();
    ui.dispH_->update();
}

void SlicesCtrl::setMaxTh(double v, bool derived)
{
    if (!(derived && overflowed(v, maxThPC())))
        writeField(ui.maxTh_, v);
    if (!derived)
        setMaxThPC(percentOf(maxTh()), true);
    emit paintPImg();
    ui.dispH_->update();
}

void SlicesCtrl::setMinThPC(double p, bool derived)
{
    if (!(derived && overflowed(p, minTh())))
        writeField(ui.minThPC_, p);
    ui.dispH_->update();
    if (!derived)
        setMinTh(valueOf(minThPC()), true);
    emit paintPImg();
    ui.dispH_->update();
}

void SlicesCtrl::setMaxThPC(double p, bool derived)
{
    if (!(derived && overflowed(p, maxTh())))
        writeField(ui.maxThPC_, p);
    ui.dispH_->update();
    if (!derived)
        setMaxTh(valueOf(maxThPC()), true);
    emit paintPImg();
    ui.dispH_->update();
}

void SlicesCtrl::setVColor(const QColor &c)
{
    vColor = c;
    ui.dispVColor_->setPixmap(swatch(c));
}

void SlicesCtrl::setSColor(const QColor &c)
{
    sColor = c;
    ui.dispSColor_->setPixmap(swatch(c));
}

void SlicesCtrl::setSetupNumber(int n)
{
    const QString text = tr("Show Setup %1").arg(n);
    ui.showB_->setText(text);
    ui.showB2_->setText(text);
}

void SlicesCtrl::initNz(Vec3 v)
{
    nz = v;
}

void SlicesCtrl::newNz(Vec3 v)
{
    if (!ui.csFixDir_->isChecked())
        nz = v;
}

void SlicesCtrl::showHide(bool f)
{
    // A check box emits toggled only on a change, so the nested calls end at once.
    ui.showB_->setChecked(f);
    ui.showB2_->setChecked(f);
    ui.showB_->setVisible(!ui.showB_->isChecked());
    ui.slicesCtrlFrame_->setVisible(ui.showB_->isChecked());
}

void SlicesCtrl::openColorDialog(QColorDialog *&dialog, const QColor &current, const QString &title,
                                 void (SlicesCtrl::*apply)(const QColor &))
{
    if (dialog)
        dialog->deleteLater();
    auto *opened = new QColorDialog(this);
    dialog = opened;
    opened->setCurrentColor(current);
    opened->setWindowTitle(title);
    // A cancelled dialog emits nothing: colour and picture stay.
    connect(opened, &QColorDialog::colorSelected, this, [this, opened, apply] {
        (this->*apply)(opened->selectedColor());
        emit paintPImg();
    });
    opened->show();
}

void SlicesCtrl::selectVColor()
{
    openColorDialog(vColorDialog, vColor, tr("Select Volume Color"), &SlicesCtrl::setVColor);
}

void SlicesCtrl::selectSColor()
{
    openColorDialog(sColorDialog, sColor, tr("Select Section Color"), &SlicesCtrl::setSColor);
}

void SlicesCtrl::updatedMinTh()
{
    setMinThPC(percentOf(minTh()), true);
}

void SlicesCtrl::updatedMaxTh()
{
    setMaxThPC(percentOf(maxTh()), true);
}

void SlicesCtrl::updatedMinThPC()
{
    setMinTh(valueOf(minThPC()), true);
}

void SlicesCtrl::updatedMaxThPC()
{
    setMaxTh(valueOf(maxThPC()), true);
}

void SlicesCtrl::fixupAlpha()
{
    for (;;) {
        if (alpha() < 0)
            ui.alpha_->setText(QStringLiteral("0"));
        else if (alpha() >= 256)
            ui.alpha_->setText(QStringLiteral("255"));
        else
            return;
    }
}

void SlicesCtrl::setHistAxes()
{
    hCoord->setValueRange(0, 0, HistAxisEnd, 1);
}

void SlicesCtrl::drawHist(QPainter *p)
{
    const int w = ui.dispH_->width();
    const int h = ui.dispH_->height();
    p->fillRect(0, 0, w, h, Qt::white);
    // Nothing to show while a load runs or when the set holds no slice: a
    // histogram kept from an earlier load would describe other data.
    if (!hasData() || !sliceDatas.histReady)
        return;
    setHistAxes();
    const QImage &hist = sliceDatas.histImage;
    p->drawImage(QRectF(0, 0, w, h), hist, QRectF(0, 0, sliceDatas.histBins - 1, sliceDatas.histHeight - 1));
    p->setPen(QColor(255, 0, 0));
    for (const double percent : {minThPC(), maxThPC()}) {
        const double px = hCoord->xToPixel(percent);
        // A threshold that is not a finite number (an empty colour range
        // gives one) has no place on the display.
        if (!std::isfinite(px))
            continue;
        const int x = int(std::clamp(px, -1.0e6, 1.0e6));
        p->drawLine(x, 0, x, h);
    }
}

void SlicesCtrl::mousePressedOnDispH()
{
    setHistAxes();
    const double x = hCoord->pixelToX(hMouse->curX);
    const Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    if (hMouse->pressButton == Qt::LeftButton && !(hMouse->pressModifiers & held)) {
        // Equal distances pick the upper marker.
        dragTh = std::abs(x - maxThPC()) <= std::abs(x - minThPC()) ? 1 : 0;
    }
}

void SlicesCtrl::mouseMovedOnDispH()
{
    setHistAxes();
    const double x = hCoord->pixelToX(hMouse->curX);
    if (!(hMouse->pressed && hMouse->pressLeft))
        return;
    if (dragTh == 0)
        setMinThPC(x, false);
    else if (dragTh == 1)
        setMaxThPC(x, false);
    emit paintPImg();
}

void SlicesCtrl::mouseReleasedOnDispH()
{
    dragTh = -1;
}
