// AddressSanitizer's options for the fuzzing targets, whose inputs make many
// small, short-lived objects (TagLib's strings, byte vectors and frames:
// dozens a tag). A freed chunk waits in the quarantine until 256 MB of
// requested bytes wait behind it; a chunk of 20 requested bytes takes several
// times that with its header and red zones, so a process grows past 1 GB on
// memory it has freed and no longer holds (fuzz_tag_chunks: 1.1 to 1.3 GB in
// five minutes, live heap 26 MB), and the targets run at once together more
// than the machine has. 16 MB still catches a use after a free within the
// same input, where the fuzzer's faults are. The run's own ASAN_OPTIONS still
// take precedence.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
