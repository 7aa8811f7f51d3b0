// What the host checks of a preset storage before it trusts a load or a save:
// plugin.h answers defaults for whatever is missing, so the host asks the
// storage itself, through the platform's profile and registry functions (the
// system's own on Windows, the library's layer over files elsewhere).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Preset files are small; anything larger is not one.
inline constexpr std::uintmax_t kMostPresetFileBytes = 16u << 20;

// Refuses an INI, XML or registry file that is not a regular file or is larger
// than kMostPresetFileBytes; a missing file only when `mustExist`. `role` names
// it in the message ("preset file").
void CheckPresetFile(const std::string& file, bool mustExist, const char* role = "preset file");

// Refuses, before a save, a preset file (or the registry's file) that exists
// and that the user may not write ("<file>: the file is write-protected"), as
// the shared replacement refuses it, before anything is read or locked (on
// Windows a read-only file too, and a directory or device).
void CheckWritablePresetFile(const std::string& file);

// The INI file's section names, in file order.
std::vector<std::string> IniSectionNames(const std::string& file);

// Refuses a section the file does not have, listing those it has. Names match
// without regard to ASCII case, as the profile functions match them.
void CheckIniSection(const std::string& file, const std::string& section);

// True when the section holds every key with exactly the value text given.
bool IniHoldsEntries(const std::string& file, const std::string& section,
                     const std::vector<std::pair<std::string, std::string>>& entries);

// The registry's own file for HKEY_CURRENT_USER where the registry is kept in
// files by the library's layer; empty on Windows.
std::string RegistryFile();

// Refuses a registry file that is not a regular file, too large, or malformed
// (naming the file and the line). Nothing to check on Windows.
void CheckRegistryFile();

// Refuses a key below HKEY_CURRENT_USER that does not exist, after
// CheckRegistryFile.
void CheckRegistryKey(const std::string& key);

// True when the key below HKEY_CURRENT_USER holds each value as 4 bytes.
bool RegistryHoldsValues(const std::string& key, const std::vector<std::pair<std::string, uint32_t>>& values);

}  // namespace host
