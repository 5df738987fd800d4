#ifndef NORV_THREADHANDOVER_H
#define NORV_THREADHANDOVER_H

// Qt hands a queued call's arguments from one thread to another under its
// own event-queue lock. The Qt libraries of the distribution are not built
// with ThreadSanitizer, so that lock is invisible to it and the receiving
// thread's first look at the arguments reads as a race. In a
// ThreadSanitizer build, a HandOver guard around posting a queued call tells
// it to disregard the memory that posting writes. Use it only around
// emissions whose receivers all live on other threads: a direct slot run
// inside the guard would go unchecked.

#if defined(__SANITIZE_THREAD__)
#define NORV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORV_TSAN 1
#endif
#endif

#ifdef NORV_TSAN
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

class HandOver
{
public:
    HandOver() { __tsan_ignore_thread_begin(); }
    ~HandOver() { __tsan_ignore_thread_end(); }
    HandOver(const HandOver &) = delete;
    HandOver &operator=(const HandOver &) = delete;
};
#else
class HandOver
{
public:
    HandOver() {} // user-provided: a guard is not an unused variable
    HandOver(const HandOver &) = delete;
    HandOver &operator=(const HandOver &) = delete;
};
#endif

#endif
