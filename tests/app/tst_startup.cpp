#include "app/cfgstore.h"
#include "app/startup.h"

#include "data/slicebudget.h"

#include <QtTest>

#include <vector>

// Builds a store the way start-up does: the command line first, then the
// lines of a configuration file.
class StoreFixture
{
public:
    StoreFixture(const QStringList &args, const QByteArray &config)
    {
        bytes.push_back("Norv");
        for (const QString &a : args)
            bytes.push_back(a.toUtf8());
        std::vector<const char *> argv;
        for (const QByteArray &b : bytes)
            argv.push_back(b.constData());
        store.init(int(argv.size()), argv.data(), false, QStringLiteral("config.cfg"),
                   {QStringLiteral("-c"), QStringLiteral("-config")});
        if (!config.isNull()) {
            QFile f(dir.filePath(QStringLiteral("config.cfg")));
            if (f.open(QIODevice::WriteOnly))
                f.write(config);
            f.close();
            store.readFile(f.fileName());
        }
    }
    QTemporaryDir dir;
    std::vector<QByteArray> bytes;
    CfgStore store;
};

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void configFileName_data();
    void configFileName();
    void executableBaseName_data();
    void executableBaseName();
    void dataRoot_data();
    void dataRoot();
    void memoryLimit_data();
    void memoryLimit();
    void language_data();
    void language();
    void catalogue();
    void realBinary_data();
    void realBinary();
};

void TestStartup::configFileName_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("name");

    QTest::newRow("default") << QStringList{} << "config.cfg";
    QTest::newRow("-c") << QStringList{"-c", "other.cfg"} << "other.cfg";
    QTest::newRow("-config wins") << QStringList{"-c", "other.cfg", "-config", "third.cfg"} << "third.cfg";
    QTest::newRow("-config before -c still wins") << QStringList{"-config", "third.cfg", "-c", "o.cfg"}
                                                  << "third.cfg";
    QTest::newRow("letter case ignored") << QStringList{"-C", "upper.cfg"} << "upper.cfg";
    QTest::newRow("-c followed by option") << QStringList{"-c", "-e"} << "";
}

void TestStartup::configFileName()
{
    QFETCH(QStringList, args);
    QFETCH(QString, name);
    StoreFixture f(args, QByteArray());
    QCOMPARE(::configFileName(f.store), name);
}

void TestStartup::executableBaseName_data()
{
    QTest::addColumn<QString>("arg0");
    QTest::addColumn<QString>("base");

    QTest::newRow("path") << "/opt/norv/Norv" << "Norv";
    QTest::newRow("first dot") << "./bin/Norvj.v1.exe" << "Norvj";
    QTest::newRow("relative") << "Norve" << "Norve";
    QTest::newRow("empty") << "" << "";
}

void TestStartup::executableBaseName()
{
    QFETCH(QString, arg0);
    QFETCH(QString, base);
    QCOMPARE(::executableBaseName(arg0), base);
}

void TestStartup::dataRoot_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("root");

    QTest::newRow("default") << QStringList{} << QByteArray() << "/app/dir";
    QTest::newRow("DataRoot") << QStringList{} << QByteArray("DataRoot /ct\n") << "/ct";
    QTest::newRow("relative kept") << QStringList{} << QByteArray("DataRoot scans/ct\n") << "scans/ct";
    QTest::newRow("-d wins over DataRoot") << QStringList{"-d", "/cli"} << QByteArray("DataRoot /ct\n") << "/cli";
    QTest::newRow("-d in file") << QStringList{} << QByteArray("-d /file\nDataRoot /ct\n") << "/file";
    QTest::newRow("-d without value") << QStringList{"-d"} << QByteArray("DataRoot /ct\n") << "";
    QTest::newRow("key case matters") << QStringList{} << QByteArray("dataroot /ct\n") << "/app/dir";
}

void TestStartup::memoryLimit_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("absent") << QByteArray() << qint64(0);
    QTest::newRow("2048 MB") << QByteArray("MemoryLimitMB 2048\n") << (qint64(2048) << 20);
    QTest::newRow("any case") << QByteArray("memorylimitmb 64\n") << (qint64(64) << 20);
    QTest::newRow("zero") << QByteArray("MemoryLimitMB 0\n") << qint64(0);
    QTest::newRow("negative") << QByteArray("MemoryLimitMB -5\n") << qint64(0);
    QTest::newRow("not a number") << QByteArray("MemoryLimitMB lots\n") << qint64(0);
}

// "MemoryLimitMB" sets the slice budget; anything else leaves the default.
void TestStartup::memoryLimit()
{
    QFETCH(QByteArray, config);
    QFETCH(qint64, bytes);
    StoreFixture f({}, config);
    QCOMPARE(configuredMemoryLimit(f.store), bytes);
    applyMemoryLimit(f.store);
    QCOMPARE(SliceBudget::instance().limit(), bytes > 0 ? bytes : SliceBudget::defaultLimit());
    SliceBudget::instance().setLimit(0);
}

void TestStartup::dataRoot()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, config);
    QFETCH(QString, root);
    StoreFixture f(args, config);
    QCOMPARE(decideDataRoot(f.store, QStringLiteral("/app/dir")), root);
}

void TestStartup::language_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<bool>("japanese");

    QTest::newRow("nothing") << QStringList{} << QByteArray() << "Norv" << true;
    QTest::newRow("lang English") << QStringList{} << QByteArray("lang English\n") << "Norv" << false;
    QTest::newRow("LANG english") << QStringList{} << QByteArray("LANG english\n") << "Norv" << false;
    QTest::newRow("lang Japanese") << QStringList{} << QByteArray("lang Japanese\n") << "Norv" << true;
    QTest::newRow("lang German") << QStringList{} << QByteArray("lang German\n") << "Norv" << true;
    QTest::newRow("lang without value") << QStringList{} << QByteArray("lang\n") << "Norv" << true;
    QTest::newRow("-e") << QStringList{"-e"} << QByteArray() << "Norv" << false;
    QTest::newRow("-j") << QStringList{"-j"} << QByteArray("lang English\n") << "Norv" << true;
    QTest::newRow("-e and -j") << QStringList{"-e", "-j"} << QByteArray() << "Norv" << true;
    QTest::newRow("-j in file") << QStringList{} << QByteArray("-j\nlang English\n") << "Norv" << true;
    QTest::newRow("-e beats Norvj") << QStringList{"-e"} << QByteArray() << "Norvj" << false;
    QTest::newRow("Norve") << QStringList{} << QByteArray() << "Norve" << false;
    QTest::newRow("Norvj beats lang") << QStringList{} << QByteArray("lang English\n") << "Norvj" << true;
    QTest::newRow("Norve beats lang") << QStringList{} << QByteArray("lang Japanese\n") << "Norve" << false;
    QTest::newRow("Norvx has no say") << QStringList{} << QByteArray("lang English\n") << "Norvx" << false;
    QTest::newRow("Norvje has no say") << QStringList{} << QByteArray() << "Norvje" << true;
    QTest::newRow("norve is not Norv") << QStringList{} << QByteArray() << "norve" << true;
}

void TestStartup::language()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, config);
    QFETCH(QString, exe);
    QFETCH(bool, japanese);
    StoreFixture f(args, config);
    QCOMPARE(decideJapanese(f.store, exe), japanese);
}

void TestStartup::catalogue()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":Norv_ja_JP"), QCoreApplication::applicationDirPath()));
    QCOMPARE(translator.language(), QStringLiteral("ja_JP"));
    QCOMPARE(translator.translate("DoZode", "Add Slice Set"), QStringLiteral("スライスセット追加"));
    QCOMPARE(translator.translate("SlicesCtrl", "Show Setup %1"), QStringLiteral("設定%1表示"));
    QCOMPARE(translator.translate("SlicesCtrl", "Color Scale: "), QStringLiteral("色スケール"));
    QVERIFY(translator.translate("SlicesCtrl", "Load Slices").isEmpty());
    QVERIFY(translator.translate("DoZode", "Select").isEmpty());
}

// The real program, started from an application directory of its own.
void TestStartup::realBinary_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("config with DataRoot")
        << QByteArray("DataRoot /ct/scans\nlang English\n") << QStringList{}
        << QStringList{"read Ok true \"config.cfg\"", "data root \"/ct/scans\" \"/ct/scans\""};
    QTest::newRow("-d beats DataRoot")
        << QByteArray("DataRoot /ct/scans\n") << QStringList{"-d", "/cli", "-e"}
        << QStringList{"read Ok true \"config.cfg\"", "data root \"/cli\" \"/ct/scans\""};
    QTest::newRow("no config file")
        << QByteArray() << QStringList{}
        << QStringList{"Can't open config file : \"config.cfg\"", "read Ok false \"config.cfg\"",
                       "data root \"%APPDIR%\" \"aa\""};
}

void TestStartup::realBinary()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, args);
    QFETCH(QStringList, lines);

    QTemporaryDir appDir;
    QVERIFY(appDir.isValid());
    const QString exe = appDir.filePath(QStringLiteral("Norv"));
    QVERIFY(QFile::copy(QStringLiteral(NORV_BINARY), exe));
    if (!config.isNull()) {
        QFile cfg(appDir.filePath(QStringLiteral("config.cfg")));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write(config);
    }

    QProcess norv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    norv.setProcessEnvironment(env);
    // Started from elsewhere: the program must find config.cfg in its own directory.
    norv.setWorkingDirectory(QDir::tempPath());
    norv.start(exe, args);
    QVERIFY2(norv.waitForStarted(), qPrintable(norv.errorString()));

    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += norv.readAllStandardError()).contains("data root"), 30000);
    // Still running: the window is up and the event loop waits.
    QTest::qWait(200);
    QCOMPARE(norv.state(), QProcess::Running);
    norv.terminate();
    QVERIFY(norv.waitForFinished(10000));

    const QString canonicalDir = QDir(appDir.path()).canonicalPath();
    QStringList expected;
    for (const QString &l : lines)
        expected.append(QString(l).replace(QStringLiteral("%APPDIR%"), canonicalDir));
    QStringList got;
    for (const QByteArray &l : err.split('\n')) {
        const QString line = QString::fromUtf8(l).trimmed();
        if (line.startsWith(QLatin1String("read Ok")) || line.startsWith(QLatin1String("data root"))
            || line.startsWith(QLatin1String("Can't open")))
            got.append(line);
    }
    QCOMPARE(got, expected);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
