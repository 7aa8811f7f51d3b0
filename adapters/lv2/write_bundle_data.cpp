// Writes the LV2 bundle's data from the port table, at build time:
//   targeton_lv2_data DIRECTORY BINARY MINOR MICRO
// gives DIRECTORY/manifest.ttl (the plug-ins and their binary, BINARY being
// its file name) and DIRECTORY/targeton.ttl (the plug-ins with every port, at
// lv2:minorVersion MINOR and lv2:microVersion MICRO). Exit status 1 when a
// file cannot be written.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/port_table.h"

namespace {

using targeton::adapters::kPlugins;
using targeton::adapters::PluginDescription;
using targeton::adapters::PortDescription;
using targeton::adapters::PortDirection;
using targeton::adapters::PortKind;
using targeton::adapters::PortUnit;

struct Versions {
    std::string minor, micro;
};

// A Turtle string literal.
std::string Quoted(const char* text) {
    std::string quoted = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') quoted += '\\';
        quoted += *c;
    }
    return quoted + '"';
}

// The shortest text that reads back as the value: whole values as integers.
std::string Number(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

void WriteManifest(std::ostream& out, const std::string& binary) {
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const PluginDescription& plugin : kPlugins) {
        out << "\n<" << plugin.lv2Uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary
            << "> ;\n\trdfs:seeAlso <targeton.ttl> .\n";
    }
}

void WritePort(std::ostream& out, const PortDescription& port, size_t index) {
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
    }
    out << '\n';
}

void WritePlugin(std::ostream& out, const PluginDescription& plugin, const Versions& versions) {
    out << "\n<" << plugin.lv2Uri << ">\n\ta lv2:Plugin ,\n\t\tlv2:AmplifierPlugin ;\n\tdoap:name "
        << Quoted(plugin.name) << " ;\n\tdoap:license <" << targeton::adapters::kLicenseUri
        << "> ;\n\tlv2:project <urn:targeton:project> ;\n\trdfs:comment " << Quoted(plugin.comment)
        << " ;\n\tlv2:minorVersion " << versions.minor << " ;\n\tlv2:microVersion " << versions.micro
        << " ;\n\tlv2:optionalFeature lv2:hardRTCapable ;\n\tlv2:port [\n";
    for (size_t i = 0; i < plugin.ports.size(); ++i) {
        if (i != 0) out << "\t] , [\n";
        WritePort(out, plugin.ports[i], i);
    }
    out << "\t] .\n";
}

void WritePlugins(std::ostream& out, const Versions& versions) {
    out << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
           "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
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
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    write(out);
    out.close();
    if (out) return true;
    std::fprintf(stderr, "targeton_lv2_data: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: targeton_lv2_data DIRECTORY BINARY MINOR MICRO\n");
        return 2;
    }
    const std::string directory = argv[1], binary = argv[2];
    const Versions versions{argv[3], argv[4]};
    const bool written =
        WriteFile(directory + "/manifest.ttl", [&](std::ostream& out) { WriteManifest(out, binary); }) &&
        WriteFile(directory + "/targeton.ttl", [&](std::ostream& out) { WritePlugins(out, versions); });
    return written ? 0 : 1;
}
