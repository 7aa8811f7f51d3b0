#include "base/windows_files.h"

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "base/errors.h"
#include "base/path_text.h"

namespace host::windows {
namespace {

constexpr wchar_t kTemporaryPrefix[] = L".targeton-";
constexpr wchar_t kTemporarySuffix[] = L".tmp";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr size_t kMostNameUnits = 255;  // one component, as NTFS, FAT and Wine's hosts allow

// Closed with the object.
struct OwnedHandle {
    explicit OwnedHandle(HANDLE h) : handle(h) {}
    ~OwnedHandle() {
        if (Valid()) CloseHandle(handle);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool Valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    const HANDLE handle;
};

std::wstring DirectoryOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The path for messages: the long form's prefix dropped.
std::string Shown(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + Utf8FromWide(std::wstring_view(path).substr(8));
    if (path.rfind(L"\\\\?\\", 0) == 0) return Utf8FromWide(std::wstring_view(path).substr(4));
    return Utf8FromWide(path);
}

std::wstring FullPathName(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return path;
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(n + 1);
    }
}

bool IsDevicePath(const std::wstring& full) { return full.rfind(L"\\\\.\\", 0) == 0; }

// ".targeton-<pid>-<16 hex digits>.tmp": short, so that any name that fits its
// directory has a temporary that fits; CREATE_NEW makes it this writer's alone.
std::wstring TemporaryName(const std::wstring& directory) {
    static std::atomic<uint64_t> counter{0};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    FILETIME time{};
    GetSystemTimeAsFileTime(&time);
    const uint64_t unique = (static_cast<uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull) ^
                            ((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) ^
                            (counter++ * 0xC2B2AE3D27D4EB4Full);
    wchar_t hex[17];
    for (int i = 0; i < 16; ++i) hex[i] = L"0123456789abcdef"[(unique >> (60 - 4 * i)) & 0xF];
    hex[16] = 0;
    return directory + L"\\" + kTemporaryPrefix + std::to_wstring(GetCurrentProcessId()) + L"-" + hex +
           kTemporarySuffix;
}

bool SetDeletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return Calls().setFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Removes the temporaries beside `directory`'s files whose writer is gone:
// those that can be opened with no sharing at all (a live writer holds its
// own open until its commit is done).
void RemoveStaleTemporaries(const std::wstring& directory) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = directory + L"\\" + kTemporaryPrefix + L"*" + kTemporarySuffix;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const std::wstring stale = directory + L"\\" + found.cFileName;
        const OwnedHandle h(
            CreateFileW(stale.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (h.Valid()) SetDeletion(h.handle, true);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Sweeps for stale temporaries and commits in one directory take turns, in
// every process: a finished temporary is closed before ReplaceFileW opens it
// itself, and until it has its name it would look stale to another writer's
// sweep, which deleted it or held it open (the commit then failed with "in
// use by another program": one job of a batch in four, under Wine). A
// mutex named for the directory, its name folded to one case; an abandoned
// one (a killed writer) is taken as it is.
class DirectoryTurn {
public:
    explicit DirectoryTurn(const std::wstring& directory) {
        uint64_t hash = 1469598103934665603ull;  // FNV-1a
        for (wchar_t c : directory) hash = (hash ^ static_cast<uint16_t>(towupper(c))) * 1099511628211ull;
        wchar_t name[48];
        swprintf(name, sizeof name / sizeof name[0], L"Local\\targeton-turn-%016llx",
                 static_cast<unsigned long long>(hash));
        mutex = CreateMutexW(nullptr, FALSE, name);
        if (!mutex) return;
        const DWORD waited = WaitForSingleObject(mutex, INFINITE);
        held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~DirectoryTurn() {
        if (held) ReleaseMutex(mutex);
        if (mutex) CloseHandle(mutex);
    }
    DirectoryTurn(const DirectoryTurn&) = delete;
    DirectoryTurn& operator=(const DirectoryTurn&) = delete;

private:
    HANDLE mutex = nullptr;
    bool held = false;
};

// The file that `handle` has open, by its final name (links followed).
std::wstring FinalPath(HANDLE handle, const std::wstring& otherwise) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return otherwise;
        if (n < buffer.size()) {
            std::wstring path(buffer.data(), n);
            return path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
        }
        buffer.resize(n + 1);
    }
}

}  // namespace

std::string ErrorText(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return "there is no such file";
        case ERROR_PATH_NOT_FOUND:
            return "the directory does not exist";
        case ERROR_ACCESS_DENIED:
            return "access is denied";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "the file is in use by another program";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "the disk is full";
        case ERROR_WRITE_PROTECT:
            return "the medium is write-protected";
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_INVALID_NAME:
            return "the name is not one the file system allows";
        case ERROR_DIRECTORY:
            return "a directory";
        case ERROR_NOT_SAME_DEVICE:
            return "not on the same drive";
        default:
            return "error " + std::to_string(code);
    }
}

std::wstring LongPath(const std::string& path) {
    const std::wstring full = FullPathName(WideFromUtf8(path));
    if (full.rfind(L"\\\\?\\", 0) == 0 || IsDevicePath(full)) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

FileStatus StatusOf(const std::string& path) {
    using std::filesystem::file_type;
    FileStatus status;
    const std::wstring wide = LongPath(path);
    if (IsDevicePath(wide)) {
        status.type = file_type::character;
        return status;
    }
    const OwnedHandle h(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) {
        status.error = GetLastError();
        if (status.error == ERROR_FILE_NOT_FOUND || status.error == ERROR_PATH_NOT_FOUND)
            status.type = file_type::not_found;
        return status;
    }
    const DWORD kind = GetFileType(h.handle);
    if (kind == FILE_TYPE_CHAR || kind == FILE_TYPE_PIPE) {
        status.type = kind == FILE_TYPE_CHAR ? file_type::character : file_type::fifo;
        return status;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.handle, &info)) {
        status.error = GetLastError();
        return status;
    }
    status.type = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? file_type::directory : file_type::regular;
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return status;
}

ReadStatus ReadWholeFile(const std::string& path, std::string& contents) {
    contents.clear();
    const std::wstring wide = LongPath(path);
    const OwnedHandle h(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h.Valid()) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ReadStatus::Missing : ReadStatus::Failed;
    }
    if (GetFileType(h.handle) != FILE_TYPE_DISK) return ReadStatus::Failed;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.handle, buffer, sizeof buffer, &n, nullptr)) {
            contents.clear();
            return ReadStatus::Failed;
        }
        if (n == 0) return ReadStatus::Ok;
        contents.append(buffer, n);
    }
}

bool ResolveReplacementTarget(const std::string& path, ReplacementTarget& target, std::string& error) {
    target = ReplacementTarget{};
    const std::wstring wide = LongPath(path);
    if (IsDevicePath(wide)) {
        error = path + ": a device, not a file that can be replaced: give the name of a regular file";
        return false;
    }
    if (NameOf(wide).size() > kMostNameUnits) {
        error = path + ": the name is longer than the file system allows";
        return false;
    }
    const OwnedHandle h(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) {
            // A new file: named by its directory's final name (links, junctions
            // and short names resolved), so that two names of one place agree.
            std::wstring directory = DirectoryOf(wide);
            if (!directory.empty() && directory.back() == L':') directory += L'\\';  // a drive's root, not the volume
            const OwnedHandle dir(CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            if (dir.Valid()) {
                directory = FinalPath(dir.handle, directory);
                if (directory.back() != L'\\') directory += L'\\';
                target.path = directory + NameOf(wide);
            } else {
                target.path = wide;
            }
            return true;
        }
        error = path + ": " +
                (code == ERROR_PATH_NOT_FOUND
                     ? "the directory " + Shown(DirectoryOf(wide)) + " does not exist: make it first, or check the name"
                     : ErrorText(code));
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h.handle) != FILE_TYPE_DISK) {
        error = path + ": a device, not a file that can be replaced: give the name of a regular file";
        return false;
    }
    if (!GetFileInformationByHandle(h.handle, &info)) {
        error = path + ": " + ErrorText(GetLastError());
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = path + ": a directory, not a file that can be replaced: give the name of a regular file";
        return false;
    }
    target.path = FinalPath(h.handle, wide);
    target.exists = true;
    target.attributes = info.dwFileAttributes;
    // As cp refuses it, though the replacement would need only the
    // directory's permission.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        error = path + ": the file is write-protected";
        return false;
    }
    // Opening for writing asks the file's own security descriptor, and any
    // program that holds it open without letting others write; nothing changes.
    const OwnedHandle writable(
        CreateFileW(target.path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!writable.Valid()) {
        const DWORD code = GetLastError();
        error =
            path + ": " + (code == ERROR_ACCESS_DENIED ? std::string("the file is write-protected") : ErrorText(code));
        return false;
    }
    return true;
}

ReplacementFile::~ReplacementFile() {
    if (!committed) Abandon();
}

// Deleted by the system when the handle closes, or when this process ends.
void ReplacementFile::Abandon() {
    if (handle == INVALID_HANDLE_VALUE) return;
    if (!SetDeletion(handle, true)) {
        CloseHandle(handle);
        DeleteFileW(temporary.c_str());
    } else {
        CloseHandle(handle);
    }
    handle = INVALID_HANDLE_VALUE;
}

bool ReplacementFile::Fail(const char* what, DWORD code) {
    error = name + ": " + what + ": " + ErrorText(code);
    return false;
}

bool ReplacementFile::Open(const std::string& path) {
    name = path;
    if (!ResolveReplacementTarget(path, target, error)) return false;
    const std::wstring directory = DirectoryOf(target.path);
    {
        const DirectoryTurn turn(directory);
        RemoveStaleTemporaries(directory);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = TemporaryName(directory);
        // Shared, so that ReplaceFileW can open it while this handle holds
        // it; the stale sweep asks for no sharing and never gets it.
        handle = Calls().createFile(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return Fail("cannot create a file beside it", GetLastError());
    }
    if (handle == INVALID_HANDLE_VALUE) return Fail("cannot create a file beside it", GetLastError());
    // Where the file system cannot mark it (some network shares), a killed
    // writer's temporary waits for the sweep of the next writer.
    SetDeletion(handle, true);
    return true;
}

bool ReplacementFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
    if (handle == INVALID_HANDLE_VALUE) return Fail("cannot write", ERROR_INVALID_HANDLE);
    while (!bytes.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!Calls().writeFile(handle, bytes.data(), chunk, &written, &at)) return Fail("cannot write", GetLastError());
        if (written == 0) return Fail("cannot write", ERROR_DISK_FULL);
        bytes.remove_prefix(written);
        offset += written;
        if (offset > end) end = offset;
    }
    return true;
}

bool ReplacementFile::Write(std::string_view bytes) { return WriteAt(end, bytes); }

bool ReplacementFile::Commit() {
    if (handle == INVALID_HANDLE_VALUE) return Fail("nothing to commit", ERROR_INVALID_HANDLE);
    // The old file's attributes (hidden, system, archive, not indexed) on the
    // new one before it takes the name: ReplaceFileW keeps them on Windows,
    // Wine's does not, and a rename would not.
    if (target.exists) {
        FILE_BASIC_INFO basic{};
        if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
            return Fail("cannot keep the file's attributes", GetLastError());
        basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;  // 0: as they are
        basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
        basic.FileAttributes = target.attributes & kKeptAttributes;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!Calls().setFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic))
            return Fail("cannot keep the file's attributes", GetLastError());
    }
    if (!Calls().flushFileBuffers(handle)) return Fail("cannot write", GetLastError());
    if (!SetDeletion(handle, false)) return Fail("cannot keep the finished file", GetLastError());
    // ReplaceFileW opens the temporary itself and shares it with no reader
    // (Wine: ERROR_SHARING_VIOLATION while any handle reads it), so it is
    // closed first, in the directory's turn: no sweep takes it before it is
    // in place; a killed run leaves it for the next sweep.
    const DirectoryTurn turn(DirectoryOf(target.path));
    const bool closed = Calls().closeHandle(handle) != 0;
    const DWORD closeCode = GetLastError();
    handle = INVALID_HANDLE_VALUE;
    if (!closed) {
        DeleteFileW(temporary.c_str());
        return Fail("cannot write", closeCode);
    }
    // ReplaceFileW gives the new file the old one's attributes and security
    // descriptor where it may.
    bool replaced = false;
    DWORD code = ERROR_SUCCESS;
    if (target.exists) {
        replaced =
            Calls().replaceFile(target.path.c_str(), temporary.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr) != 0;
        if (!replaced) code = GetLastError();
    }
    // A new file, or an old one that went while this was written: a rename.
    // ReplaceFileW may also have failed after the old file left its name
    // (ERROR_UNABLE_TO_MOVE_REPLACEMENT): the new one then takes its place.
    if (!replaced && (!target.exists || GetFileAttributesW(target.path.c_str()) == INVALID_FILE_ATTRIBUTES)) {
        replaced = Calls().moveFileEx(temporary.c_str(), target.path.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        code = replaced ? ERROR_SUCCESS : GetLastError();
    }
    if (!replaced) {
        DeleteFileW(temporary.c_str());
        return Fail("cannot replace the file", code);
    }
    committed = true;
    return true;
}

bool ReplaceFileContents(const std::string& path, std::string_view contents, std::string* error) {
    ReplacementFile file;
    const bool ok = file.Open(path) && file.Write(contents) && file.Commit();
    if (!ok && error) *error = file.Error();
    return ok;
}

FileCalls& Calls() {
    static FileCalls calls;
    return calls;
}

FileLock::FileLock(const std::string& path) {
    ReplacementTarget target;
    std::string ignored;
    if (!ResolveReplacementTarget(path, target, ignored)) return;  // nothing there may be replaced: no lock
    std::wstring lockFile = target.path + L".lock";
    const std::wstring name = NameOf(target.path);
    if (name.size() + 5 > kMostNameUnits) {
        // The same for every process that locks the file: FNV-1a of the name.
        uint64_t hash = 1469598103934665603ull;
        for (wchar_t c : name) hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
        wchar_t hex[17];
        for (int i = 0; i < 16; ++i) hex[i] = L"0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xF];
        hex[16] = 0;
        lockFile = DirectoryOf(target.path) + L"\\.targeton-" + hex + L".lock";
    }
    handle = Calls().createFile(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
}

FileLock::~FileLock() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);  // closing releases the lock
}

}  // namespace host::windows
