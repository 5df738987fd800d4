#include "view/dozode.h"

#include <QCloseEvent>

DoZode::DoZode(const QString &dataRoot, QWidget *parent)
    : QFrame(parent)
    , dataRoot(dataRoot)
{
    ui.setupUi(this);
}

DoZode::~DoZode() = default;

void DoZode::closeEvent(QCloseEvent *event)
{
    emit finishing();
    event->accept();
}
