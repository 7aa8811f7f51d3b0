/*
 * Reads and writes typed values as entries of one INI section, with Load and Save as matching
 * switches over the type. Numbers and strings travel as text, while an LSS block takes a size
 * entry and a structure entry. A null section makes both do nothing, and neither reports a failed
 * read or write to its caller.
 */
#include "persistence/ini_storage.h"

#include <array>
#include <cstring>
#include <new>
#include <string>

#include "platform/ascii_text.h"
#include "platform/platform.h"
#include "targeton/value_text.h"

namespace targeton {
namespace {

constexpr DWORD kReadBuffer = 1024;  // a longer entry arrives cut to 1023 characters

// Text with a line break would add lines, and so entries or sections, to the
// file: such keys and values are never written.
bool Writable(std::string_view text) { return !ascii::HasLineBreak(text); }

// Returns the entry's text up to its terminator, or defaultText when the entry is missing.
std::string ReadText(const char* section, const char* key, const char* defaultText, const char* path) {
    std::array<char, kReadBuffer> buffer{};
    GetPrivateProfileStringA(section, key, defaultText, buffer.data(), kReadBuffer, path);
    return std::string(buffer.data());
}

// A refused pair is skipped silently, and an entry already in the file stays as it is.
void WriteText(const char* section, const std::string& key, const std::string& text, const char* path) {
    if (!Writable(key) || !Writable(text)) return;
    WritePrivateProfileStringA(section, key.c_str(), text.c_str(), path);
}

}  // namespace

void IniStorage::Load(ParameterType type, const char* key, void* value) const {
    // A null section would make the platform list section names instead.
    if (section == nullptr) return;
    switch (type) {
        case ParameterType::UInt:
        case ParameterType::DWord:
        case ParameterType::Int: {
            // Signed and unsigned integers of one width may alias, so a single int32_t path serves
            // all three keywords. The current value is the default, so a missing key writes the
            // same number back.
            auto* v = static_cast<int32_t*>(value);
            *v = static_cast<int32_t>(GetPrivateProfileIntA(section, key, *v, path));
            return;
        }
        case ParameterType::Float: {
            // The default makes a round trip through text too, so a missing key can still round
            // the value: 0.1234567 comes back as 0.123457.
            auto* v = static_cast<float*>(value);
            *v = static_cast<float>(
                text::ParseDouble(ReadText(section, key, text::FormatG(static_cast<double>(*v)).c_str(), path)));
            return;
        }
        case ParameterType::Double: {
            auto* v = static_cast<double*>(value);
            *v = text::ParseDouble(ReadText(section, key, text::FormatG(*v).c_str(), path));
            return;
        }
        // Unlike the numbers, a string does not fall back on its current content: a missing entry
        // makes it empty.
        case ParameterType::String:
            *static_cast<std::string*>(value) = ReadText(section, key, "", path);
            return;
        case ParameterType::Lss: {
            auto* block = static_cast<LssBlock*>(value);
            const std::string sizeKey = "SIZE_LSS_" + std::string(key), dataKey = "DATA_LSS_" + std::string(key);
            // A missing size entry reads as 0, and the block is still replaced, by a zero-byte
            // allocation that the caller has to release like any other.
            const uint32_t size = GetPrivateProfileIntA(section, sizeKey.c_str(), 0, path);
            // Zero-filled, so a missing or short data entry hands out no stale memory.
            auto* data = static_cast<unsigned char*>(::operator new(size));
            std::memset(data, 0, size);
            block->Size = size;
            block->Data = data;
            GetPrivateProfileStructA(section, dataKey.c_str(), data, size, path);
            return;
        }
        case ParameterType::Unrecognised:
            return;
    }
}

void IniStorage::Save(ParameterType type, const char* key, const void* value) const {
    // The section is checked once here; WriteText checks the keys and texts.
    if (section == nullptr || !Writable(section)) return;
    const std::string k = key;
    switch (type) {
        // Unsigned values go out as signed text: 4294967295 is written as -1, which loads back as
        // the same 32 bits.
        case ParameterType::UInt:
        case ParameterType::DWord:
        case ParameterType::Int:
            WriteText(section, k, text::FormatInt(*static_cast<const int32_t*>(value)), path);
            return;
        case ParameterType::Float:
            WriteText(section, k, text::FormatG(static_cast<double>(*static_cast<const float*>(value))), path);
            return;
        case ParameterType::Double:
            WriteText(section, k, text::FormatG(*static_cast<const double*>(value)), path);
            return;
        case ParameterType::String:
            WriteText(section, k, *static_cast<const std::string*>(value), path);
            return;
        case ParameterType::Lss: {
            const auto* block = static_cast<const LssBlock*>(value);
            const std::string dataKey = "DATA_LSS_" + k;
            WriteText(section, "SIZE_LSS_" + k, text::FormatInt(static_cast<int32_t>(block->Size)), path);
            // The structure call bypasses WriteText, so its key needs its own check. The data
            // needs none, because the platform writes it as hexadecimal digits.
            if (!Writable(dataKey)) return;
            WritePrivateProfileStructA(section, dataKey.c_str(), block->Data, block->Size, path);
            return;
        }
        case ParameterType::Unrecognised:
            return;
    }
}

}  // namespace targeton
