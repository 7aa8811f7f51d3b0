/*
 * Reads three named entries of a preset from an INI section, an XML element's children or a
 * registry key, and records for each whether it was found, its text and what keeps it from being a
 * whole number. ReadStoredValues picks the reader by the preset's kind; a bad number is not an
 * error there but travels on as the problem text of its StoredValue. CheckStoredNumbers then turns
 * the first problem that no override covers into a HostError.
 */
#include "presets/stored_values.h"

#include <cstdio>
#include <memory>

#include "base/errors.h"
#include "presets/ini_transaction.h"
#include "presets/xml_preset.h"
#include "targeton/preset_tree.h"
#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/platform.h"
#endif

namespace host {
namespace {

// The readers return their results in this order, so it also decides which of several problems is
// reported. CheckStoredNumbers compares with the same spellings; a name changed here must change
// there too.
constexpr const char* kNames[] = {"TargL", "TargR", "LochCh"};

// A whole number as the user wrote it: digits after an optional sign, with
// blanks around them (the range is checked on the value the plug-in reads).
std::string NumberProblem(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "is empty, not a whole number";
    const size_t last = text.find_last_not_of(" \t");
    // Digits must follow the sign directly: "-5" passes, while "- 5" fails at the blank in the
    // loop below.
    if (text[first] == '+' || text[first] == '-') ++first;
    // A sign alone ends here: for "-" first has moved to 1 while last is still 0.
    if (first > last) return "is not a whole number";
    for (size_t i = first; i <= last; ++i)
        if (text[i] < '0' || text[i] > '9') return "is not a whole number";
    return "";
}

std::vector<StoredValue> FromIni(const PresetChoice& preset) {
    // A default that no stored text can be: a missing entry is told apart.
    static const char kAbsent[] = "\x01";
    std::vector<StoredValue> values;
    const std::string readable = ProfileReadName(preset.file);
    for (const char* name : kNames) {
        char text[1024];
        GetPrivateProfileStringA(preset.section.c_str(), name, kAbsent, text, sizeof text, readable.c_str());
        // An entry with nothing after its "=" is present with empty text and gets the problem "is
        // empty"; an entry that is not there comes back as kAbsent and is left without text or
        // problem.
        StoredValue v{name, std::string(text) != kAbsent, text, ""};
        if (!v.present) v.text.clear();
        if (v.present) v.problem = NumberProblem(v.text);
        values.push_back(v);
    }
    return values;
}

std::vector<StoredValue> FromXml(const PresetChoice& preset) {
    const std::unique_ptr<PresetElement> tree = ReadXmlPreset(preset.file, preset.element);
    std::vector<StoredValue> values;
    for (const char* name : kNames) {
        StoredValue v{name, false, "", ""};
        const PresetElement* child = tree->FindChild(name);
        std::string text;
        // A child element without a Value attribute counts as a missing entry, just like no child
        // at all.
        if (child != nullptr && child->GetAttribute("Value", &text)) {
            v.present = true;
            v.text = text;
            v.problem = NumberProblem(v.text);
        }
        values.push_back(v);
    }
    return values;
}

// The value in the registry editor's export form: "text" for a string,
// else hex(type):bytes.
std::string ExportForm(DWORD type, const unsigned char* data, DWORD size) {
    // The stored size of a string counts its closing zero, which is left out of the quotes. A
    // REG_SZ without that zero falls through to the hex form, so its exact bytes can be seen.
    if (type == REG_SZ && size > 0 && data[size - 1] == 0)
        return "\"" + std::string(reinterpret_cast<const char*>(data), size - 1) + "\"";
    std::string text = "hex(" + std::to_string(type) + "):";
    for (DWORD i = 0; i < size; ++i) {
        // Room for a comma, two hex digits and the terminating zero. A DWORD (type 4) of 90 comes
        // out as "hex(4):5a,00,00,00", lowest byte first.
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", data[i]);
        text += byte;
    }
    return text;
}

std::vector<StoredValue> FromRegistry(const PresetChoice& preset) {
    std::vector<StoredValue> values;
    HKEY key = nullptr;
    // A key that cannot be opened is no error here: all three entries are then returned as
    // missing.
    const bool opened = RegOpenKeyExA(HKEY_CURRENT_USER, preset.key.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    for (const char* name : kNames) {
        StoredValue v{name, false, "", ""};
        DWORD type = 0, size = 0;
        if (opened && RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            std::vector<unsigned char> data(size);
            // The first query asked only for the size. If the value has grown since, this second
            // query fails and the entry stays missing; if it has shrunk, got holds the count
            // really read, which the text and the length check use.
            DWORD got = size;
            if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &got) == ERROR_SUCCESS) {
                v.present = true;
                v.text = ExportForm(type, data.data(), got);
                // The plug-in stores 4 bytes of type 0; a DWORD or 4 raw bytes
                // are numbers too. Strings are not, whatever their length.
                if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
                    v.problem = "is a string, not a 4-byte number";
                } else if (got != 4) {
                    v.problem = "is " + std::to_string(got) + " bytes, not a 4-byte number";
                }
            }
        }
        values.push_back(v);
    }
    if (opened) RegCloseKey(key);
    return values;
}

}  // namespace

std::vector<StoredValue> ReadStoredValues(const PresetChoice& preset) {
    switch (preset.kind) {
        case PresetChoice::Kind::Defaults:
            return {};
        case PresetChoice::Kind::Ini:
            return FromIni(preset);
        case PresetChoice::Kind::Xml:
            return FromXml(preset);
        case PresetChoice::Kind::Registry:
            return FromRegistry(preset);
    }
    return {};
}

void CheckStoredNumbers(const std::vector<StoredValue>& values, const PresetChoice& preset,
                        const Overrides& overrides) {
    for (const StoredValue& v : values) {
        if (v.problem.empty()) continue;
        // A lock override replaces TargR as well as LochCh. With "ninety" stored for TargR, either
        // overrides.right or overrides.lock lets the preset through, while overrides.left alone
        // does not.
        const bool replaced = (v.name == "TargL" && overrides.left) ||
                              (v.name == "TargR" && (overrides.right || overrides.lock)) ||
                              (v.name == "LochCh" && overrides.lock);
        if (!replaced) throw HostError(Describe(preset) + ": " + v.name + "=" + v.text + " " + v.problem);
    }
}

}  // namespace host
