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
#include <unordered_map>
#include <vector>

namespace targeton::posix {

struct RegistryValue {
    std::string name;
    uint32_t type = 0;
    std::string data;
};

// Hashing and comparison of names without regard to ASCII case, for lookups
// by std::string_view without a folded copy.
struct FoldedNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept;
};
struct FoldedNameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

struct RegistryKey {
    std::string name;
    std::vector<RegistryValue> values;
    std::vector<std::shared_ptr<RegistryKey>> subkeys;
    bool deleted = false;  // set when the key leaves the tree; open handles then fail

    // The first subkey of that name (ASCII case ignored), through an index by
    // folded name, so that a key with many subkeys is not searched linearly.
    std::shared_ptr<RegistryKey> FindSubkey(std::string_view subName) const;
    std::shared_ptr<RegistryKey> SubkeyOrNew(std::string_view subName);
    // To be called after `subkeys` is changed other than by SubkeyOrNew.
    void SubkeysChanged() { indexed = false; }
    RegistryValue* FindValue(std::string_view valueName);
    // Marks this key and everything below it deleted.
    void MarkDeleted();

private:
    void Index() const;
    mutable std::unordered_map<std::string, size_t, FoldedNameHash, FoldedNameEqual> byName;  // first position
    mutable bool indexed = false;
    mutable size_t indexedCount = 0;
};

// Parses an export of the root named `rootName`; nullopt when malformed, with
// `problem` (when given) saying where: "line 7: a value without =".
std::optional<std::shared_ptr<RegistryKey>> ParseRegistryExport(std::string_view text, std::string_view rootName,
                                                                std::string* problem = nullptr);
// The export text of `root`; `sizeHint`, the size of the text last read or
// written, saves growing the result step by step.
std::string FormatRegistryExport(const RegistryKey& root, size_t sizeHint = 0);

}  // namespace targeton::posix
