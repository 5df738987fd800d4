#ifndef NORV_FILEMESSAGES_H
#define NORV_FILEMESSAGES_H

#include <QString>

// What the libraries that decode a slice file say (libtiff, libpng) goes to
// the debug log, one line a message with the file's name; nothing reaches
// standard error as a library would write it, where the messages of files
// read at the same time would run together.

// Names the file this thread decodes while it lives, for messages of
// libraries called by the toolkit's own image readers, which do not say.
class DecodingFile
{
public:
    explicit DecodingFile(const QString &path);
    ~DecodingFile();
    DecodingFile(const DecodingFile &) = delete;
    DecodingFile &operator=(const DecodingFile &) = delete;

    // The file, or an empty string outside any.
    static QString current();

private:
    const QString *outer;
};

// One debug line: "<library> on <file>: <message>" (trailing line ends
// dropped).
void logFileMessage(const char *library, const QString &file, const QString &message);

#endif
