/*
 * Reads a preset element out of an XML file into a PresetElement tree, or edits one in place. Both
 * paths load the document, walk to the element by a slash-separated path and copy it into a tree.
 * An update also records which XML node each tree node came from, lets the caller change the tree,
 * then merges it back into the loaded document. Whatever the tree does not carry, such as text,
 * comments and elements outside the path, thus survives the save.
 */
#include "xml_preset.h"

#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "atomic_output.h"
#include "plugin_library.h"

namespace host {
namespace {

// Empty parts are dropped: "/a//b/" gives a and b, and an empty path gives no parts, so Find
// returns the root itself.
std::vector<std::string> PathParts(const std::string& elementPath) {
    std::vector<std::string> parts;
    std::stringstream in(elementPath);
    for (std::string part; std::getline(in, part, '/');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// Copies a pugixml element and its element descendants into `out`, keeping
// which tree node came from which XML node.
void ToTree(const pugi::xml_node& node, PresetElement& out, int depth, std::map<const PresetNode*, pugi::xml_node>& map,
            const std::string& file) {
    // Callers start at depth 1, so a tree of exactly kMaxXmlDepth levels still passes; the check
    // also bounds the recursion.
    if (depth > kMaxXmlDepth)
        throw HostError(file + ": the preset tree is deeper than " + std::to_string(kMaxXmlDepth) + " levels");
    // The key is the node's address, so the tree must stay where it is until FromTree has run.
    map[&out] = node;
    for (const pugi::xml_attribute& a : node.attributes()) out.SetAttribute(a.name(), a.value());
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        ToTree(child, *out.CreateChild(child.name()), depth + 1, map, file);
    }
}

// Overwrites or appends, never removes: an attribute the tree lacks keeps its value in the XML.
void CopyAttributes(const PresetElement& from, pugi::xml_node& to) {
    for (const PresetAttribute& a : from.GetAttributes()) {
        pugi::xml_attribute attribute = to.attribute(a.name.c_str());
        if (!attribute) attribute = to.append_attribute(a.name.c_str());
        attribute.set_value(a.value.c_str());
    }
}

void AppendNew(const PresetElement& from, pugi::xml_node parent) {
    pugi::xml_node node = parent.append_child(from.GetName().c_str());
    CopyAttributes(from, node);
    for (const PresetNode* c = from.GetFirstChild(); c; c = c->GetNextSibling())
        AppendNew(*static_cast<const PresetElement*>(c), node);
}

// Writes the tree's attributes back onto the XML nodes it came from, and
// appends the elements that are new.
void FromTree(const PresetElement& tree, const std::map<const PresetNode*, pugi::xml_node>& map) {
    pugi::xml_node node = map.at(&tree);
    CopyAttributes(tree, node);
    for (const PresetNode* c = tree.GetFirstChild(); c; c = c->GetNextSibling()) {
        const auto* child = static_cast<const PresetElement*>(c);
        // A child without an entry was added after ToTree ran, so its whole subtree is appended.
        if (map.count(child)) {
            FromTree(*child, map);
        } else {
            AppendNew(*child, node);
        }
    }
}

// With `mustExist` false a missing file gives an empty document, but a file that exists and does
// not parse still throws, so an update cannot replace it.
pugi::xml_document Load(const std::string& file, bool mustExist) {
    pugi::xml_document doc;
    if (!mustExist && !std::filesystem::exists(file)) return doc;
    // parse_default drops comments; without the extra flag an update would lose them on saving.
    const pugi::xml_parse_result result = doc.load_file(file.c_str(), pugi::parse_default | pugi::parse_comments);
    if (!result) throw HostError(file + ": " + (std::filesystem::exists(file) ? result.description() : "no such file"));
    if (!doc.document_element()) throw HostError(file + ": no root element");
    return doc;
}

// The element at the path; created when `create`.
pugi::xml_node Find(pugi::xml_node root, const std::string& elementPath, bool create, const std::string& file) {
    pugi::xml_node node = root;
    for (const std::string& part : PathParts(elementPath)) {
        // Takes the first child of that name where several share it.
        pugi::xml_node next = node.child(part.c_str());
        if (!next && create) next = node.append_child(part.c_str());
        if (!next) throw HostError(file + ": no element " + elementPath + " below the root");
        node = next;
    }
    return node;
}

}  // namespace

std::unique_ptr<PresetElement> ReadXmlPreset(const std::string& file, const std::string& elementPath) {
    pugi::xml_document doc = Load(file, true);
    pugi::xml_node node = Find(doc.document_element(), elementPath, false, file);
    auto tree = std::make_unique<PresetElement>();
    tree->SetName(node.name());
    std::map<const PresetNode*, pugi::xml_node> map;
    ToTree(node, *tree, 1, map, file);
    return tree;
}

void UpdateXmlPreset(const std::string& file, const std::string& elementPath,
                     const std::function<void(PresetElement&)>& update) {
    pugi::xml_document doc = Load(file, false);
    if (!doc.document_element()) doc.append_child("Preset");
    pugi::xml_node node = Find(doc.document_element(), elementPath, true, file);
    PresetElement tree;
    tree.SetName(node.name());
    std::map<const PresetNode*, pugi::xml_node> map;
    ToTree(node, tree, 1, map, file);
    // The file is written only in the last step, so an exception from `update` leaves it as it
    // was.
    update(tree);
    FromTree(tree, map);
    std::ostringstream text;
    doc.save(text, "  ");
    WriteFileAtomically(file, text.str());
}

}  // namespace host
