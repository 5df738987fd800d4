#ifndef NORV_LINETOKENIZER_H
#define NORV_LINETOKENIZER_H

#include <QString>
#include <QStringList>

// Splitting of single text lines into white-space separated items, where an
// item that starts with a double quote runs to the next double quote, and
// removal of "#" comments. All functions are reentrant and keep no state.
//
// White space for item splitting is the ASCII set blank, tab, line feed,
// vertical tab, form feed and carriage return; every other character (a
// no-break space too) belongs to an item.

bool isItemSpace(QChar c);

// Returns the rest of the line after its first item and stores the item.
QString takeItem(const QString &line, QString &item);

// Returns the part of the line before the first "#" outside quotes; the text
// after that "#" goes to comment, which is left untouched when there is none.
QString splitComment(const QString &line, QString &comment);
QString stripComment(const QString &line);
// Cuts the comment off the line and returns it.
QString takeComment(QString &line);
bool isBlankLine(const QString &line);

QStringList splitItems(const QString &line);
bool startsWithText(const QString &line, const QString &prefix);
QStringList itemsAfter(const QString &line, const QString &prefix);
bool matchItems(const QString &line, QStringList &items, int minCount, const QString &prefix);
bool cutContinuation(QString &line);

#endif
