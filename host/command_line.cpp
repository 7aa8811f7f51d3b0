/*
 * Registers the options that subcommands share and prints preset values. AddPresetOptions binds
 * each option to a field of PresetOptions, with rules that let at most one preset source through,
 * so that Choice() later has no more than one to pick from. The two validators refuse by returning
 * a message, which the parser reports, and accept by returning an empty string.
 */
#include "command_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace host {

CLI::Validator TargetText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const std::string error = "must be a whole percent from 0 to 200, or a level in dBFS such as -0.9dB";
            std::string number = text;
            // The length test leaves a bare "dB" unstripped, so the number parse refuses it. Only
            // "dB" and "db" count as the unit.
            const bool decibels = number.size() > 2 && (number.compare(number.size() - 2, 2, "dB") == 0 ||
                                                        number.compare(number.size() - 2, 2, "db") == 0);
            if (decibels) number.resize(number.size() - 2);
            double value = 0;
            const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
            if (ec != std::errc() || end != number.data() + number.size() || number.empty()) return error;
            // "90.0" passes as whole, "90.5" does not.
            if (!decibels && (value != std::floor(value))) return error;
            // For "-0.9dB", 100 * 10^(-0.9 / 20) is about 90.2 and rounds to 90.
            const double percent = decibels ? std::round(100.0 * std::pow(10.0, value / 20.0)) : value;
            // Negated as a whole so that NaN, for which both comparisons are false, is refused
            // too.
            if (!(percent >= 0 && percent <= kMostTarget)) return error;
            text = std::to_string(static_cast<int>(percent));
            return "";
        },
        "");
}

CLI::Validator AtLeastOne() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            return ec == std::errc() && end == text.data() + text.size() && value >= 1 ? "" : "must be at least 1";
        },
        "");
}

void AddPluginOption(CLI::App* app, std::string& plugin) {
    app->add_option("--plugin", plugin, "plug-in library (default: $TARGETON_PLUGIN, beside the program, installed)")
        ->type_name("LIBRARY");
}

// The options keep references to the fields of o and write them during the parse, so o must
// outlive it.
void AddPresetOptions(CLI::App* app, PresetOptions& o, bool withOverrides) {
    const bool xmlPresets = PlatformHasXmlPresets();
    auto* ini =
        app->add_option("--ini", o.ini, "preset from this INI profile file")->type_name("FILE")->group("Preset");
    auto* section =
        app->add_option("--section", o.section, "section of the INI file")->type_name("NAME")->group("Preset");
    ini->needs(section);
    section->needs(ini);
    CLI::Option* xml = nullptr;
    if (xmlPresets) {
        xml = app->add_option("--xml", o.xml, "preset from this XML file")->type_name("FILE")->group("Preset");
        app->add_option("--element", o.element, "element below the root, as a/b/c")
            ->type_name("PATH")
            ->group("Preset")
            ->needs(xml);
        // CLI11 records an exclusion on both options, so each pair is stated once.
        xml->excludes(ini);
    }
    auto* registry = app->add_option("--registry", o.registry, "preset from this key below HKEY_CURRENT_USER")
                         ->type_name("KEY")
                         ->group("Preset");
    registry->excludes(ini);
    if (xml) registry->excludes(xml);
    if (withOverrides) {
        // transform(), not check(), because the text is rewritten to a percent before it is
        // converted.
        app->add_option("-l,--left", o.overrides.left, "left (or only) target: percent of full scale, or dBFS (-0.9dB)")
            ->transform(TargetText())
            ->type_name("TARGET")
            ->group("Overrides");
        app->add_option("-r,--right", o.overrides.right, "right target: percent of full scale, or dBFS")
            ->transform(TargetText())
            ->type_name("TARGET")
            ->group("Overrides");
        app->add_flag("--lock", o.overrides.lock, "lock the channels: the right target takes the left one")
            ->group("Overrides");
    }
    AddPluginOption(app, o.plugin);
}

void PrintValues(const EffectValues& v) {
    auto print = [](const char* name, uint32_t value, uint32_t most) {
        // An out-of-range value is printed unchanged and marked: a LochCh of 2 gives "LochCh=2
        // (outside 0..1)".
        if (value > most) {
            std::printf("%s=%u  (outside 0..%u)\n", name, value, most);
        } else {
            std::printf("%s=%u\n", name, value);
        }
    };
    print("TargL", v.TargL, kMostTarget);
    print("TargR", v.TargR, kMostTarget);
    print("LochCh", v.LochCh, 1);
}

}  // namespace host
