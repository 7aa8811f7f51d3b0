// Arbitrary profile text through the line editor in memory (no file, no
// flush per input): lookups, section names, an edit of a section and key taken
// from the input. Checks: parsing and printing gives the bytes back, a set
// value is found again and does not add a second header for its section.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/profile_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The last line names the section and the key to edit: "section=key".
    const size_t split = input.rfind('\n');
    const std::string_view bytes = split == std::string_view::npos ? input : input.substr(0, split + 1);
    const std::string_view edit = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const size_t equals = edit.find('=');
    const std::string section(edit.substr(0, equals));
    const std::string key(equals == std::string_view::npos ? "K" : edit.substr(equals + 1));

    targeton::posix::ProfileText text(bytes);
    if (text.Bytes() != bytes) std::abort();
    (void)text.Find(section, key);
    const size_t sections = text.SectionNames().size();
    // What the profile functions can be given: C strings without line breaks;
    // a key without '=' that does not read as a section header or a comment.
    const size_t keyStart = key.find_first_not_of(" \t");
    if (section.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
        key.find_first_of(std::string("\r\n=\0", 4)) != std::string::npos || keyStart == std::string::npos ||
        key[keyStart] == '[' || key[keyStart] == ';')
        return 0;
    const bool hadSection = text.Find(section, key).has_value() || sections != 0;
    text.Set(section, key, "v");
    auto found = text.Find(section, key);
    if (!found || *found != "v") std::abort();
    targeton::posix::ProfileText again(text.Bytes());
    if (again.Bytes() != text.Bytes()) std::abort();
    if (!hadSection && again.SectionNames().size() != 1) std::abort();
    text.Remove(section, key);
    return 0;
}
