// Arbitrary bytes as a WAV or RF64 input, its WAVE_FORMAT_EXTENSIBLE fields
// read from the descriptor. Checks: no crash or hang on any chunk size; the
// descriptor's offset is not moved; the valid bits found are never more than
// the container's, and are the container's where the file's are not usable;
// mending a header with the fields found sets them where it reads them.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/byte_order.h"
#include "memory_file.h"
#include "sound/streams/wave_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::MemoryFile file(data, size);
    if (file.Fd() < 0) return 0;
    const std::optional<host::WaveExtensible> fields = host::ReadWaveExtensible(file.Fd());
    if (::lseek(file.Fd(), 0, SEEK_CUR) != static_cast<off_t>(size)) std::abort();
    if (!fields) return 0;
    if (fields->validBits > fields->containerBits || fields->validBits < 0) std::abort();
    if (fields->containerBits > 0 && fields->validBits < 1) std::abort();

    // The same bytes as the header of an output: the mend writes the fields
    // found into its "fmt " chunk, and reading them again finds them.
    std::vector<unsigned char> header(data, data + size);
    host::MendWaveExtensible(header.data(), header.size(), 0, *fields);
    const fuzz::MemoryFile mended(header.data(), header.size());
    if (mended.Fd() < 0) return 0;
    const std::optional<host::WaveExtensible> again = host::ReadWaveExtensible(mended.Fd());
    if (!again || again->containerBits != fields->containerBits || again->channelMask != fields->channelMask ||
        again->validBits != fields->validBits)
        std::abort();
    return 0;
}
