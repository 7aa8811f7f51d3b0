/*
 * Turns the host's file work into calls on the system and its failures into HostError, with one
 * half for Windows and one for POSIX behind the same functions. OutputFile hands a replacement
 * file's opening, writing and commit to a platform object that returns false and keeps its words
 * in Error(). AppendedFile works on a raw handle or descriptor: the constructor opens it, Append
 * adds a whole line or tries to take back the part that went in, and Close flushes and reports.
 * The path "-" stands for standard output, which is neither flushed nor closed here.
 */
#include "base/users_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/error_words.h"
#include "base/errors.h"
#include "base/path_text.h"
#include "platform/system_words.h"
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host {

#if defined(_WIN32)

namespace {

// The directory that `path`'s file lands in, as the user named it.
std::string DirectoryNamed(const std::string& path) {
    const std::filesystem::path parent = PathFromText(path).parent_path();
    // A bare name has no parent: "out.wav" gives ".", while "a/out.wav" gives "a".
    return parent.empty() ? std::string(".") : TextFromPath(parent);
}

bool IsDirectory(const std::string& path) {
    return windows::StatusOf(path).type == std::filesystem::file_type::directory;
}

}  // namespace

void CheckOutputTarget(const std::string& path) {
    // In the same words as on POSIX, before what the system says of the name.
    if (const std::string directory = DirectoryNamed(path); !IsDirectory(directory))
        throw HostError(path + ": the directory " + directory + " does not exist: make it first, or check the name");
    // The resolved target itself is not used here; the call is made for its refusal, whose words
    // become the HostError.
    windows::ReplacementTarget target;
    std::string error;
    if (!windows::ResolveReplacementTarget(path, target, error)) throw HostError(error);
}

std::string ReplacedPath(const std::string& path) {
    windows::ReplacementTarget target;
    std::string error;
    // A file in a directory a run will make (--output-dir): its absolute name.
    if (!IsDirectory(DirectoryNamed(path)))
        target.path = windows::LongPath(path);
    else if (!windows::ResolveReplacementTarget(path, target, error))
        throw HostError(error);
    std::wstring shown = target.path;
    // The UNC form is tested first because the shorter prefix matches it too and would leave
    // "UNC\server\share". Cutting 8 characters and putting two backslashes in front gives
    // \\server\share; cutting 4 from \\?\C:\out.wav gives C:\out.wav.
    if (shown.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        shown = L"\\\\" + shown.substr(8);
    } else if (shown.rfind(L"\\\\?\\", 0) == 0) {
        shown = shown.substr(4);
    }
    return Utf8FromWide(shown);
}

OutputFile::OutputFile(const std::string& path) {
    if (!file.Open(path)) throw HostError(file.Error());
}

void OutputFile::Write(std::string_view bytes) {
    if (!file.Write(bytes)) throw HostError(file.Error());
}

void OutputFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
    if (!file.WriteAt(offset, bytes)) throw HostError(file.Error());
}

// Does nothing on Windows, so that callers can make the same calls on both platforms.
void OutputFile::StartWriteBack() {}

void OutputFile::Commit() {
    if (!file.Commit()) throw HostError(file.Error());
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    std::string error;
    if (!windows::ReplaceFileContents(path, bytes, &error)) throw HostError(error);
}

// Through std::filesystem, whose clock on Windows is the file system's.
ModificationTime ModificationTimeOf(const std::string& path) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(PathFromText(path), ec);
    if (ec) throw HostError(path + ": cannot read its modification time: " + ErrorCodeWords(ec));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return {ns / 1000000000, ns % 1000000000};
}

void SetModificationTime(const std::string& path, const ModificationTime& time) {
    const std::chrono::nanoseconds ns(time.seconds * 1000000000 + time.nanoseconds);
    std::error_code ec;
    // The cast brings nanoseconds to the file clock's own tick; where that tick is coarser, the
    // rest is cut off, not rounded.
    std::filesystem::last_write_time(
        PathFromText(path),
        std::filesystem::file_time_type(std::chrono::duration_cast<std::filesystem::file_time_type::duration>(ns)), ec);
    if (ec) throw HostError(path + ": cannot set its modification time: " + ErrorCodeWords(ec));
}

// Opened with append access alone (FILE_APPEND_DATA): each WriteFile goes at
// the end, as O_APPEND does, also with other appenders at the same time.
AppendedFile::AppendedFile(const std::string& path) : path(path) {
    if (path == "-") {
        // Returning before owned is set keeps the process's standard output from being closed by
        // Close or the destructor.
        handle = GetStdHandle(STD_OUTPUT_HANDLE);
        return;
    }
    const std::wstring name = windows::LongPath(path);
    // Sharing for writing is needed twice: other appenders may hold the file at the same time, and
    // Append opens a second handle for writing to it when it must cut a broken line.
    handle = windows::Calls().createFile(name.c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        handle = nullptr;
        throw HostError(path + ": cannot be opened for appending: " + windows::ErrorText(GetLastError()));
    }
    // OPEN_ALWAYS succeeds for an old file and a new one alike; only the last error tells them
    // apart, so it is read before another system call can change it.
    created = GetLastError() != ERROR_ALREADY_EXISTS;
    owned = true;
    // A device or a pipe can be opened by name as well, but has no end to append at or cut back
    // to. The handle is closed by hand, since a constructor that throws gets no destructor call.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        handle = nullptr;
        throw HostError(path + ": not a regular file: lines are appended only to one");
    }
}

AppendedFile::~AppendedFile() {
    if (owned && handle) CloseHandle(handle);
}

void AppendedFile::Append(std::string_view line) {
    LARGE_INTEGER before{};
    const bool sized = owned && GetFileSizeEx(handle, &before);
    size_t done = 0;
    while (done < line.size()) {
        // WriteFile counts in a DWORD, so a longer line goes in parts of at most 1 GiB.
        const DWORD part = static_cast<DWORD>(std::min<size_t>(line.size() - done, 1u << 30));
        DWORD n = 0;
        if (!windows::Calls().writeFile(handle, line.data() + done, part, &n, nullptr) || n == 0) {
            const DWORD error = GetLastError();
            // What went in of the line is taken back, unless another writer
            // appended after it (a handle for appending cannot truncate: a
            // second one, for writing, does).
            LARGE_INTEGER now{};
            // With 100 bytes before and 12 of the line written, a size of 112 means nobody else
            // wrote and the file is cut back to 100. A size of 117 means another writer's 5 bytes
            // are there too, so nothing is cut.
            if (sized && done > 0 && GetFileSizeEx(handle, &now) &&
                now.QuadPart == before.QuadPart + static_cast<LONGLONG>(done)) {
                const HANDLE cut = CreateFileW(windows::LongPath(path).c_str(), GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (cut != INVALID_HANDLE_VALUE) {
                    if (SetFilePointerEx(cut, before, nullptr, FILE_BEGIN)) windows::Calls().setEndOfFile(cut);
                    CloseHandle(cut);
                }
            }
            // A write that took no bytes may leave no error code; it is then worded as a full
            // disk.
            throw HostError((path == "-" ? std::string("standard output") : path) +
                            ": a line cannot be appended: " + windows::ErrorText(error ? error : ERROR_DISK_FULL));
        }
        done += n;
    }
}

void AppendedFile::Close() {
    if (!owned || !handle) return;
    const bool flushed = windows::Calls().flushFileBuffers(handle) != 0;
    const DWORD error = GetLastError();
    const bool closed = windows::Calls().closeHandle(handle) != 0;
    // Cleared before the throw below, so that the destructor does not close the handle a second
    // time.
    handle = nullptr;
    if (!flushed || !closed)
        throw HostError(path + ": the lines cannot be flushed to the disk: " + windows::ErrorText(error));
}

#else

void CheckOutputTarget(const std::string& path) {
    const std::filesystem::path target(ReplacedPath(path));
    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
    // With an error code, a failed look counts as no directory and ends in the HostError below,
    // where the other overload would throw a filesystem_error.
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec))
        throw HostError(path + ": the directory " + directory.string() +
                        " does not exist: make it first, or check the name");
}

std::string ReplacedPath(const std::string& path) {
    targeton::posix::ReplacementTarget target;
    std::string error;
    if (!targeton::posix::ResolveReplacementTarget(path, target, error)) throw HostError(error);
    return target.path;
}

OutputFile::OutputFile(const std::string& path) {
    if (!file.Open(path)) throw HostError(file.Error());
}

void OutputFile::Write(std::string_view bytes) {
    if (!file.Write(bytes)) throw HostError(file.Error());
}

void OutputFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
    // pwrite may take only part: of 10 bytes for offset 100 it may write 4, and the loop goes on
    // with 6 at 104. It does not move the descriptor's own position, so sequential writing is not
    // disturbed.
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(file.Descriptor(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw HostError(file.TargetPath() + ": cannot write: " + targeton::SystemWords(n == 0 ? ENOSPC : errno));
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

void OutputFile::StartWriteBack() { file.StartWriteBack(); }

void OutputFile::Commit() {
    if (!file.Commit()) throw HostError(file.Error());
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    std::string error;
    if (!targeton::posix::ReplaceFileContents(path, bytes, &error)) throw HostError(error);
}

ModificationTime ModificationTimeOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw HostError(path + ": cannot read its modification time: " + targeton::SystemWords(errno));
    return {static_cast<std::int64_t>(status.st_mtim.tv_sec), static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

void SetModificationTime(const std::string& path, const ModificationTime& time) {
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw HostError(path + ": cannot set its modification time: " + targeton::SystemWords(errno));
}

AppendedFile::AppendedFile(const std::string& path) : path(path) {
    if (path == "-") {
        fd = 1;
        return;
    }
    struct stat before {};
    // Looked up before the open, since O_CREAT does not say whether it made the file. Close uses
    // the answer to decide whether the directory needs a flush.
    created = ::stat(path.c_str(), &before) != 0;
    // Non-blocking: a FIFO put there since the run was planned is refused,
    // not waited on.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) throw HostError(path + ": cannot be opened for appending: " + targeton::SystemWords(errno));
    owned = true;
    struct stat status {};
    // The check is on the open descriptor, not the name, so it holds for the very file that lines
    // will go to.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        fd = -1;
        throw HostError(path + ": not a regular file: lines are appended only to one");
    }
}

// Closes without flushing and drops any error; a caller that must know the lines are on the disk
// calls Close first.
AppendedFile::~AppendedFile() {
    if (owned && fd >= 0) ::close(fd);
}

void AppendedFile::Append(std::string_view line) {
    size_t done = 0;
    off_t start = -1;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Kept at once, because fstat and ftruncate below may change errno. A write of 0 bytes
            // sets none and is reported as a full disk.
            const int error = n < 0 ? errno : ENOSPC;
            // What went in of the line is taken back, unless another writer
            // appended after it.
            struct stat status {};
            if (owned && done > 0 && start >= 0 && ::fstat(fd, &status) == 0 &&
                status.st_size == start + static_cast<off_t>(done) && ::ftruncate(fd, start) != 0) {
                // the error below says what matters
            }
            throw HostError((path == "-" ? std::string("standard output") : path) +
                            ": a line cannot be appended: " + targeton::SystemWords(error));
        }
        // O_APPEND moves the position to the end of what was just written, so the line's start is
        // known only after its first part: position 112 after 12 bytes gives 100. Standard output
        // keeps start at -1 and is never cut.
        if (done == 0 && owned) start = ::lseek(fd, 0, SEEK_CUR) - n;
        done += static_cast<size_t>(n);
    }
}

void AppendedFile::Close() {
    // Standard output is left open, and a second call does nothing.
    if (!owned || fd < 0) return;
    const bool flushed = ::fdatasync(fd) == 0;
    // Saved before close can overwrite it; the message uses this value when the flush failed and
    // close's own errno when only the close did.
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    fd = -1;
    if (!flushed || !closed)
        throw HostError(path +
                        ": the lines cannot be flushed to the disk: " + targeton::SystemWords(flushed ? errno : error));
    if (!created) return;
    // A new file's name is flushed too, as a replacement's rename is.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const int directory = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Not an error: the lines were flushed above, and only the flush of the new name is passed
    // over.
    if (directory < 0) return;
    if (::fsync(directory) != 0) {
        // as for a replacement: the file itself is on the disk
    }
    ::close(directory);
}

#endif

}  // namespace host
