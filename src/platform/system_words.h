// The system's failures in this program's words: what an errno value means
// for the user's file, and what to do next. Messages never pass the C
// library's own sentences (strerror) through.
#pragma once

#include <string>

namespace targeton {

// "the disk is full: free some space and run again" for ENOSPC; for a value
// without words of its own, "the system's error ENAME" (or its number).
std::string SystemWords(int error);

// The errno value whose strerror sentence `text` is ("No such file or
// directory", with or without a final period); 0 when none is.
int SystemErrorOfText(const std::string& text);

}  // namespace targeton
