// Arbitrary export-file text through the registry parser: no crash or hang,
// and whatever parses prints to a text that parses back to the same print.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/posix/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = targeton::posix::ParseRegistryExport(text, "HKEY_CURRENT_USER");
    if (!parsed) return 0;
    const std::string printed = targeton::posix::FormatRegistryExport(**parsed);
    auto again = targeton::posix::ParseRegistryExport(printed, "HKEY_CURRENT_USER");
    if (!again || targeton::posix::FormatRegistryExport(**again) != printed) std::abort();
    return 0;
}
