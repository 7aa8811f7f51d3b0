// AddressSanitizer's options for targets whose inputs make many small,
// short-lived objects (TagLib's strings, byte vectors and frames: dozens a
// tag). A freed chunk waits in the quarantine until 256 MB of requested bytes
// wait behind it; a chunk of 20 requested bytes takes 64 or more with its
// header and red zones, so the process grows past 1 GB on memory it has freed
// and never holds. 16 MB still catches a use soon after a free (every use
// within the same input and the next thousands), and keeps the process near
// 200 MB. The run's own ASAN_OPTIONS still take precedence.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
