// A directory given as an input: its tree walked for the sound files in it,
// in one order every run (each directory's entries sorted by their names'
// bytes, a directory's files where its name sorts), with what is left alone
// named and counted rather than refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/input_list.h"

namespace host {

// Why a walk passed an entry by.
enum class LeftAlone : uint8_t {
    NotSound,         // no extension of a container the host reads
    Hidden,           // a name starting with "." (a file, or a directory not walked)
    LinkedDirectory,  // a symbolic link to a directory: not followed
    NotRegular,       // a FIFO, a socket, a device, a broken link
};

// "not a sound file the host reads (by its extension)", for the summary.
const char* LeftAloneReason(LeftAlone why);

// What a walk passed by, in its order.
struct LeftAloneFiles {
    InputNames names;
    std::vector<LeftAlone> reasons;
    size_t Size() const { return names.Size(); }
};

// Adds the sound files below `root` (a directory, links followed for `root`
// itself only) to `inputs`, each named `root` + "/" + its path below it, and
// that path below `root` to `below`. Symbolic links to files are files;
// symbolic links to directories, hidden entries and anything but sound files
// go to `left`; `skip` (the run's output directory, when it lies in the tree)
// is not walked. Throws HostError naming a directory that cannot be read.
void WalkInputTree(const std::string& root, const std::string& skip, InputNames& inputs, InputNames& below,
                   LeftAloneFiles& left);

// Whether `path` names a directory (links followed).
bool IsInputDirectory(const std::string& path);

}  // namespace host
