#ifndef NORV_EXLABEL_H
#define NORV_EXLABEL_H

#include "widgets/chcoord.h"
#include "widgets/mousec.h"

#include <QLabel>
#include <QPainter>


// A label that paints its text or picture as usual, then hands its painter
// to draw(). Its mouse input goes to its relay and then on to the label's
// own handling; its chart coordinates only convert on request.
class ExLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ExLabel(QWidget *parent = nullptr);

    MouseC mouse;
    ChCoord coord;

signals:
    void draw(QPainter *p);

public slots:
    void setText(const QString &txt);
    void paintEvent(QPaintEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
};

#endif
