// Windows: users' files written whole or not at all, through a temporary in
// the target's directory that is flushed and moved over the target. Refuses,
// as the POSIX unit does, what is not a regular file and a write-protected
// file.
#include <windows.h>

#include <atomic>
#include <filesystem>

#include "base/errors.h"
#include "base/users_files.h"
#include "base/wide_path.h"

namespace host {
namespace {

// The first conversion measures, the second fills the string. The length is passed explicitly, so
// no terminator is counted; a failed conversion gives an empty string.
std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring FullPath(const std::string& path) {
    const std::wstring wide = WidePath(path);
    // Asked with no buffer, the call returns the size including the terminator; the second call
    // returns the length without it. For C:\a.wav these are 9 and 8.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    // A result of n or more means that the path no longer fitted, for instance after a change of
    // the current directory. The buffer is then dropped and the path used as given.
    full.resize(written < n ? written : 0);
    return full.empty() ? wide : full;
}

// The reasons a target cannot be replaced, as the POSIX unit words them; ""
// when it can (or is not there yet). Its directory is checked only where
// asked: a batch's output directory is made after its plan is checked.
std::string TargetProblem(const std::string& path, const std::wstring& full, bool directoryThere = true) {
    // Attributes that cannot be read are no problem in themselves, since a target that does not
    // exist yet is allowed.
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return path + ": a directory, not a file that can be replaced";
    // A device (NUL, CON, COM1) opens under any directory's name.
    HANDLE existing = CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(existing);
        CloseHandle(existing);
        if (type != FILE_TYPE_DISK) return path + ": a device, not a file that can be replaced";
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return path + ": the file is write-protected";
    if (!directoryThere) return "";
    const std::filesystem::path directory = std::filesystem::path(full).parent_path();
    const DWORD dir = GetFileAttributesW(directory.c_str());
    if (dir == INVALID_FILE_ATTRIBUTES || !(dir & FILE_ATTRIBUTE_DIRECTORY)) {
        // The check uses the absolute path, but the message shows the directory as the user typed
        // it.
        const std::filesystem::path given = std::filesystem::path(path).parent_path();
        return path + ": the directory " + (given.empty() ? std::string(".") : given.string()) + " does not exist";
    }
    return "";
}

// Tells apart the temporaries that one process makes within the same clock tick, also from several
// threads.
std::atomic<unsigned> temporaries{0};

}  // namespace

void CheckOutputTarget(const std::string& path) {
    const std::string problem = TargetProblem(path, FullPath(path));
    if (!problem.empty()) throw HostError(problem);
}

std::string ReplacedPath(const std::string& path) {
    const std::wstring full = FullPath(path);
    // Only the name is wanted here, so a directory that does not exist yet is accepted.
    const std::string problem = TargetProblem(path, full, false);
    if (!problem.empty()) throw HostError(problem);
    return Narrow(full);
}

OutputFile::OutputFile(const std::string& path) : name(path), target(FullPath(path)), handle(INVALID_HANDLE_VALUE) {
    const std::string problem = TargetProblem(path, target);
    if (!problem.empty()) throw HostError(problem);
    // The temporary lies in the target's own directory, so the final move is a rename within one
    // volume and not a copy.
    const std::filesystem::path directory = std::filesystem::path(target).parent_path();
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = (directory / (L".targeton-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(temporaries++) + L".tmp"))
                        .wstring();
        // CREATE_NEW refuses a name that is already taken, so no existing file is overwritten. The
        // share mode 0 keeps others from opening the temporary while it is being written.
        handle = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a taken name is worth another try with the next counter value; other errors, such
        // as denied access, would come back each time.
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        temporary.clear();
        throw HostError(path + ": " + SystemReason(error));
    }
}

OutputFile::~OutputFile() {
    // Closed before the deletion, which would fail on a file that is still open without sharing.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!committed && !temporary.empty()) DeleteFileW(temporary.c_str());
}

// Takes the reason from the thread's last error, so it must be called directly after the call that
// failed.
void OutputFile::Fail(const char* what) const {
    throw HostError(name + ": " + what + ": " + SystemReason(GetLastError()));
}

void OutputFile::WriteAt(uint64_t offset, const void* bytes, size_t count) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const DWORD part = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        OVERLAPPED at{};
        // The position is passed in two halves: 5 GiB is 0x140000000, so Offset is 0x40000000 and
        // OffsetHigh is 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle), from, part, &written, &at)) Fail("writing failed");
        if (written == 0) {
            // A successful write of 0 bytes leaves no error code of its own, so one is set for
            // Fail() to report.
            SetLastError(ERROR_WRITE_FAULT);
            Fail("writing failed");
        }
        from += written;
        offset += written;
        count -= written;
    }
}

void OutputFile::Write(const void* bytes, size_t count) {
    LARGE_INTEGER size{};
    // The end of the file is the place to go on, not the last position written: after a header is
    // rewritten at 0, the next Write() still appends.
    if (!GetFileSizeEx(static_cast<HANDLE>(handle), &size)) Fail("writing failed");
    WriteAt(static_cast<uint64_t>(size.QuadPart), bytes, count);
}

void OutputFile::Commit() {
    // Flushed before the move, so that the target's name never stands for contents that are not
    // yet on the disk.
    if (!FlushFileBuffers(static_cast<HANDLE>(handle))) Fail("flushing failed");
    // The handle shares nothing, so the move below would fail while it is open.
    const BOOL closed = CloseHandle(static_cast<HANDLE>(handle));
    // Cleared even when closing failed, so that the destructor does not try again.
    handle = INVALID_HANDLE_VALUE;
    if (!closed) Fail("closing failed");
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail("it could not be put in place");
    // Set only after the move; if an earlier step throws, the destructor still deletes the
    // temporary.
    committed = true;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    // If writing or committing throws, the destructor of `file` removes the temporary and the old
    // file stays.
    OutputFile file(path);
    file.Write(bytes.data(), bytes.size());
    file.Commit();
}

}  // namespace host
