// `targeton preset show` and `targeton preset convert`.
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/preset_options.h"
#include "cli/validators.h"
#include "presets/stored_values.h"

namespace host {
namespace {

// The values as the instance holds them; those the settings panel could not
// have stored marked, and entries that are not numbers shown as stored.
// Where convert wrote, as the user finds it again: the file and its section
// or element, or the registry key.
std::string WhereStored(const PresetChoice& to) {
    // The cases return on their own and there is no default label, so a kind not listed here falls
    // through to the text after the switch.
    switch (to.kind) {
        case PresetChoice::Kind::Ini:
            return to.file + ", section [" + to.section + "]";
        case PresetChoice::Kind::Xml:
            // An empty element path means the values sit on the root itself.
            return to.file +
                   (to.element.empty() ? ", the root element" : ", element " + to.element + " below the root");
        case PresetChoice::Kind::Registry:
            // The key is held relative to the user's hive, so the prefix is added for display
            // only: key Software\X prints as HKEY_CURRENT_USER\Software\X.
            return "HKEY_CURRENT_USER\\" + to.key;
        // Convert rejects this kind before it saves anything, so its text never reaches the user
        // from there.
        case PresetChoice::Kind::Defaults:
            break;
    }
    return "nowhere";
}

// Without `stored` entries only the range check can mark a value; that is how values changed by
// the command line and converted ones are printed.
void PrintValues(const EffectValues& v, const std::vector<StoredValue>& stored = {}) {
    auto print = [&](const char* name, uint32_t value, uint32_t most) {
        // A stored entry with a problem takes precedence over the range check: its raw text is
        // shown beside the number the plug-in made of it, and the value gets no second line.
        for (const StoredValue& s : stored)
            if (s.name == name && !s.problem.empty()) {
                std::printf("%s=%s  (%s; the plug-in reads %u)\n", name, s.text.c_str(), s.problem.c_str(), value);
                return;
            }
        // The limit itself still passes: LochCh=1 prints plainly, LochCh=2 is marked.
        if (value > most) {
            std::printf("%s=%u  (outside %u..%u)\n", name, value, TARGETON_TARGET_MIN, most);
        } else {
            std::printf("%s=%u\n", name, value);
        }
    };
    print("TargL", v.TargL, TARGETON_TARGET_MAX);
    print("TargR", v.TargR, TARGETON_TARGET_MAX);
    print("LochCh", v.LochCh, 1);
}

}  // namespace

// The options live in shared pointers because parsing writes into them after this function has
// returned. The actions capture the pointers by value, so the returned commands keep them alive
// and must outlive the parse.
Commands AddPresetCommands(CLI::App& app) {
    auto* preset = app.add_subcommand("preset", "show or convert presets")->require_subcommand(1);
    auto showOptions = std::make_shared<PresetOptions>();
    auto* show = preset->add_subcommand("show", "print the preset's TargL, TargR and LochCh");
    AddPresetOptions(show, *showOptions, true);
    auto convertOptions = std::make_shared<PresetOptions>();
    // A second set of options holds the destination, so that source and destination can each name
    // a storage in one run.
    auto target = std::make_shared<PresetOptions>();
    auto* convert = preset->add_subcommand("convert", "store a preset in another storage");
    AddPresetOptions(convert, *convertOptions, true);
    auto* toIni = convert->add_option("--to-ini", target->ini, "into this INI file (with --to-section)")
                      ->check(CompletesFiles("ini"))
                      ->type_name("FILE")
                      ->group("Target");
    auto* toSection =
        convert->add_option("--to-section", target->section, "into this section of the --to-ini file")->type_name("NAME")->group("Target");
    // CLI11's needs works one way only, so it is declared in both directions: either option
    // without the other is a parse error.
    toIni->needs(toSection);
    toSection->needs(toIni);
    // Stays null where the platform has no XML presets, so later uses must test it.
    CLI::Option* toXml = nullptr;
    if (PlatformHasXmlPresets()) {
        toXml = convert->add_option("--to-xml", target->xml, "into this XML file")
                    ->check(CompletesFiles("xml"))
                    ->type_name("FILE")
                    ->group("Target");
        convert->add_option("--to-element", target->element, "at this element below the root of the --to-xml file (a/b/c)")
            ->type_name("PATH")
            ->group("Target")
            ->needs(toXml);
        // CLI11 records an exclusion on both options, so each pair is declared once.
        toXml->excludes(toIni);
    }
    auto* toRegistry = convert->add_option("--to-registry", target->registry, "into this key below HKEY_CURRENT_USER")
                           ->type_name("KEY")
                           ->group("Target");
    toRegistry->excludes(toIni);
    if (toXml) toRegistry->excludes(toXml);
    convert->footer("One target per run: --to-ini, --to-xml and --to-registry exclude each other.");

    Commands commands;
    commands.push_back({show, [showOptions] {
                            // Opened when the action runs, since the plug-in's path is known only
                            // after parsing.
                            PluginLibrary library(showOptions->plugin);
                            // Shown as stored, unless the command line changes them.
                            const PresetChoice choice = showOptions->Choice();
                            // With overrides the values are no longer the stored ones, so stored
                            // text and its problems are not shown.
                            if (showOptions->overrides.Any()) {
                                PrintValues(CreateInstance(library, choice, showOptions->overrides).Values());
                                return 0;
                            }
                            // The plug-in's values and the stored ones from one version of the file.
                            auto [instance, stored] = ReadWhole(choice, [&] {
                                return std::pair(LoadRaw(library, choice), ReadStoredValues(choice));
                            });
                            PrintValues(instance.Values(), stored);
                            return 0;
                        }});
    commands.push_back({convert, [convertOptions, target] {
                            const PresetChoice to = target->Choice();
                            // Tested before the plug-in is loaded, so a forgotten target is
                            // reported without opening the library or the source preset.
                            if (to.kind == PresetChoice::Kind::Defaults)
                                throw UsageError("preset convert: name a target: --to-ini, --to-xml or --to-registry");
                            PluginLibrary library(convertOptions->plugin);
                            // The overrides go into the instance before it is saved, so the target
                            // storage receives the changed values. Declared after the library, the
                            // instance is also destroyed before it.
                            const Instance instance =
                                CreateInstance(library, convertOptions->Choice(), convertOptions->overrides);
                            SaveInstance(instance, to);
                            // Reached only if saving did not throw, so the message never names a
                            // place where the save failed.
                            std::printf("stored in %s\n", WhereStored(to).c_str());
                            PrintValues(instance.Values());
                            return 0;
                        }});
    return commands;
}

}  // namespace host
