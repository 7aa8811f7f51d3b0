#include "presets/xml_preset.h"

#include <cstring>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "base/errors.h"
#include "base/users_files.h"
#include "presets/storage_checks.h"
#include "presets/xml_encoding.h"
#include "targeton/value_text.h"

namespace host {
namespace {

// Why the XML parser stopped, in the host's words.
std::string ParseFailureWords(pugi::xml_parse_status status) {
    switch (status) {
        case pugi::status_out_of_memory:
            return "out of memory";
        case pugi::status_bad_end_element:
        case pugi::status_end_element_mismatch:
            return "an end tag does not match the element it closes";
        case pugi::status_unrecognized_tag:
        case pugi::status_bad_start_element:
        case pugi::status_bad_attribute:
            return "a tag or an attribute is malformed";
        case pugi::status_no_document_element:
            return "there is no element";
        default:
            return "the XML is malformed";
    }
}

// Everything a file holds besides elements is kept: declaration, DOCTYPE,
// processing instructions, comments, and the white space between elements.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                                   pugi::parse_pi | pugi::parse_comments | pugi::parse_ws_pcdata;

bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// An XML element name (ASCII rules; bytes of UTF-8 characters taken as letters;
// no colon: presets have no namespaces).
bool IsElementName(const std::string& name) {
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (unsigned char c : name)
        if (!IsNameChar(c)) return false;
    return true;
}

}  // namespace

std::vector<std::string> ElementPathSteps(const std::string& elementPath, const std::string& file) {
    std::vector<std::string> steps;
    if (elementPath.empty()) return steps;
    size_t from = 0;
    for (;;) {
        const size_t slash = elementPath.find('/', from);
        const std::string step =
            elementPath.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (!IsElementName(step))
            throw HostError(
                file + ": \"" + elementPath +
                "\": " + (step.empty() ? std::string("an empty step") : "\"" + step + "\" is not an XML element name"));
        steps.push_back(step);
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    if (steps.size() >= static_cast<size_t>(kMaxXmlDepth))
        throw HostError(file + ": \"" + elementPath.substr(0, 40) + "...\" is deeper than " +
                        std::to_string(kMaxXmlDepth) + " levels");
    return steps;
}

namespace {

// Copies a pugixml element and its element descendants into `out`, keeping
// which tree node came from which XML node.
void ToTree(const pugi::xml_node& node, PresetElement& out, int depth, std::map<const PresetNode*, pugi::xml_node>& map,
            const std::string& file) {
    if (depth > kMaxXmlDepth)
        throw HostError(file + ": the preset tree is deeper than " + std::to_string(kMaxXmlDepth) + " levels");
    map[&out] = node;
    for (const pugi::xml_attribute& a : node.attributes()) out.SetAttribute(a.name(), a.value());
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        ToTree(child, *out.CreateChild(child.name()), depth + 1, map, file);
    }
}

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
        if (map.count(child)) {
            FromTree(*child, map);
        } else {
            AppendNew(*child, node);
        }
    }
}

struct XmlFile {
    std::string text;  // the file's text as read, in UTF-8 (a UTF-8 file's own bytes)
    XmlEncoding encoding = XmlEncoding::Utf8;
    bool byteOrderMark = false;  // of a UTF-16 file
    pugi::xml_document doc;
};

// `bytes` of `file` parsed into `xml`: as UTF-8, so that offsets into the
// text are offsets into what is written back, in the file's own encoding.
// Throws HostError where they are no XML preset file.
void Parse(const std::string& bytes, const std::string& file, XmlFile& xml) {
    XmlText decoded = DecodeXml(bytes, file);
    xml.text = std::move(decoded.utf8);
    xml.encoding = decoded.encoding;
    xml.byteOrderMark = decoded.byteOrderMark;
    const pugi::xml_parse_result result =
        xml.doc.load_buffer(xml.text.data(), xml.text.size(), kParseOptions,
                            xml.encoding == XmlEncoding::Utf8 ? pugi::encoding_auto : pugi::encoding_utf8);
    if (!result)
        throw HostError(file + ": not an XML preset file: " + ParseFailureWords(result.status) + " at byte " +
                        std::to_string(result.offset) + " (fix the file there, or give another)");
    if (!xml.doc.document_element()) throw HostError(file + ": no root element");
}

void Load(const std::string& file, bool mustExist, XmlFile& xml) {
    CheckPresetFile(file, mustExist, "preset file");
    std::string bytes;
    targeton::posix::ReadStatus status = targeton::posix::ReadWholeFile(file, bytes);
    if (status == targeton::posix::ReadStatus::Missing) return;  // a new file
    if (status == targeton::posix::ReadStatus::Failed) throw HostError(file + ": cannot be read");
    Parse(bytes, file, xml);
}

// The first child element with this name, ASCII case ignored, as the preset
// tree matches names.
pugi::xml_node ChildNamed(pugi::xml_node node, const std::string& name) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && targeton::text::SameName(child.name(), name)) return child;
    return {};
}

// The element at the path, or its deepest existing ancestor with the steps
// still missing.
pugi::xml_node Find(pugi::xml_node root, const std::vector<std::string>& steps, size_t& found) {
    pugi::xml_node node = root;
    for (found = 0; found < steps.size(); ++found) {
        pugi::xml_node next = ChildNamed(node, steps[found]);
        if (!next) break;
        node = next;
    }
    return node;
}

// Where an element's markup ends in the text it was parsed from: past its end
// tag or its "/>". Skips comments, CDATA, processing instructions and quoted
// attribute values, which may hold '<' or '>'.
size_t ElementEnd(const std::string& text, size_t start) {
    int depth = 0;
    for (size_t i = start; i < text.size();) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        auto skipPast = [&](const char* end) {
            const size_t at = text.find(end, i);
            return at == std::string::npos ? std::string::npos : at + std::strlen(end);
        };
        if (text.compare(i, 4, "<!--") == 0) {
            i = skipPast("-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast("]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            i = skipPast("?>");
        } else if (text.compare(i, 2, "</") == 0) {
            i = skipPast(">");
            if (--depth == 0) return i;
        } else {
            char quote = 0;
            size_t j = i + 1;
            for (; j < text.size(); ++j) {
                if (quote) {
                    if (text[j] == quote) quote = 0;
                } else if (text[j] == '"' || text[j] == '\'') {
                    quote = text[j];
                } else if (text[j] == '>') {
                    break;
                }
            }
            if (j >= text.size()) return std::string::npos;
            const bool selfClosing = text[j - 1] == '/';
            i = j + 1;
            if (!selfClosing) ++depth;
            if (depth == 0) return i;
        }
        if (i == std::string::npos) return i;
    }
    return std::string::npos;
}

std::string Printed(const pugi::xml_node& node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

std::string PrintedDocument(const pugi::xml_document& doc, bool byteOrderMark) {
    std::ostringstream out;
    unsigned flags = pugi::format_raw | pugi::format_no_declaration;
    if (byteOrderMark) flags |= pugi::format_write_bom;
    doc.save(out, "", flags, pugi::encoding_utf8);
    return out.str();
}

}  // namespace

std::unique_ptr<PresetElement> ReadXmlPreset(const std::string& file, const std::string& elementPath) {
    const std::vector<std::string> steps = ElementPathSteps(elementPath, file);
    XmlFile xml;
    Load(file, true, xml);
    size_t found = 0;
    pugi::xml_node node = Find(xml.doc.document_element(), steps, found);
    if (found < steps.size()) {
        throw HostError(file + ": no element " + elementPath + " below the root <" + xml.doc.document_element().name() +
                        ">");
    }
    auto tree = std::make_unique<PresetElement>();
    tree->SetName(node.name());
    std::map<const PresetNode*, pugi::xml_node> map;
    ToTree(node, *tree, 1, map, file);
    return tree;
}

void UpdateXmlPreset(const std::string& file, const std::string& elementPath,
                     const std::function<void(PresetElement&)>& update) {
    const std::vector<std::string> steps = ElementPathSteps(elementPath, file);
    // Read, change and replace as one transaction: two writers of one file
    // (each its own element, say) never lose each other's change.
    const targeton::posix::FileLock lock(file);
    if (!lock.Held()) throw HostError(file + ": cannot lock the file for writing");
    XmlFile xml;
    Load(file, false, xml);
    const bool newFile = !xml.doc.document_element();
    if (newFile) xml.doc.append_child("Preset");

    // Only the deepest element that exists already is written again; the
    // bytes of the file around it stay as they were.
    size_t found = 0;
    pugi::xml_node existing = Find(xml.doc.document_element(), steps, found);
    // pugixml gives the offset of the element's name, just after its '<'.
    const ptrdiff_t start = newFile ? -1 : existing.offset_debug() - 1;
    pugi::xml_node node = existing;
    for (size_t i = found; i < steps.size(); ++i) node = node.append_child(steps[i].c_str());

    PresetElement tree;
    tree.SetName(node.name());
    std::map<const PresetNode*, pugi::xml_node> map;
    ToTree(node, tree, 1, map, file);
    update(tree);
    FromTree(tree, map);

    std::string text;
    const size_t end = start >= 0 ? ElementEnd(xml.text, static_cast<size_t>(start)) : std::string::npos;
    if (start >= 0 && end != std::string::npos && xml.text.compare(static_cast<size_t>(start), 1, "<") == 0) {
        text = xml.text.substr(0, static_cast<size_t>(start)) + Printed(existing) + xml.text.substr(end);
    } else {
        text = PrintedDocument(xml.doc, xml.text.compare(0, 3, "\xEF\xBB\xBF") == 0);
        if (newFile) text = "<?xml version=\"1.0\"?>\n" + text + "\n";
    }
    const std::string encoded = EncodeXml(text, xml.encoding, xml.byteOrderMark, file);
    // The file as its next reader finds it: a change that would leave it
    // unreadable (markup around the element that did not survive the splice,
    // an odd byte of a UTF-16 file) is refused, and the file stays as it was.
    const std::string refusal =
        file + ": the change would leave the file unreadable as an XML preset; it is left as it was";
    XmlFile check;
    try {
        Parse(encoded, file, check);
    } catch (const HostError&) {
        throw HostError(refusal);
    }
    WriteWholeFile(file, encoded);
}

}  // namespace host
