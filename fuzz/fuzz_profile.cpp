// Arbitrary profile file bytes, then reads and one write through our profile
// functions. Checks: no crash or hang, parsing and printing gives the bytes
// back, the written value reads back, and every line but the changed one
// survives in order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/profile.h"
#include "platform/posix/profile_text.h"
#include "scratch_dir.h"

namespace {

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// `after` is `before` with at most one line changed and a few added (a new
// entry, or a new section with its entry and a line end for the old last line).
bool KeptInOrder(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return before.size() - prefix - suffix <= 1 && after.size() - prefix - suffix <= 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* sections[] = {"Preset", "preset", "A", ""};
    static const char* keys[] = {"TargL", "targl", "k", "DATA_LSS_x"};
    if (size == 0) return 0;
    const char* section = sections[data[0] & 3];
    const char* key = keys[(data[0] >> 2) & 3];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    if (targeton::posix::ProfileText(bytes).Bytes() != bytes) std::abort();

    static const std::string path = fuzz::Scratch().File("profile.ini");
    if (!fuzz::WriteFile(path, bytes.data(), bytes.size())) std::abort();
    char buffer[64];
    GetPrivateProfileStringA(section, key, "d", buffer, sizeof buffer, path.c_str());
    GetPrivateProfileIntA(section, key, 7, path.c_str());
    unsigned char block[4];
    GetPrivateProfileStructA(section, key, block, sizeof block, path.c_str());

    if (WritePrivateProfileStringA(section, key, "v123", path.c_str()) != TRUE) std::abort();
    GetPrivateProfileStringA(section, key, "d", buffer, sizeof buffer, path.c_str());
    if (std::string(buffer) != "v123") std::abort();
    if (!KeptInOrder(Lines(bytes), Lines(fuzz::ReadFile(path)))) std::abort();
    return 0;
}
