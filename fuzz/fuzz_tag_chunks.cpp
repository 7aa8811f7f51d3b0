// The readers of tags the host finds in chunks itself: a WAV or W64 chunk's
// ID3v2 tag and INFO list, handed to the tag library, and a CAF file's info
// chunk, read from a descriptor. The first byte chooses the reader; the rest
// is the chunk's payload or the file. No crash, and every field read is
// named by a key.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/metadata/metadata_carry.h"
#include "sound/metadata/tag_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<unsigned char> payload(data + 1, data + size);
    host::CommonTags tags;
    switch (data[0] % 3) {
        case 0:
            host::AddTagsOfId3(tags, payload);
            break;
        case 1:
            host::AddTagsOfInfoList(tags, payload);
            break;
        default: {
            const int fd = memfd_create("caf", MFD_CLOEXEC);
            if (fd < 0) return 0;
            if (write(fd, payload.data(), payload.size()) == static_cast<ssize_t>(payload.size())) {
                std::vector<std::string> others;
                host::ReadCafMetadata(fd, tags, others);
            }
            close(fd);
        }
    }
    for (const auto& [key, value] : tags.fields)
        if (key.empty()) std::abort();
    return 0;
}
