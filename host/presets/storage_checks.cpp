/*
 * Asks a preset's storage directly about its state, so that a missing or unusable one gives an
 * error instead of silent defaults. The checks return quietly when satisfied and throw HostError
 * otherwise, while the two comparisons made against expected entries answer with a bool. They
 * build on each other: a registry key is looked up after the registry's file has passed, and that
 * file first passes the same kind and size test as a preset file. No state is kept between calls,
 * so an answer describes the storage only at the moment of asking.
 */
#include "presets/storage_checks.h"

#include <filesystem>
#include <system_error>

#include "base/errors.h"
#include "base/file_kind.h"
#include "base/path_text.h"
#include "platform/system_words.h"
#include "presets/ini_transaction.h"
#include "targeton/value_text.h"
#if defined(_WIN32)
#include <windows.h>

#include "base/windows_files.h"
#else
#include "platform/platform.h"
#include "platform/posix/file_replace.h"
#endif

namespace host {
namespace {

// Strips spaces and tabs only; a blank string gives an empty one. For " Vocals\t", first is 1 and
// the last kept position 6, so 6 characters are taken.
std::string Trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void CheckPresetFile(const std::string& file, bool mustExist, const char* role) {
#if defined(_WIN32)
    const windows::FileStatus status = windows::StatusOf(file);
    const std::filesystem::file_type type = status.type;
    if (type == std::filesystem::file_type::unknown) throw HostError(file + ": " + windows::ErrorText(status.error));
    const std::uintmax_t size = status.size;
#else
    std::error_code ec;
    const std::filesystem::path path = PathFromText(file);
    const std::filesystem::file_type type = std::filesystem::status(path, ec).type();  // through links
    // A missing file can set ec too; it is let through here so that mustExist decides about it
    // below.
    if (ec && type != std::filesystem::file_type::not_found)
        throw HostError(file + ": " + targeton::SystemWords(ec.value()));
    std::error_code sizeError;
    std::uintmax_t size = type == std::filesystem::file_type::regular ? std::filesystem::file_size(path, sizeError) : 0;
    if (sizeError) size = 0;  // the read that follows names what is wrong
#endif
    // Has to come before the regular-file test, which a missing file would also fail, even where
    // it is allowed.
    if (type == std::filesystem::file_type::not_found) {
        if (mustExist)
            throw HostError(file + ": no such " + role +
                            ": check the name, or store a preset there first (preset convert)");
        return;
    }
    if (type != std::filesystem::file_type::regular)
        throw HostError(file + ": " + FileKindName(type) + "; a " + role + " must be a regular file");
    // The limit itself passes: 16777216 bytes are accepted, 16777217 are not. The shift by 20
    // turns the limit into the 16 of the message.
    if (size > kMostPresetFileBytes)
        throw HostError(file + ": " + std::to_string(size) + " bytes, more than a " + role + " can hold (" +
                        std::to_string(kMostPresetFileBytes >> 20) + " MiB)");
}

// Only the success of the resolution matters here; the resolved target is dropped.
void CheckWritablePresetFile(const std::string& file) {
#if defined(_WIN32)
    windows::ReplacementTarget target;
    std::string error;
    if (!windows::ResolveReplacementTarget(file, target, error)) throw HostError(error);
#else
    targeton::posix::ReplacementTarget target;
    std::string error;
    if (!targeton::posix::ResolveReplacementTarget(file, target, error)) throw HostError(error);
#endif
}

std::vector<std::string> IniSectionNames(const std::string& file) {
    std::vector<char> buffer(4096);
    DWORD length;
    // The list is cut to size - 2 when the buffer is short: grow until it fits.
    const std::string readable = ProfileReadName(file);
    // With 4096 bytes, a result of 4094 means the list may be cut, so it is read again into 16384.
    // Growth ends once the buffer reaches 16 MiB.
    while ((length = GetPrivateProfileSectionNamesA(buffer.data(), static_cast<DWORD>(buffer.size()),
                                                    readable.c_str())) == buffer.size() - 2 &&
           buffer.size() < kMostPresetFileBytes)
        buffer.resize(buffer.size() * 4);
    std::vector<std::string> names;
    // Names lie end to end, each closed by a null: "Vocals" and "Bass" give length 12, and i goes
    // 0, 7, 12. A length of 0 gives no names.
    for (size_t i = 0; i < length;) {
        const std::string name(&buffer[i]);
        names.push_back(name);
        i += name.size() + 1;
    }
    return names;
}

// Blanks around either name are ignored, so "[ vocals ]" satisfies a request for "Vocals".
void CheckIniSection(const std::string& file, const std::string& section) {
    const std::vector<std::string> names = IniSectionNames(file);
    for (const std::string& name : names)
        if (targeton::text::SameName(Trimmed(name), Trimmed(section))) return;
    std::string has;
    for (const std::string& name : names) has += (has.empty() ? "" : ", ") + ("[" + name + "]");
    throw HostError(file + ": no section [" + section + "]; " +
                    (names.empty() ? std::string("the file has no sections") : "the file has " + has));
}

bool IniHoldsEntries(const std::string& file, const std::string& section,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    // A default that no written value can be: a missing entry never matches.
    static const char kAbsent[] = "\x01";
    const std::string readable = ProfileReadName(file);
    for (const auto& [key, value] : entries) {
        // Holds 255 characters and the null; an expected value longer than that cannot compare
        // equal.
        char text[256];
        GetPrivateProfileStringA(section.c_str(), key.c_str(), kAbsent, text, sizeof text, readable.c_str());
        if (value != text) return false;
    }
    return true;
}

std::string RegistryFile() {
#if defined(_WIN32)
    return "";
#else
    return targeton::posix::RegistryRootFile(HKEY_CURRENT_USER);
#endif
}

void CheckRegistryFile() {
#if !defined(_WIN32)
    const std::string file = RegistryFile();
    // A registry file that does not exist yet is accepted; kind and size are settled before its
    // contents are judged.
    CheckPresetFile(file, false, "registry file");
    const std::string problem = targeton::posix::RegistryFileProblem(HKEY_CURRENT_USER);
    if (!problem.empty()) throw HostError(problem + " (a malformed registry file; fix or remove it)");
#endif
}

void CheckRegistryKey(const std::string& key) {
    // Comes first so that a fault of the file itself is reported ahead of a failed key lookup.
    CheckRegistryFile();
    HKEY opened = nullptr;
    const LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened);
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(opened);
        return;
    }
    if (rc == ERROR_FILE_NOT_FOUND)
        throw HostError("HKEY_CURRENT_USER\\" + key +
                        ": no such registry key: check the key, or store a preset there first "
                        "(preset convert --to-registry)");
    throw HostError("HKEY_CURRENT_USER\\" + key + ": cannot be read (error " + std::to_string(rc) + ")");
}

bool RegistryHoldsValues(const std::string& key, const std::vector<std::pair<std::string, uint32_t>>& values) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    bool all = true;
    for (const auto& [name, want] : values) {
        uint32_t got = 0;
        // Set anew for each value, because the query overwrites it with the stored byte count.
        DWORD size = sizeof got;
        // After the first mismatch no more values are queried, but the loop still runs out to the
        // close below. The size test matters because got starts at 0: a 2-byte 90 could otherwise
        // pass for a 4-byte one. The value's type is not asked for, so any 4 equal bytes match.
        all = all &&
              RegQueryValueExA(opened, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size) ==
                  ERROR_SUCCESS &&
              size == sizeof got && got == want;
    }
    RegCloseKey(opened);
    return all;
}

}  // namespace host
