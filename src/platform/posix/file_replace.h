// Whole-file reads and crash-safe whole-file replacement for the files that the
// platform layer owns (profile files, registry exports).
#pragma once

#include <string>
#include <string_view>

namespace targeton::posix {

enum class ReadStatus { Ok, Missing, Failed };

// Reads the whole file into `contents`. Missing when it does not exist; Failed
// when it exists but cannot be read (contents are then empty).
ReadStatus ReadWholeFile(const std::string& path, std::string& contents);

// Writes `contents` to a temporary file beside `path`, flushes it to disk and
// renames it over `path` (keeping an existing file's permission bits). Returns
// false on any failure; `path` is then exactly as it was.
bool ReplaceFileContents(const std::string& path, std::string_view contents);

// An advisory exclusive lock on "<path>.lock", held for the object's life. It
// orders the read-modify-write of cooperating processes; readers need none
// because replacement is atomic.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd >= 0; }

private:
    int fd = -1;
};

}  // namespace targeton::posix
