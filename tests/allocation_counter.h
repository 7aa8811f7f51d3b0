// Counts every global operator new of the program it is linked into, and can
// make one of them fail: one program per counter, since it replaces the global
// allocation functions.
#pragma once

long AllocationCount();

// Allocations made and not yet released.
long LiveAllocations();

// The allocation after `n` more succeed fails (throwing std::bad_alloc, or
// null from the nothrow forms), once; a negative `n` fails none.
void FailAllocationAfter(long n);
