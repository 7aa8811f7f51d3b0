/*
 * The I/O fault seam: an LD_PRELOAD library that stands between a program and
 * the C library's calls that change files, for tests only. Configured by the
 * environment:
 *   TARGETON_FAULT_DIR     the directory under test: only calls on files in it
 *                          (by path, or by what /proc/self/fd says a
 *                          descriptor is) are counted; unset, nothing is.
 *   TARGETON_FAULT_AT      the counted call (1, 2, ...) that fails; 0 or unset:
 *                          none, so a run counts its calls.
 *   TARGETON_FAULT_ERRNO   what the failing call gives: ENOSPC (default), EIO,
 *                          EDQUOT; "kill": the process stops there, by
 *                          SIGKILL, before the call is made; "short": a write
 *                          writes half of what it was given and says so, as
 *                          a nearly full disk does.
 *   TARGETON_FAULT_STICKY=1  every counted call from the N-th on fails too,
 *                          as on a disk that has filled up.
 *   TARGETON_FAULT_CALLS   the calls that count, as "write,fsync"; unset: all.
 *   TARGETON_FAULT_LOG     a file that gets one line per counted call:
 *                          "<n> <call> <path>", " injected" on the failing one.
 *   TARGETON_FAULT_NO_TMPFILE=1  opening with O_TMPFILE is refused as by a
 *                          file system without it (EOPNOTSUPP, not counted).
 *   TARGETON_FAULT_PIPES=1 calls on pipes count too (standard output into a
 *                          pipe, which no directory holds).
 *
 * Calls that glibc makes inside itself (stdio's buffers, fclose) never reach
 * this library: standard output is driven through strace instead.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

enum { kStop = 0, kShort = -1 };

static struct {
    char dir[PATH_MAX];
    size_t dirLength;
    unsigned long failAt;
    int error; /* an errno, kStop or kShort */
    int sticky;
    char calls[256]; /* ",write,fsync," */
    int logFd;
    int noTmpfile;
    int pipes;
} config;

static pthread_once_t configured = PTHREAD_ONCE_INIT;
static atomic_ulong counted;

/* The real functions, found once. */
#define REAL(name)                                                \
    static __typeof__(&name) real_##name;                         \
    if (!real_##name) {                                           \
        real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
        if (!real_##name) abort();                                \
    }

/* glibc's fortified entries, which its headers declare only for fortified builds. */
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirFd, const char* path, int flags);

static int ErrnoNamed(const char* name) {
    if (!name || !*name || strcmp(name, "ENOSPC") == 0) return ENOSPC;
    if (strcmp(name, "EIO") == 0) return EIO;
    if (strcmp(name, "EDQUOT") == 0) return EDQUOT;
    if (strcmp(name, "kill") == 0) return kStop;
    if (strcmp(name, "short") == 0) return kShort;
    return atoi(name) > 0 ? atoi(name) : ENOSPC;
}

static void Configure(void) {
    const char* dir = getenv("TARGETON_FAULT_DIR");
    /* The directory as the kernel names it, so that descriptors' paths match. */
    if (dir && *dir && realpath(dir, config.dir)) config.dirLength = strlen(config.dir);
    const char* at = getenv("TARGETON_FAULT_AT");
    config.failAt = at ? strtoul(at, NULL, 10) : 0;
    config.error = ErrnoNamed(getenv("TARGETON_FAULT_ERRNO"));
    const char* sticky = getenv("TARGETON_FAULT_STICKY");
    config.sticky = sticky && strcmp(sticky, "1") == 0;
    const char* calls = getenv("TARGETON_FAULT_CALLS");
    if (calls && *calls) snprintf(config.calls, sizeof config.calls, ",%s,", calls);
    const char* noTmpfile = getenv("TARGETON_FAULT_NO_TMPFILE");
    config.noTmpfile = noTmpfile && strcmp(noTmpfile, "1") == 0;
    const char* pipes = getenv("TARGETON_FAULT_PIPES");
    config.pipes = pipes && strcmp(pipes, "1") == 0;
    config.logFd = -1;
    const char* log = getenv("TARGETON_FAULT_LOG");
    if (log && *log) {
        REAL(open);
        config.logFd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

static int InDirectory(const char* path) {
    if (config.dirLength == 0 || !path) return 0;
    return strncmp(path, config.dir, config.dirLength) == 0 &&
           (path[config.dirLength] == '\0' || path[config.dirLength] == '/');
}

/* A path as given, made absolute against `dirFd` (or the working directory). */
static int PathUnderTest(int dirFd, const char* path) {
    pthread_once(&configured, Configure);
    if (config.dirLength == 0 || !path) return 0;
    if (path[0] == '/') return InDirectory(path);
    char base[PATH_MAX];
    if (dirFd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) return 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
        const ssize_t n = readlink(link, base, sizeof base - 1);
        if (n < 0) return 0;
        base[n] = '\0';
    }
    char full[2 * PATH_MAX + 2];
    snprintf(full, sizeof full, "%s/%s", base, path);
    return InDirectory(full);
}

static int DescriptorUnderTest(int fd, char* path, size_t size) {
    pthread_once(&configured, Configure);
    if ((config.dirLength == 0 && !config.pipes) || fd < 0) return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return InDirectory(path) || (config.pipes && strncmp(path, "pipe:", 5) == 0);
}

static void Log(unsigned long n, const char* call, const char* path, int injected) {
    if (config.logFd < 0) return;
    char line[PATH_MAX + 128];
    const int length =
        snprintf(line, sizeof line, "%lu %s %s%s\n", n, call, path ? path : "-", injected ? " injected" : "");
    if (length <= 0) return;
    REAL(write);
    /* One write per line with O_APPEND: lines from several threads never mix. */
    (void)!real_write(config.logFd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
}

static int CallCounts(const char* call) {
    if (!config.calls[0]) return 1;
    char name[64];
    snprintf(name, sizeof name, ",%s,", call);
    return strstr(config.calls, name) != NULL;
}

enum Fault { kNone = 0, kFail = 1, kShorten = 2 };

/* Counts one call and says what to do with it: kFail with errno set, after
 * which the caller returns failure, or kShorten for a write that `shortens`.
 * In the stopping mode it does not return. */
static enum Fault Counted(const char* call, const char* path, int shortens) {
    if (!CallCounts(call)) return kNone;
    const unsigned long n = atomic_fetch_add(&counted, 1) + 1;
    int inject = config.failAt != 0 && (n == config.failAt || (config.sticky && n > config.failAt));
    if (config.error == kShort && !shortens) inject = 0;
    Log(n, call, path, inject);
    if (!inject) return kNone;
    if (config.error == kStop) {
        kill(getpid(), SIGKILL);
        _exit(137);
    }
    if (config.error == kShort) return kShorten;
    errno = config.error;
    return kFail;
}

static enum Fault CountedDescriptor(const char* call, int fd) {
    char path[PATH_MAX];
    if (!DescriptorUnderTest(fd, path, sizeof path)) return kNone;
    return Counted(call, path, 0);
}

/* A write of `size` bytes, which a short write can cut to half when there is
 * more than one byte. */
static enum Fault CountedWrite(const char* call, int fd, size_t size) {
    char path[PATH_MAX];
    if (!DescriptorUnderTest(fd, path, sizeof path)) return kNone;
    return Counted(call, path, size > 1);
}

/* The first half of the bytes of `parts`, in `half` (at most `most` parts). */
static int HalfOfParts(const struct iovec* parts, int count, struct iovec* half, int most) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    size_t left = total / 2;
    int n = 0;
    for (int i = 0; i < count && left > 0 && n < most; ++i, ++n) {
        half[n] = parts[i];
        if (half[n].iov_len > left) half[n].iov_len = left;
        left -= half[n].iov_len;
    }
    return n;
}

static size_t TotalOf(const struct iovec* parts, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    return count <= 64 ? total : 0; /* more parts than HalfOfParts takes: never shortened */
}

static enum Fault CountedPath(const char* call, int dirFd, const char* path) {
    if (!PathUnderTest(dirFd, path)) return kNone;
    return Counted(call, path, 0);
}

static int OpensForWriting(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

/* The opening calls: counted when they may create or change a file. */
static int OpenRefused(const char* call, int dirFd, const char* path, int flags) {
    if (!OpensForWriting(flags) || !PathUnderTest(dirFd, path)) return 0;
    if (config.noTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return 1;
    }
    return Counted(call, path, 0) != kNone;
}

static mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* Each wrapper below is written once, by the shape of its call: the real
 * function found, the call counted (and maybe failed) as `refused` says, and
 * otherwise the real function called with the same arguments. */
#define WRAPPED(name, Return, Params, Args, refused) \
    EXPORT Return name Params {                      \
        REAL(name);                                  \
        if (refused) return -1;                      \
        return real_##name Args;                     \
    }

/* The opening calls, whose mode is there when they may create a file. */
#define OPENING(name, call, Params, dirFd, Args)              \
    EXPORT int name Params {                                  \
        REAL(name);                                           \
        va_list args;                                         \
        va_start(args, flags);                                \
        const mode_t mode = ModeOf(flags, args);              \
        va_end(args);                                         \
        if (OpenRefused(call, dirFd, path, flags)) return -1; \
        return real_##name Args;                              \
    }

/* The writes: failed, or (`half` in place of `Args`) cut short. `prepare`
 * declares what `half` needs. */
#define WRITING(name, call, Params, prepare, size, Args, half) \
    EXPORT ssize_t name Params {                               \
        REAL(name);                                            \
        prepare;                                               \
        switch (CountedWrite(call, fd, size)) {                \
            case kFail:                                        \
                return -1;                                     \
            case kShorten:                                     \
                return real_##name half;                       \
            case kNone:                                        \
                break;                                         \
        }                                                      \
        return real_##name Args;                               \
    }

OPENING(open, "open", (const char* path, int flags, ...), AT_FDCWD, (path, flags, mode))
OPENING(open64, "open", (const char* path, int flags, ...), AT_FDCWD, (path, flags, mode))
OPENING(openat, "openat", (int dirFd, const char* path, int flags, ...), dirFd, (dirFd, path, flags, mode))
OPENING(openat64, "openat", (int dirFd, const char* path, int flags, ...), dirFd, (dirFd, path, flags, mode))

/* What callers built with _FORTIFY_SOURCE reach instead of open. */
WRAPPED(__open_2, int, (const char* path, int flags), (path, flags), OpenRefused("open", AT_FDCWD, path, flags))
WRAPPED(__open64_2, int, (const char* path, int flags), (path, flags), OpenRefused("open", AT_FDCWD, path, flags))
WRAPPED(__openat_2, int, (int dirFd, const char* path, int flags), (dirFd, path, flags),
        OpenRefused("openat", dirFd, path, flags))

WRAPPED(creat, int, (const char* path, mode_t mode), (path, mode),
        OpenRefused("creat", AT_FDCWD, path, O_CREAT | O_WRONLY))
WRAPPED(creat64, int, (const char* path, mode_t mode), (path, mode),
        OpenRefused("creat", AT_FDCWD, path, O_CREAT | O_WRONLY))

WRITING(write, "write", (int fd, const void* buffer, size_t size), (void)0, size, (fd, buffer, size),
        (fd, buffer, size / 2))
WRITING(pwrite, "pwrite", (int fd, const void* buffer, size_t size, off_t offset), (void)0, size,
        (fd, buffer, size, offset), (fd, buffer, size / 2, offset))
WRITING(pwrite64, "pwrite", (int fd, const void* buffer, size_t size, off64_t offset), (void)0, size,
        (fd, buffer, size, offset), (fd, buffer, size / 2, offset))
WRITING(writev, "writev", (int fd, const struct iovec* parts, int count), struct iovec half[64], TotalOf(parts, count),
        (fd, parts, count), (fd, half, HalfOfParts(parts, count, half, 64)))
WRITING(pwritev, "pwritev", (int fd, const struct iovec* parts, int count, off_t offset), struct iovec half[64],
        TotalOf(parts, count), (fd, parts, count, offset), (fd, half, HalfOfParts(parts, count, half, 64), offset))

WRAPPED(fsync, int, (int fd), (fd), CountedDescriptor("fsync", fd))
WRAPPED(fdatasync, int, (int fd), (fd), CountedDescriptor("fdatasync", fd))
WRAPPED(sync_file_range, int, (int fd, off64_t offset, off64_t size, unsigned int flags), (fd, offset, size, flags),
        CountedDescriptor("sync_file_range", fd))
WRAPPED(ftruncate, int, (int fd, off_t size), (fd, size), CountedDescriptor("ftruncate", fd))
WRAPPED(ftruncate64, int, (int fd, off64_t size), (fd, size), CountedDescriptor("ftruncate", fd))
WRAPPED(fchmod, int, (int fd, mode_t mode), (fd, mode), CountedDescriptor("fchmod", fd))

/* A failed close still releases the descriptor, as the kernel's does. Only
 * descriptors that could write count: closing what was read changes nothing. */
EXPORT int close(int fd) {
    REAL(close);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || !CountedDescriptor("close", fd)) return real_close(fd);
    const int error = errno;
    real_close(fd);
    errno = error;
    return -1;
}

static enum Fault RenameCounted(const char* call, int fromDir, const char* from, int toDir, const char* to) {
    if (PathUnderTest(toDir, to)) return Counted(call, to, 0);
    return CountedPath(call, fromDir, from);
}

WRAPPED(rename, int, (const char* from, const char* to), (from, to),
        RenameCounted("rename", AT_FDCWD, from, AT_FDCWD, to))
WRAPPED(renameat, int, (int fromDir, const char* from, int toDir, const char* to), (fromDir, from, toDir, to),
        RenameCounted("renameat", fromDir, from, toDir, to))
WRAPPED(renameat2, int, (int fromDir, const char* from, int toDir, const char* to, unsigned int flags),
        (fromDir, from, toDir, to, flags), RenameCounted("renameat2", fromDir, from, toDir, to))

WRAPPED(link, int, (const char* from, const char* to), (from, to), CountedPath("link", AT_FDCWD, to))
/* Naming an unnamed temporary: its new name is what is under test. */
WRAPPED(linkat, int, (int fromDir, const char* from, int toDir, const char* to, int flags),
        (fromDir, from, toDir, to, flags), CountedPath("linkat", toDir, to))

WRAPPED(mkdir, int, (const char* path, mode_t mode), (path, mode), CountedPath("mkdir", AT_FDCWD, path))
WRAPPED(mkdirat, int, (int dirFd, const char* path, mode_t mode), (dirFd, path, mode),
        CountedPath("mkdirat", dirFd, path))
