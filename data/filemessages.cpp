/*
 * Tracks, per thread, the file being decoded as a stack of nested DecodingFile scopes, each
 * restoring the outer name on exit, and writes library messages as single debug lines.
 */
#include "data/filemessages.h"

#include <QDebug>

namespace {

// Points at the path held by the innermost live DecodingFile, so it is valid only while that
// object lives.
thread_local const QString *decoding = nullptr;

} // namespace

DecodingFile::DecodingFile(const QString &path)
    : outer(decoding)
{
    decoding = &path;
}

DecodingFile::~DecodingFile()
{
    decoding = outer;
}

QString DecodingFile::current()
{
    return decoding ? *decoding : QString();
}

void logFileMessage(const char *library, const QString &file, const QString &message)
{
    QString text = message;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    qDebug().noquote() << QLatin1String(library) << "on" << (file.isEmpty() ? QStringLiteral("?") : file) + QLatin1Char(':')
                       << text;
}
