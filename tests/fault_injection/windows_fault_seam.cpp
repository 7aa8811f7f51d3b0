// The fault seam of the Windows host, linked into a build of the host for
// tests alone (targeton-faults.exe): before main, it puts into the host's
// table of the calls that change users' files (base/windows_files.h) ones
// that count each call and fail the N-th, configured by the environment as
// the preloaded seam of the POSIX build is (io_fault_shim.c):
//   TARGETON_FAULT_AT     the counted call (1, 2, ...) that fails; 0 or unset:
//                         none, so that a run counts its calls.
//   TARGETON_FAULT_ERROR  the Win32 error the failing call gives (default 112,
//                         the disk is full); "kill": the process ends there,
//                         before the call, as a killed one does.
//   TARGETON_FAULT_LOG    a file that gets a line per counted call:
//                         "<n> <call>", " injected" on the failing one.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/windows_files.h"

namespace {

host::windows::FileCalls real;
unsigned long failAt = 0;
DWORD error = ERROR_DISK_FULL;
bool kill = false;
std::wstring log;
std::atomic<unsigned long> counted{0};

std::wstring Variable(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

// Counts a call; true when it is the one to fail (its error then set).
bool Fails(const char* call) {
    const unsigned long n = ++counted;
    const bool inject = failAt != 0 && n == failAt;
    if (!log.empty()) {
        char line[128];
        const int length = std::snprintf(line, sizeof line, "%lu %s%s\r\n", n, call, inject ? " injected" : "");
        // One write per line, appended: the seam's own, never counted.
        const HANDLE h = real.createFile(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            real.writeFile(h, line, static_cast<DWORD>(length), &written, nullptr);
            real.closeHandle(h);
        }
    }
    if (!inject) return false;
    if (kill) TerminateProcess(GetCurrentProcess(), 137);
    SetLastError(error);
    return true;
}

HANDLE WINAPI CreateFileCounted(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE model) {
    // Opening to read changes nothing.
    if ((access & (GENERIC_WRITE | FILE_APPEND_DATA | FILE_WRITE_DATA)) && Fails("CreateFileW"))
        return INVALID_HANDLE_VALUE;
    return real.createFile(name, access, share, security, disposition, flags, model);
}

BOOL WINAPI WriteFileCounted(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED at) {
    if (Fails("WriteFile")) return FALSE;
    return real.writeFile(file, bytes, count, written, at);
}

BOOL WINAPI FlushCounted(HANDLE file) { return Fails("FlushFileBuffers") ? FALSE : real.flushFileBuffers(file); }

BOOL WINAPI SetInformationCounted(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
    if (Fails("SetFileInformationByHandle")) return FALSE;
    return real.setFileInformationByHandle(file, kind, information, size);
}

BOOL WINAPI SetEndCounted(HANDLE file) { return Fails("SetEndOfFile") ? FALSE : real.setEndOfFile(file); }

// A failed close still closes, as the system's does.
BOOL WINAPI CloseCounted(HANDLE file) {
    const bool fails = Fails("CloseHandle");
    const DWORD code = GetLastError();
    const BOOL closed = real.closeHandle(file);
    if (!fails) return closed;
    SetLastError(code);
    return FALSE;
}

BOOL WINAPI ReplaceCounted(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                           LPVOID reserved) {
    if (Fails("ReplaceFileW")) return FALSE;
    return real.replaceFile(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL WINAPI MoveCounted(LPCWSTR from, LPCWSTR to, DWORD flags) {
    return Fails("MoveFileExW") ? FALSE : real.moveFileEx(from, to, flags);
}

const bool installed = [] {
    host::windows::FileCalls& calls = host::windows::Calls();
    real = calls;
    failAt = std::wcstoul(Variable(L"TARGETON_FAULT_AT").c_str(), nullptr, 10);
    const std::wstring code = Variable(L"TARGETON_FAULT_ERROR");
    kill = code == L"kill";
    if (!code.empty() && !kill) error = std::wcstoul(code.c_str(), nullptr, 10);
    log = Variable(L"TARGETON_FAULT_LOG");
    calls.createFile = &CreateFileCounted;
    calls.writeFile = &WriteFileCounted;
    calls.flushFileBuffers = &FlushCounted;
    calls.setFileInformationByHandle = &SetInformationCounted;
    calls.setEndOfFile = &SetEndCounted;
    calls.closeHandle = &CloseCounted;
    calls.replaceFile = &ReplaceCounted;
    calls.moveFileEx = &MoveCounted;
    return true;
}();

}  // namespace
