#include "presets/ini_transaction.h"

#include <cstdlib>
#include <filesystem>

#include "base/errors.h"
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include "platform/posix/file_replace.h"
#endif

namespace host {

#if defined(_WIN32)

void WriteIniTransaction(const std::string& file, const std::function<void(const std::string&)>& save,
                         const std::function<bool(const std::string&)>& verify, const std::string& failure) {
    save(file);
    if (!verify(file)) throw HostError(failure);
}

#else

namespace {

constexpr const char kScratchPrefix[] = "targeton-preset-";

std::string TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

// Removes scratch directories that writers killed mid-way left behind: those
// whose owner file nobody holds locked (a live writer holds its own for its
// whole life, whatever its process id or PID namespace). One whose owner file
// is not there yet is a writer's that is just starting, unless it is old.
void SweepStaleScratch(const std::string& base) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kScratchPrefix, 0) != 0 || !entry.is_directory(ec)) continue;
        const std::string owner = (entry.path() / "owner").string();
        const int fd = ::open(owner.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            const auto age = std::filesystem::file_time_type::clock::now() - entry.last_write_time(ec);
            if (!ec && age > std::chrono::minutes(10)) std::filesystem::remove_all(entry.path(), ec);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(entry.path(), ec);
        ::close(fd);
    }
}

// A private directory for the scratch copy, removed with everything in it
// (the profile layer's lock file beside the copy too), owned through a lock
// held on its owner file. It lives in TMPDIR, never beside the user's file.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const std::string base = TemporaryDirectory();
        SweepStaleScratch(base);
        std::string pattern = base + "/" + kScratchPrefix + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        ownerFd = ::open((pattern + "/owner").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (ownerFd < 0 || ::flock(ownerFd, LOCK_EX) != 0) {
            std::error_code ignored;
            std::filesystem::remove_all(pattern, ignored);
            return;
        }
        path = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
        if (ownerFd >= 0) ::close(ownerFd);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& Path() const { return path; }

private:
    std::string path;
    int ownerFd = -1;
};

}  // namespace

void WriteIniTransaction(const std::string& file, const std::function<void(const std::string&)>& save,
                         const std::function<bool(const std::string&)>& verify, const std::string& failure) {
    const targeton::posix::FileLock lock(file);
    if (!lock.Held()) throw HostError(file + ": cannot lock the file for writing");
    std::string bytes;
    const auto status = targeton::posix::ReadWholeFile(file, bytes);
    if (status == targeton::posix::ReadStatus::Failed) throw HostError(file + ": cannot be read");
    const ScratchDirectory scratch;
    if (scratch.Path().empty()) throw HostError(file + ": no room for a scratch copy in the temporary directory");
    const std::string copy = scratch.Path() + "/preset.ini";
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

#endif

}  // namespace host
