// Albums (--album): the inputs of one directory are one album, its tracks
// in the order the inputs give them, the albums in the order of their first
// tracks. How an album's gain is found is the run's (command_sound.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/batch_plan.h"

namespace host {

struct Album {
    std::string directory;       // as its first track names it ("." for the current one)
    std::string name;            // the directory's own name
    std::vector<size_t> tracks;  // the batch's input indices, in order
};

struct AlbumPlan {
    std::vector<Album> albums;
    std::vector<size_t> albumOf;     // per input, its album's index
    std::vector<size_t> positionOf;  // per input, its place among its album's tracks
};

// The albums of `plan`'s inputs, grouped by the directory each lies in
// (spelt with "." and ".." resolved, links not followed). Throws UsageError
// for standard input, which lies in no directory.
AlbumPlan GroupAlbums(const BatchPlan& plan);

}  // namespace host
