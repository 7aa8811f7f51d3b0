#include "persistence/parameter_list.h"

#include <cstring>

#include "persistence/ini_storage.h"
#include "persistence/registry_storage.h"
#include "persistence/tree_storage.h"

namespace targeton {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameKeyword(std::string_view token, std::string_view keyword) {
    if (token.size() != keyword.size()) return false;
    for (size_t i = 0; i < token.size(); ++i)
        if (Upper(token[i]) != keyword[i]) return false;
    return true;
}

// Calls visit(type, index) for each token of the list in order, pairing the
// index-th token with the index-th key and value; stops when visit returns false.
template <typename Visit>
void ForEachToken(std::string_view list, Visit visit) {
    size_t position = 0, index = 0;
    while (position < list.size()) {
        const size_t space = list.find(' ', position);
        const size_t end = space == std::string_view::npos ? list.size() : space;
        if (!visit(KeywordType(list.substr(position, end - position)), index++)) return;
        if (space == std::string_view::npos) return;
        position = space + 1;  // a single trailing space adds no token
    }
}

bool Acceptable(const char* typeList) { return typeList != nullptr && std::strlen(typeList) <= kMaxTypeListLength; }

template <typename Storage, typename Pointers>
void LoadEach(const Storage& storage, const char* const* names, const char* typeList, Pointers values) {
    ForEachToken(typeList, [&](ParameterType type, size_t i) {
        if (i >= values.size()) return false;
        storage.Load(type, names[i], values[i]);
        return true;
    });
}

template <typename Storage, typename Pointers>
void SaveEach(const Storage& storage, const char* const* names, const char* typeList, Pointers values) {
    ForEachToken(typeList, [&](ParameterType type, size_t i) {
        if (i >= values.size()) return false;
        storage.Save(type, names[i], values[i]);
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
        if (SameKeyword(token, keyword)) return type;
    return ParameterType::Unrecognised;
}

void LoadParameterList(const StorageTarget& target, const char* const* ParameterNames, const char* TypeList,
                       std::span<void* const> values) {
    if (!Acceptable(TypeList)) return;
    if (target.element != nullptr) return LoadEach(TreeStorage(target.element), ParameterNames, TypeList, values);
    if (target.rootKey != nullptr) {
        const RegistryStorage registry(target.rootKey, target.section, RegistryStorage::Mode::Read);
        if (registry.Opened()) LoadEach(registry, ParameterNames, TypeList, values);
        return;
    }
    if (target.profilePath != nullptr)
        LoadEach(IniStorage(target.profilePath, target.section), ParameterNames, TypeList, values);
}

uint32_t SaveParameterList(const StorageTarget& target, const char* const* ParameterNames, const char* TypeList,
                           std::span<const void* const> values) {
    if (!Acceptable(TypeList)) return 0;
    if (target.element != nullptr) {
        SaveEach(TreeStorage(target.element), ParameterNames, TypeList, values);
        return 1;
    }
    if (target.rootKey != nullptr) {
        const RegistryStorage registry(target.rootKey, target.section, RegistryStorage::Mode::Write);
        if (!registry.Opened()) return 0;
        SaveEach(registry, ParameterNames, TypeList, values);
        return 1;
    }
    if (target.profilePath != nullptr)
        SaveEach(IniStorage(target.profilePath, target.section), ParameterNames, TypeList, values);
    return 1;
}

}  // namespace targeton
