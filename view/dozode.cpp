/*
 * Shows the volumes of one or more slice sets, each owned by a SlicesCtrl panel, from a shared
 * view made of three axes, a centre and a scale. Each change of view or panel builds a PictureJob
 * from the panels whose data is ready and hands it to a PictureDrawer. When the drawer has a
 * picture, a queued call brings it back into pImg, and draw() stretches pImg over the display.
 * Mouse, keys, drops and the context menu reach the display through the event filter and the
 * MouseC signals. Before a panel loads, the movie stops and the drawer settles, because both read
 * the panels' slices.
 */
#include "view/dozode.h"

#include "data/slicedatas.h"
#include "controls/slicesctrl.h"
#include "app/movie.h"
#include "view/picturedrawer.h"
#include "view/scalebar.h"
#include "view/viewgeometry.h"
#include "widgets/chcoord.h"
#include "widgets/dispa.h"
#include "widgets/mousec.h"

#include <QClipboard>
#include <QColorDialog>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.141592653589793;

} // namespace

DoZode::DoZode(const QString &dataRoot, QWidget *parent)
    : QFrame(parent)
    , dataRoot(dataRoot)
{
    // Registers Vec3 so it can travel through queued signal connections.
    qRegisterMetaType<Vec3>("Vec3");
    ui.setupUi(this);
    dispMouse = &ui.dispA_->mouse;
    dispCoord = &ui.dispA_->coord;

    // The queued call runs showDrawnPicture in this widget's thread, whichever thread the drawer
    // calls back from.
    drawer = std::make_unique<PictureDrawer>([this] {
        QMetaObject::invokeMethod(this, &DoZode::showDrawnPicture, Qt::QueuedConnection);
    });
    // The viewer starts with one panel, so there is always a target for a load.
    addSliceSet();

    connect(ui.addSliceSet_, &QPushButton::clicked, this, &DoZode::addSliceSet);
    // The direct connections run the drawing and the mouse handling inside the display's own
    // calls, before they return.
    connect(ui.dispA_, &DispA::drawImage2, this, &DoZode::draw, Qt::DirectConnection);
    connect(dispMouse, &MouseC::mPressed, this, &DoZode::mousePressedOnDataDisp, Qt::DirectConnection);
    connect(dispMouse, &MouseC::mMoved, this, &DoZode::mouseMovedOnDataDisp, Qt::DirectConnection);
    connect(dispMouse, &MouseC::mReleased, this, &DoZode::mouseReleasedOnDataDisp, Qt::DirectConnection);
    connect(dispMouse, &MouseC::wMoved, this, &DoZode::wheelMovedOnDataDisp, Qt::DirectConnection);

    // A click gives the display the keyboard, for the keyboard views and
    // the picture's export keys; its context menu offers the same.
    ui.dispA_->setFocusPolicy(Qt::ClickFocus);
    ui.dispA_->setAcceptDrops(true);
    ui.dispA_->installEventFilter(this);
    // Only a user's edit turns off following the display size; setText does not emit textEdited,
    // so setPictureSize leaves the flag as it is.
    for (QLineEdit *field : {ui.imgPixWidth_, ui.imgPixHeight_})
        connect(field, &QLineEdit::textEdited, this, [this] { pictureFollowsDisplay = false; });
}

DoZode::~DoZode()
{
    // The drawing thread and a movie being made read the panels' slices:
    // they end first. Then each panel stops and waits for its loading thread.
    stopMovie();
    drawer.reset();
    qDeleteAll(sCtrls);
    sCtrls.clear();
}

void DoZode::closeEvent(QCloseEvent *event)
{
    emit finishing();
    event->accept();
}

// The panel's index k picks its palette colours, and its set-up number counts from 1. initNz gives
// it the current view direction before it joins the grid at row k.
void DoZode::addSliceSet()
{
    const int k = int(sCtrls.size());
    auto *panel = new SlicesCtrl(dataRoot, this);
    panel->setVColor(paletteVolumeColor(k));
    panel->setSColor(paletteSectionColor(k));
    panel->setSetupNumber(k + 1);
    connect(panel, &SlicesCtrl::paintPImg, this, &DoZode::paintPImg);
    connect(panel, &SlicesCtrl::changedSliderStat, this, &DoZode::changedSliderStat);
    // A load rewrites the panel's slices: no picture may be reading them.
    connect(
        panel, &SlicesCtrl::aboutToLoad, this,
        [this] {
            // Through the direct connection this runs inside the panel's signal, so the movie and
            // any picture in progress are finished before the load goes on.
            stopMovie();
            drawer->settle();
        },
        Qt::DirectConnection);
    connect(this, &DoZode::newNz, panel, &SlicesCtrl::newNz, Qt::DirectConnection);
    panel->initNz(nz);
    ui.slicesCtrlsLayout_->addWidget(panel, k, 0);
    sCtrls.append(panel);
}

int DoZode::imgPixWidth() const
{
    // Text that is not a whole number reads as 0, which gives an empty picture size.
    return ui.imgPixWidth_->text().toInt(nullptr, 10);
}

int DoZode::imgPixHeight() const
{
    return ui.imgPixHeight_->text().toInt(nullptr, 10);
}

void DoZode::setPictureSize(int width, int height)
{
    ui.imgPixWidth_->setText(QString::number(width));
    ui.imgPixHeight_->setText(QString::number(height));
    paintPImg();
}

void DoZode::sizePictureToDisplay()
{
    pictureFollowsDisplay = true;
    const QSize shown = ui.dispA_->size();
    // Each side is at least 1, so a display collapsed to nothing still gives a valid picture size.
    setPictureSize(std::max(1, shown.width()), std::max(1, shown.height()));
}

void DoZode::changedSliderStat()
{
    // A direct call has no sender, and then the linking is skipped.
    auto *source = qobject_cast<SlicesCtrl *>(sender());
    if (ui.linkCSection_->isChecked() && source) {
        const int v = source->ui.cSlider_->value();
        const bool f = source->ui.csFixDir_->isChecked();
        // Each change below re-enters this slot with that panel as sender.
        for (SlicesCtrl *other : std::as_const(sCtrls)) {
            if (other == source)
                continue;
            // The inequality tests end the re-entry: a panel that already matches is left alone,
            // so the re-entered calls find nothing left to change.
            if (other->ui.cSlider_->value() != v)
                other->ui.cSlider_->setValue(v);
            if (other->ui.csFixDir_->isChecked() != f)
                other->ui.csFixDir_->setChecked(f);
        }
    }
    paintPImg();
}

// Takes the picture of every panel in order (each set's back edges, its
// volume, its front edges) and hands it to the drawing thread; pImg is
// replaced once it is drawn (showDrawnPicture). A burst of requests is drawn
// once, for its last state. A set whose load is requested or running is
// left out: its slices are being rewritten on its own thread.
void DoZode::paintPImg()
{
    // Once every panel has settled its load, the view is fitted instead of drawn. fitView paints
    // by itself, so returning here avoids a second request. An empty panel list also counts as
    // settled.
    if (fitWhenLoaded
        && std::all_of(sCtrls.begin(), sCtrls.end(), [](const SlicesCtrl *p) { return p->loadSettled(); })) {
        fitWhenLoaded = false;
        fitView();
        return;
    }
    drawer->request(pictureJob());
}

// followsView, when given, gets one entry per set added, true when that panel's fix-direction box
// is off. As side effects, frameSpacing is left at the spacing of the last set added, and each
// shown volume's window is written back into its data.
PictureJob DoZode::pictureJob(std::vector<bool> *followsView)
{
    const int pw = imgPixWidth();
    const int ph = imgPixHeight();
    PictureJob job;
    job.view = renderView();
    job.width = pw;
    job.height = ph;
    for (SlicesCtrl *panel : std::as_const(sCtrls)) {
        if (!panel->dataReady())
            continue;
        SliceDatas &data = panel->sliceDatas;
        if (data.width <= 0 || data.height <= 0)
            continue;
        frameSpacing = panel->spacing;
        const RenderSet set = renderSetOf(data, panel->settings());
        if (set.look.showVolume) {
            data.thMinV = set.look.lo;
            data.thMaxV = set.look.hi;
        }
        job.sets.append(set);
        if (followsView)
            followsView->push_back(!panel->ui.csFixDir_->isChecked());
    }
    // The scale bar, in the units of the first set shown.
    if (scaleBarShown && pw > 0 && ph > 0) {
        for (SlicesCtrl *panel : std::as_const(sCtrls)) {
            if (!panel->hasData())
                continue;
            const std::optional<double> mm = panel->unitMm();
            // The last argument tells scaleBarFor whether the length came from unitMm. Without it,
            // the length unit falls back to 1 / spacing.x.
            job.scaleBar = scaleBarFor(pw, scale, mm ? *mm : 1 / panel->spacing.x, mm.has_value());
            break;
        }
    }
    if (colourBarShown)
        job.colourBar = colourBarOf(job.sets);
    job.background = background;
    return job;
}

void DoZode::showDrawnPicture()
{
    // take gives nothing when no new picture is waiting, so pImg keeps the last one.
    if (std::optional<QImage> drawn = drawer->take()) {
        pImg = std::move(*drawn);
        ui.dispA_->update();
    }
}

void DoZode::waitForPicture()
{
    // Blocks until the pending job is drawn, so save and copy get the picture of the latest state
    // and not an older one.
    drawer->finish();
    showDrawnPicture();
}

void DoZode::paintADataSet(QPainter &p, SlicesCtrl *sCtrl, int sw, int sh, int pw, int ph)
{
    SliceDatas &data = sCtrl->sliceDatas;
    const RenderSet set = renderSetOf(data, sCtrl->settings());
    Q_ASSERT(set.sw == sw && set.sh == sh);
    data.thMinV = set.look.lo;
    data.thMaxV = set.look.hi;
    // The window is written to the data even when nothing is painted. Painting needs an active
    // painter on pImg itself, at the requested size.
    if (pw <= 0 || ph <= 0 || !p.isActive() || p.device() != &pImg || pImg.size() != QSize(pw, ph))
        return;
    paintVolume(pImg, renderView(), set);
}

void DoZode::paintADataFrame(QPainter &p, int ss, int sw, int sh, bool temae, QColor color)
{
    if (p.isActive())
        paintBox(p, renderView(), pImg.size(), ss, sw, sh, temae, color, frameSpacing);
}

// Stretches the picture over the display, once some panel holds a loaded
// set; until then the display keeps its own background.
void DoZode::draw(QPainter *p)
{
    bool anyLoaded = false;
    for (const SlicesCtrl *panel : std::as_const(sCtrls))
        anyLoaded = anyLoaded || panel->hasData();
    if (!anyLoaded || pImg.isNull())
        return;
    // The whole picture fills the whole display, so its aspect follows the display's aspect, not
    // its own.
    p->drawImage(QRectF(0, 0, ui.dispA_->width(), ui.dispA_->height()), pImg,
                 QRectF(0, 0, pImg.width(), pImg.height()));
}

bool DoZode::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui.dispA_) {
        // A key is consumed only when displayKey handles it; other keys go on to the display.
        if (event->type() == QEvent::KeyPress && displayKey(static_cast<QKeyEvent *>(event)))
            return true;
        // The resize is not consumed, so the display still handles it as usual.
        if (event->type() == QEvent::Resize && pictureFollowsDisplay)
            sizePictureToDisplay();
        // A drag is accepted only when it carries slice files; returning true keeps the display
        // from handling it again.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (SlicesCtrl::droppedPaths(drag->mimeData()).isEmpty())
                drag->ignore();
            else
                drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto *drop = static_cast<QDropEvent *>(event);
            const QStringList paths = SlicesCtrl::droppedPaths(drop->mimeData());
            if (paths.isEmpty()) {
                drop->ignore();
            } else {
                drop->acceptProposedAction();
                dropOnPicture(paths);
            }
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            displayMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

bool DoZode::displayKey(QKeyEvent *event)
{
    // 5 degrees in radians, the turn for one arrow key.
    constexpr double Step = 5 * Pi / 180;
    // The keypad flag is masked out, so keypad plus and minus count as unmodified.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Save and Copy are tested before the modifier filter, because their shortcuts carry
    // modifiers.
    if (event->matches(QKeySequence::Save)) {
        askSavePicture();
        return true;
    }
    if (event->matches(QKeySequence::Copy)) {
        copyPicture();
        return true;
    }
    const bool shift = mods == Qt::ShiftModifier;
    if (mods != Qt::NoModifier && !shift)
        return false;
    switch (event->key()) {
    case Qt::Key_Home:
        resetView();
        return true;
    case Qt::Key_F:
        // Shift+F is left unhandled, so the display can act on it.
        if (shift)
            return false;
        fitView();
        return true;
    case Qt::Key_X:
        lookAlong(0, shift ? -1 : 1);
        return true;
    case Qt::Key_Y:
        lookAlong(1, shift ? -1 : 1);
        return true;
    case Qt::Key_Z:
        lookAlong(2, shift ? -1 : 1);
        return true;
    case Qt::Key_Right:
        // Left and right turn about the view's y axis, and up and down about its x axis.
        updateNvs(ny, Step);
        return true;
    case Qt::Key_Left:
        updateNvs(ny, -Step);
        return true;
    case Qt::Key_Up:
        updateNvs(nx, Step);
        return true;
    case Qt::Key_Down:
        updateNvs(nx, -Step);
        return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // One key press acts as one wheel step.
        wheelMovedOnDataDisp(1);
        return true;
    case Qt::Key_Minus:
        wheelMovedOnDataDisp(-1);
        return true;
    default:
        return false;
    }
}

void DoZode::dropOnPicture(const QStringList &paths)
{
    // The first panel that is ready but holds no slices takes the drop; otherwise a new panel is
    // added for it.
    SlicesCtrl *target = nullptr;
    for (SlicesCtrl *panel : std::as_const(sCtrls))
        if (panel->dataReady() && panel->sliceDatas.slices.isEmpty()) {
            target = panel;
            break;
        }
    if (!target) {
        addSliceSet();
        target = sCtrls.last();
    }
    target->loadFiles(expandedSliceFiles(paths));
}

void DoZode::openPaths(const QStringList &paths, const OpenOptions &options)
{
    bool first = true;
    for (const QString &path : paths) {
        SlicesCtrl *target = nullptr;
        // Only the first path may reuse an empty panel; each later path gets a new one.
        if (first) {
            for (SlicesCtrl *panel : std::as_const(sCtrls))
                if (panel->dataReady() && panel->sliceDatas.slices.isEmpty()) {
                    target = panel;
                    break;
                }
            first = false;
        }
        if (!target) {
            addSliceSet();
            target = sCtrls.last();
        }
        QStringList files;
        QString error;
        // When setFiles cannot expand the path, the path itself is loaded as the only file.
        if (!setFiles(path, files, error))
            files = QStringList{path};
        target->loadReduced(files, options.reduction);
        // The options are applied after the load is requested, and a given crop is taken at factor
        // 1.
        if (options.crop) {
            target->crop = *options.crop;
            target->cropFactor = 1;
        }
        if (options.section) {
            target->ui.cSlider_->setValue(*options.section);
            target->ui.showCSection_->setChecked(true);
        }
        if (options.window) {
            target->setMinThPC(options.window->first, false);
            target->setMaxThPC(options.window->second, false);
        }
        if (options.projection)
            target->setProjection(*options.projection);
        if (options.colourMap)
            target->setColourMap(*options.colourMap);
    }
    // The fit waits for the loads to settle: paintPImg carries it out once every panel is settled.
    fitWhenLoaded = options.fit && !paths.isEmpty();
}

void DoZode::fitView()
{
    QList<RenderSet> sets;
    for (SlicesCtrl *panel : std::as_const(sCtrls)) {
        if (!panel->hasData())
            continue;
        const RenderSet set = renderSetOf(panel->sliceDatas, panel->settings());
        if (set.look.showFrame || set.look.showVolume)
            sets.append(set);
    }
    // Only the centre and scale change; the axes keep the view's direction.
    const RenderView fitted = fittedView(renderView(), sets, imgPixWidth(), imgPixHeight());
    center = fitted.center;
    scale = fitted.scale;
    paintPImg();
}

void DoZode::turnByDrag(double dx, double dy)
{
    Vec3 axis;
    double angle = 0;
    if (freeTurn(nx, ny, dx, dy, axis, angle))
        updateNvs(axis, angle);
}

void DoZode::setView(const Vec3 &x, const Vec3 &y, const Vec3 &z)
{
    nx = x;
    ny = y;
    nz = z;
    // The panels are connected directly, so they have the new direction before the repaint.
    emit newNz(nz);
    paintPImg();
}

void DoZode::resetView()
{
    center = Vec3();
    scale = 1.0;
    setView({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
}

void DoZode::lookAlong(int axis, int along)
{
    const double s = along < 0 ? -1 : 1;
    // Each choice keeps x cross y equal to z. Example: axis 0 with along = 1 gives x = (0,0,-1)
    // and y = (0,1,0), whose cross product is (1,0,0) = z. Any axis other than 0 or 1 looks along
    // z.
    if (axis == 0)
        setView({0, 0, -s}, {0, 1, 0}, {s, 0, 0});
    else if (axis == 1)
        setView({1, 0, 0}, {0, 0, -s}, {0, s, 0});
    else
        setView({s, 0, 0}, {0, 1, 0}, {0, 0, s});
}

bool DoZode::savePicture(const QString &fileName, QString *error)
{
    waitForPicture();
    if (pImg.isNull()) {
        if (error)
            *error = tr("There is no picture.");
        return false;
    }
    return writePng(pImg, fileName, error);
}

void DoZode::copyPicture()
{
    waitForPicture();
    if (!pImg.isNull())
        QGuiApplication::clipboard()->setImage(pImg);
}

void DoZode::askSavePicture()
{
    // Deleting the previous dialog keeps at most one open. open() shows it without blocking, and
    // the save runs when a file is chosen.
    delete saveDialog;
    saveDialog = new QFileDialog(this, tr("Save Picture"), dataRoot, tr("PNG Pictures (*.png)"));
    saveDialog->setAcceptMode(QFileDialog::AcceptSave);
    saveDialog->setDefaultSuffix(QStringLiteral("png"));
    connect(saveDialog, &QFileDialog::fileSelected, this, [this](const QString &name) {
        QString why;
        if (!savePicture(name, &why)) {
            // The warning is also non-blocking and deletes itself when closed.
            auto *box = new QMessageBox(QMessageBox::Warning, tr("Save Picture"),
                                        tr("The picture could not be saved to %1: %2").arg(name, why),
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    });
    saveDialog->open();
}

void DoZode::setScaleBarShown(bool on)
{
    scaleBarShown = on;
    paintPImg();
}

void DoZode::setColourBarShown(bool on)
{
    colourBarShown = on;
    paintPImg();
}

void DoZode::setBackground(const QColor &c)
{
    // An invalid colour is ignored, and the alpha is dropped.
    if (!c.isValid())
        return;
    background = qRgb(c.red(), c.green(), c.blue());
    paintPImg();
}

void DoZode::askBackground()
{
    delete backgroundDialog;
    backgroundDialog = new QColorDialog(QColor(background), this);
    backgroundDialog->setWindowTitle(tr("Background"));
    connect(backgroundDialog, &QColorDialog::colorSelected, this, &DoZode::setBackground);
    backgroundDialog->open();
}

void DoZode::displayMenu(const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("Save Picture..."), this, &DoZode::askSavePicture);
    menu->addAction(tr("Copy Picture"), this, &DoZode::copyPicture);
    menu->addAction(tr("Reset View"), this, &DoZode::resetView);
    menu->addAction(tr("Fit"), this, &DoZode::fitView);
    menu->addSeparator();
    // The triggered signal carries the new checked state into the setter.
    QAction *bar = menu->addAction(tr("Scale Bar"), this, &DoZode::setScaleBarShown);
    bar->setCheckable(true);
    bar->setChecked(scaleBarShown);
    QAction *colours = menu->addAction(tr("Colour Bar"), this, &DoZode::setColourBarShown);
    colours->setCheckable(true);
    colours->setChecked(colourBarShown);
    menu->addAction(tr("Background..."), this, &DoZode::askBackground);
    menu->addSeparator();
    menu->addAction(tr("Save Movie..."), this, &DoZode::askSaveMovie);
    menu->popup(globalPos);
}

RenderView DoZode::renderView() const
{
    return RenderView{nx, ny, nz, center, scale};
}

void DoZode::setDispAxes()
{
    // Maps the display onto the unit square, so positions and drags are fractions of the display.
    dispCoord->setValueRange(0, 0, 1, 1);
}

void DoZode::mousePressedOnDataDisp()
{
    setDispAxes();
    lastX = dispCoord->pixelToX(dispMouse->curX);
    lastY = dispCoord->pixelToY(dispMouse->curY);
    const Qt::KeyboardModifiers m =
        dispMouse->pressModifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (dispMouse->pressButton == Qt::RightButton) {
        // dragMode 1 pans, 0 turns, and 2 ignores the motion. A right drag with no modifier, or a
        // left drag with Shift alone, pans.
        dragMode = m == Qt::NoModifier ? 1 : 2;
    } else if (dispMouse->pressButton == Qt::LeftButton) {
        if (m == Qt::ShiftModifier) {
            dragMode = 1;
        } else if (m == Qt::NoModifier) {
            dragMode = 0;
            // The corners belong to the top and bottom bands.
            rotKind = lastY > 0.85 ? 3 : lastY < 0.15 ? 4 : lastX > 0.85 ? 2 : lastX < 0.15 ? 1 : 0;
        } else {
            dragMode = 2;
        }
    } else {
        dragMode = 2;
    }
}

void DoZode::mouseMovedOnDataDisp()
{
    setDispAxes();
    const double x = dispCoord->pixelToX(dispMouse->curX);
    const double y = dispCoord->pixelToY(dispMouse->curY);
    const double dx = x - lastX;
    const double dy = y - lastY;
    if (dragMode == 1) {
        // A drag across the whole display moves the view by the whole picture.
        const double wd = std::trunc(pImg.width() * scale);
        const double hd = std::trunc(pImg.height() * scale);
        // Example: at scale 1 on a 500-pixel-wide picture, a drag of 0.1 of the display moves the
        // centre 50 units against nx.
        center.x = center.x - wd * dx * nx.x + hd * dy * ny.x;
        center.y = center.y - wd * dx * nx.y + hd * dy * ny.y;
        center.z = center.z - wd * dx * nx.z + hd * dy * ny.z;
        paintPImg();
    } else if (dragMode == 0) {
        Vec3 axis = nz;
        double angle = 0;
        bool turn = true;
        switch (rotKind) {
        case 0:
            // No movement has no axis: 0/0 would spoil the view for good.
            turn = freeTurn(nx, ny, dx, dy, axis, angle);
            break;
        case 1:
            // The edge bands turn about the view axis nz: a drag over the whole display turns by
            // pi, and the opposite edges turn the opposite way.
            angle = dy * Pi;
            break;
        case 2:
            angle = -dy * Pi;
            break;
        case 3:
            angle = dx * Pi;
            break;
        default:
            angle = -dx * Pi;
            break;
        }
        if (turn)
            updateNvs(axis, angle);
    }
    // The last position is kept in every mode, so the next move gives only the new motion.
    lastX = x;
    lastY = y;
}

void DoZode::mouseReleasedOnDataDisp()
{
    dragMode = 2;
}

void DoZode::wheelMovedOnDataDisp(int step)
{
    double next = scale;
    // A positive step multiplies the scale by 0.9 and a negative one divides by it. A zero step
    // keeps the scale but still repaints.
    if (step > 0)
        next = scale * 0.9;
    else if (step < 0)
        next = scale / 0.9;
    // Some thousands of steps one way would end at 0 or infinity, from where
    // no step leads back; the zoom stops short of them instead.
    if (std::isnormal(next))
        scale = next;
    paintPImg();
}

void DoZode::updateNvs(Vec3 a, double th)
{
    // turnAxes turns all three axes together by th about a; the new nz then goes out to the panels
    // before the repaint.
    turnAxes(nx, ny, nz, a, th);
    emit newNz(nz);
    paintPImg();
}
