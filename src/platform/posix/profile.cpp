/*
 * Reads and edits INI-style text files through the Win32 profile calls, with nothing kept between
 * calls: a lookup loads and parses the file again. Readers take no lock, since a writer swaps the
 * whole file in at once. Every edit ends in one locked read, change and replace, and the struct
 * calls are a checksummed hexadecimal layer over the string entries.
 */
#include "platform/posix/profile.h"

#include <cstring>
#include <string>

#include "platform/ascii_text.h"
#include "platform/posix/file_replace.h"
#include "platform/posix/profile_text.h"
#include "targeton/value_text.h"

using targeton::posix::FileLock;
using targeton::posix::ProfileText;
using targeton::posix::ReadStatus;

namespace {

using targeton::ascii::HasLineBreak;

// The value of an entry as the readers see it: surrounding quotes dropped.
std::optional<std::string> ReadEntry(LPCSTR section, LPCSTR key, LPCSTR fileName) {
    if (section == nullptr || key == nullptr || fileName == nullptr) return std::nullopt;
    std::string bytes;
    if (targeton::posix::ReadWholeFile(fileName, bytes) != ReadStatus::Ok) return std::nullopt;
    const ProfileText text(bytes);
    auto value = text.Find(section, key);
    if (!value) return std::nullopt;
    std::string_view v = *value;
    // Only one matching pair goes: "'a'" in double quotes yields 'a' with its single quotes. The
    // length test keeps a lone quote from counting as both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Read-modify-write of one file under its lock.
template <typename Edit>
BOOL EditFile(LPCSTR fileName, Edit edit) {
    const std::string path = fileName;
    // Taken before the read: otherwise two writers could start from the same old text and the
    // later replacement would lose the earlier edit.
    FileLock lock(path);
    if (!lock.Held()) return FALSE;
    std::string bytes;
    // A missing file goes on as empty text, so a first write can create it. A failed read must
    // stop here, or the replacement would discard contents that were never seen.
    if (targeton::posix::ReadWholeFile(path, bytes) == ReadStatus::Failed) return FALSE;
    ProfileText text(bytes);
    if (!edit(text)) return TRUE;  // nothing to change
    return targeton::posix::ReplaceFileContents(path, text.Bytes()) ? TRUE : FALSE;
}

}  // namespace

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    auto value = ReadEntry(section, key, fileName);
    // An entry that is present but empty also gives the default, whereas GetPrivateProfileStringA
    // returns it as an empty string.
    if (!value || value->empty()) return static_cast<UINT>(defaultValue);
    return static_cast<UINT>(targeton::text::ParseInt(*value));
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
    // A zero size must leave here, because size - 1 below would wrap.
    if (buffer == nullptr || size == 0) return 0;
    std::string text;
    if (auto value = ReadEntry(section, key, fileName)) {
        text = std::move(*value);
    } else if (section != nullptr && key != nullptr && defaultValue != nullptr) {
        text = defaultValue;
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    // The terminator always fits: "hello" into 4 bytes gives "hel" and returns 3.
    const size_t copied = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return static_cast<DWORD>(copied);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName) {
    if (buffer == nullptr || size == 0) return 0;
    std::string list;
    std::string bytes;
    if (fileName != nullptr && targeton::posix::ReadWholeFile(fileName, bytes) == ReadStatus::Ok)
        for (const std::string& name : ProfileText(bytes).SectionNames()) list.append(name).append(1, '\0');
    // Each name carries its own NUL and one more ends the list. Sections "ab" and "cd" need 7
    // bytes; with 5, "ab" and its NUL are copied, two NULs follow, and 3 is returned.
    if (list.size() + 1 > size) {  // cut, still a well-formed list
        if (size < 2) {
            buffer[0] = '\0';
            return 0;
        }
        std::memcpy(buffer, list.data(), size - 2);
        buffer[size - 2] = buffer[size - 1] = '\0';
        return size - 2;
    }
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    // An empty list still ends in two NULs where there is room.
    if (list.empty() && size > 1) buffer[1] = '\0';
    return static_cast<DWORD>(list.size());
}

BOOL GetPrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID buffer, UINT size, LPCSTR fileName) {
    auto value = ReadEntry(section, key, fileName);
    // Two digits per byte plus two for the checksum: a 3-byte struct needs exactly 8 digits.
    if (!value || value->size() != 2 * (static_cast<size_t>(size) + 1)) return FALSE;
    std::string bytes(size + 1, '\0');
    for (size_t i = 0; i <= size; ++i) {
        const int high = targeton::text::HexDigitValue((*value)[2 * i]),
                  low = targeton::text::HexDigitValue((*value)[2 * i + 1]);
        if (high < 0 || low < 0) return FALSE;
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += static_cast<unsigned char>(bytes[i]);
    if (static_cast<unsigned char>(sum) != static_cast<unsigned char>(bytes[size])) return FALSE;
    // Copied only after every check, so a failed call leaves the caller's buffer untouched.
    if (size != 0) std::memcpy(buffer, bytes.data(), size);
    return TRUE;
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (section == nullptr || fileName == nullptr) return FALSE;
    // A line break would let one entry add further lines to the file.
    if (HasLineBreak(section) || (key && HasLineBreak(key)) || (value && HasLineBreak(value))) return FALSE;
    // A null key removes the whole section, whatever the value.
    if (key == nullptr) return EditFile(fileName, [&](ProfileText& t) { return t.RemoveSection(section); });
    if (value == nullptr) return EditFile(fileName, [&](ProfileText& t) { return t.Remove(section, key); });
    std::string_view v = value;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    return EditFile(fileName, [&](ProfileText& t) {
        // Always reported as a change, so even an identical value rewrites the file.
        t.Set(section, key, v);
        return true;
    });
}

BOOL WritePrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID buffer, UINT size, LPCSTR fileName) {
    if (key == nullptr) return WritePrivateProfileStringA(section, nullptr, nullptr, fileName);
    if (buffer == nullptr && size != 0) return FALSE;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::string hex;
    hex.reserve(2 * (static_cast<size_t>(size) + 1));
    unsigned sum = 0;
    for (UINT i = 0; i < size; ++i) {
        hex += targeton::ascii::HexDigit(bytes[i] >> 4, true);
        hex += targeton::ascii::HexDigit(bytes[i], true);
        sum += bytes[i];
    }
    // HexDigit masks to four bits, so only the sum's low byte is stored: FF 02 sums to 0x101 and
    // becomes "FF0201", matching the reader's check.
    hex += targeton::ascii::HexDigit(sum >> 4, true);
    hex += targeton::ascii::HexDigit(sum, true);
    return WritePrivateProfileStringA(section, key, hex.c_str(), fileName);
}
