#include "realtime_trap.h"

#if defined(TARGETON_SANITIZED)

bool RealTimeTrapAvailable() { return false; }
void ArmRealTimeTrap() {}
RealTimeCalls DisarmRealTimeTrap() { return {}; }

#else

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

// glibc's allocator under its own names: the forwarders call these, never
// malloc itself, so that nothing here recurses or needs resolving.
extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* pointer, size_t size) noexcept;
void* __libc_memalign(size_t alignment, size_t size) noexcept;
void __libc_free(void* pointer) noexcept;
}

namespace {

// Plain thread-locals of the program itself: read without a call or an
// allocation, also from inside malloc.
thread_local bool armed = false;
thread_local RealTimeCalls counted;

using LockFunction = int (*)(pthread_mutex_t*);

// The next definition of a lock function (libc's), resolved on first use.
LockFunction Next(const char* name, LockFunction& cached) {
    if (!cached) cached = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, name));
    return cached;
}
LockFunction nextLock = nullptr, nextTrylock = nullptr;

void CountAllocation() {
    if (armed) ++counted.allocations;
}
void CountRelease() {
    if (armed) ++counted.releases;
}

}  // namespace

bool RealTimeTrapAvailable() { return true; }

void ArmRealTimeTrap() {
    counted = {};
    armed = true;
}

RealTimeCalls DisarmRealTimeTrap() {
    armed = false;
    return counted;
}

extern "C" {

void* malloc(size_t size) noexcept {
    CountAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    CountAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
    if (pointer && size == 0) {
        CountRelease();
    } else {
        CountAllocation();
    }
    return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept {
    CountRelease();
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) noexcept {
    CountAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    CountAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    CountAllocation();
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *result = pointer;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    if (armed) ++counted.locks;
    return Next("pthread_mutex_lock", nextLock)(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    if (armed) ++counted.locks;
    return Next("pthread_mutex_trylock", nextTrylock)(mutex);
}

}  // extern "C"

#endif
