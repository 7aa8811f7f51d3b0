// Where our registry keeps its files.
#pragma once

#include <string>

namespace targeton::posix {

// $TARGETON_REGISTRY_DIR, else $XDG_CONFIG_HOME/targeton/registry, else
// ~/.config/targeton/registry.
std::string RegistryDirectory();

// Creates `dir` and the directories above it as needed; false on failure.
bool MakeDirectories(const std::string& dir);

}  // namespace targeton::posix
