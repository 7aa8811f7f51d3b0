// One registry root in memory, and its text in the registry editor's export
// format (REGEDIT4):
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Targeton]
//   "TargL"=hex(0):50,00,00,00
//   "Count"=dword:00000064
//   @="default value text"
//
// Values are written as dword: (type 4 of 4 bytes), hex: (type 3) or hex(N):;
// quoted strings (REG_SZ) and "\" line continuations are read as well.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace targeton::posix {

struct RegistryValue {
    std::string name;
    uint32_t type = 0;
    std::string data;
};

struct RegistryKey {
    std::string name;
    std::vector<RegistryValue> values;
    std::vector<std::shared_ptr<RegistryKey>> subkeys;
    bool deleted = false;  // set when the key leaves the tree; open handles then fail

    std::shared_ptr<RegistryKey> FindSubkey(std::string_view subName) const;
    std::shared_ptr<RegistryKey> SubkeyOrNew(std::string_view subName);
    RegistryValue* FindValue(std::string_view valueName);
    // Marks this key and everything below it deleted.
    void MarkDeleted();
};

// Parses an export of the root named `rootName`; nullopt when malformed, with
// `problem` (when given) saying where: "line 7: a value without =".
std::optional<std::shared_ptr<RegistryKey>> ParseRegistryExport(std::string_view text, std::string_view rootName,
                                                                std::string* problem = nullptr);
std::string FormatRegistryExport(const RegistryKey& root);

}  // namespace targeton::posix
