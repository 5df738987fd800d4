#ifndef NORV_AHEADREADER_H
#define NORV_AHEADREADER_H

#include "data/slicedatas.h"
#include "data/slicereaders.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Reads the files of a load on every core, a few files ahead of the one
// the set takes next: helper threads (one a core) decode the next file not
// yet started, the taking thread takes the slices in list order (and
// within a file in the file's order) as they become ready, so that a file
// of many slices is taken, and its progress shown, while it is read. At
// most Ahead files are read ahead of the one being taken.
class AheadReader
{
public:
    // With held set, at most about two slices a core are read and not yet
    // taken (one file ahead a core, and a file's queue of at most two a
    // core), for a load that drops each slice once it is taken; otherwise
    // a file's slices are queued as fast as they are read.
    AheadReader(const QStringList &files, int total, const std::atomic<bool> *stop, bool held = false)
        : files(files)
        , total(total)
        , stop(stop)
        , state(size_t(total))
    {
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        ahead = held ? cores : 4 * cores;
        queueLimit = held ? size_t(2 * cores) : SIZE_MAX;
        for (int t = 0; t < std::max(1, std::min(cores, total)); ++t)
            helpers.emplace_back([this] { help(); });
    }
    ~AheadReader()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread &t : helpers)
            t.join();
    }
    // The next slice of file i: true with one, false at the file's end with
    // how it ended in control and the slices it announced in expected.
    // Files are taken in order.
    bool take(int i, std::unique_ptr<SliceData> &slice, SliceLoadControl &control, qint64 &expected)
    {
        std::unique_lock<std::mutex> lock(m);
        File &f = state[size_t(i)];
        for (;;) {
            expected = f.expected;
            if (!f.queue.empty()) {
                slice = std::move(f.queue.front());
                f.queue.pop_front();
                ++f.taken;
                if (f.queue.size() + 1 == queueLimit)
                    changed.notify_all(); // room for a held reader
                return true;
            }
            if (f.done) {
                if (f.control.result == SliceLoad::OverBudget && !f.retried && next > i + 1) {
                    retryAlone(lock, i);
                    continue;
                }
                taken = i + 1;
                changed.notify_all(); // room ahead for the helpers
                control = f.control;
                return false;
            }
            if (i >= next && stop->load(std::memory_order_relaxed)) {
                // Stopped before this file was started.
                control.result = SliceLoad::Stopped;
                return false;
            }
            // A stop asked while no helper is busy wakes no one: the flag is
            // looked at again now and then.
            changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

private:
    struct File
    {
        std::deque<std::unique_ptr<SliceData>> queue; // read, not yet taken
        bool done = false;
        bool retried = false;
        SliceLoadControl control;
        qint64 expected = 0;
        qint64 taken = 0;
        qint64 skip = 0; // slices a reading again passes over
    };

    // Hands one file's slices to its queue.
    class Sink : public SliceSink
    {
    public:
        Sink(AheadReader &reader, int i, SliceLoadControl &control)
            : SliceSink(control)
            , reader(reader)
            , i(i)
        {
        }
        void expect(qint64 slices) override
        {
            std::lock_guard<std::mutex> lock(reader.m);
            reader.state[size_t(i)].expected = slices;
        }

    protected:
        bool take(std::unique_ptr<SliceData> slice) override
        {
            {
                std::unique_lock<std::mutex> lock(reader.m);
                File &f = reader.state[size_t(i)];
                // A full queue waits for the taker, unless the file is read
                // again alone (by the taker itself), or the reading of files
                // ahead is given up.
                const auto mayWait = [&] { return !reader.stopping && !reader.paused; };
                while (f.queue.size() >= reader.queueLimit && mayWait()
                       && !reader.stop->load(std::memory_order_relaxed))
                    reader.changed.wait_for(lock, std::chrono::milliseconds(20));
                if (f.queue.size() >= reader.queueLimit && !(reader.paused && reader.retrying == i))
                    return false;
                if (f.skip > 0)
                    --f.skip;
                else
                    f.queue.push_back(std::move(slice));
            }
            reader.changed.notify_all();
            slice.reset(); // a slice passed over gives its memory back unlocked
            return !reader.stop->load(std::memory_order_relaxed);
        }

    private:
        AheadReader &reader;
        const int i;
    };

    bool startable() const
    {
        return !paused && next < total && next < taken + ahead && !stop->load(std::memory_order_relaxed);
    }
    // A file that did not fit the budget may only have missed it because
    // files after it were being read at the same time: the budget decides
    // in list order. With the helpers held, the files read ahead of it are
    // dropped (their memory returns) and it is read again alone, passing
    // over the slices already taken.
    void retryAlone(std::unique_lock<std::mutex> &lock, int i)
    {
        paused = true;
        changed.wait(lock, [this] { return inFlight == 0; });
        for (int j = i; j < next; ++j) {
            File &f = state[size_t(j)];
            f.queue.clear();
            f.done = false;
            f.control = SliceLoadControl();
        }
        File &f = state[size_t(i)];
        f.retried = true;
        f.skip = f.taken;
        next = i;
        retrying = i;
        decodeNext(lock);
        retrying = -1;
        paused = false;
        changed.notify_all();
    }
    // Called and returns with the lock held; decodes unlocked.
    void decodeNext(std::unique_lock<std::mutex> &lock)
    {
        const int i = next++;
        ++inFlight;
        lock.unlock();
        SliceLoadControl control;
        control.stop = stop;
        // An allocation that fails ends this file, not the process; the
        // load then ends as failed.
        try {
            Sink sink(*this, i, control);
            if (SliceDatas::readHook)
                SliceDatas::readHook(files.at(i));
            readSliceFile(files.at(i), sink, control);
        } catch (const std::bad_alloc &) {
            control.result = SliceLoad::OutOfMemory;
        }
        lock.lock();
        File &f = state[size_t(i)];
        f.control = control;
        f.done = true;
        --inFlight;
        changed.notify_all();
    }
    void help()
    {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            changed.wait(lock, [this] { return stopping || startable(); });
            if (stopping)
                return;
            decodeNext(lock);
        }
    }

    const QStringList &files;
    const int total;
    const std::atomic<bool> *stop;
    int ahead = 4;
    size_t queueLimit = SIZE_MAX;
    int retrying = -1; // the file read again alone
    std::mutex m;
    std::condition_variable changed;
    std::vector<File> state;
    int next = 0;  // the next file to start
    int taken = 0; // files taken so far
    int inFlight = 0;
    bool paused = false;
    bool stopping = false;
    std::vector<std::thread> helpers;
};

#endif
