// What the Windows tests need of the file system, by UTF-16 names: a fresh
// directory of their own (its name not ASCII), files' bytes and attributes,
// the temporaries a directory holds, and programs run with a command line,
// a current directory and an environment of the test's choosing.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace windows_test {

inline std::wstring ProgramDirectory() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return buffer.substr(0, buffer.find_last_of(L'\\'));
}

inline std::wstring Long(const std::wstring& path) { return path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path; }

inline bool WriteBytes(const std::wstring& file, const std::string& bytes) {
    HANDLE h =
        CreateFileW(Long(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    return CloseHandle(h) && ok;
}

// The file's bytes; "<missing>" when it cannot be opened.
inline std::string Bytes(const std::wstring& file) {
    HANDLE h = CreateFileW(Long(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[4096];
    for (DWORD n; ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0;) bytes.append(buffer, n);
    CloseHandle(h);
    return bytes;
}

inline DWORD Attributes(const std::wstring& file) { return GetFileAttributesW(Long(file).c_str()); }

// The names in `dir` that begin with `prefix`.
inline std::vector<std::wstring> Names(const std::wstring& dir, const std::wstring& prefix) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Long(dir + L"\\" + prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.push_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

inline std::vector<std::wstring> Temporaries(const std::wstring& dir) { return Names(dir, L".targeton-"); }

inline void RemoveTree(const std::wstring& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(Long(path).c_str());
        return;
    }
    for (const std::wstring& name : Names(path, L""))
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
    RemoveDirectoryW(Long(path).c_str());
}

// A directory of the test's own below the temporary directory, removed with it.
class TestDirectory {
public:
    explicit TestDirectory(const std::wstring& name) {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        path = std::wstring(temp, n) + name + L"-" + std::to_wstring(GetCurrentProcessId());
        RemoveTree(path);
        CreateDirectoryW(Long(path).c_str(), nullptr);
    }
    ~TestDirectory() { RemoveTree(path); }
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;
    std::wstring File(const std::wstring& name) const { return path + L"\\" + name; }
    // A directory below this one whose full name is longer than MAX_PATH.
    std::wstring LongDirectory() const {
        std::wstring dir = path;
        for (int i = 0; dir.size() <= MAX_PATH + 20; ++i) {
            dir += L"\\" + std::wstring(60, L'd') + std::to_wstring(i);
            CreateDirectoryW(Long(dir).c_str(), nullptr);
        }
        return dir;
    }
    std::wstring path;
};

struct Ran {
    DWORD status = 99;
    std::string output;  // stdout and stderr
};

// Runs `commandLine` in `directory` (the test's own when empty), with the
// test's environment as it is now, and collects its output. The output goes
// through a file, not a pipe: a process that the child starts (Wine's desktop
// process, on the first window) inherits the handle and may outlive it.
inline Ran RunProgram(const std::wstring& commandLine, const std::wstring& directory = L"") {
    static int runs = 0;
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring outputFile = std::wstring(temp, length) + L"targeton-test-output-" +
                                    std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(runs++) + L".txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output =
        CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    HANDLE input =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = output;
    startup.hStdInput = input;
    PROCESS_INFORMATION info{};
    std::wstring command = commandLine;
    Ran r;
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        directory.empty() ? nullptr : directory.c_str(), &startup, &info);
    CloseHandle(output);
    CloseHandle(input);
    if (started) {
        WaitForSingleObject(info.hProcess, INFINITE);
        GetExitCodeProcess(info.hProcess, &r.status);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        r.output = Bytes(outputFile);
    }
    DeleteFileW(outputFile.c_str());
    return r;
}

inline std::string Utf8(const std::wstring& text) {
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace windows_test
