// An input file of the fuzzer's bytes held in memory (memfd), for the readers
// that take a descriptor: nothing is written to disk, nothing is left behind.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace fuzz {

class MemoryFile {
public:
    MemoryFile(const void* bytes, size_t size) : fd(memfd_create("input", MFD_CLOEXEC)) {
        if (fd >= 0 && (size == 0 || ::write(fd, bytes, size) == static_cast<ssize_t>(size))) whole = true;
    }
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    // The descriptor, or -1 when the bytes could not be put in memory.
    int Fd() const { return whole ? fd : -1; }

private:
    int fd;
    bool whole = false;
};

}  // namespace fuzz
