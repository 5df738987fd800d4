/*
 * Collects debug messages of the default category into a shared list while a MessageLog lives,
 * passing every other message to the handler that was installed before. The list, the saved
 * handler and the mutex are function-local statics, so the static handler can reach them; the
 * constructor clears the list and the destructor restores the saved handler.
 */
#ifndef NORV_TESTS_MESSAGELOG_H
#define NORV_TESTS_MESSAGELOG_H

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects the debug lines written while it lives. The program installs no
// message handler of its own, so the test installs this one.
class MessageLog
{
public:
    MessageLog()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
        // The returned handler is kept so messages this class does not collect still reach it, and
        // the destructor puts it back.
        previous() = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog() { qInstallMessageHandler(previous()); }
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    QStringList debugLines() const
    {
        QMutexLocker lock(&mutex());
        return lines();
    }
    void clear()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        // Warnings and debug lines of other categories fall through to the previous handler, or
        // are dropped when there was none.
        if (type == QtDebugMsg && qstrcmp(context.category, "default") == 0) {
            QMutexLocker lock(&mutex());
            lines().append(msg);
        } else if (previous()) {
            previous()(type, context, msg);
        }
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
};

#endif
