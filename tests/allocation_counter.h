// Counts every global operator new of the program it is linked into: one
// program per counter, since it replaces the global allocation functions.
#pragma once

long AllocationCount();
