// Arbitrary bytes as an INI or XML preset file, its three parameters read as
// stored before the plug-in reads them. The first byte chooses the storage
// and the section or element; the rest is the file. Checks: no crash; the
// three values come in their order, a missing one with no text and no
// problem; a value is refused exactly when its text is not a whole number
// (blanks around an optional sign and digits); the check of the stored
// numbers refuses exactly when one is refused, and never when the command
// line replaces all three.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/errors.h"
#include "presets/preset_choice.h"
#include "presets/stored_values.h"
#include "scratch_dir.h"

namespace {

bool WholeNumber(std::string text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (text[0] == '+' || text[0] == '-') text.erase(0, 1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* places[] = {"Preset", "preset", "", "Targeton"};
    if (size == 0) return 0;
    const bool xml = data[0] & 4;
    static const std::string ini = fuzz::Scratch().File("preset.ini");
    static const std::string xmlFile = fuzz::Scratch().File("preset.xml");
    host::PresetChoice preset;
    preset.kind = xml ? host::PresetChoice::Kind::Xml : host::PresetChoice::Kind::Ini;
    preset.file = xml ? xmlFile : ini;
    (xml ? preset.element : preset.section) = places[data[0] & 3];
    if (!fuzz::WriteFile(preset.file, data + 1, size - 1)) std::abort();

    std::vector<host::StoredValue> values;
    try {
        values = host::ReadStoredValues(preset);
    } catch (const host::HostError&) {
        return 0;  // an XML file that does not parse, or lacks the element
    }
    static const char* names[] = {"TargL", "TargR", "LochCh"};
    if (values.size() != 3) std::abort();
    bool refused = false;
    for (size_t i = 0; i < 3; ++i) {
        const host::StoredValue& v = values[i];
        if (v.name != names[i]) std::abort();
        if (!v.present && (!v.text.empty() || !v.problem.empty())) std::abort();
        if (v.present && v.problem.empty() != WholeNumber(v.text)) std::abort();
        refused = refused || !v.problem.empty();
    }
    bool threw = false;
    try {
        host::CheckStoredNumbers(values, preset, host::Overrides{});
    } catch (const host::HostError&) {
        threw = true;
    }
    if (threw != refused) std::abort();
    try {
        host::CheckStoredNumbers(values, preset, host::Overrides{50u, std::nullopt, true});
    } catch (const host::HostError&) {
        std::abort();
    }
    return 0;
}
