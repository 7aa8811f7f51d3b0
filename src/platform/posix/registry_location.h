// Where our registry keeps its files, and how a change to one is noticed.
#pragma once

#include <sys/stat.h>

#include <string>

namespace targeton::posix {

// $TARGETON_REGISTRY_DIR, else $XDG_CONFIG_HOME/targeton/registry, else
// ~/.config/targeton/registry.
std::string RegistryDirectory();

// Creates `dir` and the directories above it as needed; false on failure.
bool MakeDirectories(const std::string& dir);

// What tells one version of a file from another: inode, size, modification time.
struct FileStamp {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

// The file's stamp now; `exists` false when it is not there.
FileStamp StampOf(const std::string& file);

}  // namespace targeton::posix
