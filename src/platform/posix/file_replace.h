// Users' files, read and replaced crash-safely (POSIX). Knows nothing of the
// effect: the library's profile and registry layer and the reference host both
// write every file through it.
//  - Whole or nothing: a temporary in the target's directory (unnamed, with
//    O_TMPFILE, where the file system offers it), flushed, renamed into place,
//    the rename flushed too. A failed or killed write leaves the old file
//    byte-identical. A named temporary is locked by its writer for as long
//    as the name exists; the next writer into that directory removes those
//    whose lock it can take (their writer is gone, in whatever PID namespace),
//    and SIGHUP, SIGINT and SIGTERM remove this process's own (see
//    removed_on_signal.h).
//  - Never over a file the caller may not write (a write-protected file is
//    refused, as cp refuses it, though the rename would need only the
//    directory's permission).
//  - Only regular files are replaced. A symbolic link is written through: its
//    target is replaced and the link stays.
//  - A replaced file keeps its mode (and, where permitted, its owner); a new
//    one gets 0666 less the umask, which the kernel applies.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/removed_on_signal.h"

namespace targeton::posix {

// What tells one version of a file from another: device, inode, size, and
// the times of the last change to its data and to its inode. A file replaced
// by rename has another inode; one changed in place, other times.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               Same(modified, o.modified) && Same(changed, o.changed);
    }

private:
    static bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
};

// The stamp of the file that `path` names now (links followed); `exists`
// false when there is none.
FileStamp StampOf(const std::string& path);

enum class ReadStatus { Ok, Missing, Failed };

// Reads the whole file into `contents`. Missing when it does not exist; Failed
// when it cannot be read or is not a regular file (never waits on a FIFO or a
// device); contents are then empty.
ReadStatus ReadWholeFile(const std::string& path, std::string& contents);
// The same, and `stamp` that of the very file read, taken from the descriptor
// before its first byte is read: any later change to that file, and any other
// file put in its place, gives the path another stamp. Not existing (the
// empty stamp) when the file is missing or cannot be read.
ReadStatus ReadWholeFile(const std::string& path, std::string& contents, FileStamp& stamp);

// Where a write of `path` lands.
struct ReplacementTarget {
    std::string path;  // `path` with every symbolic link followed
    bool exists = false;
    struct stat status {};  // of the existing file
};

// Follows `path` through its links. False, with `error` a sentence naming the
// file, when what is there is not a regular file, the links loop, the file's
// name is longer than its directory can hold, or the file exists and the
// caller may not write it ("<file>: the file is write-protected").
bool ResolveReplacementTarget(const std::string& path, ReplacementTarget& target, std::string& error);

// A new version of a file, written through Descriptor() or Write() and put in
// place by Commit(). Destroyed uncommitted, it leaves nothing behind.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Resolves the target and creates the temporary. False with Error() set.
    bool Open(const std::string& path);
    int Descriptor() const { return fd; }
    // Writes all of `bytes` at the current offset. False with Error() set.
    bool Write(std::string_view bytes);
    // Asks the kernel to start writing what has been written so far (Linux:
    // sync_file_range), so that the flush in Commit has little left to wait
    // for. Does not wait; harmless where not offered.
    void StartWriteBack();
    // Flushes the temporary, gives it the old file's mode, and renames it over
    // the target. False with Error() set; the target is then as it was.
    // `stamp`, when given, gets that of the file as renamed into place, from
    // its own descriptor, so that a file another writer puts there afterwards
    // has another; the empty stamp when the commit fails or it cannot be had.
    bool Commit(FileStamp* stamp = nullptr);

    const std::string& Error() const { return error; }
    const std::string& TargetPath() const { return target.path; }

private:
    bool Fail(const char* what);
    bool LockNamed(int created, const std::string& name);
    bool NameTemporary();
    void Abandon();

    ReplacementTarget target;
    std::string directory;
    std::string temporaryName;  // empty while the temporary is unnamed
    RemovedOnSignal removal;    // armed while the temporary has a name
    int fd = -1;
    bool committed = false;
    std::string error;
};

// Replaces the file's contents whole. False with `error` (when given) set;
// `stamp` as for ReplacementFile::Commit.
bool ReplaceFileContents(const std::string& path, std::string_view contents, std::string* error = nullptr,
                         FileStamp* stamp = nullptr);

// An advisory lock on "<target>.lock", where <target> is `path` with its
// links followed, held for the object's life. Exclusive, it orders the
// read-modify-write of cooperating processes. Shared, it keeps them out while
// a reader reads one version of the file with more than one open (a preset's
// values read one by one): a single read needs none, since replacement is
// atomic. A shared lock never creates the lock file (a reader changes nothing
// on disk): it locks the one that every writer of ours leaves beside the file
// it wrote. With none there (a file that no writer of ours has written yet),
// Held() is false, and a reader that must be sure compares the file's stamp
// after its reads with the one before.
enum class LockMode { Exclusive, Shared };

class FileLock {
public:
    explicit FileLock(const std::string& path, LockMode mode = LockMode::Exclusive);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd >= 0; }

private:
    int fd = -1;
};

}  // namespace targeton::posix
