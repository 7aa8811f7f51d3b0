#include "persistence/parameter_list.h"

#include <cstring>
#include <type_traits>

#include "persistence/ini_storage.h"
#include "persistence/registry_storage.h"
#include "persistence/tree_storage.h"
#include "platform/read_lock.h"
#include "targeton/value_text.h"

namespace targeton {
namespace {

// Calls visit(type, index) for each token of the list in order, pairing the
// index-th token with the index-th key and value; stops when visit returns false.
template <typename Visit>
void ForEachToken(std::string_view list, Visit visit) {
    // For "INT  FLOAT" with two spaces, the visits are Int at 0, Unrecognised at 1 for the empty
    // token, and Float at 2. An empty list gives no visit.
    size_t position = 0, index = 0;
    while (position < list.size()) {
        const size_t space = list.find(' ', position);
        const size_t end = space == std::string_view::npos ? list.size() : space;
        if (!visit(KeywordType(list.substr(position, end - position)), index++)) return;
        // Without this return, npos + 1 would wrap to 0 and the walk would start again from the
        // first token.
        if (space == std::string_view::npos) return;
        position = space + 1;  // a single trailing space adds no token
    }
}

// Exactly kMaxTypeListLength characters still pass; a null list is refused like one that is too
// long.
bool Acceptable(const char* typeList) { return typeList != nullptr && std::strlen(typeList) <= kMaxTypeListLength; }

// Hands each token's type, key and value pointer to the storage, in list
// order: a load for value pointers the engine writes through, a save for const
// ones.
template <typename Storage, typename Pointer>
void TransferEach(const Storage& storage, const char* const* names, const char* typeList, std::span<Pointer> values) {
    ForEachToken(typeList, [&](ParameterType type, size_t i) {
        // Tested before names[i] is read, so surplus tokens never index past the keys that belong
        // to the values.
        if (i >= values.size()) return false;
        // The pointers are const themselves in both directions, so the test has to look at what
        // they point to: void for a load, const void for a save.
        if constexpr (std::is_const_v<std::remove_pointer_t<Pointer>>) {
            storage.Save(type, names[i], values[i]);
        } else {
            storage.Load(type, names[i], values[i]);
        }
        return true;
    });
}

}  // namespace

ParameterType KeywordType(std::string_view token) {
    static constexpr std::pair<std::string_view, ParameterType> kKeywords[] = {
        {"UINT", ParameterType::UInt},   {"DWORD", ParameterType::DWord},   {"INT", ParameterType::Int},
        {"FLOAT", ParameterType::Float}, {"DOUBLE", ParameterType::Double}, {"STRING", ParameterType::String},
        {"LSS", ParameterType::Lss},
    };
    for (const auto& [keyword, type] : kKeywords)
        if (text::SameName(token, keyword)) return type;
    return ParameterType::Unrecognised;
}

void LoadParameterList(const StorageTarget& target, const char* const* ParameterNames, const char* TypeList,
                       std::span<void* const> values) {
    if (!Acceptable(TypeList)) return;
    if (target.element != nullptr) return TransferEach(TreeStorage(target.element), ParameterNames, TypeList, values);
    // Every value of the preset from one version of its file: a writer that
    // replaces it between two values would hand out a preset nobody stored.
    if (target.rootKey != nullptr) {
        const platform::RegistryReadLock lock(target.rootKey);
        const RegistryStorage registry(target.rootKey, target.section, RegistryStorage::Mode::Read);
        if (registry.Opened()) TransferEach(registry, ParameterNames, TypeList, values);
        return;
    }
    if (target.profilePath != nullptr) {
        const platform::ProfileReadLock lock(target.profilePath);
        TransferEach(IniStorage(target.profilePath, target.section), ParameterNames, TypeList, values);
    }
}

uint32_t SaveParameterList(const StorageTarget& target, const char* const* ParameterNames, const char* TypeList,
                           std::span<const void* const> values) {
    if (!Acceptable(TypeList)) return 0;
    if (target.element != nullptr) {
        TransferEach(TreeStorage(target.element), ParameterNames, TypeList, values);
        return 1;
    }
    if (target.rootKey != nullptr) {
        // Write mode creates a missing key, so the first save into a new section works.
        const RegistryStorage registry(target.rootKey, target.section, RegistryStorage::Mode::Write);
        if (!registry.Opened()) return 0;
        TransferEach(registry, ParameterNames, TypeList, values);
        return 1;
    }
    if (target.profilePath != nullptr)
        TransferEach(IniStorage(target.profilePath, target.section), ParameterNames, TypeList, values);
    // Also reached when the target names no storage at all; nothing is written and the result is
    // still 1.
    return 1;
}

}  // namespace targeton
