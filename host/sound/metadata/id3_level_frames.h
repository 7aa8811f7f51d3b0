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
    Unreadable,  // a tag this reader cannot walk whole (sizes that do not hold, a frame cut
                 // short), or whose TXXX or COMM frame it cannot read (compressed, encrypted);
                 // every layout of ID3v2.2 to 2.4 is read (id3_layouts.h)
};

Id3Level Id3LevelOf(const std::vector<unsigned char>& tag);

}  // namespace host
