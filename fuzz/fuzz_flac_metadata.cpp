// Arbitrary bytes as a FLAC input, its metadata read through libFLAC's
// metadata interface as the host carries it. Checks: no crash, no read past
// what libFLAC hands back; the descriptor's offset is not moved; every comment
// kept is a legal Vorbis comment and none describes the old level, every one
// dropped does; no block kept is one the output makes itself (STREAMINFO,
// PADDING, SEEKTABLE, VORBIS_COMMENT); the room reserved for an output holds
// them all; what they become for another container, and back, holds no
// field beyond the mapped ones.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>

#include "base/errors.h"
#include "memory_file.h"
#include "sound/metadata/flac_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::MemoryFile file(data, size);
    if (file.Fd() < 0) return 0;
    const off_t offset = static_cast<off_t>(size / 2);
    if (::lseek(file.Fd(), offset, SEEK_SET) != offset) std::abort();
    std::optional<host::FlacMetadata> metadata;
    try {
        metadata = host::ReadFlacMetadata(file.Fd(), "in.flac");
    } catch (const host::HostError&) {
        return 0;
    }
    if (::lseek(file.Fd(), 0, SEEK_CUR) != offset) std::abort();
    if (!metadata) return 0;

    size_t held = 0;
    for (const std::string& entry : metadata->comments) {
        if (!FLAC__format_vorbiscomment_entry_is_legal(reinterpret_cast<const FLAC__byte*>(entry.data()),
                                                       static_cast<uint32_t>(entry.size())))
            std::abort();
        if (host::DescribesOldLevel(entry.substr(0, entry.find('=')))) std::abort();
        held += entry.size();
    }
    for (const std::string& key : metadata->dropped)
        if (!host::DescribesOldLevel(key)) std::abort();
    for (const auto& block : metadata->blocks) {
        switch (block->type) {
            case FLAC__METADATA_TYPE_STREAMINFO:
            case FLAC__METADATA_TYPE_PADDING:
            case FLAC__METADATA_TYPE_SEEKTABLE:
            case FLAC__METADATA_TYPE_VORBIS_COMMENT:
                std::abort();
            default:
                held += block->length;
        }
    }
    if (metadata->ReserveBytes(44100 * 600, 44100) < held) std::abort();
    const host::HeaderSplice splice = host::FlacReservation(*metadata, 44100 * 600, 44100);
    if (splice.bytes.size() < held) std::abort();

    const host::CommonTags tags = host::CommonTagsOf(*metadata);
    const auto& mapped = host::MappedProperties();
    for (const auto& [key, value] : tags.fields)
        if (std::find(mapped.begin(), mapped.end(), key) == mapped.end()) std::abort();
    const host::FlacMetadata again = host::FlacMetadataFrom(tags);
    if (again.comments.size() + again.notCarried.size() < tags.fields.size()) std::abort();
    return 0;
}
