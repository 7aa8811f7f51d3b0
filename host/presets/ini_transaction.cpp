#include "presets/ini_transaction.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/errors.h"
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_replace.h"
#endif

namespace host {

#if defined(_WIN32)

void WriteIniTransaction(const std::string& file, const std::function<void(const std::string&)>& save,
                         const std::function<bool(const std::string&)>& verify, const std::string& failure) {
    save(file);
    if (!verify(file)) throw HostError(failure);
}

void WriteRegistryTransaction(const std::string&, const std::function<void()>& save,
                              const std::function<bool()>& verify, const std::string& failure) {
    save();
    if (!verify()) throw HostError(failure);
}

#else

namespace {

constexpr const char kScratchPrefix[] = "targeton-preset-";
constexpr size_t kScratchNameLength = sizeof kScratchPrefix - 1 + 6;  // the prefix and mkostemp's XXXXXX

std::string TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

void RemoveScratch(const std::string& owner) {
    ::unlink((owner + ".ini.lock").c_str());
    ::unlink((owner + ".ini").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(owner + ".d", ignored);
    ::unlink(owner.c_str());
}

// Removes what writers killed mid-way left behind: the copies of owner files
// that nobody holds locked (a live writer holds its own for its whole life,
// whatever its process id or PID namespace). Removing a live writer's owner
// file in the instant before it locks it does no harm: it finishes with its
// copy and removes that.
void SweepStaleScratch(const std::string& base) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != kScratchNameLength || name.rfind(kScratchPrefix, 0) != 0) continue;
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            RemoveScratch(entry.path().string());
        ::close(fd);
    }
}

// The scratch copy: "<owner>.ini" (or a directory "<owner>.d" for a copy of
// the registry's file) beside an owner file that this process holds locked,
// all in TMPDIR, never beside the user's file. The plug-in
// replaces the copy as it writes it (and keeps its lock file beside it); the
// owner file stays, so the lock on it holds for the whole transaction.
class ScratchCopy {
public:
    ScratchCopy() {
        const std::string base = TemporaryDirectory();
        SweepStaleScratch(base);
        std::string pattern = base + "/" + kScratchPrefix + "XXXXXX";
        ownerFd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (ownerFd < 0) return;
        if (::flock(ownerFd, LOCK_EX) != 0) {
            RemoveScratch(pattern);
            return;
        }
        owner = pattern;
    }
    ~ScratchCopy() {
        if (!owner.empty()) RemoveScratch(owner);
        if (ownerFd >= 0) ::close(ownerFd);
    }
    ScratchCopy(const ScratchCopy&) = delete;
    ScratchCopy& operator=(const ScratchCopy&) = delete;
    bool Made() const { return !owner.empty(); }
    std::string Path() const { return owner + ".ini"; }
    // "<owner>.d", made on the first call; empty when it cannot be made.
    std::string Directory() const {
        const std::string dir = owner + ".d";
        return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST ? dir : std::string();
    }

private:
    std::string owner;
    int ownerFd = -1;
};

// Under `file`'s lock: its bytes into the copy that `copyOf` names in a
// scratch, `save` and `verify` on the copy, then `file` replaced by it once.
void Transaction(const std::string& file, const std::function<std::string(const ScratchCopy&)>& copyOf,
                 const std::function<void(const std::string&)>& save,
                 const std::function<bool(const std::string&)>& verify, const std::string& failure) {
    const targeton::posix::FileLock lock(file);
    if (!lock.Held()) throw HostError(file + ": cannot lock the file for writing");
    std::string bytes;
    const auto status = targeton::posix::ReadWholeFile(file, bytes);
    if (status == targeton::posix::ReadStatus::Failed) throw HostError(file + ": cannot be read");
    const ScratchCopy scratch;
    const std::string copy = scratch.Made() ? copyOf(scratch) : std::string();
    if (copy.empty()) throw HostError(file + ": no room for a scratch copy in the temporary directory");
    std::string error;
    if (status == targeton::posix::ReadStatus::Ok && !targeton::posix::ReplaceFileContents(copy, bytes, &error))
        throw HostError(file + ": cannot copy it for writing: " + error);
    save(copy);
    if (!verify(copy)) throw HostError(failure);
    std::string changed;
    if (targeton::posix::ReadWholeFile(copy, changed) != targeton::posix::ReadStatus::Ok) throw HostError(failure);
    if (!targeton::posix::ReplaceFileContents(file, changed, &error)) {
        // The replacement names the file first; the failure names it already.
        const std::string named = file + ": ";
        throw HostError(failure + ": " + (error.rfind(named, 0) == 0 ? error.substr(named.size()) : error));
    }
}

// TARGETON_REGISTRY_DIR set for the object's life, then as it was. The
// command runs on one thread while it stores a preset: nothing else reads
// the environment meanwhile.
class RegistryDirectoryScope {
public:
    explicit RegistryDirectoryScope(const std::string& dir) {
        if (const char* old = std::getenv(kVariable)) saved = old;
        ::setenv(kVariable, dir.c_str(), 1);
    }
    ~RegistryDirectoryScope() {
        if (saved) {
            ::setenv(kVariable, saved->c_str(), 1);
        } else {
            ::unsetenv(kVariable);
        }
    }
    RegistryDirectoryScope(const RegistryDirectoryScope&) = delete;
    RegistryDirectoryScope& operator=(const RegistryDirectoryScope&) = delete;

private:
    static constexpr const char* kVariable = "TARGETON_REGISTRY_DIR";
    std::optional<std::string> saved;
};

}  // namespace

void WriteIniTransaction(const std::string& file, const std::function<void(const std::string&)>& save,
                         const std::function<bool(const std::string&)>& verify, const std::string& failure) {
    Transaction(
        file, [](const ScratchCopy& scratch) { return scratch.Path(); }, save, verify, failure);
}

void WriteRegistryTransaction(const std::string& file, const std::function<void()>& save,
                              const std::function<bool()>& verify, const std::string& failure) {
    const std::filesystem::path path(file);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);  // for its lock file
    Transaction(
        file,
        [&](const ScratchCopy& scratch) {
            const std::string dir = scratch.Directory();
            return dir.empty() ? dir : dir + "/" + path.filename().string();
        },
        [&](const std::string& copy) {
            const RegistryDirectoryScope scope(std::filesystem::path(copy).parent_path());
            save();
        },
        [&](const std::string& copy) {
            const RegistryDirectoryScope scope(std::filesystem::path(copy).parent_path());
            return verify();
        },
        failure);
}

#endif

}  // namespace host
