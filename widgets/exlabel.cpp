/*
 * Extends a label so each paint and pointer event also goes through its own hooks. A paint draws
 * the label's content, sets the chart pixel area from the current size with rows counted upward,
 * then emits draw. Each mouse, wheel, enter and leave event updates the relay, schedules a repaint
 * and is then handed on to the label.
 */
#include "widgets/exlabel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

ExLabel::ExLabel(QWidget *parent)
    : QLabel(parent)
{
    setMouseTracking(true);
}

void ExLabel::setText(const QString &txt)
{
    QLabel::setText(txt);
}

void ExLabel::paintEvent(QPaintEvent *e)
{
    // Drawn first, so draw() receivers paint over the label's text or picture.
    QLabel::paintEvent(e);
    QPainter p(this);
    // Unlike DispA, the extents run to the full width and height.
    coord.setArea(0, height(), width(), 0);
    emit draw(&p);
}

void ExLabel::mouseMoveEvent(QMouseEvent *e)
{
    mouse.recordMove(e);
    update();
    QLabel::mouseMoveEvent(e);
}

void ExLabel::mousePressEvent(QMouseEvent *e)
{
    mouse.recordPress(e);
    update();
    QLabel::mousePressEvent(e);
}

void ExLabel::mouseReleaseEvent(QMouseEvent *e)
{
    mouse.recordRelease(e);
    update();
    QLabel::mouseReleaseEvent(e);
}

void ExLabel::mouseDoubleClickEvent(QMouseEvent *e)
{
    mouse.recordDClick(e);
    update();
    QLabel::mouseDoubleClickEvent(e);
}

void ExLabel::wheelEvent(QWheelEvent *e)
{
    mouse.recordWheel(e);
    update();
    QLabel::wheelEvent(e);
}

void ExLabel::enterEvent(QEnterEvent *e)
{
    relayEnterLeave(mouse, true);
    update();
    QLabel::enterEvent(e);
}

void ExLabel::leaveEvent(QEvent *e)
{
    relayEnterLeave(mouse, false);
    update();
    QLabel::leaveEvent(e);
}
