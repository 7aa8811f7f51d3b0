#include "presets/ini_transaction.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/errors.h"
#if defined(_WIN32)
#include <windows.h>

#include <cwchar>
#include <map>
#include <memory>

#include "base/path_text.h"
#include "base/windows_files.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_replace.h"
#endif

namespace host {

#if defined(_WIN32)

namespace {

constexpr wchar_t kScratchPrefix[] = L"targeton-preset-";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool Ascii(const std::wstring& text) {
    for (wchar_t c : text)
        if (c == 0 || c >= 0x80) return false;
    return true;
}

std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

// The temporary directory by a name that the 8-bit profile functions take
// whatever the code page: ASCII, short enough; its short form where the long
// one is not. Empty when it has none.
std::wstring ScratchDirectory() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return L"";
    std::wstring dir(buffer, n);
    if (!Ascii(dir)) {
        wchar_t shortName[MAX_PATH + 1];
        const DWORD m = GetShortPathNameW(dir.c_str(), shortName, MAX_PATH + 1);
        if (m == 0 || m > MAX_PATH) return L"";
        dir.assign(shortName, m);
    }
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    return Ascii(dir) && dir.size() < MAX_PATH - 64 ? dir : L"";
}

// "targeton-preset-<process>-<tick>-<count>", as ScratchCopy names its owner
// files: nothing else of that name is taken for one.
bool IsOwnerName(const std::wstring& name) {
    const size_t prefix = std::wcslen(kScratchPrefix);
    if (name.size() <= prefix || name.compare(0, prefix, kScratchPrefix) != 0) return false;
    int dashes = 0;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (name[i] == L'-' && i > prefix && name[i - 1] != L'-') {
            ++dashes;
        } else if (name[i] < L'0' || name[i] > L'9') {
            return false;
        }
    }
    return dashes == 2 && name.back() != L'-';
}

void RemoveScratch(const std::wstring& owner) {
    DeleteFileW((owner + L".ini").c_str());
    DeleteFileW(owner.c_str());
}

// Removes the scratch copies of writers that died mid-way: those whose owner
// file nobody holds open (a live writer holds its own for its whole life).
void SweepStaleScratch(const std::wstring& base) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((base + kScratchPrefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (!IsOwnerName(name) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        const HANDLE h = CreateFileW((base + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        CloseHandle(h);
        RemoveScratch(base + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// "<owner>.ini" beside an owner file that this process holds open, in the
// temporary directory: the profile functions read and write the copy by an
// ASCII name, whatever the user's file is called and however long its name.
class ScratchCopy {
public:
    ScratchCopy() {
        const std::wstring base = ScratchDirectory();
        if (base.empty()) return;
        SweepStaleScratch(base);
        static unsigned counter = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::wstring name = base + kScratchPrefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(counter++);
            ownerHandle = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY, nullptr);
            if (ownerHandle != INVALID_HANDLE_VALUE) {
                owner = name;
                return;
            }
            if (GetLastError() != ERROR_FILE_EXISTS) return;
        }
    }
    ~ScratchCopy() {
        if (!owner.empty()) RemoveScratch(owner);
        if (ownerHandle != INVALID_HANDLE_VALUE) CloseHandle(ownerHandle);
    }
    ScratchCopy(const ScratchCopy&) = delete;
    ScratchCopy& operator=(const ScratchCopy&) = delete;
    bool Made() const { return !owner.empty(); }
    std::string Path() const { return Narrow(owner + L".ini"); }

private:
    std::wstring owner;
    HANDLE ownerHandle = INVALID_HANDLE_VALUE;
};

}  // namespace

std::string ProfileReadName(const std::string& file) {
    const std::wstring wide = WideFromUtf8(file);
    if (Ascii(wide) && wide.size() < MAX_PATH) return file;
    // One copy per file for the run, so that every read sees one version.
    static std::map<std::string, std::unique_ptr<ScratchCopy>> copies;
    auto& copy = copies[file];
    if (!copy) {
        std::string bytes;
        const auto status = windows::ReadWholeFile(file, bytes);
        if (status == windows::ReadStatus::Failed) throw HostError(file + ": cannot be read");
        auto made = std::make_unique<ScratchCopy>();
        if (!made->Made()) throw HostError(file + ": no room for a scratch copy in the temporary directory");
        std::string error;
        if (status == windows::ReadStatus::Ok && !windows::ReplaceFileContents(made->Path(), bytes, &error))
            throw HostError(file + ": cannot copy it for reading: " + error);
        copy = std::move(made);
    }
    return copy->Path();
}

void WriteIniTransaction(const std::string& file, const std::function<void()>& checks,
                         const std::function<void(const std::string&)>& save,
                         const std::function<bool(const std::string&)>& verify, const std::string& failure) {
    const windows::FileLock lock(file);
    checks();  // under the lock: a writer's ReplaceFileW leaves no name for an instant
    if (!lock.Held()) throw HostError(file + ": cannot lock the file for writing");
    std::string bytes;
    const auto status = windows::ReadWholeFile(file, bytes);
    if (status == windows::ReadStatus::Failed) throw HostError(file + ": cannot be read");
    const ScratchCopy scratch;
    if (!scratch.Made()) throw HostError(file + ": no room for a scratch copy in the temporary directory");
    const std::string copy = scratch.Path();
    std::string error;
    if (status == windows::ReadStatus::Ok && !windows::ReplaceFileContents(copy, bytes, &error))
        throw HostError(file + ": cannot copy it for writing: " + error);
    save(copy);
    if (!verify(copy)) throw HostError(failure);
    std::string changed;
    if (windows::ReadWholeFile(copy, changed) != windows::ReadStatus::Ok) throw HostError(failure);
    if (!windows::ReplaceFileContents(file, changed, &error)) {
        const std::string named = file + ": ";
        throw HostError(failure + ": " + (error.rfind(named, 0) == 0 ? error.substr(named.size()) : error));
    }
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
void Transaction(const std::string& file, const std::function<void()>& checks,
                 const std::function<std::string(const ScratchCopy&)>& copyOf,
                 const std::function<void(const std::string&)>& save,
                 const std::function<bool(const std::string&)>& verify, const std::string& failure) {
    const targeton::posix::FileLock lock(file);
    checks();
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

void WriteIniTransaction(const std::string& file, const std::function<void()>& checks,
                         const std::function<void(const std::string&)>& save,
                         const std::function<bool(const std::string&)>& verify, const std::string& failure) {
    Transaction(
        file, checks, [](const ScratchCopy& scratch) { return scratch.Path(); }, save, verify, failure);
}

void WriteRegistryTransaction(const std::string& file, const std::function<void()>& save,
                              const std::function<bool()>& verify, const std::string& failure) {
    const std::filesystem::path path(file);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);  // for its lock file
    Transaction(
        file, [] {},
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

std::string ProfileReadName(const std::string& file) { return file; }

#endif

}  // namespace host
