/*
 * Converts UTF-8 file names to UTF-16 for Windows calls and turns system error codes into short
 * phrases. Neither function keeps state or reports failure separately: an empty wide string stands
 * for an empty name or one that would not convert, and a code without a message still yields its
 * number.
 */
#include "base/wide_path.h"
#include <windows.h>

namespace host {

std::wstring WidePath(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length = static_cast<int>(utf8.size());
    for (const UINT page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        // Strict decoding makes malformed UTF-8 fail, so the loop moves on to the ANSI page;
        // without the flag, bad bytes would become replacement characters and the fallback would
        // not run.
        const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int wide = MultiByteToWideChar(page, flags, utf8.data(), length, nullptr, 0);
        if (wide <= 0) continue;
        std::wstring out(static_cast<size_t>(wide), L'\0');
        if (MultiByteToWideChar(page, flags, utf8.data(), length, out.data(), wide) == wide) return out;
    }
    return {};
}

std::string SystemReason(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "there is no such file";
        case ERROR_ACCESS_DENIED:
            return "permission denied: this user may not open the file";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "another program holds the file open";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "the disk is full";
        case ERROR_FILENAME_EXCED_RANGE:
            return "the name is longer than its file system takes";
        case ERROR_INVALID_NAME:
            return "not a valid file name";
        default:
            break;
    }
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = n > 0 && text ? std::string(text, n) : "system error " + std::to_string(code);
    if (text) LocalFree(text);
    // System messages end in punctuation and a line break: "The handle is invalid.\r\n" loses its
    // last three characters here, then its capital below.
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

}  // namespace host
