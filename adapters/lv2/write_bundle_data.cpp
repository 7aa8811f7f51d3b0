// Writes the LV2 bundle's data from the port table, at build time:
//   targeton_lv2_data DIRECTORY BINARY MINOR MICRO
// gives DIRECTORY/manifest.ttl (the plug-ins and their binary, BINARY being
// its file name, and the presets), DIRECTORY/targeton.ttl (the plug-ins with
// every port and their channel groups, at lv2:minorVersion MINOR and
// lv2:microVersion MICRO) and DIRECTORY/presets.ttl (the preset bank). Exit
// status 1 when a file cannot be written.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/port_table.h"

namespace {

using targeton::adapters::ChannelRole;
using targeton::adapters::kPlugins;
using targeton::adapters::kPresets;
using targeton::adapters::PluginDescription;
using targeton::adapters::PortDescription;
using targeton::adapters::PortDirection;
using targeton::adapters::PortKind;
using targeton::adapters::PortUnit;
using targeton::adapters::PresetDescription;

// Both parts stay text from the command line to the output. WritePlugin puts them down without
// quotes, so that Turtle reads 4 as an integer and not as a string; they must arrive as plain
// whole numbers.
struct Versions {
    std::string minor, micro;
};

// A Turtle string literal.
std::string Quoted(const char* text) {
    std::string quoted = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        // A quote or backslash gets a backslash in front, so a"b is written as "a\"b". Other
        // characters pass through as they are, so the text must be a single line: a short Turtle
        // literal cannot hold a raw line break.
        if (*c == '"' || *c == '\\') quoted += '\\';
        quoted += *c;
    }
    return quoted + '"';
}

// The shortest text that reads back as the value: whole values as integers.
std::string Number(float value) {
    char text[32];
    // to_chars ignores the locale, so the decimal separator is a point on any build machine, and
    // 100.0f gives 100. It writes no terminating null, hence the string built from the end
    // pointer. The shortest form of a float fits well within 32 characters, so the error code is
    // not looked at.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// WriteManifest and WritePresets both take the URI from here, for instance
// urn:targeton:mono:preset:factory. A host joins the two files by this subject, so the spelling
// must be the same in both.
std::string PresetUri(const PluginDescription& plugin, const PresetDescription& preset) {
    return std::string(plugin.lv2Uri) + ":preset:" + preset.slug;
}

// A plug-in's input or output channel group.
std::string GroupUri(const PluginDescription& plugin, PortDirection direction) {
    // WriteGroups defines the group under this URI, while WritePort and WritePlugin refer to it,
    // as in urn:targeton:stereo:input. A change here keeps the three in step.
    return std::string(plugin.lv2Uri) + (direction == PortDirection::Input ? ":input" : ":output");
}

void WriteManifest(std::ostream& out, const std::string& binary) {
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const PluginDescription& plugin : kPlugins) {
        // The binary's name stands as a relative URI, which resolves against the manifest's own
        // location. It is written without escaping, so it must hold no spaces or angle brackets.
        // The seeAlso names have to match the file names in main.
        out << "\n<" << plugin.lv2Uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary
            << "> ;\n\trdfs:seeAlso <targeton.ttl> .\n";
    }
    // Presets are listed here (hosts discover them from manifests) and
    // described in presets.ttl.
    for (const PluginDescription& plugin : kPlugins) {
        for (const PresetDescription& preset : kPresets) {
            out << "\n<" << PresetUri(plugin, preset) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << plugin.lv2Uri
                << "> ;\n\trdfs:seeAlso <presets.ttl> .\n";
        }
    }
}

// A preset's value for each control port, by symbol.
float PresetValue(const PortDescription& port, const PresetDescription& preset) {
    // Meant for control ports: an audio port's control field keeps its default, LeftTarget, and
    // would yield the left target. The mono plug-in's one control is LeftTarget too, so
    // "broadcast" gives it 89 and its right target and lock go unused.
    switch (port.control) {
        case targeton::adapters::Control::LeftTarget:
            return static_cast<float>(preset.left);
        case targeton::adapters::Control::RightTarget:
            return static_cast<float>(preset.right);
        case targeton::adapters::Control::Lock:
            return preset.lock ? 1.0f : 0.0f;
    }
    return 0.0f;
}

void WritePresets(std::ostream& out) {
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "\n<"
        << targeton::adapters::kPresetBankUri << ">\n\ta pset:Bank ;\n\trdfs:label \"Targeton\" .\n";
    for (const PluginDescription& plugin : kPlugins) {
        for (const PresetDescription& preset : kPresets) {
            out << "\n<" << PresetUri(plugin, preset) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << plugin.lv2Uri
                << "> ;\n\tpset:bank <" << targeton::adapters::kPresetBankUri << "> ;\n\trdfs:label "
                << Quoted(preset.label) << " ;\n\tlv2:port ";
            // Each control port becomes one bracketed node, with a comma before each but the
            // first. "broadcast" gives the mono plug-in one node (89) and the stereo plug-in three
            // (89, 89, 1).
            bool first = true;
            for (const PortDescription& port : plugin.ports) {
                if (port.kind != PortKind::Control) continue;
                out << (first ? "[\n" : " , [\n") << "\t\tlv2:symbol " << Quoted(port.symbol) << " ;\n\t\tpset:value "
                    << Number(PresetValue(port, preset)) << "\n\t]";
                first = false;
            }
            // The full stop ends the statement begun with the preset's URI. A plug-in without
            // control ports would leave lv2:port with no object, which is not valid Turtle.
            out << " .\n";
        }
    }
}

const char* Designation(ChannelRole role) {
    switch (role) {
        case ChannelRole::Left:
            return "pg:left";
        case ChannelRole::Right:
            return "pg:right";
        case ChannelRole::Center:
            break;
    }
    return "pg:center";
}

void WriteGroups(std::ostream& out, const PluginDescription& plugin) {
    const char* kind = plugin.channels == 2 ? "pg:StereoGroup" : "pg:MonoGroup";
    for (PortDirection direction : {PortDirection::Input, PortDirection::Output}) {
        const bool input = direction == PortDirection::Input;
        out << "\n<" << GroupUri(plugin, direction) << ">\n\ta " << kind << " ,\n\t\t"
            << (input ? "pg:InputGroup" : "pg:OutputGroup") << " ;\n\tlv2:symbol "
            << (input ? "\"input\"" : "\"output\"") << " ;\n\trdfs:label " << (input ? "\"Input\"" : "\"Output\"");
        // Only the output group names a source: it tells hosts that this output is the processed
        // form of that input.
        if (!input) out << " ;\n\tpg:source <" << GroupUri(plugin, PortDirection::Input) << ">";
        out << " .\n";
    }
}

// Writes the inside of one port node; WritePlugin supplies the brackets around it. Optional
// properties bring their own leading semicolon, so none is left hanging when a property is absent.
void WritePort(std::ostream& out, const PluginDescription& plugin, const PortDescription& port, size_t index) {
    const char* direction = port.direction == PortDirection::Input ? "lv2:InputPort" : "lv2:OutputPort";
    const char* kind = port.kind == PortKind::Control ? "lv2:ControlPort" : "lv2:AudioPort";
    out << "\t\ta " << direction << " ,\n\t\t\t" << kind << " ;\n\t\tlv2:index " << index << " ;\n\t\tlv2:symbol "
        << Quoted(port.symbol) << " ;\n\t\tlv2:name " << Quoted(port.lv2Name);
    if (port.kind == PortKind::Control) {
        out << " ;\n\t\tlv2:default " << Number(port.defaultValue) << " ;\n\t\tlv2:minimum " << Number(port.minimum)
            << " ;\n\t\tlv2:maximum " << Number(port.maximum);
        if (port.integer) out << " ;\n\t\tlv2:portProperty lv2:integer";
        if (port.toggled) out << " ;\n\t\tlv2:portProperty lv2:toggled";
        if (port.unit == PortUnit::Percent) out << " ;\n\t\tunits:unit units:pc";
    } else {
        out << " ;\n\t\tpg:group <" << GroupUri(plugin, port.direction) << "> ;\n\t\tlv2:designation "
            << Designation(port.role);
    }
    out << '\n';
}

void WritePlugin(std::ostream& out, const PluginDescription& plugin, const Versions& versions) {
    out << "\n<" << plugin.lv2Uri << ">\n\ta lv2:Plugin ,\n\t\tlv2:AmplifierPlugin ;\n\tdoap:name "
        << Quoted(plugin.lv2Name) << " ;\n\tdoap:license <" << targeton::adapters::kLicenseUri
        << "> ;\n\tlv2:project <urn:targeton:project> ;\n\trdfs:comment " << Quoted(plugin.comment)
        << " ;\n\tlv2:minorVersion " << versions.minor << " ;\n\tlv2:microVersion " << versions.micro
        << " ;\n\tlv2:optionalFeature lv2:hardRTCapable ;\n\tpg:mainInput <" << GroupUri(plugin, PortDirection::Input)
        << "> ;\n\tpg:mainOutput <" << GroupUri(plugin, PortDirection::Output) << "> ;\n\tlv2:port [\n";
    // The header above has already opened the first bracket, so the loop writes a close and reopen
    // only between ports, and the line after it closes the last. The position i becomes lv2:index,
    // so ports must be written in table order.
    for (size_t i = 0; i < plugin.ports.size(); ++i) {
        if (i != 0) out << "\t] , [\n";
        WritePort(out, plugin, plugin.ports[i], i);
    }
    out << "\t] .\n";
    // Groups are subjects of their own and can start only after the full stop that ends the
    // plug-in's statement.
    WriteGroups(out, plugin);
}

void WritePlugins(std::ostream& out, const Versions& versions) {
    // Prefixes used by WritePlugin, WritePort and WriteGroups must be declared here, ahead of
    // their first use. The project is described once and both plug-ins point to it through
    // lv2:project.
    out << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
           "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
           "\n<urn:targeton:brenmoor>\n\ta foaf:Person ;\n\tfoaf:name "
        << Quoted(targeton::adapters::kMaker)
        << " .\n"
           "\n<urn:targeton:project>\n\ta doap:Project ;\n\tdoap:name \"Targeton\" ;\n\tdoap:license <"
        << targeton::adapters::kLicenseUri << "> ;\n\tdoap:maintainer <urn:targeton:brenmoor> .\n";
    for (const PluginDescription& plugin : kPlugins) WritePlugin(out, plugin, versions);
}

template <typename Writer>
bool WriteFile(const std::string& path, Writer write) {
    // Binary mode keeps line ends as written on any platform. A failed open needs no check of its
    // own: the stream stays in its failed state, the writes do nothing, and the test below catches
    // it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    write(out);
    // Closing flushes the buffer, so an error such as a full disk may show only now; the state is
    // therefore tested after it.
    out.close();
    if (out) return true;
    std::fprintf(stderr, "targeton_lv2_data: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: targeton_lv2_data DIRECTORY BINARY MINOR MICRO\n");
        // Status 2 sets a wrong call apart from status 1, a file that could not be written.
        return 2;
    }
    const std::string directory = argv[1], binary = argv[2];
    const Versions versions{argv[3], argv[4]};
    // The first failure stops the chain: later files are not attempted, and those already written
    // stay. The directory must exist beforehand, since opening a file does not create it.
    const bool written =
        WriteFile(directory + "/manifest.ttl", [&](std::ostream& out) { WriteManifest(out, binary); }) &&
        WriteFile(directory + "/targeton.ttl", [&](std::ostream& out) { WritePlugins(out, versions); }) &&
        WriteFile(directory + "/presets.ttl", [&](std::ostream& out) { WritePresets(out); });
    return written ? 0 : 1;
}
