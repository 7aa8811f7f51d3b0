// Builds without an XML library: XML presets are refused with a sentence.
#include "base/errors.h"
#include "presets/xml_preset.h"

namespace host {

std::vector<std::string> ElementPathSteps(const std::string&, const std::string&) { return {}; }

std::unique_ptr<PresetElement> ReadXmlPreset(const std::string&, const std::string&) {
    throw HostError("XML presets are not available in this build");
}

void UpdateXmlPreset(const std::string&, const std::string&, const std::function<void(PresetElement&)>&) {
    throw HostError("XML presets are not available in this build");
}

}  // namespace host
