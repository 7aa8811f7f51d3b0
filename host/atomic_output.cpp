/*
 * Replaces a file in one step: the new content goes into another file in the same directory, is
 * flushed with fsync and is then renamed over the target, so that a reader opening the path finds
 * either the old file or the finished one. WriteFileAtomically does this for bytes already in
 * memory, while AtomicOutputFile holds a descriptor open from construction until Commit puts the
 * file in place. Without a successful Commit the target keeps its old content. Failures are thrown
 * as HostError with the text of errno, which must therefore survive until Fail reads it.
 */
#include "atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "plugin_library.h"

namespace host {
namespace {

std::string DirectoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare "a.wav" has no parent part, and open needs a directory to name.
    return parent.empty() ? "." : parent.string();
}

// Stays in the target's directory because rename cannot cross file systems: "out/a.wav" gives
// "out/.a.wav.targeton-XXXXXX". mkstemp requires the six X at the end.
std::string HiddenTemporary(const std::string& path) {
    const std::filesystem::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".targeton-XXXXXX")).string();
}

void Fail(const std::string& what, const std::string& path) {
    throw HostError(path + ": " + what + ": " + std::strerror(errno));
}

// The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644,
// where mkstemp alone would leave 0600.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    std::string temporary = HiddenTemporary(path);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) Fail("cannot create a file beside it", path);
    bool ok = ::fchmod(fd, NewFileMode()) == 0;
    // write may take only part of the bytes, so the loop goes on with the rest; empty input skips
    // it and gives an empty file.
    for (std::string_view rest = bytes; ok && !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        ok = n > 0;
        if (ok) rest.remove_prefix(static_cast<size_t>(n));
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs after a failure too.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // unlink may change errno, which Fail still has to report.
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        Fail("cannot write", path);
    }
}

AtomicOutputFile::AtomicOutputFile(const std::string& path) : path(path) {
#if defined(O_TMPFILE)
    // An unnamed file disappears with its descriptor, so an abandoned output leaves nothing
    // behind. Where this open fails, a named temporary takes over.
    fd = ::open(DirectoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, NewFileMode());
#endif
    if (fd >= 0) return;
    temporaryName = HiddenTemporary(path);
    fd = ::mkstemp(temporaryName.data());
    if (fd < 0) Fail("cannot create a file beside it", path);
    ::fchmod(fd, NewFileMode());
}

AtomicOutputFile::~AtomicOutputFile() {
    if (fd >= 0) ::close(fd);
    // Also removes the name that Commit linked if its rename then failed.
    if (!committed && !temporaryName.empty()) ::unlink(temporaryName.c_str());
}

void AtomicOutputFile::Commit() {
    if (::fsync(fd) != 0) Fail("cannot write", path);
    if (temporaryName.empty()) {
        // Give the unnamed file a name beside the target, then rename it into place.
        std::string linked;
        for (int attempt = 0; attempt < 100; ++attempt) {
            linked = HiddenTemporary(path);
            // Swaps the six X for process id and attempt, such as "1234-0"; a name already taken
            // leads to the next number.
            linked.replace(linked.size() - 6, 6, std::to_string(::getpid()) + "-" + std::to_string(attempt));
            const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
            // linkat does not replace an existing file, hence the detour through a temporary name.
            // The flag makes it follow the /proc link to the open file itself.
            if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            if (errno != EEXIST) Fail("cannot write", path);
            linked.clear();
        }
        if (linked.empty()) Fail("cannot name the finished file", path);
        temporaryName = linked;
    }
    if (::rename(temporaryName.c_str(), path.c_str()) != 0) Fail("cannot replace", path);
    committed = true;
}

}  // namespace host
