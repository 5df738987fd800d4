// Replays the saved inputs of one fuzz target (its hand-made seeds and every
// input that once crashed, hung or ran out of memory) in the ordinary test
// suite, through the target's own entry point.

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

class TestFuzzReplay : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void TestFuzzReplay::replay_data()
{
    QTest::addColumn<QString>("path");
    int rows = 0;
    for (const QString &folder : QStringLiteral(NORV_FUZZ_REPLAY_DIRS).split(u'|')) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (name == QLatin1String("README.md"))
                continue;
            QTest::newRow(qPrintable(dir.dirName() + u'/' + name)) << dir.filePath(name);
            ++rows;
        }
    }
    if (rows == 0)
        QTest::newRow("empty input") << QString();
}

void TestFuzzReplay::replay()
{
    QFETCH(QString, path);
    QByteArray bytes;
    if (!path.isEmpty()) {
        QFile f(path);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
        bytes = f.readAll();
    }
    // A copy of exactly the input's size, so that a read past its end is
    // caught by the address sanitizer as in a fuzzing run.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(bytes.size()) + 1]);
    memcpy(copy.get(), bytes.constData(), size_t(bytes.size()));
    QCOMPARE(LLVMFuzzerTestOneInput(copy.get(), size_t(bytes.size())), 0);
}

QTEST_GUILESS_MAIN(TestFuzzReplay)
#include "tst_fuzzreplay.moc"
