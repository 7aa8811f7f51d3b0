#include "platform/posix/file_replace.h"
#include "platform/system_words.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace targeton::posix {

using targeton::SystemWords;
namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit on links in a path
constexpr const char* kTemporaryPrefix = ".targeton-";
constexpr const char* kTemporarySuffix = ".tmp";

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Retries a call interrupted by a signal.
template <typename Call>
auto Retrying(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = Retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// ".targeton-<pid>-<64 random bits>.tmp": short, so that any name that fits
// its directory has a temporary that fits too, and unique by chance, not by
// the process id (writers in other PID namespaces share ids): no other writer
// makes it, so it can be armed for removal on a signal before it exists. The
// id says nothing about whether the writer lives.
std::string TemporaryName(const std::string& directory) {
    static std::atomic<uint64_t> counter{0};
    uint64_t unique = 0;
    if (::getrandom(&unique, sizeof unique, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof unique)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        unique = (static_cast<uint64_t>(now.tv_sec) << 30) ^ static_cast<uint64_t>(now.tv_nsec);
    }
    unique ^= counter++ * 0x9E3779B97F4A7C15ull;  // never twice in one process, even without entropy
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(unique));
    return directory + "/" + kTemporaryPrefix + std::to_string(::getpid()) + "-" + hex + kTemporarySuffix;
}

bool IsTemporaryName(const std::string& name) {
    const size_t prefix = std::strlen(kTemporaryPrefix), suffix = std::strlen(kTemporarySuffix);
    return name.size() > prefix + suffix && name.compare(0, prefix, kTemporaryPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kTemporarySuffix) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the named temporaries that writers left when they died between
// naming their file and renaming it. A live writer holds a lock on its
// temporary for as long as the name exists, so a temporary whose lock can be
// taken has no writer, whatever process id its name carries. The name must
// still be the file locked when it is removed: another writer may have put a
// new temporary of the same name there in the meantime. A writer takes its
// lock just after making the file: one of another process caught in between
// is removed and the writer makes another; this process's own are known.
void RemoveStaleTemporaries(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name) || RemovedOnSignal::ArmedHere(name)) continue;
        const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat locked, named;
        if (::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(::dirfd(dir), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(locked, named))
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// An unnamed temporary is given its name through /proc/self/fd, so without
// /proc (a chroot, a bare container) every write would fail at its end:
// temporaries are named from the start there, and with TARGETON_TMPFILE=0
// (for a file system that offers O_TMPFILE but cannot link such a file into
// place, and to run the named path where the file system would never take it).
bool UnnamedTemporariesWanted() {
    const char* setting = std::getenv("TARGETON_TMPFILE");
    if (setting && std::strcmp(setting, "0") == 0) return false;
    return ::access("/proc/self/fd", X_OK) == 0;
}

// Closed with the object; -1 holds nothing.
struct OwnedDescriptor {
    explicit OwnedDescriptor(int descriptor) : fd(descriptor) {}
    ~OwnedDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    const int fd;
};

FileStamp StampOfStatus(const struct stat& status) {
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim;
    stamp.changed = status.st_ctim;
    return stamp;
}

void SyncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

FileStamp StampOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? StampOfStatus(status) : FileStamp{};
}

ReadStatus ReadWholeFile(const std::string& path, std::string& contents) {
    FileStamp ignored;
    return ReadWholeFile(path, contents, ignored);
}

ReadStatus ReadWholeFile(const std::string& path, std::string& contents, FileStamp& stamp) {
    contents.clear();
    stamp = {};
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = Retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return ReadStatus::Failed;
    }
    contents.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = Retrying([&] { return ::read(fd, buffer, sizeof buffer); });
        if (n < 0) {
            ::close(fd);
            contents.clear();
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    stamp = StampOfStatus(status);
    return ReadStatus::Ok;
}

// ResolveReplacementTarget but for the caller's right to write the file.
static bool FollowLinks(const std::string& path, ReplacementTarget& target, std::string& error) {
    target = ReplacementTarget{};
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                error = current + ": " + SystemWords(errno);
                return false;
            }
            break;  // a new file (or a link to one that is not there yet)
        }
        if (!S_ISLNK(status.st_mode)) {
            if (!S_ISREG(status.st_mode)) {
                error = current + ": " + KindOf(status.st_mode) +
                        ", not a file that can be replaced: give the name of a regular file";
                return false;
            }
            target.exists = true;
            target.status = status;
            break;
        }
        if (links == kMostLinks) {
            error = path + ": too many levels of symbolic links";
            return false;
        }
        std::string linked(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(current.c_str(), linked.data(), linked.size());
        if (n < 0) {
            error = current + ": " + SystemWords(errno);
            return false;
        }
        linked.resize(static_cast<size_t>(n));
        current = !linked.empty() && linked[0] == '/' ? linked : DirectoryOf(current) + "/" + linked;
    }
    const long longest = ::pathconf(DirectoryOf(current).c_str(), _PC_NAME_MAX);
    if (NameOf(current).size() > static_cast<size_t>(longest > 0 ? longest : NAME_MAX)) {
        error = current + ": the name is longer than the file system allows";
        return false;
    }
    target.path = current;
    return true;
}

bool ResolveReplacementTarget(const std::string& path, ReplacementTarget& target, std::string& error) {
    if (!FollowLinks(path, target, error)) return false;
    // The rename needs only the directory's permission; as cp, refuse a file
    // the caller may not write (root may, as the kernel lets it), checked
    // with the effective ids that the writes would use.
    if (target.exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        error = target.path + ": the file is write-protected";
        return false;
    }
    return true;
}

ReplacementFile::~ReplacementFile() {
    if (!committed) Abandon();
    if (fd >= 0) ::close(fd);
}

// Removes a named temporary while its lock is still held (by `fd` or by the
// caller's second descriptor), then stops its removal on a signal.
void ReplacementFile::Abandon() {
    if (temporaryName.empty()) return;
    ::unlink(temporaryName.c_str());
    removal.Disarm();
    temporaryName.clear();
}

// Locks the temporary `created` just made at `name`, and checks that the name
// is still that file: a sweeper may have taken the lock first and removed
// it. False with errno 0 when it was removed (try another name), else with
// the lock's errno.
bool ReplacementFile::LockNamed(int created, const std::string& name) {
    struct stat own, named;
    if (Retrying([&] { return ::flock(created, LOCK_EX); }) != 0) {
        const int cause = errno;
        if (::fstat(created, &own) == 0 && ::lstat(name.c_str(), &named) == 0 && SameFile(own, named))
            ::unlink(name.c_str());
        errno = cause;
        return false;
    }
    if (::fstat(created, &own) != 0 || ::lstat(name.c_str(), &named) != 0 || !SameFile(own, named)) {
        errno = 0;
        return false;
    }
    return true;
}

bool ReplacementFile::Fail(const char* what) {
    const int cause = errno;
    error = target.path.empty() ? std::string(what) : target.path + ": " + what + ": " + SystemWords(cause);
    return false;
}

bool ReplacementFile::Open(const std::string& path) {
    if (!ResolveReplacementTarget(path, target, error)) return false;
    directory = DirectoryOf(target.path);
    RemoveStaleTemporaries(directory);
#if defined(O_TMPFILE)
    if (UnnamedTemporariesWanted()) {
        fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail("cannot create a file beside it");
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(directory);
        removal.Arm(name);
        const int created = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (created < 0) {
            const int cause = errno;
            removal.Disarm();
            errno = cause;
            if (errno == EEXIST) continue;
            break;
        }
        if (LockNamed(created, name)) {
            fd = created;
            temporaryName = name;
            return true;
        }
        const int cause = errno;
        ::close(created);
        removal.Disarm();
        if (cause != 0) {
            errno = cause;
            return Fail("cannot lock a file beside it");
        }
    }
    return Fail("cannot create a file beside it");
}

void ReplacementFile::StartWriteBack() {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool ReplacementFile::Write(std::string_view bytes) { return WriteAll(fd, bytes) || Fail("cannot write"); }

// Gives an unnamed temporary a name beside the target, for the rename: locked
// before the name exists, so that no sweeper ever finds it unlocked.
bool ReplacementFile::NameTemporary() {
    if (Retrying([&] { return ::flock(fd, LOCK_EX); }) != 0) return Fail("cannot lock the finished file");
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(directory);
        removal.Arm(name);
        if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporaryName = name;
            return true;
        }
        const int cause = errno;
        removal.Disarm();
        errno = cause;
        if (errno != EEXIST) break;
    }
    return Fail("cannot name the finished file");
}

bool ReplacementFile::Commit(FileStamp* stamp) {
    if (stamp) *stamp = {};
    if (fd < 0) return Fail("nothing to commit");
    if (target.exists) {
        if (::fchmod(fd, target.status.st_mode & 07777) != 0) return Fail("cannot keep the file's mode");
        // Only root can give the file back to its owner. A file system that
        // keeps no owners, or an owner this user namespace cannot name, refuses
        // with EPERM or EINVAL: the file is then owned as the system gives it,
        // as cp would leave it; any other failure stops the replacement.
        if (::geteuid() == 0 && ::fchown(fd, target.status.st_uid, target.status.st_gid) != 0 &&
            errno != EPERM && errno != EINVAL)
            return Fail("cannot keep the file's owner");
    }
    if (::fsync(fd) != 0) return Fail("cannot write");
    if (temporaryName.empty() && !NameTemporary()) return false;
    // The close is checked before the rename. A second descriptor of the same
    // open file keeps the temporary's lock until the rename is done (a sweeper
    // would remove it otherwise), and gives the stamp, which only the rename
    // completes (it changes the inode's change time) and which the path would
    // give for whatever file came after.
    const OwnedDescriptor kept(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (kept.fd < 0) return Fail("cannot write");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        const int cause = errno;
        Abandon();
        errno = cause;
        return Fail("cannot write");
    }
    if (::rename(temporaryName.c_str(), target.path.c_str()) != 0) {
        const int cause = errno;
        Abandon();
        errno = cause;
        return Fail("cannot replace the file");
    }
    committed = true;
    removal.Disarm();
    struct stat status;
    if (stamp && ::fstat(kept.fd, &status) == 0) *stamp = StampOfStatus(status);
    SyncDirectory(directory);  // the rename itself survives a crash
    return true;
}

bool ReplaceFileContents(const std::string& path, std::string_view contents, std::string* error, FileStamp* stamp) {
    ReplacementFile file;
    const bool ok = file.Open(path) && file.Write(contents) && file.Commit(stamp);
    if (!ok && error) *error = file.Error();
    return ok;
}

// "<file>.lock" beside the file; for a name so long that the suffix would
// not fit its directory, ".targeton-<hash of the name>.lock" there instead,
// the same for every process that locks the file.
static std::string LockFileOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const long most = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (most <= 0 || name.size() + 5 <= static_cast<size_t>(most)) return target + ".lock";
    uint64_t hash = 1469598103934665603ull;  // FNV-1a: stable across processes and builds
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return (slash == std::string::npos ? std::string() : directory) + ".targeton-" + hex + ".lock";
}

FileLock::FileLock(const std::string& path, LockMode mode) {
    ReplacementTarget target;
    std::string ignored;
    if (!FollowLinks(path, target, ignored)) return;  // nothing there may be replaced: no lock file
    const bool shared = mode == LockMode::Shared;
    if (shared && !target.exists) return;  // nothing to read
    const std::string lockFile = LockFileOf(target.path);
    fd = shared ? Retrying([&] { return ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); })
                : Retrying([&] { return ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666); });
    if (fd < 0) return;
    if (Retrying([&] { return ::flock(fd, shared ? LOCK_SH : LOCK_EX); }) != 0) {
        ::close(fd);
        fd = -1;
    }
}

FileLock::~FileLock() {
    if (fd >= 0) ::close(fd);  // closing releases the lock
}

}  // namespace targeton::posix
