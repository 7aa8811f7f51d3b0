// Arbitrary bytes as an `id3 ` chunk's payload through the reader that tells
// whether it holds tags of the old level: no crash, no read beyond the
// bytes, and a tag that names the old level anywhere is never one without it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/metadata/id3_level_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> tag(data, data + size);
    const host::Id3Level level = host::Id3LevelOf(tag);
    if (level == host::Id3Level::NoOldLevel) {
        std::string squeezed;
        for (unsigned char c : tag)
            if (c != 0) squeezed += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        for (const char* name : {"REPLAYGAIN", "R128_", "MP3GAIN", "ITUNNORM", "RVA2", "RVAD"})
            if (squeezed.find(name) != std::string::npos) std::abort();
    }
    return 0;
}
