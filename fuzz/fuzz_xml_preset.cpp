// Arbitrary bytes as an XML preset file, read and changed as the preset
// commands do. The first byte chooses the element path; the rest is the file.
// Checks: no crash; a file that reads is changed (the element's TargL set, a
// new child made), the changed file reads back with the change and its
// other values kept (the splice wrote whole markup), and a file refused is
// left byte for byte as it was.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/errors.h"
#include "presets/xml_encoding.h"
#include "presets/xml_preset.h"
#include "scratch_dir.h"
#include "targeton/preset_tree.h"

namespace {

std::string Attribute(const PresetElement& element, const char* child, const char* name) {
    const PresetElement* c = element.FindChild(child);
    std::string value;
    if (c == nullptr || !c->GetAttribute(name, &value)) return "<none>";
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* paths[] = {"", "Targeton", "a/b", "Preset/Targeton"};
    if (size == 0) return 0;
    const std::string elementPath = paths[data[0] & 3];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    static const std::string file = fuzz::Scratch().File("preset.xml");
    if (!fuzz::WriteFile(file, bytes.data(), bytes.size())) std::abort();

    std::unique_ptr<PresetElement> before;
    try {
        before = host::ReadXmlPreset(file, elementPath);
    } catch (const host::HostError&) {
    }
    // A file that does not parse is refused when changed too, and left alone.
    bool changed = false;
    try {
        host::UpdateXmlPreset(file, elementPath, [&](PresetElement& tree) {
            PresetElement* child = tree.FindChild("TargL");
            if (child == nullptr) child = tree.CreateChild("TargL");
            child->SetAttribute("Value", "123");
        });
        changed = true;
    } catch (const host::HostError&) {
    }
    const std::string after = fuzz::ReadFile(file);
    if (!changed) {
        if (after != bytes) std::abort();
        return 0;
    }
    std::unique_ptr<PresetElement> read;
    try {
        read = host::ReadXmlPreset(file, elementPath);
    } catch (const host::HostError&) {
        std::abort();  // the file written does not read back
    }
    if (Attribute(*read, "TargL", "Value") != "123") std::abort();
    if (before) {
        for (const char* name : {"TargR", "LochCh"})
            if (Attribute(*before, name, "Value") != Attribute(*read, name, "Value")) std::abort();
    }
    return 0;
}
