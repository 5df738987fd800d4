/*
 * Tests CfgStore end to end. The command line is read through parseCommandLine and init, and
 * config files through readFile, covering quoting, comments, CR LF ends, INCLUDE lines read in
 * place, include cycles, missing files and hostile content. appendEntry is checked as it writes a
 * line back to the file last read. Each test builds its own CfgStore, writes its files into one
 * temporary folder shared by the whole object, and keeps a MessageLog where debug lines are
 * counted or compared. entryOf folds an entry into one "value|rest" string, so a single comparison
 * checks both parts.
 */
#include "app/cfgstore.h"

#include "messagelog.h"

#include <QtTest>

#include <algorithm>
#include <vector>

// Entries are compared as "value|rest", or "<none>" for an absent key.

class TestCfgStore : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void configLines_data();
    void configLines();
    void laterAssignmentWins();
    void foldedKeys();
    void fileAfterCommandLine();
    void include();
    void includeCycle_data();
    void includeCycle();
    void includeEmptyName();
    void missingFiles_data();
    void missingFiles();
    void hostileLines();
    void initNameOptions();
    void appendEntry();

private:
    // Writes content under the shared temporary folder, replacing any file of that name, and
    // returns its full path. The QFile closes when it goes out of scope, so the bytes are on disk
    // before the caller reads them. A failed open stops the whole run with qFatal rather than
    // failing one test.
    QString writeFile(const QString &name, const QByteArray &content);
    // Lives as long as the test object, so files of earlier tests stay; each test picks its own
    // file names so they never collide.
    QTemporaryDir dir;
};

QString TestCfgStore::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(content);
    return path;
}

static QString entryOf(const CfgStore &s, const QString &key)
{
    if (!s.hasKey(key))
        return QStringLiteral("<none>");
    return s.value(key, QString()) + u'|' + s.rest(key);
}

// Each row gives the arguments after the program name, the keys to look up, and the expected entry
// for each key in the same order.
void TestCfgStore::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("value") << QStringList{"-c", "other.cfg"} << QStringList{"-c"} << QStringList{"other.cfg|other.cfg"};
    // -d takes "a" as its value and "a b" as its rest; -j, with nothing after it, gets an empty
    // value and an empty rest.
    QTest::newRow("value and rest, then flag") << QStringList{"-d", "a", "b", "-j"} << QStringList{"-d", "-j"}
                                                << QStringList{"a|a b", "|"};
    // An argument starting with a dash is not taken as the previous option's value, so both
    // options end up empty.
    QTest::newRow("option after option") << QStringList{"-c", "-e"} << QStringList{"-c", "-e"} << QStringList{"|", "|"};
    QTest::newRow("loose arguments") << QStringList{"x", "", "y"} << QStringList{"x", "y"}
                                      << QStringList{"<none>", "<none>"};
    // The empty argument still becomes -e's value, and the rest joins the arguments with spaces,
    // giving " x".
    QTest::newRow("empty argument ends nothing") << QStringList{"-e", "", "x"} << QStringList{"-e"} << QStringList{"| x"};
    QTest::newRow("repeated option") << QStringList{"-d", "a", "-d", "b"} << QStringList{"-d"} << QStringList{"b|b"};
    QTest::newRow("utf-8") << QStringList{"-d", "データ"} << QStringList{"-d"} << QStringList{"データ|データ"};
}

void TestCfgStore::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, entries);

    // The first argument is a program path that parseCommandLine is expected to skip. The bytes
    // are kept in a vector so the constData pointers taken in the next loop stay valid while argv
    // is in use.
    std::vector<QByteArray> bytes{QByteArray("/opt/norv/Norv")};
    for (const QString &a : args)
        bytes.push_back(a.toUtf8());
    std::vector<const char *> argv;
    for (const QByteArray &b : bytes)
        argv.push_back(b.constData());

    CfgStore s;
    s.parseCommandLine(int(argv.size()), argv.data());
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(entryOf(s, keys.at(i)), entries.at(i));
    // Only keys expected to exist may be stored: loose arguments add nothing, and a repeated
    // option still counts once.
    QCOMPARE(s.size(), int(std::count_if(entries.begin(), entries.end(),
                                         [](const QString &e) { return e != QLatin1String("<none>"); })));
}

// The value is the first item with any quotes removed. The rest is everything after the key,
// leading space and quotes included, cut at a comment outside quotes.
void TestCfgStore::configLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("entry");

    QTest::newRow("plain") << QByteArray("DataRoot D:/ct/data\n") << "DataRoot" << "D:/ct/data| D:/ct/data";
    QTest::newRow("quoted value and comment") << QByteArray("DataRoot \"D:/ct scans\" # where\n") << "DataRoot"
                                              << "D:/ct scans| \"D:/ct scans\" ";
    QTest::newRow("further items") << QByteArray("k v w x\n") << "k" << "v| v w x";
    QTest::newRow("key only") << QByteArray("-j\n") << "-j" << "|";
    QTest::newRow("quoted key") << QByteArray("\"my key\" 5\n") << "my key" << "5| 5";
    QTest::newRow("hash in quoted value") << QByteArray("k \"a#b\"\n") << "k" << "a#b| \"a#b\"";
    // An unmatched apostrophe leaves the hash and what follows in the rest, unlike the
    // quoted-value row where the comment is dropped.
    QTest::newRow("apostrophe keeps the comment") << QByteArray("k it's # note\n") << "k" << "it's| it's # note";
    QTest::newRow("comment line") << QByteArray("   # k v\n") << "k" << "<none>";
    QTest::newRow("crlf line ends") << QByteArray("k v\r\nm w\r\n") << "m" << "w| w";
    QTest::newRow("no final newline") << QByteArray("k v") << "k" << "v| v";
    QTest::newRow("unterminated quote") << QByteArray("k \"a b\n") << "k" << "a b| \"a b";
    // The explicit length of 9 keeps the embedded NUL and the "v\n" after it in the content;
    // without it the array would end at the NUL.
    QTest::newRow("binary garbage line") << QByteArray("\x01\x02\xff\xfe k\x00v\n", 9) << "k" << "<none>";
}

void TestCfgStore::configLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, entry);

    MessageLog log;
    CfgStore s;
    const QString path = writeFile(QStringLiteral("lines.cfg"), content);
    QVERIFY(s.readFile(path));
    QCOMPARE(entryOf(s, key), entry);
    // readFile records the path it read in fileName.
    QCOMPARE(s.fileName, path);
}

void TestCfgStore::laterAssignmentWins()
{
    CfgStore s;
    QVERIFY(s.readFile(writeFile(QStringLiteral("twice.cfg"), "k first\nk second\n")));
    QCOMPARE(s.value(QStringLiteral("k"), QString()), QStringLiteral("second"));
    // Two lines for one key leave a single entry holding the later value.
    QCOMPARE(s.size(), 1);
}

void TestCfgStore::foldedKeys()
{
    CfgStore s;
    QVERIFY(s.readFile(writeFile(QStringLiteral("fold.cfg"), "Lang English\nLANG Japanese\n")));
    // Exact lookups see only "Lang" and keep "English". The case-folded lookups match both
    // spellings, and the later line, "Japanese", wins there.
    QCOMPARE(s.value(QStringLiteral("Lang"), QString()), QStringLiteral("English"));
    QCOMPARE(s.valueNoCase(QStringLiteral("lang"), QString()), QStringLiteral("Japanese"));
    QVERIFY(!s.hasKey(QStringLiteral("lang")));
    QVERIFY(s.hasKeyNoCase(QStringLiteral("lang")));
    QCOMPARE(s.value(QStringLiteral("missing"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    QCOMPARE(s.valueNoCase(QStringLiteral("missing"), QStringLiteral("dflt")), QStringLiteral("dflt"));
}

void TestCfgStore::fileAfterCommandLine()
{
    const char *argv[] = {"Norv", "-d", "/from/cli"};
    CfgStore s;
    // With readFile false, init stores only the command line; the file read afterwards then
    // overrides -d, so the later source wins.
    s.init(3, argv, false, QStringLiteral("config.cfg"), {});
    QVERIFY(s.readFile(writeFile(QStringLiteral("d.cfg"), "-d /from/file\n")));
    QCOMPARE(s.value(QStringLiteral("-d"), QString()), QStringLiteral("/from/file"));
}

void TestCfgStore::include()
{
    const QString inner = writeFile(QStringLiteral("inner.cfg"), "a inner\nb inner\n");
    // The keyword is spelt in mixed case, and a word follows the quoted name, to show neither
    // stops the include.
    const QString outer = writeFile(QStringLiteral("outer.cfg"),
                                    "a outer\ninClude \"" + inner.toUtf8() + "\" trailing\nb outer\n");
    CfgStore s;
    MessageLog log;
    QVERIFY(s.readFile(outer));
    // The included file is read in place: before the line that follows.
    QCOMPARE(s.value(QStringLiteral("a"), QString()), QStringLiteral("inner"));
    QCOMPARE(s.value(QStringLiteral("b"), QString()), QStringLiteral("outer"));
    QVERIFY(!s.hasKeyNoCase(QStringLiteral("include")));
    // fileName ends as the included file's path even though reading went on in the outer file, so
    // it names the last file opened.
    QCOMPARE(s.fileName, inner);
    // The trailing word after the quoted name raises no debug line.
    QCOMPARE(log.debugLines(), QStringList());
}

void TestCfgStore::includeCycle_data()
{
    QTest::addColumn<QStringList>("names");

    QTest::newRow("itself") << QStringList{"self.cfg"};
    QTest::newRow("through two") << QStringList{"ping.cfg", "pong.cfg"};
    QTest::newRow("through three") << QStringList{"c1.cfg", "c2.cfg", "c3.cfg"};
}

// The cycle is refused only at the repeated include. Every file's own key and its line after the
// INCLUDE must still be stored, and exactly one debug line names the first file.
void TestCfgStore::includeCycle()
{
    QFETCH(QStringList, names);

    // Each file sets its own key and includes the next; the last includes the
    // first by a path spelt differently.
    for (int i = 0; i < names.size(); ++i) {
        // The "/./" spelling means the cycle is only caught if paths are compared after
        // normalising, not as typed.
        const QString next = i + 1 < names.size() ? dir.filePath(names.at(i + 1))
                                                  : dir.path() + QStringLiteral("/./") + names.first();
        writeFile(names.at(i), "key" + QByteArray::number(i) + " v\nINCLUDE \"" + next.toUtf8() + "\"\nafter"
                                   + QByteArray::number(i) + " x\n");
    }
    MessageLog log;
    CfgStore s;
    QVERIFY(s.readFile(dir.filePath(names.first())));
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY(s.hasKey(QStringLiteral("key%1").arg(i)));
        QVERIFY(s.hasKey(QStringLiteral("after%1").arg(i)));
    }
    const QStringList lines = log.debugLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(names.first()), qPrintable(lines.first()));
    QVERIFY(lines.first().startsWith(QLatin1String("Config file already being read")));
}

// INCLUDE with no name tries to open an empty name and logs it. fileName is left empty, yet the
// outer readFile still succeeds and its later line "k v" is stored.
void TestCfgStore::includeEmptyName()
{
    MessageLog log;
    CfgStore s;
    QVERIFY(s.readFile(writeFile(QStringLiteral("inc.cfg"), "INCLUDE\nk v\n")));
    QCOMPARE(log.debugLines(), QStringList{QStringLiteral("Can't open config file : \"\"")});
    QVERIFY(s.fileName.isEmpty());
    QCOMPARE(s.value(QStringLiteral("k"), QString()), QStringLiteral("v"));
}

void TestCfgStore::missingFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "no-such-file.cfg";
    QTest::newRow("directory") << ".";
    QTest::newRow("empty name") << "";
}

// A missing file, a directory and an empty name all make readFile return false. The earlier
// fileName is cleared, no entries are added, and exactly one message quotes the path.
void TestCfgStore::missingFiles()
{
    QFETCH(QString, name);
    // The empty name is passed as it is, not joined to the folder, so the message quotes an empty
    // path.
    const QString path = name.isEmpty() ? name : dir.filePath(name);
    MessageLog log;
    CfgStore s;
    s.fileName = QStringLiteral("previous");
    QVERIFY(!s.readFile(path));
    QVERIFY(s.fileName.isEmpty());
    QCOMPARE(s.size(), 0);
    QCOMPARE(log.debugLines(), QStringList{QStringLiteral("Can't open config file : \"%1\"").arg(path)});
}

// A 100000-character value, a binary line, a key with no value, blank lines and an unterminated
// quote are all taken in one file. Together they give exactly one debug line.
void TestCfgStore::hostileLines()
{
    QByteArray content = "long " + QByteArray(100000, 'x') + "\n";
    content += QByteArray("\x00\x01\x02\xff\xfe\x80\n", 7);
    content += "empty\n\n\n";
    content += "k \"unterminated\n";
    MessageLog log;
    CfgStore s;
    QVERIFY(s.readFile(writeFile(QStringLiteral("hostile.cfg"), content)));
    QCOMPARE(s.value(QStringLiteral("long"), QString()).size(), 100000);
    // The default "x" is not returned, which proves "empty" is stored as a key whose value is an
    // empty string.
    QCOMPARE(s.value(QStringLiteral("empty"), QStringLiteral("x")), QString());
    QCOMPARE(s.value(QStringLiteral("k"), QString()), QStringLiteral("unterminated"));
    QCOMPARE(log.debugLines().size(), 1);

    // An empty file still counts as read.
    QVERIFY(s.readFile(writeFile(QStringLiteral("empty.cfg"), QByteArray())));

    // A long file of distinct keys, each found again in both tables.
    QByteArray many;
    // Builds 100000 lines such as "key5 v5", each with a distinct key.
    for (int i = 0; i < 100000; ++i)
        many += "key" + QByteArray::number(i) + " v" + QByteArray::number(i) + "\n";
    CfgStore big;
    QVERIFY(big.readFile(writeFile(QStringLiteral("many.cfg"), many)));
    QCOMPARE(big.size(), 100000);
    QCOMPARE(big.value(QStringLiteral("key99999"), QString()), QStringLiteral("v99999"));
    // "KEY5" finds "key5" only through the case-folded lookup.
    QCOMPARE(big.valueNoCase(QStringLiteral("KEY5"), QString()), QStringLiteral("v5"));
}

void TestCfgStore::initNameOptions()
{
    const QString third = writeFile(QStringLiteral("third.cfg"), "from third\n");
    const QByteArray thirdBytes = third.toUtf8();
    const char *argv[] = {"Norv", "-C", "other.cfg", "-CONFIG", thirdBytes.constData()};
    CfgStore s;
    // The option names are matched ignoring case, so "-C" and "-CONFIG" count. When both are
    // given, the later one's file is read and named in fileName.
    s.init(5, argv, true, QStringLiteral("config.cfg"), {QStringLiteral("-c"), QStringLiteral("-config")});
    QCOMPARE(s.value(QStringLiteral("from"), QString()), QStringLiteral("third"));
    QCOMPARE(s.fileName, third);

    CfgStore noRead;
    noRead.fileName = QStringLiteral("old");
    // With readFile false and no option names, init reads no file and still clears the old
    // fileName.
    noRead.init(5, argv, false, QStringLiteral("config.cfg"), {});
    QVERIFY(noRead.fileName.isEmpty());
    QVERIFY(!noRead.hasKey(QStringLiteral("from")));
}

void TestCfgStore::appendEntry()
{
    const QString path = writeFile(QStringLiteral("append.cfg"), "a 1\n");
    CfgStore s;
    QVERIFY(s.readFile(path));
    // The "%1" and "%2" must reach the file as literal text, so no argument substitution is
    // applied to the strings.
    s.appendEntry(QStringLiteral("key"), QStringLiteral("50%1"), QStringLiteral("rest %2"), QStringLiteral("why"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The entry is appended to the file last read as key, tab, value and rest joined by a space,
    // tab, " # ", then the comment.
    QCOMPARE(f.readAll(), QByteArray("a 1\nkey\t50%1 rest %2\t # why\n"));
    QCOMPARE(s.comment(QStringLiteral("key")), QStringLiteral("why"));

    CfgStore fresh;
    // A store that has read no file still takes the entry in memory.
    fresh.appendEntry(QStringLiteral("k"), QStringLiteral("v"), QString(), QString());
    QCOMPARE(fresh.value(QStringLiteral("k"), QString()), QStringLiteral("v"));
}

QTEST_GUILESS_MAIN(TestCfgStore)
#include "tst_cfgstore.moc"
