// The generic parameter engine: loads and stores a list of typed values in one
// of three storages, driven by a list of keys and a string of type keywords.
//
// TypeList holds keywords separated by single spaces ("UINT", "DWORD", "INT",
// "FLOAT", "DOUBLE", "STRING", "LSS", ASCII case ignored). Every token, an empty
// or unknown one included, takes the next key and the next value pointer. The
// storage is the preset tree when `element` is given, else the registry key
// `section` below `rootKey`, else the section `section` of the INI file
// `profilePath`, else nothing.
//
// Runs on the caller's thread and keeps no state. Allocation failure (key
// strings, LSS blocks) is thrown to the caller as std::bad_alloc.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "targeton/plugin.h"

struct PresetElement;

namespace targeton {

// The record behind an "LSS" value pointer. A load stores a new block of Size
// bytes from the global operator new, which the caller releases with the global
// operator delete; the block Data pointed to before is not released.
struct LssBlock {
    uint32_t Size = 0;
    unsigned char* Data = nullptr;
};

enum class ParameterType { UInt, DWord, Int, Float, Double, String, Lss, Unrecognised };

inline constexpr size_t kMaxTypeListLength = 1023;

// The type a token names; Unrecognised for anything else, the empty token too.
ParameterType KeywordType(std::string_view token);

// Where the values live; exactly what the caller passed.
struct StorageTarget {
    const char* profilePath;
    const char* section;
    HKEY rootKey;
    PresetElement* element;
};

// The engine's core over type-erased value pointers. A list longer than
// kMaxTypeListLength is refused: nothing is read, and a save writes nothing and
// returns 0. Tokens beyond the last value pointer are not processed.
void LoadParameterList(const StorageTarget& target, const char* const* ParameterNames, const char* TypeList,
                       std::span<void* const> values);
uint32_t SaveParameterList(const StorageTarget& target, const char* const* ParameterNames, const char* TypeList,
                           std::span<const void* const> values);

// What a value pointer may point to.
template <typename T>
concept ParameterValue = std::same_as<T, uint32_t> || std::same_as<T, int32_t> || std::same_as<T, float> ||
    std::same_as<T, double> || std::same_as<T, std::string> || std::same_as<T, LssBlock>;

// Each value that the storage holds is written through its pointer; the others
// keep what the caller put there (the INI storage's FLOAT, DOUBLE and STRING
// rules aside).
template <ParameterValue... Values>
void LoadParameters(const char* profilePath, const char* section, HKEY rootKey, PresetElement* element,
                    const char* const* ParameterNames, const char* TypeList, Values*... values) {
    void* const pointers[] = {static_cast<void*>(values)..., nullptr};
    LoadParameterList({profilePath, section, rootKey, element}, ParameterNames, TypeList,
                      std::span<void* const>(pointers, sizeof...(Values)));
}

// Returns 0 when the registry key can be neither created nor opened for
// writing (or the list is too long), 1 otherwise, also when single writes fail.
template <ParameterValue... Values>
uint32_t SaveParameters(const char* profilePath, const char* section, HKEY rootKey, PresetElement* element,
                        const char* const* ParameterNames, const char* TypeList, const Values*... values) {
    const void* const pointers[] = {static_cast<const void*>(values)..., nullptr};
    return SaveParameterList({profilePath, section, rootKey, element}, ParameterNames, TypeList,
                             std::span<const void* const>(pointers, sizeof...(Values)));
}

}  // namespace targeton
