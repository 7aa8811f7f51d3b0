// XML preset files through pugixml: an element of the file becomes a preset
// tree with the same names, attributes in order and children, and changes the
// plug-in makes to that tree go back into the file with the rest kept.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "targeton/preset_tree.h"

namespace host {

inline constexpr int kMaxXmlDepth = 256;

// The steps of an element path "a/b/c". Throws HostError (naming `file`) for
// an empty step, a step that is not an XML element name, or a path deeper than
// kMaxXmlDepth.
std::vector<std::string> ElementPathSteps(const std::string& elementPath, const std::string& file);

// The element at `elementPath` ("a/b/c" below the root; empty: the root) of an
// existing file. Throws HostError when the file cannot be read, the element is
// missing, or the tree is deeper than kMaxXmlDepth.
std::unique_ptr<PresetElement> ReadXmlPreset(const std::string& file, const std::string& elementPath);

// Lets `update` change the element at `elementPath` of the file (created, with
// a new file's root element named "Preset", when missing) as a preset tree,
// then writes the file back whole and crash-safely: only the element's own
// markup is written anew; every byte outside it stays. Names match without
// regard to ASCII case, as in the preset tree.
void UpdateXmlPreset(const std::string& file, const std::string& elementPath,
                     const std::function<void(PresetElement&)>& update);

}  // namespace host
