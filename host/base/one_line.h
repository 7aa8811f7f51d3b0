// Text for a terminal or a log line: a name shown by the host (a file, a
// section, a key) can hold a newline or a terminal's escape sequences.
#pragma once

#include <string>

namespace host {

// `text` as one line: control characters in it (a newline in a file or key
// name, ESC of a terminal sequence) shown as escapes (\n, \t, \x1b).
std::string OneLine(const std::string& text);

}  // namespace host
