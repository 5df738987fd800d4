#ifndef NORV_DOZODE_H
#define NORV_DOZODE_H

#include "ui_dozode.h"

#include <QFrame>
#include <QString>

class QCloseEvent;

// The program's only window.
class DoZode : public QFrame
{
    Q_OBJECT

public:
    explicit DoZode(const QString &dataRoot = QString(), QWidget *parent = nullptr);
    ~DoZode() override;

    Ui_DoZode ui;
    QString dataRoot;

signals:
    // The window asks the program to end.
    void finishing();

protected:
    void closeEvent(QCloseEvent *event) override;
};

#endif
