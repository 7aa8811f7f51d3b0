/*
 * Chooses the registry's directory from the environment, where a variable set to nothing counts as
 * unset, and creates a directory path level by level.
 */
#include "platform/posix/registry_location.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace targeton::posix {

std::string RegistryDirectory() {
    if (const char* dir = std::getenv("TARGETON_REGISTRY_DIR"); dir && *dir) return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/targeton/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/targeton/registry";
}

bool MakeDirectories(const std::string& dir) {
    // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b".
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace targeton::posix
