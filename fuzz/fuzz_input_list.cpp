// Arbitrary bytes as a --files-from list, one name a line or NUL-separated
// (-0). The first byte chooses the form and how many short lines come before
// the rest, so that the rest straddles the reader's 64 KiB buffer at every
// offset. Checks: no crash; the names read are those of a plain split of the
// whole list (a line's CR before its LF dropped, empty names skipped, "-" read
// as "./-"), byte for byte and in order; a line list holding a NUL byte is
// refused, and nothing else is.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/errors.h"
#include "cli/input_list.h"
#include "scratch_dir.h"

namespace {

std::vector<std::string> Split(const std::string& bytes, bool nul) {
    std::vector<std::string> names;
    size_t from = 0;
    for (;;) {
        const size_t end = bytes.find(nul ? '\0' : '\n', from);
        std::string name = bytes.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
        if (name == "-") name = "./-";
        if (!name.empty()) names.push_back(name);
        if (end == std::string::npos) return names;
        from = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool nul = data[0] & 1;
    // Short names up to within a few bytes of the buffer's end.
    std::string list;
    if (data[0] & 2) {
        const char separator = nul ? '\0' : '\n';
        const size_t length = 65536 - 64 + (data[0] >> 2);
        while (list.size() < length) list += std::string(63, static_cast<char>('a' + list.size() % 26)) + separator;
        list.resize(length, 'c');
    }
    list.append(reinterpret_cast<const char*>(data + 1), size - 1);
    static const std::string path = fuzz::Scratch().File("list");
    if (!fuzz::WriteFile(path, list.data(), list.size())) std::abort();

    host::InputNames names;
    bool refused = false;
    try {
        host::ReadInputList(path, nul, names);
    } catch (const host::HostError&) {
        refused = true;
    }
    if (refused != (!nul && list.find('\0') != std::string::npos)) std::abort();
    if (refused) return 0;
    const std::vector<std::string> expected = Split(list, nul);
    if (names.Strings() != expected) std::abort();
    return 0;
}
