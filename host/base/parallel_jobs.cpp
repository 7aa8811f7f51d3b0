/*
 * Hands out job indices from one shared atomic counter: a thread takes the next index as soon as
 * its last job ends, so uneven jobs balance out.
 */
#include "base/parallel_jobs.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace host {

void RunJobs(size_t count, unsigned threads, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < count;) job(i);
    };
    // The caller is one of the threads: 8 threads and 3 jobs start 2 others.
    const size_t others = std::min<size_t>(threads > 0 ? threads - 1 : 0, count > 0 ? count - 1 : 0);
    std::vector<std::thread> pool;
    for (size_t t = 0; t < others; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
}

}  // namespace host
