#ifndef NORV_SLICEBUDGET_H
#define NORV_SLICEBUDGET_H

#include <QtGlobal>

#include <atomic>

// The memory that slice cells of all sets of the process may take together.
// A slice reserves the size of its cells before they are allocated (from
// its file's header, or a text grid's size) and gives it back when it goes;
// a reservation beyond the limit is refused, and the load that asked for it
// stops instead of running the process out of memory.
class SliceBudget
{
public:
    static SliceBudget &instance();

    // Half of the physical memory, lowered to half of what an address-space
    // limit (RLIMIT_AS) leaves beyond the process's present size.
    static qint64 defaultLimit();

    qint64 limit() const { return max.load(std::memory_order_relaxed); }
    // A limit of 0 or less restores the default.
    void setLimit(qint64 bytes);
    qint64 used() const { return taken.load(std::memory_order_relaxed); }

    bool reserve(qint64 bytes);
    void release(qint64 bytes);

private:
    SliceBudget();
    std::atomic<qint64> max;
    std::atomic<qint64> taken{0};
};

#endif
