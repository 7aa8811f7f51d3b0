// Small ASCII text helpers that the platform layer and the storages share.
// Locale-free; what hosts need of text lives in <targeton/value_text.h>.
#pragma once

#include <string_view>

namespace targeton::ascii {

// A blank: space or tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `s` without blanks around it, nor a carriage return at its end (a CRLF
// line read up to its LF).
inline std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// True when `s` holds CR or LF, which would add a line to a file.
inline bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The hexadecimal digit of 0..15, upper or lower case.
inline char HexDigit(unsigned value, bool upperCase) {
    return (upperCase ? "0123456789ABCDEF" : "0123456789abcdef")[value & 15];
}

}  // namespace targeton::ascii
