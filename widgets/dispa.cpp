#include "widgets/dispa.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

DispA::DispA(QWidget *parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setMouseTracking(true);
    coord.setMouse(&mouse);
}

void DispA::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(0, 0, width(), height(), bgColor);
    // Rows run from the bottom (first vertical value) to the top.
    coord.setArea(0, height() - 1, width() - 1, 0);
    emit drawImage0(&p);
    emit drawImage1(&p);
    emit drawImage2(&p);
}

void DispA::mouseMoveEvent(QMouseEvent *e)
{
    // A move recorded with Alt held freezes the record: moves are ignored
    // until a press, release or double click records modifiers without Alt.
    if (mouse.modifiers & Qt::AltModifier)
        return;
    mouse.recordMove(e);
    update();
}

void DispA::mousePressEvent(QMouseEvent *e)
{
    mouse.recordPress(e);
    update();
}

void DispA::mouseReleaseEvent(QMouseEvent *e)
{
    mouse.recordRelease(e);
    update();
}

void DispA::mouseDoubleClickEvent(QMouseEvent *e)
{
    mouse.recordDClick(e);
    update();
}

void DispA::wheelEvent(QWheelEvent *e)
{
    mouse.recordWheel(e);
    update();
}

void DispA::enterEvent(QEnterEvent *)
{
    relayEnterLeave(mouse, true);
    update();
}

void DispA::leaveEvent(QEvent *)
{
    relayEnterLeave(mouse, false);
    update();
}
