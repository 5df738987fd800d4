/*
 * Fills the pointer record from Qt events and emits the matching signal only after every field is
 * stored, so receivers read the values of this event. Moves, presses and releases shift the
 * current position into the previous one, while double clicks leave the current position alone.
 * button and modifiers hold the values of the last move, press, release or double click.
 */
#include "widgets/mousec.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace {

// int() truncates toward zero, as the record's positions are defined.
int column(const QMouseEvent *e)
{
    return int(e->position().x());
}

int row(const QMouseEvent *e)
{
    return int(e->position().y());
}

} // namespace

void MouseC::moveTo(const QMouseEvent *e)
{
    prevX = curX;
    prevY = curY;
    curX = column(e);
    curY = row(e);
}

void MouseC::recordMove(QMouseEvent *e)
{
    moveTo(e);
    button = e->button();
    modifiers = e->modifiers();
    // Each flag is true only when that modifier is held alone, so Shift with Control sets none of
    // the three.
    moveShift = modifiers == Qt::ShiftModifier;
    moveCtrl = modifiers == Qt::ControlModifier;
    moveAlt = modifiers == Qt::AltModifier;
    emit mMoved();
}

void MouseC::recordPress(QMouseEvent *e)
{
    moveTo(e);
    pressX = curX;
    pressY = curY;
    button = pressButton = e->button();
    modifiers = pressModifiers = e->modifiers();
    pressed = true;
    pressLeft = button == Qt::LeftButton;
    pressRight = button == Qt::RightButton;
    pressShift = modifiers == Qt::ShiftModifier;
    pressCtrl = modifiers == Qt::ControlModifier;
    pressAlt = modifiers == Qt::AltModifier;
    emit mPressed();
}

void MouseC::recordRelease(QMouseEvent *e)
{
    moveTo(e);
    releaseX = curX;
    releaseY = curY;
    // pressButton, pressModifiers and the exact-modifier press flags keep their press values after
    // the release.
    pressed = pressLeft = pressRight = false;
    button = releaseButton = e->button();
    modifiers = releaseModifiers = e->modifiers();
    emit mReleased();
}

void MouseC::recordDClick(QMouseEvent *e)
{
    dclickX = column(e);
    dclickY = row(e);
    button = dclickButton = e->button();
    modifiers = dclickModifiers = e->modifiers();
    emit mDClicked();
}

// Truncates toward zero: an angle delta of 120 gives 1, 60 gives 0, and -240 gives -2.
void MouseC::recordWheel(QWheelEvent *e)
{
    // The angle delta is in eighths of a degree; a notch is 15 degrees.
    emit wMoved(int(e->angleDelta().y() * 0.125 / 15));
}

void relayEnterLeave(MouseC &mouse, bool entered)
{
    mouse.inside = entered;
    if (entered)
        emit mouse.mEntered();
    else
        emit mouse.mLeaved();
    emit mouse.mEnterLeave(entered);
}
