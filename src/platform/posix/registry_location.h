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

// What tells one version of a file from another: device, inode, size, and
// the times of the last change to its data and to its inode.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               Same(modified, o.modified) && Same(changed, o.changed);
    }

private:
    static bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
};

// The file's stamp now; `exists` false when it is not there.
FileStamp StampOf(const std::string& file);

}  // namespace targeton::posix
