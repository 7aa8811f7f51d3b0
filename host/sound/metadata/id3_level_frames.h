// Whether an ID3v2 tag (an `id3 ` chunk's payload) holds tags of the old
// level, read without a tag library: for the build that has none (Windows),
// which carries such a chunk only where it can tell it holds none.
#pragma once

#include <vector>

namespace host {

enum class Id3Level {
    NotId3,      // not an ID3v2 tag at all: carried as it is, as any chunk
    NoOldLevel,  // a tag none of whose frames describes the old level
    OldLevel,    // RVA2, RVAD, or a TXXX or COMM frame of ReplayGain, R128 gains, iTunNORM...
    Unreadable,  // a tag this reader cannot walk whole (ID3v2.2, unsynchronised, an extended
                 // header, a compressed or encrypted frame, sizes that do not hold)
};

Id3Level Id3LevelOf(const std::vector<unsigned char>& tag);

}  // namespace host
