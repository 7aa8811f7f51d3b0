// Text forms of stored values, shared by every preset storage and by hosts.
//
// Header-only and independent of the process locale: a host that runs with a
// decimal-comma locale still writes "0.1" and reads "0.1" back as 0.1.
//
//  - FormatInt:    "%d" of the value taken as signed 32-bit ("-1" for 4294967295).
//  - FormatG:      "%g": six significant digits, trailing zeros and point dropped,
//                  exponent form below 1e-4 and from 1e6, at least two exponent
//                  digits on every platform; "inf", "-inf", "nan".
//  - ParseInt:     the atoi rules: leading white space, an optional sign, decimal
//                  digits up to the first other character; no digits give 0. The
//                  digits are taken as a 64-bit number (saturating beyond it) and
//                  its low 32 bits are kept, so "4294967295" reads as -1 (the
//                  unsigned 4294967295) and "4294967296" as 0.
//  - ParseDouble:  the atof rules: leading white space, then the longest prefix
//                  that is a decimal number (optional sign, digits with an
//                  optional point, optional exponent); anything else gives 0, so
//                  do "inf", "nan", "infinity" and hexadecimal text.
//  - SameName:     names of stored values (keys, keywords, sections, elements,
//                  attributes) are equal when they have the same length and the
//                  same bytes once ASCII upper-case letters are folded to lower.
//  - HexDigitValue: 0..15 for '0'..'9', 'A'..'F', 'a'..'f'; -1 for any other.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace targeton::text {

inline bool SameName(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

inline std::string FormatInt(int32_t value) {
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

inline std::string FormatG(double value) {
    if (value != value) return "nan";  // no sign on a NaN, whatever its bits
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

namespace detail {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline size_t SkipSpace(std::string_view text, size_t i) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    return i;
}

inline size_t SkipDigits(std::string_view text, size_t i) {
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i;
}

}  // namespace detail

inline int32_t ParseInt(std::string_view text) {
    size_t i = detail::SkipSpace(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t magnitude = 0;
    for (; i < text.size() && detail::IsDigit(text[i]); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            magnitude = std::numeric_limits<uint64_t>::max();
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    const uint64_t bits = negative ? ~magnitude + 1 : magnitude;
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

inline double ParseDouble(std::string_view text) {
    size_t i = detail::SkipSpace(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t mantissa = i;
    const size_t integerEnd = detail::SkipDigits(text, i);
    size_t end = integerEnd;
    size_t fractionEnd = integerEnd;
    if (end < text.size() && text[end] == '.') fractionEnd = detail::SkipDigits(text, end + 1);
    const bool hasDigits = integerEnd > mantissa || fractionEnd > integerEnd + 1;
    if (!hasDigits) return 0.0;
    end = fractionEnd;
    int64_t exponent = 0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        size_t e = end + 1;
        bool exponentNegative = false;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) exponentNegative = text[e++] == '-';
        const size_t exponentEnd = detail::SkipDigits(text, e);
        if (exponentEnd > e) {
            for (size_t k = e; k < exponentEnd && exponent < 100000; ++k) exponent = exponent * 10 + (text[k] - '0');
            if (exponentNegative) exponent = -exponent;
            end = exponentEnd;
        }
    }
    double value = 0.0;
    const std::string_view number = text.substr(mantissa, end - mantissa);
    auto result = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the double range: overflow gives infinity, underflow zero, as
        // atof does. The decimal exponent of the first significant digit tells.
        int64_t leading = 0;  // position of the first nonzero digit relative to the point
        size_t k = mantissa;
        while (k < integerEnd && text[k] == '0') ++k;
        if (k < integerEnd) {
            leading = static_cast<int64_t>(integerEnd - k);
        } else {
            size_t f = integerEnd + 1;
            while (f < fractionEnd && text[f] == '0') ++f;
            leading = -static_cast<int64_t>(f - integerEnd - 1);
        }
        value = leading + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

}  // namespace targeton::text
