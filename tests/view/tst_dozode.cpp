#include "view/dozode.h"

#include <QtTest>

class TestDoZode : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void closeEndsLoop();
};

void TestDoZode::form()
{
    DoZode window;
    QCOMPARE(window.objectName(), QStringLiteral("DoZode"));
    QCOMPARE(window.windowTitle(), QStringLiteral("doZode"));
    QCOMPARE(window.size(), QSize(856, 934));
    QCOMPARE(window.dataRoot, QString());

    DoZode rooted(QStringLiteral("rel/dir"));
    QCOMPARE(rooted.dataRoot, QStringLiteral("rel/dir"));
}

void TestDoZode::closeEndsLoop()
{
    DoZode window(QStringLiteral("/data"));
    QSignalSpy finishing(&window, &DoZode::finishing);
    QEventLoop loop;
    connect(&window, &DoZode::finishing, &loop, [&loop] { loop.exit(7); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTimer::singleShot(0, &window, &QWidget::close);
    QCOMPARE(loop.exec(), 7);
    QCOMPARE(finishing.count(), 1);
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(TestDoZode)
#include "tst_dozode.moc"
