/*
 * Copies the text byte by byte and replaces control bytes with printable escapes; bytes from 0x80
 * up pass unchanged, so UTF-8 names stay readable.
 */
#include "base/one_line.h"

#include <cstdio>

namespace host {

std::string OneLine(const std::string& text) {
    std::string line;
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            line += static_cast<char>(c);
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else {
            // Four characters and the terminator fit.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            line += escaped;
        }
    }
    return line;
}

}  // namespace host
