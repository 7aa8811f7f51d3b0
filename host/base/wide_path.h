// Windows: file names as the host holds them (UTF-8) and as the system's
// wide functions take them (UTF-16), and the system's reasons in words.
#pragma once

#include <string>

namespace host {

// `utf8` as UTF-16; bytes that are not UTF-8 are taken as the ANSI code
// page's, so that a name given in it still names its file.
std::wstring WidePath(const std::string& utf8);

// GetLastError()'s `code` in the host's words ("there is no such file").
std::string SystemReason(unsigned long code);

}  // namespace host
