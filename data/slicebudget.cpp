/*
 * Keeps one process-wide tally of bytes reserved for slice cells, checked against a limit; both
 * are relaxed atomics, so loads on several threads reserve and release without a lock. The limit
 * comes from defaultLimit when instance first builds the single budget, and setLimit can replace
 * it later. Every successful reserve is balanced by a release of the same bytes, which
 * SliceData::discharge does.
 */
#include "data/slicebudget.h"

#include <QFile>

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

SliceBudget &SliceBudget::instance()
{
    static SliceBudget budget;
    return budget;
}

SliceBudget::SliceBudget()
    : max(defaultLimit())
{
}

qint64 SliceBudget::defaultLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Half of the physical memory, e.g. 8 GiB gives 4 GiB; 2 GiB where sysconf cannot tell.
    qint64 limit = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize / 2 : qint64(1) << 31;
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        // The process's present size, from /proc (in pages).
        qint64 present = 0;
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (statm.open(QIODevice::ReadOnly))
            present = statm.readLine().split(' ').value(0).toLongLong() * std::max<long>(pageSize, 1);
        const qint64 left = qint64(as.rlim_cur) - present;
        // With a 4 GiB limit, a 3 GiB address-space limit and 1 GiB already used, left is 2 GiB
        // and the limit becomes 1 GiB; a negative left gives 0.
        limit = std::min(limit, std::max<qint64>(left / 2, 0));
    }
    return limit;
}

void SliceBudget::setLimit(qint64 bytes)
{
    max.store(bytes > 0 ? bytes : defaultLimit(), std::memory_order_relaxed);
}

bool SliceBudget::reserve(qint64 bytes)
{
    qint64 now = taken.load(std::memory_order_relaxed);
    do {
        // Written as a subtraction so that now + bytes is never formed when it could overflow. A
        // failed exchange reloads now, so the test is repeated against the fresh total and two
        // threads together cannot pass the limit.
        if (bytes > limit() - now)
            return false;
    } while (!taken.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

void SliceBudget::release(qint64 bytes)
{
    taken.fetch_sub(bytes, std::memory_order_relaxed);
}
