/*
 * Tests the text field helpers: joining items in quotes, reading comma-separated fields strictly
 * and loosely, CSV and backslash quoting, recognising number-like text, taking a labelled field,
 * grouping digits in thousands, and padding from a capped pool of blanks. Most tests are
 * data-driven, and each row gives the exact output of every helper it covers, so rows also pin
 * down corner cases such as a lone sign counting as an integer.
 */
#include "text/textfields.h"

#include <QtTest>

class TestTextFields : public QObject
{
    Q_OBJECT

private slots:
    void joinQuoted();
    void csvFields_data();
    void csvFields();
    void csvQuoting_data();
    void csvQuoting();
    void numberTests_data();
    void numberTests();
    void takeField_data();
    void takeField();
    void groupThousands_data();
    void groupThousands();
    void padding();
    void emptyInputs();
};

void TestTextFields::joinQuoted()
{
    // Each item is wrapped in double quotes and joined by one space; a run of tabs inside an item
    // becomes one space, and an empty list gives an empty string.
    QCOMPARE(::joinQuoted({"a", "b c"}), QStringLiteral("\"a\" \"b c\""));
    QCOMPARE(::joinQuoted({"a\t\tb"}), QStringLiteral("\"a b\""));
    QCOMPARE(::joinQuoted({}), QString());
}

void TestTextFields::csvFields_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("strictField");
    QTest::addColumn<QString>("strictRest");
    QTest::addColumn<QString>("looseField");
    QTest::addColumn<QString>("looseRest");

    // The readers differ only on quotes: strict turns a doubled quote into one and drops text
    // between the closing quote and the comma, while loose drops the quote characters and keeps
    // that text.
    QTest::newRow("plain") << "a,b,c" << "a" << "b,c" << "a" << "b,c";
    QTest::newRow("leading comma") << ",b" << "" << "b" << "" << "b";
    QTest::newRow("no comma") << "abc" << "abc" << "" << "abc" << "";
    QTest::newRow("quoted comma") << "\"a,b\",c" << "a,b" << "c" << "a,b" << "c";
    QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\",x" << "say \"hi\"" << "x" << "say hi" << "x";
    QTest::newRow("text after closing quote dropped") << "\"ab\"cd,e" << "ab" << "e" << "abcd" << "e";
    // Without a closing quote the field runs to the end of the line, commas included.
    QTest::newRow("unterminated quote") << "\"abc,def" << "abc,def" << "" << "abc,def" << "";
    QTest::newRow("closing quote, no comma") << "\"ab\"" << "ab" << "" << "ab" << "";
    QTest::newRow("empty") << "" << "" << "" << "" << "";
}

void TestTextFields::csvFields()
{
    QFETCH(QString, line);
    QFETCH(QString, strictField);
    QFETCH(QString, strictRest);
    QFETCH(QString, looseField);
    QFETCH(QString, looseRest);

    // "old" shows the field is overwritten, with an empty string for an empty line.
    QString field = QStringLiteral("old");
    QCOMPARE(takeCsvField(line, field), strictRest);
    QCOMPARE(field, strictField);
    field = QStringLiteral("old");
    QCOMPARE(takeCsvFieldLoose(line, field), looseRest);
    QCOMPARE(field, looseField);
}

void TestTextFields::csvQuoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("escaped");

    // In these rows csvQuote adds quotes only for a comma or quote and doubles inner quotes, while
    // quoted wraps every text and escapes a quote with a backslash; e.g. a"b gives "a""b" and
    // "a\"b".
    QTest::newRow("empty") << "" << "" << "\"\"";
    QTest::newRow("plain") << "abc" << "abc" << "\"abc\"";
    QTest::newRow("comma") << "a,b" << "\"a,b\"" << "\"a,b\"";
    QTest::newRow("quote") << "a\"b" << "\"a\"\"b\"" << "\"a\\\"b\"";
    QTest::newRow("quote and comma") << "\"x\",y" << "\"\"\"x\"\",y\"" << "\"\\\"x\\\",y\"";
}

void TestTextFields::csvQuoting()
{
    QFETCH(QString, text);
    QFETCH(QString, csv);
    QFETCH(QString, escaped);
    QCOMPARE(csvQuote(text), csv);
    QCOMPARE(quoted(text), escaped);
    // commaQuoted is the quoted form with a comma in front.
    QCOMPARE(commaQuoted(text), u',' + escaped);

    // A strict field read gives the text back from its csv form.
    QString field;
    // ",tail" gives the strict reader a comma to stop at, so e.g. "a""b" reads back as a"b.
    takeCsvField(csv + QStringLiteral(",tail"), field);
    QCOMPARE(field, text);
}

void TestTextFields::numberTests_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("real");
    QTest::addColumn<bool>("integer");
    QTest::addColumn<bool>("digits");

    // Blanks around the text are ignored but not inside it; a lone sign counts as real and
    // integer, a lone point only as real, an exponent is refused, and Arabic-Indic digits count as
    // digits.
    QTest::newRow("empty") << "" << false << false << false;
    QTest::newRow("blanks") << "   " << false << false << false;
    QTest::newRow("digits") << "0123" << true << true << true;
    QTest::newRow("outer blanks") << "  42 \t" << true << true << true;
    QTest::newRow("inner blank") << "4 2" << false << false << false;
    QTest::newRow("negative") << "-12" << true << true << false;
    QTest::newRow("plus") << "+7" << true << true << false;
    QTest::newRow("sign alone") << "-" << true << true << false;
    QTest::newRow("point alone") << "." << true << false << false;
    QTest::newRow("decimal") << "3.25" << true << false << false;
    QTest::newRow("leading point") << ".5" << true << false << false;
    QTest::newRow("two points") << "1.2.3" << false << false << false;
    QTest::newRow("leading point and another") << ".5." << false << false << false;
    QTest::newRow("exponent") << "1e5" << false << false << false;
    QTest::newRow("sign inside") << "1-2" << false << false << false;
    QTest::newRow("arabic-indic digits") << QString::fromUtf16(u"\u0661\u0662") << true << true << true;
    QTest::newRow("letters") << "abc" << false << false << false;
}

void TestTextFields::numberTests()
{
    QFETCH(QString, text);
    QFETCH(bool, real);
    QFETCH(bool, integer);
    QFETCH(bool, digits);
    QCOMPARE(isRealText(text), real);
    QCOMPARE(isIntText(text), integer);
    QCOMPARE(isDigitText(text), digits);
}

void TestTextFields::takeField_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("rest");

    // The field starts after the label and its blanks and ends before a one-character separator,
    // which stays in the rest; e.g. "size=  12 rest" gives 12 and " rest".
    QTest::newRow("one-char separator") << "size=  12 rest" << "size=" << " " << "12" << " rest";
    QTest::newRow("separator at end") << "a:b" << "a:" << "," << "b" << "";
    // With a two-character separator the field is everything after the label, leading blank
    // included, even though ", " occurs in it.
    QTest::newRow("long separator runs to end") << "n: 1, 2" << "n:" << ", " << " 1, 2" << "";
    QTest::newRow("empty separator") << "n:1 2" << "n:" << "" << "1 2" << "";
    // A missing label leaves the field empty and returns the whole line as the rest.
    QTest::newRow("label absent") << "abc" << "x=" << " " << "" << "abc";
    QTest::newRow("empty line") << "" << "x" << " " << "" << "";
    QTest::newRow("label at end") << "k=" << "k=" << " " << "" << "";
}

void TestTextFields::takeField()
{
    QFETCH(QString, line);
    QFETCH(QString, label);
    QFETCH(QString, separator);
    QFETCH(QString, field);
    QFETCH(QString, rest);
    QString got = QStringLiteral("old");
    QCOMPARE(::takeField(line, label, got, separator), rest);
    QCOMPARE(got, field);
}

void TestTextFields::groupThousands_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("grouped");

    // Commas go every three characters counting back from the point or the end; the fraction is
    // untouched and a leading sign counts as a digit, so -123456 gives -,123,456.
    QTest::newRow("seven digits") << "1234567" << "1,234,567";
    QTest::newRow("six digits and decimals") << "123456.78" << "123,456.78";
    QTest::newRow("three digits") << "123" << "123";
    QTest::newRow("four digits") << "1234" << "1,234";
    QTest::newRow("sign counts") << "-123456" << "-,123,456";
    QTest::newRow("decimals untouched") << "1.23456" << "1.23456";
    QTest::newRow("empty") << "" << "";
}

void TestTextFields::groupThousands()
{
    QFETCH(QString, text);
    QFETCH(QString, grouped);
    QCOMPARE(::groupThousands(text), grouped);
}

void TestTextFields::padding()
{
    // spaces yields at most 101 blanks, also for negative counts, so padRight adds at most 101;
    // e.g. width 153 on "abc" gives "abc" plus 101 blanks.
    QCOMPARE(spaces(0), QString());
    QCOMPARE(spaces(3), QStringLiteral("   "));
    QCOMPARE(spaces(101).size(), 101);
    QCOMPARE(spaces(500).size(), 101);
    QCOMPARE(spaces(-1).size(), 101);

    const QString text = QStringLiteral("abc");
    QCOMPARE(padRight(text, 5), QStringLiteral("abc  "));
    QCOMPARE(padRight(text, 2), text);
    QCOMPARE(padRight(text, 3 + 150), text + QString(101, u' '));

    // repeatChar and the With variants have no such cap, so padRightWith reaches 300; counts of
    // zero or below give an empty string.
    QCOMPARE(repeatChar(3, u'*'), QStringLiteral("***"));
    QCOMPARE(repeatChar(0, u'*'), QString());
    QCOMPARE(repeatChar(-4, u'*'), QString());
    QCOMPARE(padRightWith(text, 6, u'.'), QStringLiteral("abc..."));
    QCOMPARE(padLeftWith(text, 6, u'0'), QStringLiteral("000abc"));
    QCOMPARE(padLeftWith(text, 1, u'0'), text);
    QCOMPARE(padRightWith(text, 300, u'-').size(), 300);
}

void TestTextFields::emptyInputs()
{
    // Empty input still works: quoted yields two quote characters and padLeftWith fills an empty
    // string to its full width.
    QCOMPARE(escapeQuotes(QString()), QString());
    QCOMPARE(quoted(QString()), QStringLiteral("\"\""));
    QCOMPARE(commaQuoted(QString()), QStringLiteral(",\"\""));
    QCOMPARE(padRight(QString(), 0), QString());
    QCOMPARE(padLeftWith(QString(), 2, u'x'), QStringLiteral("xx"));
}

QTEST_GUILESS_MAIN(TestTextFields)
#include "tst_textfields.moc"
