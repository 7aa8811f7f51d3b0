// What a path names, in words for messages: "a directory", "a FIFO".
#pragma once

#include <filesystem>

namespace host {

// The kind of a file that is not a regular one; "not a regular file" for
// anything without a name of its own.
const char* FileKindName(std::filesystem::file_type type);

}  // namespace host
