// A batch's work spread over threads: each job index runs once, on the
// calling thread or on one of the others, in the order the indices come.
#pragma once

#include <cstddef>
#include <functional>

namespace host {

// Runs `job(i)` for every i in [0, count) on `threads` threads at most (the
// caller's among them, so 1 starts none), and returns when all have run.
// `job` must not throw; it catches what it raises and keeps it for its index.
void RunJobs(size_t count, unsigned threads, const std::function<void(size_t)>& job);

}  // namespace host
