#ifndef NORV_VOLUMETHREADS_H
#define NORV_VOLUMETHREADS_H

// The volume pass's share of the cores: one piece of work run on as many
// threads as there are cores, the calling thread among them.

#include <algorithm>
#include <thread>
#include <vector>

namespace volume {

// Runs work on min(cores, jobs) threads (at least the calling one) and
// waits for all of them; work takes its jobs from a shared counter.
template <typename Work>
void onCores(int jobs, const Work &work)
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int helpers = std::min(cores, jobs) - 1;
    std::vector<std::thread> threads;
    threads.reserve(size_t(std::max(helpers, 0)));
    for (int i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
}

} // namespace volume

#endif
