// Output files that appear whole or not at all (POSIX).
#pragma once

#include <string>
#include <string_view>

namespace host {

// Writes `bytes` to a temporary file beside `path`, flushes it and renames it
// over `path`. Throws HostError; `path` is then untouched.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// A file being written for `path`: unnamed (O_TMPFILE) where the file system
// allows it, so that a killed run leaves nothing behind, else a hidden
// temporary name beside `path` that is removed on failure. Commit() flushes it
// and puts it in place of `path` in one rename; without Commit the file goes.
class AtomicOutputFile {
public:
    explicit AtomicOutputFile(const std::string& path);
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    int Descriptor() const { return fd; }
    void Commit();

private:
    std::string path;
    std::string temporaryName;  // empty for an unnamed file
    int fd = -1;
    bool committed = false;
};

}  // namespace host
