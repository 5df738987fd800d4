/*
 * Tests the line tokenizer with data-driven rows: taking one item, splitting off a '#' comment,
 * spotting blank lines, splitting a line into items with or without a prefix, matching a prefix
 * with a minimum item count, and cutting a trailing backslash. takeItem rows also give the debug
 * line a bad quote must produce, captured through MessageLog. A last case feeds garbage, a very
 * long line and a line of many items through the same functions and checks result sizes and
 * counts.
 */
#include "text/linetokenizer.h"

#include "messagelog.h"

#include <QtTest>

class TestLineTokenizer : public QObject
{
    Q_OBJECT

private slots:
    void takeItem_data();
    void takeItem();
    void splitComment_data();
    void splitComment();
    void isBlankLine_data();
    void isBlankLine();
    void itemLists_data();
    void itemLists();
    void matchItems();
    void cutContinuation_data();
    void cutContinuation();
    void anyInputIsSafe();
};

// %1 is filled with the whole input line, so the logged text must match it exactly.
static const QString startedMsg = QStringLiteral("In a line [%1] item is started from quote but not ended by quote");
static const QString endedMsg = QStringLiteral("In a line [%1] item is started from not quote but ended by quote");

void TestLineTokenizer::takeItem_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<QString>("message"); // template of the expected debug line, or empty

    QTest::newRow("empty") << "" << "" << "" << "";
    QTest::newRow("blanks and tabs") << " \t  \t" << "" << "" << "";
    QTest::newRow("leading blanks") << "  abc def" << "abc" << " def" << "";
    QTest::newRow("single item") << "abc" << "abc" << "" << "";
    QTest::newRow("tab separated") << "a\tb" << "a" << "\tb" << "";
    // Vertical tab, form feed and carriage return separate items like blanks, and the rest keeps
    // the separator that ended the item.
    QTest::newRow("vertical tab, form feed, cr separate") << "\va\fb\r" << "a" << "\fb\r" << "";
    // takeItem keeps a no-break space inside an item, while isBlankLine below treats it as blank.
    QTest::newRow("no-break space is an item character") << QString("a\u00a0b c") << QString("a\u00a0b") << " c" << "";
    QTest::newRow("quoted with blanks") << "\"D:/ct scans\" rest" << "D:/ct scans" << " rest" << "";
    // A closing quote ends the item at once; the letters after it start the rest.
    QTest::newRow("quoted then letters") << "\"ab\"cd ef" << "ab" << "cd ef" << "";
    QTest::newRow("two quotes") << "\"\" x" << "" << " x" << "";
    QTest::newRow("hash and apostrophe inside quotes") << "\"a # b's\"" << "a # b's" << "" << "";
    // An opening quote with no close takes the rest of the line, blanks included, as the item and
    // logs startedMsg.
    QTest::newRow("unterminated quote") << "  \"abc def" << "abc def" << "" << startedMsg;
    // A quote ending an unquoted item stays in the item and logs endedMsg, while a quote in its
    // middle logs nothing.
    QTest::newRow("ends with quote at end") << "abc\"" << "abc\"" << "" << endedMsg;
    QTest::newRow("ends with quote before blank") << "ab\" cd" << "ab\"" << " cd" << endedMsg;
    QTest::newRow("quote inside unquoted item") << "a\"b c" << "a\"b" << " c" << "";
    QTest::newRow("lone quote") << "\"" << "" << "" << startedMsg;
}

void TestLineTokenizer::takeItem()
{
    QFETCH(QString, line);
    QFETCH(QString, item);
    QFETCH(QString, rest);
    QFETCH(QString, message);

    MessageLog log;
    // The sentinel shows the item is overwritten in every row, with an empty string for blank
    // lines.
    QString got = QStringLiteral("untouched");
    QCOMPARE(::takeItem(line, got), rest);
    QCOMPARE(got, item);
    // With no expected message the log must be empty, so any extra debug line fails the row.
    const QStringList expected = message.isEmpty() ? QStringList() : QStringList{message.arg(line)};
    QCOMPARE(log.debugLines(), expected);
}

void TestLineTokenizer::splitComment_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("hasComment");
    QTest::addColumn<QString>("comment");

    QTest::newRow("no comment") << "key value" << "key value" << false << "";
    QTest::newRow("comment") << "key value # note" << "key value " << true << " note";
    QTest::newRow("only comment") << "#x" << "" << true << "x";
    // Inside double quotes a '#' is text, so the comment starts at the later '#'.
    QTest::newRow("hash in double quotes") << "k \"a#b\" # c" << "k \"a#b\" " << true << " c";
    // An apostrophe also opens a quote state, hiding the '#' so there is no comment.
    QTest::newRow("apostrophe opens quote state") << "k it's # c" << "k it's # c" << false << "";
    // A single quote closes the state a double quote opened, so the following '#' starts the
    // comment.
    QTest::newRow("single closes double") << "k \"a' # c" << "k \"a' " << true << " c";
    QTest::newRow("second hash stays in comment") << "a#b#c" << "a" << true << "b#c";
    QTest::newRow("empty") << "" << "" << false << "";
}

void TestLineTokenizer::splitComment()
{
    QFETCH(QString, line);
    QFETCH(QString, body);
    QFETCH(bool, hasComment);
    QFETCH(QString, comment);

    // splitComment leaves its comment argument untouched when there is no comment, whereas
    // takeComment returns an empty string; the sentinel tells the two apart.
    const QString sentinel = QStringLiteral("untouched");
    QString got = sentinel;
    QCOMPARE(::splitComment(line, got), body);
    QCOMPARE(got, hasComment ? comment : sentinel);
    QCOMPARE(stripComment(line), body);

    QString inOut = line;
    const QString taken = takeComment(inOut);
    QCOMPARE(inOut, body);
    QCOMPARE(taken, hasComment ? comment : QString());
}

void TestLineTokenizer::isBlankLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("blank");

    QTest::newRow("empty") << "" << true;
    QTest::newRow("white space") << " \t " << true;
    QTest::newRow("comment only") << "# only a comment" << true;
    QTest::newRow("white space then comment") << "   # text" << true;
    QTest::newRow("no-break space counts as blank here") << QString("\u00a0 #c") << true;
    QTest::newRow("text") << " a " << false;
    QTest::newRow("apostrophe hides the comment") << "' # x" << false;
}

void TestLineTokenizer::isBlankLine()
{
    QFETCH(QString, line);
    QFETCH(bool, blank);
    QCOMPARE(::isBlankLine(line), blank);
}

void TestLineTokenizer::itemLists_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("split");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("plain") << "a b  c" << "" << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"};
    // splitItems drops empty items but itemsAfter keeps them: a trailing blank gives a final empty
    // item and "" gives an empty one.
    QTest::newRow("trailing blank") << "a b " << "" << QStringList{"a", "b"} << QStringList{"a", "b", ""};
    QTest::newRow("quoted empty") << "a \"\" b" << "" << QStringList{"a", "b"} << QStringList{"a", "", "b"};
    QTest::newRow("prefix cut") << "#key x y" << "#key" << QStringList{"#key", "x", "y"} << QStringList{"x", "y"};
    // A prefix longer than the line gives no items at all from itemsAfter.
    QTest::newRow("prefix longer than line") << "ab" << "abcdef" << QStringList{"ab"} << QStringList{};
    QTest::newRow("empty") << "" << "" << QStringList{} << QStringList{};
}

void TestLineTokenizer::itemLists()
{
    QFETCH(QString, line);
    QFETCH(QString, prefix);
    QFETCH(QStringList, split);
    QFETCH(QStringList, after);
    QCOMPARE(splitItems(line), split);
    QCOMPARE(itemsAfter(line, prefix), after);
}

void TestLineTokenizer::matchItems()
{
    QStringList items{QStringLiteral("keep")};
    // The line does not start with "x", so matching fails and the list keeps its previous
    // contents.
    QVERIFY(!::matchItems(QStringLiteral("abc x"), items, 0, QStringLiteral("x")));
    QCOMPARE(items, QStringList{QStringLiteral("keep")});

    // The third argument is the least number of items after the prefix: two items meet 2, while 3
    // fails and leaves the earlier result in place.
    QVERIFY(::matchItems(QStringLiteral("set a b"), items, 2, QStringLiteral("set")));
    QCOMPARE(items, (QStringList{"a", "b"}));
    QVERIFY(!::matchItems(QStringLiteral("set a b"), items, 3, QStringLiteral("set")));
    QCOMPARE(items, (QStringList{"a", "b"}));
}

void TestLineTokenizer::cutContinuation_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("after");

    // A backslash followed only by blanks and tabs is cut together with them, keeping the blank
    // before it.
    QTest::newRow("backslash then blanks") << "abc \\  \t" << true << "abc ";
    QTest::newRow("backslash at end") << "x\\" << true << "x";
    // A backslash that is not last is kept and the call reports false.
    QTest::newRow("backslash inside") << "a\\b" << false << "a\\b";
    QTest::newRow("blank line") << "   " << false << "   ";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("only backslash") << "\\" << true << "";
}

void TestLineTokenizer::cutContinuation()
{
    QFETCH(QString, line);
    QFETCH(bool, cut);
    QFETCH(QString, after);
    QString inOut = line;
    QCOMPARE(::cutContinuation(inOut), cut);
    QCOMPARE(inOut, after);
}

void TestLineTokenizer::anyInputIsSafe()
{
    // Binary garbage, lone surrogates and a very long line: every function
    // returns without reading past the end.
    QString garbage;
    for (int i = 0; i < 512; ++i)
        garbage.append(QChar(char16_t((i * 7919) % 0xFFFF)));
    // The line ends with an unterminated quote, so its second item is the 1000 'y's without the
    // quote, as checked below.
    const QString longLine = QString(100000, u'x') + QStringLiteral(" \"") + QString(1000, u'y');
    MessageLog log;
    for (const QString &line : {garbage, longLine, QString(u'"'), QString(u'#'), QString(u'\\')}) {
        QString item;
        QString rest = ::takeItem(line, item);
        QVERIFY(item.size() + rest.size() <= line.size());
        // The items joined together must not be longer than the line they came from.
        QVERIFY(splitItems(line).join(QString()).size() <= line.size());
        ::isBlankLine(line);
        QString copy = line;
        ::cutContinuation(copy);
        QVERIFY(copy.size() <= line.size());
    }
    // Many items on one line: split item by item without copying the rest.
    QString manyItems;
    // The prefix "ab" removes the first of the 200000 items, and the trailing blank adds an empty
    // one, so itemsAfter also counts 200000.
    for (int i = 0; i < 200000; ++i)
        manyItems += QStringLiteral("ab ");
    QCOMPARE(splitItems(manyItems).size(), 200000);
    QCOMPARE(itemsAfter(manyItems, QStringLiteral("ab")).size(), 200000);

    const QStringList items = splitItems(longLine);
    // The 100000 'x's form one item and the unterminated quoted 'y's the other.
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).size(), 100000);
    QCOMPARE(items.at(1), QString(1000, u'y'));
}

QTEST_GUILESS_MAIN(TestLineTokenizer)
#include "tst_linetokenizer.moc"
