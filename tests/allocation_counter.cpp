#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// GCC sees the replaced delete's free() inlined against a new-expression and
// warns of a mismatch that is not there: both sides are replaced here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};
std::atomic<long> live{0};
std::atomic<long> failAfter{-1};

// False when this allocation is the one to fail.
bool Allowed() {
    long n = failAfter.load();
    while (n >= 0 && !failAfter.compare_exchange_weak(n, n - 1)) {
    }
    return n != 0;
}

void* Allocate(std::size_t size) {
    ++allocations;
    if (!Allowed()) return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p) ++live;
    return p;
}

void Release(void* p) {
    if (!p) return;
    --live;
    std::free(p);
}
}  // namespace

long AllocationCount() { return allocations.load(); }
long LiveAllocations() { return live.load(); }
void FailAllocationAfter(long n) { failAfter.store(n); }

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
