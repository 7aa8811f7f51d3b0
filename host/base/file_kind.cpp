/*
 * Maps a file type to a string literal, so the pointer stays valid for the whole run and is never
 * freed.
 */
#include "base/file_kind.h"

namespace host {

const char* FileKindName(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::directory:
            return "a directory";
        case std::filesystem::file_type::character:
            return "a character device";
        case std::filesystem::file_type::block:
            return "a block device";
        case std::filesystem::file_type::fifo:
            return "a FIFO";
        case std::filesystem::file_type::socket:
            return "a socket";
        // A regular file, a missing one and a symbolic link land here too.
        default:
            return "not a regular file";
    }
}

}  // namespace host
