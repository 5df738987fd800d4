#include "data/numberfields.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>

// The slice readers must give exactly what QString::toInt and toDouble give.
class TestNumberFields : public QObject
{
    Q_OBJECT

private slots:
    void sameAsToolkit_data();
    void sameAsToolkit();
    void randomFieldsSameAsToolkit();
};

// Any two NaNs count as equal, whatever their bits. Other values are compared byte for byte, so
// the "minus zero" row fails if the reader returns 0.0, which == would accept.
static bool sameDouble(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0; // tells -0.0 from 0.0
}

// Each row gives the raw bytes and the expected int and double. A 0 marks a rejected field: "3.0"
// has a point, so the int is 0 while the double is 3.0.
void TestNumberFields::sameAsToolkit_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<double>("asDouble");

    const double inf = qInf();
    QTest::newRow("int") << QByteArray("12") << 12 << 12.0;
    QTest::newRow("plus") << QByteArray("+12") << 12 << 12.0;
    QTest::newRow("minus zero") << QByteArray("-0") << 0 << -0.0;
    QTest::newRow("leading zeros") << QByteArray("007") << 7 << 7.0;
    QTest::newRow("3.0 as int") << QByteArray("3.0") << 0 << 3.0;
    QTest::newRow("int max") << QByteArray("2147483647") << 2147483647 << 2147483647.0;
    // 2147483648 does not fit in a 32-bit int, so the int is 0 while the double stays exact.
    QTest::newRow("int max + 1") << QByteArray("2147483648") << 0 << 2147483648.0;
    QTest::newRow("int min") << QByteArray("-2147483648") << int(-2147483648LL) << -2147483648.0;
    QTest::newRow("int min - 1") << QByteArray("-2147483649") << 0 << -2147483649.0;
    QTest::newRow("eleven digits") << QByteArray("00000000012") << 12 << 12.0;
    QTest::newRow("hex") << QByteArray("0x10") << 0 << 0.0;
    QTest::newRow("exponent") << QByteArray("1e3") << 0 << 1000.0;
    QTest::newRow("signed exponent") << QByteArray("-1.5E+03") << 0 << -1500.0;
    QTest::newRow("point first") << QByteArray(".5") << 0 << 0.5;
    QTest::newRow("point last") << QByteArray("5.") << 0 << 5.0;
    QTest::newRow("plus point") << QByteArray("+.5") << 0 << 0.5;
    QTest::newRow("comma") << QByteArray("1,5") << 0 << 0.0;
    QTest::newRow("group comma") << QByteArray("1,000") << 0 << 0.0;
    QTest::newRow("nan") << QByteArray("nan") << 0 << qQNaN();
    QTest::newRow("NaN") << QByteArray("NaN") << 0 << qQNaN();
    // "-nan" and "infinity" are rejected and give 0.0, while "nan" and "-inf" convert.
    QTest::newRow("minus nan") << QByteArray("-nan") << 0 << 0.0;
    QTest::newRow("inf") << QByteArray("inf") << 0 << inf;
    QTest::newRow("minus inf") << QByteArray("-inf") << 0 << -inf;
    QTest::newRow("infinity") << QByteArray("infinity") << 0 << 0.0;
    QTest::newRow("overflow") << QByteArray("1e400") << 0 << inf;
    QTest::newRow("negative overflow") << QByteArray("-1e400") << 0 << -inf;
    QTest::newRow("subnormal") << QByteArray("1e-310") << 0 << 1e-310;
    // 1e-400 lies below the smallest subnormal and rounds to 0.0, whereas 1e-310 stays subnormal.
    QTest::newRow("underflow") << QByteArray("1e-400") << 0 << 0.0;
    QTest::newRow("empty") << QByteArray("") << 0 << 0.0;
    QTest::newRow("sign alone") << QByteArray("-") << 0 << 0.0;
    QTest::newRow("exponent alone") << QByteArray("e5") << 0 << 0.0;
    QTest::newRow("open exponent") << QByteArray("1e") << 0 << 0.0;
    QTest::newRow("two points") << QByteArray("1.2.3") << 0 << 0.0;
    QTest::newRow("tenth") << QByteArray("0.1") << 0 << 0.1;
    QTest::newRow("long mantissa") << QByteArray("3.14159265358979323846264338327950288") << 0 << 3.141592653589793;
    QTest::newRow("fullwidth digits") << QByteArray("\xef\xbc\x91\xef\xbc\x92") << 0 << 0.0;
    // toInt stops at a NUL character; toDouble rejects the field.
    QTest::newRow("nul inside") << QByteArray("1\0" "2", 3) << 1 << 0.0;
    QTest::newRow("hu value") << QByteArray("-1024") << -1024 << -1024.0;
}

void TestNumberFields::sameAsToolkit()
{
    QFETCH(QByteArray, field);
    QFETCH(int, asInt);
    QFETCH(double, asDouble);

    // The explicit size keeps the embedded NUL of the "nul inside" row in the view.
    const std::string_view view(field.constData(), size_t(field.size()));
    const QString text = QString::fromUtf8(field);
    QCOMPARE(fieldToInt(view), text.toInt());
    // The second check against the table catches a case where reader and toolkit agree on the same
    // wrong value.
    QCOMPARE(fieldToInt(view), asInt);
    QVERIFY2(sameDouble(fieldToDouble(view), text.toDouble()), qPrintable(QString::number(fieldToDouble(view))));
    QVERIFY2(sameDouble(fieldToDouble(view), asDouble), qPrintable(QString::number(fieldToDouble(view))));
}

void TestNumberFields::randomFieldsSameAsToolkit()
{
    // Fields built from the characters that numbers are made of, in every
    // order, against the toolkit's own conversions.
    const char alphabet[] = "0123456789+-.eE";
    // The fixed seed yields the same fields on every run, so a failure repeats.
    QRandomGenerator rng(20261212);
    for (int i = 0; i < 200000; ++i) {
        QByteArray field;
        // Odd i gives formatted reals: 'g' when i % 4 == 1, else 'f', with precision 0 to 17.
        // Magnitudes run from 1e-320 to 1e309, reaching subnormals and near overflow.
        if (i % 2) {
            const double magnitude = std::pow(10.0, rng.bounded(-320, 310));
            const double sign = rng.bounded(2) ? -1.0 : 1.0;
            field = QByteArray::number(sign * rng.generateDouble() * magnitude, i % 4 == 1 ? 'g' : 'f',
                                       rng.bounded(0, 18));
        } else {
            // Even i gives 1 to 23 characters drawn from the alphabet, so most fields are
            // malformed.
            const int len = int(rng.bounded(1, 24));
            for (int k = 0; k < len; ++k)
                field += alphabet[rng.bounded(int(sizeof alphabet - 1))];
        }
        const std::string_view view(field.constData(), size_t(field.size()));
        // Every generated byte is ASCII, so Latin-1 decoding gives the same text as UTF-8.
        const QString text = QString::fromLatin1(field);
        // QFAIL is used so the message names the offending field.
        if (fieldToInt(view) != text.toInt())
            QFAIL(qPrintable("int differs for " + text));
        if (!sameDouble(fieldToDouble(view), text.toDouble()))
            QFAIL(qPrintable("double differs for " + text));
    }
}

QTEST_GUILESS_MAIN(TestNumberFields)
#include "tst_numberfields.moc"
