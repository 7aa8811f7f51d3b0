/*
 * Registers the command-line options that name a preset and turns what they stored into a
 * PresetChoice. AddPresetOptions binds options to fields of the caller's PresetOptions, parsing
 * fills those fields, and Choice() is useful only after that. Which options go together is
 * declared to CLI11, so a wrong pair is refused during the parse and Choice() does not check
 * again.
 */
#include "cli/preset_options.h"

#include "base/path_text.h"
#include "cli/commands.h"
#include "cli/validators.h"

namespace host {
namespace {

#if defined(_WIN32)
constexpr const char* kLibraryExtension = "dll";
#else
constexpr const char* kLibraryExtension = "so";
#endif

}  // namespace

// An empty string counts as not given, so the first non-empty one of ini, xml and registry decides
// the kind. With none of them, the default-constructed PresetChoice is returned.
PresetChoice PresetOptions::Choice() const {
    PresetChoice c;
    if (!ini.empty()) {
        c.kind = PresetChoice::Kind::Ini;
        // Resolved against the current directory at this moment, so a later change of directory
        // does not alter which file is meant.
        c.file = TextFromPath(std::filesystem::absolute(PathFromText(ini)));
        c.section = section;
    } else if (!xml.empty()) {
        c.kind = PresetChoice::Kind::Xml;
        c.file = xml;
        c.element = element;
    } else if (!registry.empty()) {
        c.kind = PresetChoice::Kind::Registry;
        c.key = registry;
    }
    return c;
}

void AddPluginOption(CLI::App* app, std::string& plugin) {
    app->add_option("--plugin", plugin, "plug-in library (default: $TARGETON_PLUGIN, beside the program, installed)")
        ->check(CompletesFiles(kLibraryExtension))
        ->type_name("LIBRARY");
}

// The options keep references into `o`, and the -T callback captures it, so `o` must stay at the
// same address until parsing is over.
void AddPresetOptions(CLI::App* app, PresetOptions& o, bool withOverrides) {
    const bool xmlPresets = PlatformHasXmlPresets();
    auto* ini = app->add_option("--ini", o.ini, "preset from this INI profile file (with --section)")
                    ->check(CompletesFiles("ini"))
                    ->type_name("FILE")
                    ->group("Preset");
    auto* section =
        app->add_option("--section", o.section, "section of the --ini file")->type_name("NAME")->group("Preset");
    // needs() works in one direction only, so it takes both calls to refuse either option without
    // the other.
    ini->needs(section);
    section->needs(ini);
    CLI::Option* xml = nullptr;
    if (xmlPresets) {
        xml = app->add_option("--xml", o.xml, "preset from this XML file")
                  ->check(CompletesFiles("xml"))
                  ->type_name("FILE")
                  ->group("Preset");
        app->add_option("--element", o.element, "element below the root of the --xml file, as a/b/c (default: the root)")
            ->type_name("PATH")
            ->group("Preset")
            ->needs(xml);
        // excludes() works both ways in CLI11, so one call for each pair is enough.
        xml->excludes(ini);
    }
    auto* registry = app->add_option("--registry", o.registry,
                                     std::string("preset from this key below HKEY_CURRENT_USER (one storage a run: ") +
                                         (xmlPresets ? "--ini, --xml or --registry)" : "--ini or --registry)"))
                         ->type_name("KEY")
                         ->group("Preset");
    registry->excludes(ini);
    if (xml) registry->excludes(xml);
    if (withOverrides) {
        // transform() puts TargetText ahead of the each() callback, so std::stoul sees plain
        // digits: "80%" becomes "80", then left and right are both set to 80.
        auto* both = app->add_option("-T,--target", o.target,
                                     "both channels' target: percent of full scale (80, 80%, 70.8) or dBFS "
                                     "(-0.9dB, +3dB), up to 200 % (not with -l or -r)")
                         ->transform(TargetText("--target"))
                         ->each([&o](const std::string& percent) {
                             o.overrides.left = o.overrides.right = static_cast<uint32_t>(std::stoul(percent));
                         })
                         ->type_name("TARGET")
                         ->group("Overrides");
        auto* left = app->add_option("-l,--left", o.overrides.left, "left (or only) target: as --target")
                         ->transform(TargetText("--left"))
                         ->type_name("TARGET")
                         ->group("Overrides");
        auto* right = app->add_option("-r,--right", o.overrides.right, "right target: as --target")
                          ->transform(TargetText("--right"))
                          ->type_name("TARGET")
                          ->group("Overrides");
        auto* lock = app->add_flag("--lock", o.overrides.lock, "lock the channels: the right target takes the left one (not with -r)")
                         ->group("Overrides");
        both->excludes(left);
        both->excludes(right);
        lock->excludes(right);
    }
    AddPluginOption(app, o.plugin);
}

}  // namespace host
