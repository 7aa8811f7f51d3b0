// AddressSanitizer's options for the fuzzing targets, whose inputs make many
// small, short-lived objects (TagLib's strings, byte vectors and frames:
// dozens a tag). A freed chunk waits in the quarantine until 256 MB of
// requested bytes wait behind it; a chunk of 20 requested bytes takes several
// times that with its header and red zones, so a process grows past 1 GB on
// memory it has freed and no longer holds (fuzz_tag_chunks: 1.1 to 1.3 GB in
// five minutes, live heap 26 MB), and the targets run at once together more
// than the machine has. 16 MB still catches a use after a free within the
// same input, where the fuzzer's faults are. With that alone, fuzz_tag_chunks
// still grew from 40 MB to 544 MB in five minutes (962,011 inputs): the
// stack traces kept for every allocation and free, a new one for each new
// path through TagLib; without them (malloc_context_size=0) it stays under
// 90 MB. A finding is reproduced with its input and
// ASAN_OPTIONS=malloc_context_size=30 to see where its memory was allocated
// and freed. The run's own ASAN_OPTIONS still take precedence.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:malloc_context_size=0"; }
