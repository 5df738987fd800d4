/*
 * Tests how the program decides its start-up settings, and runs its real binaries as child
 * processes. StoreFixture builds a CfgStore from a command line and an optional configuration text
 * written into a temporary folder. The table-driven tests pass that store to the start-up
 * functions and compare the results. The process tests copy the binary into a temporary folder
 * layout, set the environment, and compare selected lines of standard error or output. The
 * memory-limit test changes the process-wide SliceBudget, so it puts the limit back after every
 * row.
 */
#include "app/cfgstore.h"
#include "app/startup.h"

#include "data/slicebudget.h"

#include <QProcess>
#include <QtTest>

#include <vector>

// Builds a store the way start-up does: the command line first, then the
// lines of a configuration file.
class StoreFixture
{
public:
    // Null config text means no file is written and readFile is never called; an empty but
    // non-null array still writes an empty file and reads it.
    StoreFixture(const QStringList &args, const QByteArray &config)
    {
        // This becomes argv[0], so the given arguments start at index 1, as on a real command
        // line.
        bytes.push_back("Norv");
        for (const QString &a : args)
            bytes.push_back(a.toUtf8());
        // argv is built only after bytes is complete, because pushing into bytes can move its
        // elements. bytes is a member, so the UTF-8 strings outlive the constructor.
        std::vector<const char *> argv;
        for (const QByteArray &b : bytes)
            argv.push_back(b.constData());
        // Passes "config.cfg" as the default file name and -c and -config as the switches that
        // name another file; configFileName_data shows that -config beats -c in either order.
        store.init(int(argv.size()), argv.data(), false, QStringLiteral("config.cfg"),
                   {QStringLiteral("-c"), QStringLiteral("-config")});
        if (!config.isNull()) {
            // The file goes into the temporary folder under the default name, not into the working
            // directory.
            QFile f(dir.filePath(QStringLiteral("config.cfg")));
            // If the open fails, the close is harmless and readFile is still called on the path.
            if (f.open(QIODevice::WriteOnly))
                f.write(config);
            f.close();
            store.readFile(f.fileName());
        }
    }
    // Members are built in declaration order and destroyed in reverse, so store is destroyed
    // before bytes and dir, and dir then removes its folder.
    QTemporaryDir dir;
    std::vector<QByteArray> bytes;
    CfgStore store;
};

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // For each slot ending in _data, QtTest fills its table first and then runs the slot of the
    // same name once per row.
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
    void helpAndVersion_data();
    void helpAndVersion();
    void noDisplay();
    void openOptions_data();
    void openOptions();
    void sizeOption_data();
    void sizeOption();
};

void TestStartup::configFileName_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("name");

    // With no switch, the row expects the default name passed to CfgStore::init in StoreFixture.
    QTest::newRow("default") << QStringList{} << "config.cfg";
    QTest::newRow("-c") << QStringList{"-c", "other.cfg"} << "other.cfg";
    QTest::newRow("-config wins") << QStringList{"-c", "other.cfg", "-config", "third.cfg"} << "third.cfg";
    QTest::newRow("-config before -c still wins") << QStringList{"-config", "third.cfg", "-c", "o.cfg"}
                                                  << "third.cfg";
    // The switch letter is matched in any case, so -C works like -c.
    QTest::newRow("letter case ignored") << QStringList{"-C", "upper.cfg"} << "upper.cfg";
    // A value that starts with '-' counts as the next option, so the name comes out empty rather
    // than "-e".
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

    // The base is the file name with its folders removed, cut at the first dot:
    // "./bin/Norvj.v1.exe" gives "Norvj", not "Norvj.v1".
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

    // "/app/dir" is the fallback that dataRoot() passes to decideDataRoot. It is expected when
    // nothing names a root.
    QTest::newRow("default") << QStringList{} << QByteArray() << "/app/dir";
    QTest::newRow("DataRoot") << QStringList{} << QByteArray("DataRoot /ct\n") << "/ct";
    QTest::newRow("relative kept") << QStringList{} << QByteArray("DataRoot scans/ct\n") << "scans/ct";
    // -d beats DataRoot, on the command line and also as a line in the file.
    QTest::newRow("-d wins over DataRoot") << QStringList{"-d", "/cli"} << QByteArray("DataRoot /ct\n") << "/cli";
    QTest::newRow("-d in file") << QStringList{} << QByteArray("-d /file\nDataRoot /ct\n") << "/file";
    // A bare -d gives an empty root; it does not fall back to DataRoot.
    QTest::newRow("-d without value") << QStringList{"-d"} << QByteArray("DataRoot /ct\n") << "";
    // The DataRoot key is matched by exact case, unlike MemoryLimitMB and lang, whose rows accept
    // other cases.
    QTest::newRow("key case matters") << QStringList{} << QByteArray("dataroot /ct\n") << "/app/dir";
}

void TestStartup::memoryLimit_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<qint64>("bytes");
    // qint64(0) means no limit is configured.
    QTest::newRow("absent") << QByteArray() << qint64(0);
    // The cast comes before the shift: 2048 << 20 is 2,147,483,648, which does not fit in an int.
    QTest::newRow("2048 MB") << QByteArray("MemoryLimitMB 2048\n") << (qint64(2048) << 20);
    QTest::newRow("any case") << QByteArray("memorylimitmb 64\n") << (qint64(64) << 20);
    QTest::newRow("zero") << QByteArray("MemoryLimitMB 0\n") << qint64(0);
    // Zero, negative and non-numeric values all read as 0, the same as an absent key.
    QTest::newRow("negative") << QByteArray("MemoryLimitMB -5\n") << qint64(0);
    QTest::newRow("not a number") << QByteArray("MemoryLimitMB lots\n") << qint64(0);
}

// "MemoryLimitMB" sets the slice budget; anything else leaves the default.
void TestStartup::memoryLimit()
{
    QFETCH(QByteArray, config);
    QFETCH(qint64, bytes);
    StoreFixture f({}, config);
    // configuredMemoryLimit only reads the value. applyMemoryLimit then sets it on the singleton,
    // and the next line expects defaultLimit() whenever the configured value is 0.
    QCOMPARE(configuredMemoryLimit(f.store), bytes);
    applyMemoryLimit(f.store);
    QCOMPARE(SliceBudget::instance().limit(), bytes > 0 ? bytes : SliceBudget::defaultLimit());
    // SliceBudget::instance() is shared by every row and test, so each row ends by setting the
    // limit to 0. Later checks then do not start from this row's value.
    SliceBudget::instance().setLimit(0);
}

void TestStartup::dataRoot()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, config);
    QFETCH(QString, root);
    StoreFixture f(args, config);
    // The fallback root is passed in rather than read from the store.
    QCOMPARE(decideDataRoot(f.store, QStringLiteral("/app/dir")), root);
}

void TestStartup::language_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<bool>("japanese");

    // Taken together, the rows imply this order: -e or -j from the command line or the file comes
    // first, and -j beats -e. Next comes an executable named exactly Norvj or Norve. Then a lang
    // value of English in any case selects not Japanese. Otherwise the answer is Japanese.
    QTest::newRow("nothing") << QStringList{} << QByteArray() << "Norv" << true;
    QTest::newRow("lang English") << QStringList{} << QByteArray("lang English\n") << "Norv" << false;
    QTest::newRow("LANG english") << QStringList{} << QByteArray("LANG english\n") << "Norv" << false;
    QTest::newRow("lang Japanese") << QStringList{} << QByteArray("lang Japanese\n") << "Norv" << true;
    // Only English turns Japanese off; German and a bare lang keep the default.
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
    // Names other than exactly Norvj and Norve leave the choice to lang. The match is
    // case-sensitive, so "norve" still gives Japanese.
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
    // The executable name is passed separately; the fixture's argv[0] is always "Norv".
    QCOMPARE(decideJapanese(f.store, exe), japanese);
}

void TestStartup::catalogue()
{
    QTranslator translator;
    // The leading ':' names a path in the Qt resource system, so the catalogue is looked up there
    // rather than on disk. language() must report ja_JP.
    QVERIFY(translator.load(QStringLiteral(":Norv_ja_JP"), QCoreApplication::applicationDirPath()));
    QCOMPARE(translator.language(), QStringLiteral("ja_JP"));
    // QTranslator::translate takes the context first; the context and the source text must match
    // the catalogue exactly, including placeholders like %1.
    QCOMPARE(translator.translate("DoZode", "Add Slice Set"), QStringLiteral("スライスセット追加"));
    QCOMPARE(translator.translate("SlicesCtrl", "Show Setup %1"), QStringLiteral("設定%1表示"));
    QCOMPARE(translator.translate("SlicesCtrl", "Colour Map"), QStringLiteral("カラーマップ"));
    QCOMPARE(translator.translate("DoZode", "Colour Bar"), QStringLiteral("カラーバー"));
    QCOMPARE(translator.translate("ColourMap", "%1 is not a colour table: %2"),
             QStringLiteral("%1 はカラーテーブルではありません: %2"));
    QCOMPARE(translator.translate("SlicesCtrl", "Color Scale: "), QStringLiteral("色スケール"));
    QCOMPARE(translator.translate("SlicesCtrl", "Open at %1"), QStringLiteral("%1で開く"));
    QCOMPARE(translator.translate("SlicesCtrl", "Crop..."), QStringLiteral("切り抜き..."));
    QCOMPARE(translator.translate("SlicesCtrl", "Full Box"), QStringLiteral("ボックス全体"));
    QCOMPARE(translator.translate("SlicesCtrl", "%1 to %2 mm"), QStringLiteral("%1～%2 mm"));
    QCOMPARE(translator.translate("DoZode", "Fit"), QStringLiteral("全体表示"));
    // An empty string is how QTranslator reports that it has no entry, so these two texts have no
    // translation.
    QVERIFY(translator.translate("SlicesCtrl", "Load Slices").isEmpty());
    QVERIFY(translator.translate("DoZode", "Select").isEmpty());
}

// The real program, started from an application directory of its own.
void TestStartup::realBinary_data()
{
    // Each row lists the standard-error lines expected in order: "read Ok" with whether a file was
    // read and its name, and "data root" with two values. %APPDIR%, %START% and %XDG% are replaced
    // in realBinary.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("lines");
    // Installed means the program sits in prefix/bin with a prefix/share/norv folder beside it;
    // otherwise it sits directly in prefix.
    QTest::addColumn<bool>("installed"); // in PREFIX/bin beside PREFIX/share/norv
    QTest::addColumn<QByteArray>("userConfig"); // $XDG_CONFIG_HOME/norv/config.cfg

    QTest::newRow("config with DataRoot")
        << QByteArray("DataRoot /ct/scans\nlang English\n") << QStringList{}
        << QStringList{"read Ok true \"config.cfg\"", "data root \"/ct/scans\" \"/ct/scans\""} << false
        << QByteArray("DataRoot /user/scans\n");
    QTest::newRow("-d beats DataRoot")
        << QByteArray("DataRoot /ct/scans\n") << QStringList{"-d", "/cli", "-e"}
        << QStringList{"read Ok true \"config.cfg\"", "data root \"/cli\" \"/ct/scans\""} << false << QByteArray();
    // With no file beside the program, "Can't open" comes before "read Ok false", and the first
    // root value is the program's own folder.
    QTest::newRow("no config file")
        << QByteArray() << QStringList{}
        << QStringList{"Can't open config file : \"config.cfg\"", "read Ok false \"config.cfg\"",
                       "data root \"%APPDIR%\" \"aa\""}
        << false << QByteArray("DataRoot /user/scans\n");
    // Installed: config.cfg beside the program still wins; without it, the
    // user's configuration is read and Norv stays where it was started.
    QTest::newRow("installed, config beside the program")
        << QByteArray("DataRoot /ct/scans\n") << QStringList{"-e"}
        << QStringList{"read Ok true \"config.cfg\"", "data root \"/ct/scans\" \"/ct/scans\""} << true
        << QByteArray("DataRoot /user/scans\n");
    QTest::newRow("installed, user config")
        << QByteArray() << QStringList{"-e"}
        << QStringList{"read Ok true \"%XDG%/norv/config.cfg\"", "data root \"/user/scans\" \"/user/scans\""}
        << true << QByteArray("DataRoot /user/scans\n");
    // Installed with no configuration anywhere, the first root value is the folder the program was
    // started from.
    QTest::newRow("installed, no config at all")
        << QByteArray() << QStringList{"-e"}
        << QStringList{"Can't open config file : \"%XDG%/norv/config.cfg\"",
                       "read Ok false \"%XDG%/norv/config.cfg\"", "data root \"%START%\" \"aa\""}
        << true << QByteArray();
    // A relative -c name is found in the working folder, where realBinary writes mine.cfg for
    // every row.
    QTest::newRow("installed, -c from the start folder")
        << QByteArray() << QStringList{"-e", "-c", "mine.cfg"}
        << QStringList{"read Ok true \"mine.cfg\"", "data root \"/mine\" \"/mine\""} << true
        << QByteArray("DataRoot /user/scans\n");
}

void TestStartup::realBinary()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, args);
    QFETCH(QStringList, lines);
    QFETCH(bool, installed);
    QFETCH(QByteArray, userConfig);

    // Each row gets a fresh layout: prefix for the program, start as the working folder, and
    // xdg/norv for the user configuration.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir top(root.path());
    QVERIFY(top.mkpath(QStringLiteral("prefix/bin")) && top.mkpath(QStringLiteral("start"))
            && top.mkpath(QStringLiteral("xdg/norv")));
    if (installed)
        QVERIFY(top.mkpath(QStringLiteral("prefix/share/norv")));
    const QDir appDir(top.filePath(installed ? QStringLiteral("prefix/bin") : QStringLiteral("prefix")));
    const QString exe = appDir.filePath(QStringLiteral("Norv"));
    // NORV_BINARY is a path fixed at build time. QFile::copy fails if the target exists, which a
    // fresh temporary folder rules out.
    QVERIFY(QFile::copy(QStringLiteral(NORV_BINARY), exe));
    // The lambda succeeds only if the file opens and every byte is written.
    const auto write = [](const QString &path, const QByteArray &text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    if (!config.isNull())
        QVERIFY(write(appDir.filePath(QStringLiteral("config.cfg")), config));
    if (!userConfig.isNull())
        QVERIFY(write(top.filePath(QStringLiteral("xdg/norv/config.cfg")), userConfig));
    QVERIFY(write(top.filePath(QStringLiteral("start/mine.cfg")), "DataRoot /mine\n"));

    QProcess norv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window open without any display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // XDG_CONFIG_HOME points into the temporary folder, so no configuration of the user running
    // the test is read.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), top.filePath(QStringLiteral("xdg")));
    norv.setProcessEnvironment(env);
    // Started from elsewhere: the program must find config.cfg in its own directory.
    norv.setWorkingDirectory(top.filePath(QStringLiteral("start")));
    // start returns at once; waitForStarted only confirms that the process was launched.
    norv.start(exe, args);
    QVERIFY2(norv.waitForStarted(), qPrintable(norv.errorString()));

    QByteArray err;
    // The macro re-evaluates the expression while processing events until it is true or 30 seconds
    // pass. Each pass appends newly arrived output, so err collects all of standard error.
    QTRY_VERIFY_WITH_TIMEOUT((err += norv.readAllStandardError()).contains("data root"), 30000);
    // Still running: the window is up and the event loop waits.
    QTest::qWait(200);
    QCOMPARE(norv.state(), QProcess::Running);
    // After terminate, the output already in err is all that is compared.
    norv.terminate();
    QVERIFY(norv.waitForFinished(10000));

    // The rows expect the app and start folders as canonical paths but the XDG folder exactly as
    // set in the environment. QString(l) copies the line because l is const.
    QStringList expected;
    for (const QString &l : lines)
        expected.append(QString(l)
                            .replace(QStringLiteral("%APPDIR%"), appDir.canonicalPath())
                            .replace(QStringLiteral("%START%"), QDir(top.filePath(QStringLiteral("start"))).canonicalPath())
                            .replace(QStringLiteral("%XDG%"), top.filePath(QStringLiteral("xdg"))));
    QStringList got;
    // Only lines with these three prefixes are kept, in order, so other diagnostics on standard
    // error do not affect the comparison.
    for (const QByteArray &l : err.split('\n')) {
        const QString line = QString::fromUtf8(l).trimmed();
        if (line.startsWith(QLatin1String("read Ok")) || line.startsWith(QLatin1String("data root"))
            || line.startsWith(QLatin1String("Can't open")))
            got.append(line);
    }
    QCOMPARE(got, expected);
}

// Help and version answer on standard output with status 0, without a
// window; the version is the project's.
void TestStartup::helpAndVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("first");

    // All three binaries and NORV_VERSION are fixed at build time. The version literal is joined
    // to "Norv " by the compiler.
    const QString norv = QStringLiteral(NORV_BINARY), render = QStringLiteral(NORV_RENDER_BINARY),
                  phantom = QStringLiteral(NORV_PHANTOM_BINARY);
    QTest::newRow("Norv -h") << norv << QStringList{"-h"} << "usage: Norv [options]";
    // Help still wins when it follows other options, as with -e here and --set x for norv-render.
    QTest::newRow("Norv -help") << norv << QStringList{"-e", "-help"} << "usage: Norv [options]";
    QTest::newRow("Norv --help") << norv << QStringList{"--help"} << "usage: Norv [options]";
    QTest::newRow("Norv --version") << norv << QStringList{"--version"} << "Norv " NORV_VERSION;
    QTest::newRow("norv-render --help") << render << QStringList{"--set", "x", "--help"}
                                        << "usage: norv-render --set PATH [set options] [--set PATH ...] [view options]";
    QTest::newRow("norv-render --version") << render << QStringList{"--version"} << "norv-render " NORV_VERSION;
    QTest::newRow("norv-phantom --help") << phantom << QStringList{"--help"}
                                         << "usage: norv-phantom DIR [--size N] [--formats png,range,num]";
    QTest::newRow("norv-phantom --version") << phantom << QStringList{"--version"} << "norv-phantom " NORV_VERSION;
}

void TestStartup::helpAndVersion()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, first);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No platform at all: help must not need one.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("none-such"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    // Only the first line of standard output is compared, and standard error must stay empty.
    QCOMPARE(out.first(), first);
    QVERIFY(p.readAllStandardError().isEmpty());
}

// QTEST_MAIN supplies main(). Including the .moc file is needed because TestStartup, a Q_OBJECT
// class, is declared in this .cpp file.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"

// Without any display named, Norv says so in one line and how to run
// without one, and ends with status 1 instead of aborting.
void TestStartup::noDisplay()
{
    QProcess norv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With all three variables removed, no display is named.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    norv.setProcessEnvironment(env);
    norv.start(QStringLiteral(NORV_BINARY), {QStringLiteral("-e")});
    QVERIFY(norv.waitForFinished(30000));
    QCOMPARE(norv.exitStatus(), QProcess::NormalExit);
    QCOMPARE(norv.exitCode(), 1);
    const QByteArray err = norv.readAllStandardError();
    // Exactly one newline means the message is a single line.
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.contains("no display") && err.contains("QT_QPA_PLATFORM=offscreen"), err.constData());
    // Any one of them, or -platform, is a display to try.
    QVERIFY(missingDisplay({}, true, false, false).isEmpty());
    QVERIFY(missingDisplay({QStringLiteral("-platform"), QStringLiteral("offscreen")}, false, false, false).isEmpty());
    QVERIFY(missingDisplay({}, false, false, true).isEmpty());
}

void TestStartup::openOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("crop");
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("problems");
    // -999 is the value openOptions() puts in place of an absent section through value_or.
    QTest::newRow("none") << QStringList{"-open", "a"} << "" << -999 << "" << 0;
    // A crop is read as x0:x1,y0:y1,z0:z1, the order in which openOptions() prints it back.
    QTest::newRow("all") << QStringList{"-open", "a", "-crop", "1:2,3:4,5:6", "-section", "-20", "-pc", "40:100"}
                         << "1:2,3:4,5:6" << -20 << "40:100" << 0;
    // A start above its end, as in 2:1, rejects the whole crop with one line.
    QTest::newRow("crop backwards") << QStringList{"-crop", "2:1,3:4,5:6"} << "" << -999 << "" << 1;
    // 101 is rejected while -20 is accepted.
    QTest::newRow("section 101") << QStringList{"-section", "101"} << "" << -999 << "" << 1;
    // -pc needs two values joined by ':'.
    QTest::newRow("pc of one") << QStringList{"-pc", "40"} << "" << -999 << "" << 1;
    // Each bad option adds its own line, so three wrong options give three.
    QTest::newRow("three wrong") << QStringList{"-pc", "x:1", "-section", "", "-reduce", "0"} << "" << -999 << ""
                                 << 3;
    QTest::newRow("projection and map") << QStringList{"-open", "a", "-projection", "min", "-colour-map", "magma"} << ""
                                        << -999 << "" << 0;
    // The American spelling -color-map is accepted, and so is a map name containing a space.
    QTest::newRow("mean, american map") << QStringList{"-projection", "mean", "-color-map", "Inverted Gray"} << ""
                                        << -999 << "" << 0;
    // median and jet are not accepted, so each gives one line and leaves the value absent.
    QTest::newRow("projection median") << QStringList{"-projection", "median"} << "" << -999 << "" << 1;
    QTest::newRow("map jet") << QStringList{"-colour-map", "jet"} << "" << -999 << "" << 1;
}

void TestStartup::sizeOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("size"); // WxH, "display", or empty for none
    QTest::addColumn<int>("problems");
    QTest::newRow("absent") << QStringList{"-open", "a"} << "" << 0;
    // A single number gives a square, as in 1024 giving 1024x1024.
    QTest::newRow("square") << QStringList{"-size", "1024"} << "1024x1024" << 0;
    QTest::newRow("width and height") << QStringList{"-open", "a", "-size", "800x600"} << "800x600" << 0;
    QTest::newRow("display") << QStringList{"-size", "display"} << "display" << 0;
    // 16384 is the largest side accepted; 16385 is rejected, as is 0.
    QTest::newRow("largest") << QStringList{"-size", "16384x1"} << "16384x1" << 0;
    QTest::newRow("zero") << QStringList{"-size", "0"} << "" << 1;
    QTest::newRow("too large") << QStringList{"-size", "16385"} << "" << 1;
    // A missing height, a third side, a non-number and a missing value each give one line and no
    // size.
    QTest::newRow("no height") << QStringList{"-size", "800x"} << "" << 1;
    QTest::newRow("three sides") << QStringList{"-size", "8x8x8"} << "" << 1;
    QTest::newRow("not a number") << QStringList{"-size", "big"} << "" << 1;
    QTest::newRow("no value") << QStringList{"-size"} << "" << 1;
}

void TestStartup::sizeOption()
{
    QFETCH(QStringList, args);
    QFETCH(QString, size);
    QFETCH(int, problems);
    QStringList said;
    const std::optional<StartSize> s = sizeArgument(args, said);
    QCOMPARE(said.size(), problems);
    // When the display flag is set, the result reads "display" whatever the width and height are.
    const QString got = !s ? QString() : s->display ? QStringLiteral("display") : QStringLiteral("%1x%2").arg(s->width).arg(s->height);
    QCOMPARE(got, size);
}

// -crop, -section and -pc for the sets of -open; one wrong is left out
// with a line, the rest kept.
void TestStartup::openOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, crop);
    QFETCH(int, section);
    QFETCH(QString, window);
    QFETCH(int, problems);
    QStringList said;
    const OpenOptions o = openOptionsOf(args, said);
    QCOMPARE(said.size(), problems);
    // A crop must be present exactly when the row expects one.
    QCOMPARE(o.crop.has_value(), !crop.isEmpty());
    if (o.crop) {
        const CropBox &b = *o.crop;
        QCOMPARE(QStringLiteral("%1:%2,%3:%4,%5:%6").arg(b.x0).arg(b.x1).arg(b.y0).arg(b.y1).arg(b.z0).arg(b.z1), crop);
    }
    QCOMPARE(o.section.value_or(-999), section);
    QCOMPARE(o.window ? QStringLiteral("%1:%2").arg(o.window->first).arg(o.window->second) : QString(), window);
    // fit is expected in every row, even in rows without -open.
    QVERIFY(o.fit);
    // The projection and map as named, where they are given and known.
    const qsizetype p = args.indexOf(QStringLiteral("-projection"));
    const QString projection = p >= 0 ? args.value(p + 1) : QString();
    QCOMPARE(o.projection.has_value(), projection == QLatin1String("min") || projection == QLatin1String("mean"));
    if (o.projection)
        QCOMPARE(*o.projection, projection == QLatin1String("min") ? Projection::Minimum : Projection::Mean);
    // A map that was given is never a tint.
    if (o.colourMap)
        QVERIFY(!o.colourMap->isTint());
    // A map is expected only for magma or Inverted Gray, so the jet row expects none.
    QCOMPARE(o.colourMap.has_value(), args.contains(QStringLiteral("magma")) || args.contains(QStringLiteral("Inverted Gray")));
}
