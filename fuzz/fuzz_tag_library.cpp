// Arbitrary bytes as an input file whose tags TagLib reads for an output of
// another container: Ogg (Vorbis or Opus, as the stream is), MP3, WAV and
// AIFF. The first byte chooses the container; the rest is the file, in
// memory. Checks: no crash; no failure is reported (a file in memory reads
// whole); every field is a mapped one; no picture is larger than its bytes
// in the file can give (a size field is never taken on trust): the file's
// size, or zlib's 1032 bytes per byte where a frame is compressed; its MIME
// type and description at most twice that, as UTF-8 (Latin-1 bytes above
// 0x7F take two bytes each: the seed picture-beyond-the-file is such a MIME
// type, read from a tag that runs past the end of the file).
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/errors.h"
#include "memory_file.h"
#include "sound/metadata/tag_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int formats[] = {SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_OGG | SF_FORMAT_OPUS,
                                  SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                  SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_RF64 | SF_FORMAT_PCM_24,
                                  SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, SF_FORMAT_OGG | SF_FORMAT_VORBIS};
    if (size == 0) return 0;
    const int format = formats[data[0] & 7];
    const fuzz::MemoryFile file(data + 1, size - 1);
    if (file.Fd() < 0) return 0;
    host::CommonTags tags;
    try {
        tags = host::ReadCommonTags(file.Fd(), format, "in");
    } catch (const host::HostError&) {
        std::abort();  // a file in memory always reads
    }
    const auto& mapped = host::MappedProperties();
    for (const auto& [key, value] : tags.fields)
        if (std::find(mapped.begin(), mapped.end(), key) == mapped.end()) std::abort();
    const size_t most = size * 1032 + 64;
    for (const host::Picture& picture : tags.pictures)
        if (picture.data.size() > most || picture.mime.size() > 2 * most || picture.description.size() > 2 * most)
            std::abort();
    return 0;
}
