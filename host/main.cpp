// targeton: the reference host. Loads the plug-in library at run time as a
// host does and processes sound files through it, with presets from every
// storage the plug-in knows.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "plugin_library.h"
#include "preset_choice.h"
#if defined(TARGETON_HOST_SOUND)
#include "gain_plot.h"
#include "json_report.h"
#include "output_file.h"
#include "progress.h"
#include "sound_processing.h"
#endif
#if defined(_WIN32)
#include "panel_window.h"
#endif

namespace {

using host::HostError;
using host::UsageError;

struct PresetOptions {
    std::string ini, section, xml, element, registry;
    host::Overrides overrides;
    std::string plugin;

    host::PresetChoice Choice() const {
        host::PresetChoice c;
        if (!ini.empty()) {
            c.kind = host::PresetChoice::Kind::Ini;
            c.file = std::filesystem::absolute(ini).string();
            c.section = section;
        } else if (!xml.empty()) {
            c.kind = host::PresetChoice::Kind::Xml;
            c.file = xml;
            c.element = element;
        } else if (!registry.empty()) {
            c.kind = host::PresetChoice::Kind::Registry;
            c.key = registry;
        }
        return c;
    }
};

// A target as the command line takes it: a whole percent ("90") or a level in
// dBFS ("-0.9dB"), which becomes the nearest whole percent. The text is
// replaced by the percent for the option to read.
CLI::Validator TargetText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const std::string error = "must be a whole percent from 0 to 200, or a level in dBFS such as -0.9dB";
            std::string number = text;
            const bool decibels = number.size() > 2 && (number.compare(number.size() - 2, 2, "dB") == 0 ||
                                                        number.compare(number.size() - 2, 2, "db") == 0);
            if (decibels) number.resize(number.size() - 2);
            double value = 0;
            const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
            if (ec != std::errc() || end != number.data() + number.size() || number.empty()) return error;
            if (!decibels && (value != std::floor(value))) return error;
            const double percent = decibels ? std::round(100.0 * std::pow(10.0, value / 20.0)) : value;
            if (!(percent >= 0 && percent <= 200)) return error;
            text = std::to_string(static_cast<int>(percent));
            return "";
        },
        "");
}

// A count of at least 1.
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

void AddPresetOptions(CLI::App* app, PresetOptions& o, bool withOverrides) {
    auto* ini = app->add_option("--ini", o.ini, "preset from this INI profile file")->type_name("FILE")->group("Preset");
    auto* section = app->add_option("--section", o.section, "section of the INI file")->type_name("NAME")->group("Preset");
    ini->needs(section);
    section->needs(ini);
#if defined(TARGETON_HOST_XML)
    auto* xml = app->add_option("--xml", o.xml, "preset from this XML file")->type_name("FILE")->group("Preset");
    app->add_option("--element", o.element, "element below the root, as a/b/c")
        ->type_name("PATH")
        ->group("Preset")
        ->needs(xml);
    xml->excludes(ini);
#endif
    auto* registry =
        app->add_option("--registry", o.registry, "preset from this key below HKEY_CURRENT_USER")
            ->type_name("KEY")
            ->group("Preset");
    registry->excludes(ini);
#if defined(TARGETON_HOST_XML)
    registry->excludes(xml);
#endif
    if (withOverrides) {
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

// The values as stored; those the settings panel could not have stored marked.
void PrintValues(const host::EffectValues& v) {
    auto print = [](const char* name, uint32_t value, uint32_t most) {
        std::printf("%s=%u%s\n", name, value, value > most ? (most == 1 ? "  (outside 0..1)" : "  (outside 0..200)") : "");
    };
    print("TargL", v.TargL, 200);
    print("TargR", v.TargR, 200);
    print("LochCh", v.LochCh, 1);
}

int Info(const std::string& plugin) {
    host::PluginLibrary library(plugin);
    const PlugInInfoRecord& info = library.Info();
    std::printf("name:      %s\nvendor:    %s\nversion:   %s\ninterface: 0x%08X\nlibrary:   %s\n", info.Name,
                info.Vendor, TARGETON_PACKAGE_VERSION, info.Version, library.Path().c_str());
    return 0;
}

#if defined(TARGETON_HOST_SOUND)
struct ProcessCommand {
    std::vector<std::string> files;
    std::string outputDir, format = "same", type, json, plot;
    bool analyze = false;  // read and report only, write no sound
    unsigned jobs = 0;
    bool quiet = false, bypass = false;
};

host::OutputFormat FormatNamed(const std::string& name) {
    if (name == "pcm16") return host::OutputFormat::Pcm16;
    if (name == "pcm24") return host::OutputFormat::Pcm24;
    if (name == "float") return host::OutputFormat::Float;
    if (name == "double") return host::OutputFormat::Double;
    return host::OutputFormat::Same;
}

std::string Clock(double seconds) {
    char text[32];
    const int minutes = static_cast<int>(seconds / 60);
    std::snprintf(text, sizeof text, "%d:%06.3f", minutes, seconds - 60.0 * minutes);
    return text;
}

// Appends printf-style text to `out`.
template <typename... Args>
void Append(std::string& out, const char* format, Args... args) {
    char line[1024];
    std::snprintf(line, sizeof line, format, args...);
    out += line;
}

// The summary of one file.
std::string FormatReport(const host::FileReport& r) {
    std::string text;
    const double duration = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0;
    if (r.output.empty()) {
        Append(text, "%s (analysed, nothing written)\n", r.input.c_str());
    } else {
        Append(text, "%s -> %s\n", r.input.c_str(), r.output.c_str());
    }
    Append(text, "  duration %s, %lld frames at %d Hz, %.1fx real time\n", Clock(duration).c_str(),
                static_cast<long long>(r.frames), r.sampleRate, r.seconds > 0 ? duration / r.seconds : 0.0);
    static const char* names[] = {"left ", "right"};
    for (int c = 0; c < r.channels; ++c) {
        const auto& ch = r.channel[c];
        Append(text, "  %s  input peak %.6f, output peak %.6f, final gain %.6g (%+.2f dB)\n",
                    r.channels == 1 ? "mono " : names[c], ch.inputPeak, ch.outputPeak, ch.finalGain,
                    20.0 * std::log10(ch.finalGain));
    }
    if (r.clipped > 0)
        Append(text, r.output.empty() ? "  %lld samples beyond full scale (an integer format would clip them)\n"
                                      : "  %lld samples beyond full scale clipped\n",
                     static_cast<long long>(r.clipped));
    if (r.nonFiniteInput > 0 || r.nonFiniteOutput > 0) {
        Append(text, "  non-finite samples (NaN, infinity): %lld in the input, %lld in the output\n",
                    static_cast<long long>(r.nonFiniteInput), static_cast<long long>(r.nonFiniteOutput));
        if (r.integerOutput && r.nonFiniteOutput > 0)
            Append(text, "  the integer format holds neither: infinities were written as full scale of their sign, "
                        "NaN as negative full scale\n");
    }
    return text;
}

// One spelling per file: links followed, "." and ".." resolved.
std::string CanonicalName(const std::string& path) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : canonical.string();
}

// Every output's container is known before any file is processed: -t, or the
// output's extension. Standard output ("-") takes a container that libsndfile
// writes to a pipe, and is never a terminal.
void CheckOutputNames(const std::vector<std::pair<std::string, std::string>>& work,
                      const std::optional<host::Container>& type) {
    for (const auto& [input, output] : work) {
        if (output == "-") {
            if (!type) throw UsageError("-: standard output needs -t (-t au)");
            if (!type->pipeable)
                throw UsageError(std::string("-t ") + type->name +
                                 ": this container cannot be written to standard output, which cannot seek back to "
                                 "its header; -t au can");
            if (isatty(1)) throw UsageError("-: standard output is a terminal; redirect it to a file or a pipe");
            continue;
        }
        if (!type && !host::ContainerOfPath(output) && work.size() == 1)
            throw UsageError(output + ": no container of that name; name the file with one of " +
                             host::ContainerNames() + ", or give -t");
    }
}

// The whole batch is checked before any file is processed: every output can
// be replaced, no two inputs share an output, no output is an input.
void CheckBatch(const std::vector<std::pair<std::string, std::string>>& work) {
    std::map<std::string, std::string> inputOf;  // canonical output -> input
    std::map<std::string, std::string> inputs;   // canonical input -> input
    for (const auto& [input, output] : work) inputs.emplace(CanonicalName(input), input);
    for (const auto& [input, output] : work) {
        if (output == "-") continue;
        const std::string replaced = CanonicalName(host::ReplacedPath(output));
        if (auto other = inputOf.find(replaced); other != inputOf.end())
            throw HostError(output + ": both " + other->second + " and " + input +
                            " would be written there; nothing was processed");
        if (auto same = inputs.find(replaced); same != inputs.end())
            throw HostError(output + ": the output would overwrite an input (" + same->second + ")");
        inputOf.emplace(replaced, input);
    }
}

int Process(const ProcessCommand& cmd, const PresetOptions& preset) {
    std::vector<std::pair<std::string, std::string>> work;  // input, output
    std::optional<host::Container> type;
    if (!cmd.type.empty()) {
        type = host::ContainerNamed(cmd.type);
        if (!type) throw UsageError("-t " + cmd.type + ": not a container; the containers are " + host::ContainerNames());
    }
    if (cmd.analyze) {
        for (const std::string& input : cmd.files) work.emplace_back(input, "");
    } else if (cmd.outputDir.empty()) {
        if (cmd.files.size() != 2) throw UsageError("process: give one INPUT and one OUTPUT, or --output-dir DIR");
        work.emplace_back(cmd.files[0], cmd.files[1]);
    } else {
        for (const std::string& input : cmd.files) {
            std::filesystem::path name = std::filesystem::path(input).filename();
            if (type) name.replace_extension(type->name);  // each output keeps its input's name, in the new container
            work.emplace_back(input, (std::filesystem::path(cmd.outputDir) / name).string());
        }
    }
    if (!cmd.analyze) {
        CheckOutputNames(work, type);
        CheckBatch(work);
    }
    const bool jsonToStdout = cmd.json == "-";
    if (jsonToStdout)
        for (const auto& job : work)
            if (job.second == "-") throw UsageError("--json -: the sound goes to standard output; name a file");
    if (!cmd.json.empty() && !jsonToStdout) host::CheckOutputTarget(cmd.json);
    auto plotName = [&](size_t i) { return work.size() == 1 ? cmd.plot : host::PlotNameFor(cmd.plot, work[i].first); };
    if (!cmd.plot.empty())
        for (size_t i = 0; i < work.size(); ++i) host::CheckOutputTarget(plotName(i));
    std::FILE* summaries = jsonToStdout ? stderr : stdout;

    host::PluginLibrary library(preset.plugin);
    const host::Instance base = host::CreateInstance(library, preset.Choice(), preset.overrides);
    if (!cmd.outputDir.empty()) std::filesystem::create_directories(cmd.outputDir);

    host::ProcessOptions options;
    options.type = type;
    options.format = FormatNamed(cmd.format);
    options.bypass = cmd.bypass;
    options.write = !cmd.analyze;
    options.collectBlocks = !cmd.plot.empty();
    const unsigned jobs = std::max(1u, std::min<unsigned>(cmd.jobs ? cmd.jobs : std::thread::hardware_concurrency(),
                                                          static_cast<unsigned>(work.size())));
    std::vector<std::string> errors(work.size());
    std::vector<host::FileReport> reports(work.size());
    std::atomic<size_t> next{0};
    // A batch shows one line for all its files, with each file's summary as it
    // finishes; a single file shows its own line and its summary at the end.
    const bool batch = work.size() > 1;
    double totalSeconds = 0;
    if (batch)
        for (const auto& job : work) totalSeconds += host::SoundSeconds(job.first);
    host::BatchProgress batchProgress(work.size(), totalSeconds, cmd.quiet);
    auto summaryOf = [&](size_t i) { return work[i].second == "-" ? stderr : summaries; };
    auto worker = [&] {
        for (size_t i; (i = next++) < work.size();) {
            try {
                // One instance per file, each starting from the preset's values.
                EffectInstance* copy = nullptr;
                if (library.CopySettings(&copy, base.Get()) != 1) throw HostError("cannot create an instance");
                host::Instance instance(library, copy);
                host::ProcessOptions mine = options;
                std::unique_ptr<host::ProgressLine> progress;
                int64_t reported = 0;
                if (!batch) {
                    progress = std::make_unique<host::ProgressLine>(work[i].first, cmd.quiet);
                    mine.progress = [&](int64_t done, int64_t total, int rate) { progress->Update(done, total, rate); };
                } else {
                    mine.progress = [&](int64_t done, int64_t, int rate) {
                        batchProgress.Advance(static_cast<double>(done - reported) / rate);
                        reported = done;
                    };
                }
                reports[i] = host::ProcessFile(library, instance.Get(), work[i].first, work[i].second, mine);
                if (!cmd.plot.empty()) {
                    host::WriteGainPlot(reports[i], plotName(i));
                    reports[i].blocks = {};  // the picture holds them now
                }
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
            if (batch) {
                if (!errors[i].empty()) {
                    batchProgress.FileDone(stderr, "targeton: " + errors[i] + "\n");
                } else {
                    batchProgress.FileDone(summaryOf(i), cmd.quiet ? "" : FormatReport(reports[i]));
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    batchProgress.Finish();

    int failed = 0;
    std::vector<host::FileOutcome> outcomes;
    for (size_t i = 0; i < work.size(); ++i) {
        outcomes.push_back({work[i].first, work[i].second, !errors[i].empty(), errors[i], reports[i]});
        failed += !errors[i].empty();
        if (batch) continue;  // reported as each finished
        if (!errors[i].empty()) {
            std::fprintf(stderr, "targeton: %s\n", errors[i].c_str());
        } else if (!cmd.quiet) {
            std::fputs(FormatReport(reports[i]).c_str(), summaryOf(i));
        }
    }
    if (batch && !cmd.quiet)
        std::fprintf(summaries, "%zu of %zu files %s\n", work.size() - failed, work.size(),
                     cmd.analyze ? "analysed" : "processed");
    if (!cmd.json.empty()) {
        const std::string report = host::JsonReport(outcomes, cmd.analyze ? "analyze" : "process");
        if (jsonToStdout) {
            std::fputs(report.c_str(), stdout);
        } else {
            host::WriteWholeFile(cmd.json, report);
        }
    }
    return failed == 0 ? 0 : 1;
}
#endif

// A parse error as a sentence for a person: the command named, an option's
// complaint after its name.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& e) {
    const std::string what = e.what();
    bool anyCommand = false;
    for (const CLI::App* sub : app.get_subcommands({})) anyCommand = anyCommand || sub->parsed();
    std::string commands;
    for (const CLI::App* sub : app.get_subcommands({})) commands += (commands.empty() ? "" : ", ") + sub->get_name();
    if (!anyCommand) {
        const std::vector<std::string> extras = app.remaining();
        if (!extras.empty() && (dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ExtrasError*>(&e)))
            return "\"" + extras.front() + "\" is not a targeton command; the commands are " + commands;
        if (dynamic_cast<const CLI::RequiredError*>(&e))
            return "name a command: " + commands + " (targeton --help says more)";
    }
    // The deepest command given, for messages about what it lacks.
    const CLI::App* command = &app;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const CLI::App* sub : command->get_subcommands({}))
            if (sub->parsed()) {
                command = sub;
                deeper = true;
                break;
            }
    }
    if (command != &app && dynamic_cast<const CLI::RequiredError*>(&e)) {
        std::string subs;
        for (const CLI::App* sub : command->get_subcommands({})) subs += (subs.empty() ? "" : ", ") + sub->get_name();
        if (!subs.empty()) return command->get_name() + ": name a command: " + subs;
        return command->get_name() + ": " + (what.rfind("files ", 0) == 0 ? std::string(command->get_name() == "analyze" ? "give INPUT files"
                                                                                                       : "give INPUT and OUTPUT files")
                                                                          : what) +
               " (targeton " + command->get_name() + " --help says more)";
    }
    if (command != &app && dynamic_cast<const CLI::ExtrasError*>(&e)) {
        const std::vector<std::string> extras = command->remaining();
        return command->get_name() + ": " + (extras.empty() ? what : "\"" + extras.front() + "\" is not an option here") +
               " (targeton " + command->get_name() + " --help lists them)";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && what.rfind("--", 0) == 0)
        return what.substr(0, what.find(':')) + " needs a value";
    if (dynamic_cast<const CLI::ValidationError*>(&e) && what.rfind("--", 0) == 0) {
        const size_t colon = what.find(": ");
        if (colon != std::string::npos) return what.substr(0, colon) + " " + what.substr(colon + 2);
    }
    return what;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"targeton: brings each channel of a sound file to a target level, through the Targeton plug-in"};
#if !defined(TARGETON_HOST_SOUND)
    app.footer(
        "This Windows build offers info, preset and panel, with INI and registry presets; processing sound files "
        "and XML presets need the Linux build.");
#endif
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "targeton " TARGETON_PACKAGE_VERSION);

    std::string infoPlugin;
    auto* info = app.add_subcommand("info", "show the plug-in's name, vendor, interface version and library");
    AddPluginOption(info, infoPlugin);

    auto* preset = app.add_subcommand("preset", "show or convert presets")->require_subcommand(1);
    PresetOptions showOptions;
    auto* show = preset->add_subcommand("show", "print the preset's TargL, TargR and LochCh");
    AddPresetOptions(show, showOptions, true);
    PresetOptions convertOptions;
    PresetOptions target;
    auto* convert = preset->add_subcommand("convert", "store a preset in another storage");
    AddPresetOptions(convert, convertOptions, true);
    auto* toIni = convert->add_option("--to-ini", target.ini, "into this INI file")->type_name("FILE")->group("Target");
    auto* toSection = convert->add_option("--to-section", target.section, "and this section")->type_name("NAME")->group("Target");
    toIni->needs(toSection);
    toSection->needs(toIni);
#if defined(TARGETON_HOST_XML)
    auto* toXml = convert->add_option("--to-xml", target.xml, "into this XML file")->type_name("FILE")->group("Target");
    convert->add_option("--to-element", target.element, "at this element below the root (a/b/c)")
        ->type_name("PATH")
        ->group("Target")
        ->needs(toXml);
    toXml->excludes(toIni);
#endif
    auto* toRegistry =
        convert->add_option("--to-registry", target.registry, "into this key below HKEY_CURRENT_USER")
            ->type_name("KEY")
            ->group("Target");
    toRegistry->excludes(toIni);
#if defined(TARGETON_HOST_XML)
    toRegistry->excludes(toXml);
#endif
    convert->footer("One target per run: --to-ini, --to-xml and --to-registry exclude each other.");

#if defined(TARGETON_HOST_SOUND)
    ProcessCommand processCommand;
    PresetOptions processOptions;
    auto* process = app.add_subcommand("process", "process sound files: INPUT OUTPUT, or INPUT... --output-dir DIR");
    process->add_option("files", processCommand.files, "input file(s), then the output file without --output-dir")
        ->type_name("FILE")
        ->required();
    process->add_option("-o,--output-dir", processCommand.outputDir, "write DIR/<input file name> for every input")
        ->type_name("DIR");
    process->add_option("-j,--jobs", processCommand.jobs, "files processed at once (default: the cores, at most the files)")
        ->check(AtLeastOne())
        ->type_name("COUNT");
    process->add_option("-t,--type", processCommand.type,
                        "output container: wav, flac, ogg, oga, opus, mp3, aiff, aif, au, snd, caf, w64, rf64 "
                        "(default: the output's extension; needed for - as OUTPUT, which takes au)")
        ->type_name("NAME");
    process->add_option("--format", processCommand.format,
                        "output sample format: same (the input's, where the container holds it), pcm16, pcm24, float, "
                        "double")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                for (const char* name : {"same", "pcm16", "pcm24", "float", "double"})
                    if (text == name) return "";
                return "must be same, pcm16, pcm24, float or double";
            },
            ""))
        ->type_name("FORMAT");
    process->add_flag("-q,--quiet", processCommand.quiet, "print nothing but errors");
    process->add_flag("--bypass", processCommand.bypass, "read and write without the effect (for measurements)");
    process->add_option("--json", processCommand.json, "write a JSON report of the run to FILE (- for standard output)")
        ->type_name("FILE");
    process->add_option("--plot", processCommand.plot,
                        "draw each file's peaks and gain over time as a PNG picture (several files: FILE's name "
                        "plus each input's)")
        ->type_name("FILE.png");
    AddPresetOptions(process, processOptions, true);

    ProcessCommand analyzeCommand;
    analyzeCommand.analyze = true;
    PresetOptions analyzeOptions;
    auto* analyze =
        app.add_subcommand("analyze", "report what the effect would do to sound files (gains, peaks, clipping) "
                                      "without writing any sound");
    analyze->add_option("files", analyzeCommand.files, "the sound files")->type_name("FILE")->required();
    analyze->add_option("-j,--jobs", analyzeCommand.jobs, "files analysed at once (default: the cores, at most the files)")
        ->check(AtLeastOne())
        ->type_name("COUNT");
    analyze->add_flag("-q,--quiet", analyzeCommand.quiet, "print nothing but errors");
    analyze->add_option("--json", analyzeCommand.json, "write a JSON report to FILE (- for standard output)")
        ->type_name("FILE");
    analyze->add_option("--plot", analyzeCommand.plot, "draw each file's peaks and gain over time as a PNG picture")
        ->type_name("FILE.png");
    AddPresetOptions(analyze, analyzeOptions, true);

    std::string demoFile;
    double demoSeconds = 12;
    auto* demo = app.add_subcommand("generate-demo", "write a stereo demonstration tone whose level rises in steps");
    demo->add_option("file", demoFile, "the WAV file to write")->type_name("FILE")->required();
    demo->add_option("--seconds", demoSeconds, "length in seconds, 0.1 to 3600")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double v = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                return ec == std::errc() && end == text.data() + text.size() && v >= 0.1 && v <= 3600
                           ? ""
                           : "must be from 0.1 to 3600 seconds";
            },
            ""))
        ->type_name("SECONDS");
#endif
#if defined(_WIN32)
    PresetOptions panelOptions;
    auto* panel = app.add_subcommand("panel", "edit a preset in the plug-in's settings panel; saved when closed");
    AddPresetOptions(panel, panelOptions, false);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "targeton: %s\n", UsageMessage(app, e).c_str());
        return 2;
    }
    try {
        if (info->parsed()) return Info(infoPlugin);
        if (show->parsed()) {
            host::PluginLibrary library(showOptions.plugin);
            const host::Instance instance = showOptions.overrides.Any()
                                                ? host::CreateInstance(library, showOptions.Choice(), showOptions.overrides)
                                                : host::LoadRaw(library, showOptions.Choice());
            PrintValues(host::ReadValues(library, instance.Get()));
            return 0;
        }
        if (convert->parsed()) {
            const host::PresetChoice to = target.Choice();
            if (to.kind == host::PresetChoice::Kind::Defaults)
                throw HostError("preset convert: name a target: --to-ini, --to-xml or --to-registry");
            host::PluginLibrary library(convertOptions.plugin);
            const host::Instance instance =
                host::CreateInstance(library, convertOptions.Choice(), convertOptions.overrides);
            host::SaveInstance(library, instance.Get(), to);
            PrintValues(host::ReadValues(library, instance.Get()));
            return 0;
        }
#if defined(TARGETON_HOST_SOUND)
        if (process->parsed()) return Process(processCommand, processOptions);
        if (analyze->parsed()) return Process(analyzeCommand, analyzeOptions);
        if (demo->parsed()) {
            host::WriteDemoSignal(demoFile, demoSeconds);
            std::printf("wrote %s (%.1f s stereo tone rising in steps)\n", demoFile.c_str(), demoSeconds);
            return 0;
        }
#endif
#if defined(_WIN32)
        if (panel->parsed()) {
            host::PluginLibrary library(panelOptions.plugin);
            return host::RunPanelWindow(library, panelOptions.Choice());
        }
#endif
    } catch (const host::UsageError& e) {
        std::fprintf(stderr, "targeton: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "targeton: %s\n", e.what());
        return 1;
    }
    return 0;
}
