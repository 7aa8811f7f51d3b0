/*
 * Moves typed values in and out of one registry key, which the constructor opens and the
 * destructor closes. Load and Save use the key without testing it, so they may run only after
 * Opened() has returned true. Fixed-size types go through QueryExact, while STRING and LSS go
 * through QueryAll, which asks for the size first. A load that finds nothing usable leaves the
 * caller's value alone, and a failed store is not reported.
 */
#include "persistence/registry_storage.h"

#include <cstring>
#include <new>
#include <string>

namespace targeton {
namespace {

// Loads ask for read access alone, so a key the user may not change can still be loaded.
constexpr REGSAM kReadAccess = KEY_READ;
constexpr REGSAM kWriteAccess = KEY_WRITE;
constexpr DWORD kStoredType = REG_NONE;

// The value's data when it has exactly `size` bytes; otherwise `out` is left
// alone (a 2-byte value would change only half of it, an 8-byte one would not
// fit).
bool QueryExact(HKEY key, const char* name, void* out, DWORD size) {
    // Has to hold the largest size passed in, which is 8 for DOUBLE.
    unsigned char buffer[8];
    DWORD got = size;
    // `got` goes in as the capacity and comes out as the stored size: for a size of 4, an 8-byte
    // value fails the call, and a 2-byte one succeeds but fails the comparison. The value's type
    // is not requested, so a 4-byte REG_DWORD is accepted too.
    if (RegQueryValueExA(key, name, nullptr, nullptr, buffer, &got) != ERROR_SUCCESS || got != size) return false;
    std::memcpy(out, buffer, size);
    return true;
}

// The value's whole data, whatever its size.
bool QueryAll(HKEY key, const char* name, std::string& out) {
    DWORD size = 0;
    // A null data pointer asks for the size alone.
    if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
    std::string data(size, '\0');
    DWORD got = size;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(data.data()), &got) != ERROR_SUCCESS)
        return false;
    // The value may have shrunk between the two queries; one that grew makes the second query
    // fail, and `out` stays as it was.
    data.resize(got);
    out = std::move(data);
    return true;
}

void Store(HKEY key, const char* name, const void* data, DWORD size) {
    RegSetValueExA(key, name, 0, kStoredType, static_cast<const BYTE*>(data), size);
}

}  // namespace

RegistryStorage::RegistryStorage(HKEY rootKey, const char* section, Mode mode) {
    // Creating a key that already exists just opens it, so repeated saves keep its other values.
    const LONG rc = mode == Mode::Read
                        ? RegOpenKeyExA(rootKey, section, 0, kReadAccess, &key)
                        : RegCreateKeyExA(rootKey, section, 0, nullptr, 0, kWriteAccess, nullptr, &key, nullptr);
    opened = rc == ERROR_SUCCESS;
}

RegistryStorage::~RegistryStorage() {
    if (opened) RegCloseKey(key);
}

void RegistryStorage::Load(ParameterType type, const char* name, void* value) const {
    switch (type) {
        case ParameterType::UInt:
        case ParameterType::DWord:
        case ParameterType::Int:
        case ParameterType::Float:
            QueryExact(key, name, value, 4);
            return;
        case ParameterType::Double:
            QueryExact(key, name, value, 8);
            return;
        case ParameterType::String: {
            std::string text;
            if (QueryAll(key, name, text)) *static_cast<std::string*>(value) = std::move(text);
            return;
        }
        case ParameterType::Lss: {
            std::string data;
            if (!QueryAll(key, name, data)) return;
            auto* block = static_cast<LssBlock*>(value);
            // Allocated before the block is touched, so a std::bad_alloc leaves the caller's Size
            // and Data unchanged.
            auto* bytes = static_cast<unsigned char*>(::operator new(data.size()));
            if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
            block->Size = static_cast<uint32_t>(data.size());
            block->Data = bytes;
            return;
        }
        case ParameterType::Unrecognised:
            return;
    }
}

void RegistryStorage::Save(ParameterType type, const char* name, const void* value) const {
    switch (type) {
        case ParameterType::UInt:
        case ParameterType::DWord:
        // FLOAT is stored as its raw bytes, so it comes back exactly, without the rounding of the
        // INI text.
        case ParameterType::Int:
        case ParameterType::Float:
            Store(key, name, value, 4);
            return;
        case ParameterType::Double:
            Store(key, name, value, 8);
            return;
        case ParameterType::String: {
            const auto& text = *static_cast<const std::string*>(value);
            // No terminator is stored: "abc" takes 3 bytes, and a load restores the length from
            // the value's size.
            Store(key, name, text.data(), static_cast<DWORD>(text.size()));
            return;
        }
        case ParameterType::Lss: {
            const auto* block = static_cast<const LssBlock*>(value);
            Store(key, name, block->Data, block->Size);
            return;
        }
        case ParameterType::Unrecognised:
            return;
    }
}

}  // namespace targeton
