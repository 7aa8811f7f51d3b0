// Users' files on Windows, read and replaced crash-safely, by UTF-16 names in
// their long form (\\?\), so that any name the file system holds works,
// however long and in whatever script. The same rules as the POSIX
// replacement (platform/posix/file_replace.h):
//  - Whole or nothing: a temporary beside the target, flushed
//    (FlushFileBuffers), put in place with ReplaceFileW (which keeps the old
//    file's attributes, security descriptor and streams) or, for a new file,
//    MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). A
//    failed or killed write leaves the old file byte-identical.
//  - The temporary is marked for deletion from the moment it exists until the
//    commit, so that the system removes it when its writer dies, however it
//    dies. Until the commit its writer keeps it open, and that handle is its
//    lock: the next writer into that directory removes the temporaries that
//    it can open exclusively (their writer is gone, in the instant of a
//    commit that was cut short).
//  - Never over a read-only file or one the caller may not write; only
//    regular files are replaced (directories and devices are refused); a
//    symbolic link is written through: its target is replaced.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace host::windows {

// The absolute long form of a UTF-8 path: "\\?\C:\dir\name" or
// "\\?\UNC\server\share\name". Throws HostError for text that is not UTF-8.
std::wstring LongPath(const std::string& path);

// What a path names, links followed, seen by its long form (std::filesystem
// goes through the C runtime, which real Windows limits to MAX_PATH): not
// found, regular (with its size), a directory, a device (character) or a
// pipe (fifo); `unknown` with `error` set when it cannot be asked.
struct FileStatus {
    std::filesystem::file_type type = std::filesystem::file_type::unknown;
    std::uint64_t size = 0;
    DWORD error = ERROR_SUCCESS;
};
FileStatus StatusOf(const std::string& path);

enum class ReadStatus { Ok, Missing, Failed };

// Reads the whole file. Missing when it (or its directory) does not exist;
// Failed when it cannot be read or is not a regular file; `contents` is then
// empty.
ReadStatus ReadWholeFile(const std::string& path, std::string& contents);

// Where a write of a path lands.
struct ReplacementTarget {
    std::wstring path;  // long form, links followed
    bool exists = false;
    DWORD attributes = 0;  // of the existing file
};

// False, with `error` a sentence naming the file, when what is there is not a
// regular file, is read-only or may not be written by the caller, is in use
// by a program that lets nobody write it, or when its directory is missing.
bool ResolveReplacementTarget(const std::string& path, ReplacementTarget& target, std::string& error);

// A new version of a file, written with Write/WriteAt and put in place by
// Commit(). Destroyed uncommitted, it leaves nothing behind.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Resolves the target, removes stale temporaries beside it and creates
    // this one. False with Error() set.
    bool Open(const std::string& path);
    // Writes all of `bytes` after the furthest byte written so far.
    bool Write(std::string_view bytes);
    // Writes all of `bytes` at `offset` (over what is there, or beyond the
    // end: a gap reads as zeros).
    bool WriteAt(std::uint64_t offset, std::string_view bytes);
    // Flushes the temporary and puts it in place. False with Error() set; the
    // target is then as it was.
    bool Commit();

    const std::string& Error() const { return error; }

private:
    bool Fail(const char* what, DWORD code);
    bool MarkForDeletion(bool deleted);
    void Abandon();

    std::string name;  // the target as the caller named it, for messages
    ReplacementTarget target;
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint64_t end = 0;
    bool committed = false;
    std::string error;
};

// Replaces the file's contents whole. False with `error` (when given) set.
bool ReplaceFileContents(const std::string& path, std::string_view contents, std::string* error = nullptr);

// An exclusive lock on "<target>.lock" beside the file (its links followed),
// held for the object's life; the system releases it when the process ends.
// It orders the read-modify-write of cooperating processes.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// The calls by which the host changes users' files (creating a temporary or
// a log, writing, flushing, marking, closing a written file, replacing and
// renaming), through one table that holds the system's own functions. The
// fault-injection build of the host (tests/fault_injection/
// windows_fault_seam.cpp) replaces them with ones that fail the N-th call;
// nothing else changes them.
struct FileCalls {
    decltype(&::CreateFileW) createFile = &::CreateFileW;
    decltype(&::WriteFile) writeFile = &::WriteFile;
    decltype(&::FlushFileBuffers) flushFileBuffers = &::FlushFileBuffers;
    decltype(&::SetFileInformationByHandle) setFileInformationByHandle = &::SetFileInformationByHandle;
    decltype(&::SetEndOfFile) setEndOfFile = &::SetEndOfFile;
    decltype(&::CloseHandle) closeHandle = &::CloseHandle;
    decltype(&::ReplaceFileW) replaceFile = &::ReplaceFileW;
    decltype(&::MoveFileExW) moveFileEx = &::MoveFileExW;
};
FileCalls& Calls();

// Words for a Win32 error code, the same in every locale ("access is denied",
// "the disk is full"), else "error N".
std::string ErrorText(DWORD code);

}  // namespace host::windows
