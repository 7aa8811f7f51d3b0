// Counts the calls that a real-time thread must not make: the C allocator
// (malloc, calloc, realloc, the aligned forms, free) and pthread_mutex_lock /
// trylock. The program that links this replaces those functions with
// counting forwarders (and must export them, so that modules it loads bind to
// them); only calls on a thread that armed the trap are counted. Not built
// into sanitized programs, whose runtimes own the allocator.
#pragma once

struct RealTimeCalls {
    long allocations = 0;  // malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign
    long releases = 0;     // free, a realloc to size 0 included
    long locks = 0;        // pthread_mutex_lock, pthread_mutex_trylock
};

// False in a sanitized build: the trap is not there, and counts nothing.
bool RealTimeTrapAvailable();

// Counts from now on, on the calling thread only.
void ArmRealTimeTrap();

// Stops counting on the calling thread; what it counted since it was armed.
RealTimeCalls DisarmRealTimeTrap();
