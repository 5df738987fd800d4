#ifndef NORV_TEXTFIELDS_H
#define NORV_TEXTFIELDS_H

#include <QString>
#include <QStringList>

// General text helpers on the same lines and items as the line tokenizer:
// comma-separated fields, quoting, number tests, a field after a label,
// digit grouping and padding. All are reentrant.

// Size of the process-wide blank pool that spaces() and padRight() cut from.
constexpr int BlankPoolSize = 101;

QString joinQuoted(const QStringList &items);
// Comma-separated field where a doubled double quote stands for one quote.
QString takeCsvField(const QString &line, QString &field);
// Comma-separated field where every double quote toggles the quoted state.
QString takeCsvFieldLoose(const QString &line, QString &field);
QString csvQuote(const QString &text);
QString escapeQuotes(const QString &text);
QString quoted(const QString &text);
QString commaQuoted(const QString &text);

bool isRealText(const QString &text);
bool isIntText(const QString &text);
bool isDigitText(const QString &text);

// Finds label in line; the field follows it. Returns the line from the end of
// the field on. When the label is absent the field is empty and the whole
// line is returned.
QString takeField(const QString &line, const QString &label, QString &field, const QString &separator);

QString groupThousands(const QString &text);
QString spaces(int n);
QString padRight(const QString &text, int width);
QString repeatChar(int n, QChar ch);
QString padRightWith(const QString &text, int width, QChar ch);
QString padLeftWith(const QString &text, int width, QChar ch);

#endif
