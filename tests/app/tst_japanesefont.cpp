#include "view/dozode.h"

#include <QFile>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTranslator>
#include <QtTest>

// The Japanese interface (the default) needs a font with Japanese glyphs;
// without one every label is a row of empty boxes. The set-up installs one.
class TestJapaneseFont : public QObject
{
    Q_OBJECT

private slots:
    void someFamilyWritesJapanese();
    void windowFontDrawsEveryTranslation();
};

void TestJapaneseFont::someFamilyWritesJapanese()
{
    const QStringList families = QFontDatabase::families(QFontDatabase::Japanese);
    QVERIFY2(!families.isEmpty(), "no installed font family supports Japanese (Debian: fonts-ipafont-gothic)");
}

// Every character of every translation in the catalogue, laid out in the
// font the window's labels use, comes out as a real glyph (with the
// toolkit's fallback fonts), not as the empty box of a missing one.
void TestJapaneseFont::windowFontDrawsEveryTranslation()
{
    QFile ts(QStringLiteral(NORV_SOURCE_DIR "/resources/Norv_ja_JP.ts"));
    QVERIFY(ts.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString source = QString::fromUtf8(ts.readAll());
    QString text;
    const QRegularExpression translation(QStringLiteral("<translation>([^<]*)</translation>"));
    for (auto it = translation.globalMatch(source); it.hasNext();)
        text += it.next().captured(1);
    QVERIFY(text.size() > 50);

    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/Norv_ja_JP")));
    QCoreApplication::installTranslator(&translator);
    DoZode window;
    const QFont font = window.ui.label->font();
    QCOMPARE(window.ui.label->text(), QStringLiteral("生成画像サイズ"));
    QCoreApplication::removeTranslator(&translator);

    QString missing;
    for (const QChar c : std::as_const(text)) {
        if (c.isSpace() || c.unicode() < 0x80 || missing.contains(c))
            continue;
        QTextLayout layout(QString(c), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        bool drawn = false;
        for (const QGlyphRun &run : layout.glyphRuns())
            for (const quint32 glyph : run.glyphIndexes())
                drawn = drawn || glyph != 0;
        if (!drawn)
            missing += c;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no glyph for: ") + missing));
}

QTEST_MAIN(TestJapaneseFont)
#include "tst_japanesefont.moc"
