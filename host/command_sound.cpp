// `targeton process`, `targeton analyze` and `targeton generate-demo`: sound
// files through the plug-in (libsndfile), with reports and pictures.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "command_line.h"
#include "gain_plot.h"
#include "json_report.h"
#include "output_file.h"
#include "plugin_library.h"
#include "progress.h"
#include "sound_processing.h"

namespace host {
namespace {

// The settings of one run of Process, which serves both process and analyze. For analyze, the flag
// is set in code and the members without an option there, such as outputDir and format, keep their
// defaults.
struct ProcessCommand {
    std::vector<std::string> files;
    std::string outputDir, format = "same", type, json, plot;
    bool analyze = false;  // read and report only, write no sound
    // 0 means not given; Process then goes by the number of cores.
    unsigned jobs = 0;
    bool quiet = false, bypass = false;
};

OutputFormat FormatNamed(const std::string& name) {
    if (name == "pcm16") return OutputFormat::Pcm16;
    if (name == "pcm24") return OutputFormat::Pcm24;
    if (name == "float") return OutputFormat::Float;
    if (name == "double") return OutputFormat::Double;
    return OutputFormat::Same;
}

// Minutes, then seconds padded to two digits with three decimals: 75.5 gives "1:15.500". Minutes
// are not carried into hours, so 3600 gives "60:00.000".
std::string Clock(double seconds) {
    char text[32];
    const int minutes = static_cast<int>(seconds / 60);
    std::snprintf(text, sizeof text, "%d:%06.3f", minutes, seconds - 60.0 * minutes);
    return text;
}

// Appends printf-style text to `out`.
template <typename... Args>
void Append(std::string& out, const char* format, Args... args) {
    // The arguments go to snprintf unchanged, so each must have the type its conversion names;
    // hence c_str() and the casts to long long at the calls.
    char line[1024];
    std::snprintf(line, sizeof line, format, args...);
    out += line;
}

// The summary of one file.
std::string FormatReport(const FileReport& r) {
    std::string text;
    const double duration = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0;
    if (r.output.empty()) {
        Append(text, "%s (analysed, nothing written)\n", r.input.c_str());
    } else {
        Append(text, "%s -> %s\n", r.input.c_str(), r.output.c_str());
    }
    // Speed is sound time over processing time: 60 s done in 2 s prints 30.0x, and 0.0x stands for
    // no measured time.
    Append(text, "  duration %s, %lld frames at %d Hz, %.1fx real time\n", Clock(duration).c_str(),
           static_cast<long long>(r.frames), r.sampleRate, r.seconds > 0 ? duration / r.seconds : 0.0);
    static const char* names[] = {"left ", "right"};
    // names has two entries, so a file of several channels must have exactly two. A single channel
    // is called mono.
    for (int c = 0; c < r.channels; ++c) {
        const auto& ch = r.channel[c];
        // A gain of 0.5 prints as -6.02 dB, a gain of 0 as -inf.
        Append(text, "  %s  input peak %.6f, output peak %.6f, final gain %.6g (%+.2f dB)\n",
               r.channels == 1 ? "mono " : names[c], ch.inputPeak, ch.outputPeak, ch.finalGain,
               20.0 * std::log10(ch.finalGain));
    }
    if (r.clipped > 0)
        Append(text,
               r.output.empty() ? "  %lld samples beyond full scale (an integer format would clip them)\n"
                                : "  %lld samples beyond full scale clipped\n",
               static_cast<long long>(r.clipped));
    if (r.nonFiniteInput > 0 || r.nonFiniteOutput > 0) {
        Append(text, "  non-finite samples (NaN, infinity): %lld in the input, %lld in the output\n",
               static_cast<long long>(r.nonFiniteInput), static_cast<long long>(r.nonFiniteOutput));
        if (r.integerOutput && r.nonFiniteOutput > 0)
            Append(text,
                   "  the integer format holds neither: infinities were written as full scale of their sign, "
                   "NaN as negative full scale\n");
    }
    return text;
}

// One spelling per file: links followed, "." and ".." resolved.
std::string CanonicalName(const std::string& path) {
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist yet, as with a new output. If
    // resolving fails, the path is compared as given.
    const auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : canonical.string();
}

// Every output's container is known before any file is processed: -t, or the
// output's extension. Standard output ("-") takes a container that libsndfile
// writes to a pipe, and is never a terminal.
void CheckOutputNames(const std::vector<std::pair<std::string, std::string>>& work,
                      const std::optional<Container>& type) {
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
        if (!type && !ContainerOfPath(output) && work.size() == 1)
            throw UsageError(output + ": no container of that name; name the file with one of " + ContainerNames() +
                             ", or give -t");
    }
}

// The whole batch is checked before any file is processed: every output can
// be replaced, no two inputs share an output, no output is an input.
void CheckBatch(const std::vector<std::pair<std::string, std::string>>& work) {
    // Both maps are keyed by CanonicalName, so different spellings of one file collide; the values
    // keep the spelling given, for the messages.
    std::map<std::string, std::string> inputOf;  // canonical output -> input
    std::map<std::string, std::string> inputs;   // canonical input -> input
    // All inputs are entered before any output is looked at, so an output that matches a later
    // input is found as well. emplace keeps the first entry when an input is given twice.
    for (const auto& [input, output] : work) inputs.emplace(CanonicalName(input), input);
    for (const auto& [input, output] : work) {
        if (output == "-") continue;
        const std::string replaced = CanonicalName(ReplacedPath(output));
        // With --output-dir out, a/x.wav and b/x.wav both lead to out/x.wav and are refused; with
        // -t flac, x.wav and x.aiff meet at x.flac in the same way.
        if (auto other = inputOf.find(replaced); other != inputOf.end())
            throw HostError(output + ": both " + other->second + " and " + input +
                            " would be written there; nothing was processed");
        if (auto same = inputs.find(replaced); same != inputs.end())
            throw HostError(output + ": the output would overwrite an input (" + same->second + ")");
        inputOf.emplace(replaced, input);
    }
}

// Works in three stages: pair inputs with outputs and check them, run the files on worker threads,
// then report in input order. What is wrong before the threads start is thrown to the caller and
// ends the run; an std::exception while a file is processed is stored under its index in errors,
// and the other files go on. Returns 0 when no file failed, otherwise 1.
int Process(const ProcessCommand& cmd, const PresetOptions& preset) {
    std::vector<std::pair<std::string, std::string>> work;  // input, output
    std::optional<Container> type;
    if (!cmd.type.empty()) {
        type = ContainerNamed(cmd.type);
        if (!type) throw UsageError("-t " + cmd.type + ": not a container; the containers are " + ContainerNames());
    }
    if (cmd.analyze) {
        // An empty output name marks a file that is only analysed; the output checks below are
        // skipped for these.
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
    // The report and picture targets are checked now, before the library is loaded and the files
    // take their time.
    if (!cmd.json.empty() && !jsonToStdout) CheckOutputTarget(cmd.json);
    // One file uses the --plot name as given; in a batch PlotNameFor derives a name for each
    // input. The check and the drawing both go through here, so that they agree.
    auto plotName = [&](size_t i) { return work.size() == 1 ? cmd.plot : PlotNameFor(cmd.plot, work[i].first); };
    if (!cmd.plot.empty())
        for (size_t i = 0; i < work.size(); ++i) CheckOutputTarget(plotName(i));
    // Standard output must hold nothing but the JSON when it goes there, so the summaries move to
    // stderr.
    std::FILE* summaries = jsonToStdout ? stderr : stdout;

    // Declared before base and so destroyed after it, since base is made from this library.
    PluginLibrary library(preset.plugin);
    const Instance base = CreateInstance(library, preset.Choice(), preset.overrides);
    // Created only after the checks and the preset have passed, so a run refused by them leaves no
    // new directory.
    if (!cmd.outputDir.empty()) std::filesystem::create_directories(cmd.outputDir);

    ProcessOptions options;
    options.type = type;
    options.format = FormatNamed(cmd.format);
    options.bypass = cmd.bypass;
    options.write = !cmd.analyze;
    options.collectBlocks = !cmd.plot.empty();
    // Eight jobs asked for with three files give three. hardware_concurrency may return 0 when it
    // cannot tell, which the outer max raises to 1.
    const unsigned jobs = std::max(1u, std::min<unsigned>(cmd.jobs ? cmd.jobs : std::thread::hardware_concurrency(),
                                                          static_cast<unsigned>(work.size())));
    // One slot per file, sized before the threads start. A worker writes only the slots whose
    // index it took from next, so these vectors need no lock, but they must not grow while workers
    // run.
    std::vector<std::string> errors(work.size());
    std::vector<FileReport> reports(work.size());
    options.pipeline = jobs == 1;  // several jobs keep the cores busy already
    std::atomic<size_t> next{0};
    // A batch shows one line for all its files, with each file's summary as it
    // finishes; a single file shows its own line and its summary at the end.
    const bool batch = work.size() > 1;
    double totalSeconds = 0;
    if (batch)
        for (const auto& job : work) totalSeconds += SoundSeconds(job.first);
    BatchProgress batchProgress(work.size(), totalSeconds, cmd.quiet);
    // When the sound itself goes to standard output, the summary must not be mixed into it.
    auto summaryOf = [&](size_t i) { return work[i].second == "-" ? stderr : summaries; };
    auto worker = [&] {
        // next++ is atomic, so no index goes to two workers; a worker leaves when the index it
        // draws is past the end. A worker with short files simply takes more of them.
        for (size_t i; (i = next++) < work.size();) {
            // Caught per file, for an exception that left a thread function would end the program
            // through std::terminate.
            try {
                // One instance per file, each starting from the preset's values.
                EffectInstance* copy = nullptr;
                if (library.CopySettings(&copy, base.Get()) != 1) throw HostError("cannot create an instance");
                Instance instance(library, copy);
                // A copy for this file, because the callback set below refers to locals of this
                // pass of the loop; the workers only read options itself.
                ProcessOptions mine = options;
                std::unique_ptr<ProgressLine> progress;
                int64_t reported = 0;
                if (!batch) {
                    progress = std::make_unique<ProgressLine>(work[i].first, cmd.quiet);
                    mine.progress = [&](int64_t done, int64_t total, int rate) { progress->Update(done, total, rate); };
                } else {
                    mine.progress = [&](int64_t done, int64_t, int rate) {
                        // done is a running total while Advance takes an increment, so reported
                        // keeps the last total: at 48000 Hz, 48000 and then 96000 frames add one
                        // second each.
                        batchProgress.Advance(static_cast<double>(done - reported) / rate);
                        reported = done;
                    };
                }
                reports[i] = ProcessFile(library, instance.Get(), work[i].first, work[i].second, mine);
                if (!cmd.plot.empty()) {
                    WriteGainPlot(reports[i], plotName(i));
                    reports[i].blocks = {};  // the picture holds them now
                }
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
            // FileDone is called for failed files too, and with an empty summary under --quiet,
            // since it also counts the file.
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
    // Starts at 1 because the calling thread is a worker as well: four jobs start three threads,
    // one job none.
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    // errors and reports may be read freely only after these joins.
    for (auto& t : threads) t.join();
    batchProgress.Finish();

    int failed = 0;
    std::vector<FileOutcome> outcomes;
    // Goes by index, so the outcomes stand in the order of the command line whatever order the
    // files finished in.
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
    // Written even when files failed, as the outcomes carry their error texts.
    if (!cmd.json.empty()) {
        const std::string report = JsonReport(outcomes, cmd.analyze ? "analyze" : "process");
        if (jsonToStdout) {
            std::fputs(report.c_str(), stdout);
        } else {
            WriteWholeFile(cmd.json, report);
        }
    }
    return failed == 0 ? 0 : 1;
}
}  // namespace

// Defines three subcommands and pairs each with the function that runs it. The settings live in
// shared pointers because the parser fills them after this function has returned and the run
// functions read them later still; the lambdas hold the pointers, so the returned commands must
// outlive the parse.
Commands AddSoundCommands(CLI::App& app) {
    auto processCommand = std::make_shared<ProcessCommand>();
    auto processOptions = std::make_shared<PresetOptions>();
    auto* process = app.add_subcommand("process", "process sound files: INPUT OUTPUT, or INPUT... --output-dir DIR");
    process->add_option("files", processCommand->files, "input file(s), then the output file without --output-dir")
        ->type_name("FILE")
        ->required();
    process->add_option("-o,--output-dir", processCommand->outputDir, "write DIR/<input file name> for every input")
        ->type_name("DIR");
    // The check refuses 0, which keeps 0 free to mean not given.
    process
        ->add_option("-j,--jobs", processCommand->jobs,
                     "files processed at once (default: the cores, at most the files)")
        ->check(AtLeastOne())
        ->type_name("COUNT");
    process
        ->add_option("-t,--type", processCommand->type,
                     "output container: wav, flac, ogg, oga, opus, mp3, aiff, aif, au, snd, caf, w64, rf64 "
                     "(default: the output's extension; needed for - as OUTPUT, which takes au)")
        ->type_name("NAME");
    process
        ->add_option("--format", processCommand->format,
                     "output sample format: same (the input's, where the container holds it), pcm16, pcm24, float, "
                     "double")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // An empty text accepts the value, any other is the complaint. The names must
                // match those FormatNamed knows, as it would turn an unknown one into Same.
                for (const char* name : {"same", "pcm16", "pcm24", "float", "double"})
                    if (text == name) return "";
                return "must be same, pcm16, pcm24, float or double";
            },
            ""))
        ->type_name("FORMAT");
    process->add_flag("-q,--quiet", processCommand->quiet, "print nothing but errors");
    process->add_flag("--bypass", processCommand->bypass, "read and write without the effect (for measurements)");
    process
        ->add_option("--json", processCommand->json, "write a JSON report of the run to FILE (- for standard output)")
        ->type_name("FILE");
    process
        ->add_option("--plot", processCommand->plot,
                     "draw each file's peaks and gain over time as a PNG picture (several files: FILE's name "
                     "plus each input's)")
        ->type_name("FILE.png");
    AddPresetOptions(process, *processOptions, true);

    auto analyzeCommand = std::make_shared<ProcessCommand>();
    analyzeCommand->analyze = true;
    auto analyzeOptions = std::make_shared<PresetOptions>();
    auto* analyze = app.add_subcommand("analyze",
                                       "report what the effect would do to sound files (gains, peaks, clipping) "
                                       "without writing any sound");
    analyze->add_option("files", analyzeCommand->files, "the sound files")->type_name("FILE")->required();
    analyze
        ->add_option("-j,--jobs", analyzeCommand->jobs,
                     "files analysed at once (default: the cores, at most the files)")
        ->check(AtLeastOne())
        ->type_name("COUNT");
    analyze->add_flag("-q,--quiet", analyzeCommand->quiet, "print nothing but errors");
    analyze->add_option("--json", analyzeCommand->json, "write a JSON report to FILE (- for standard output)")
        ->type_name("FILE");
    analyze->add_option("--plot", analyzeCommand->plot, "draw each file's peaks and gain over time as a PNG picture")
        ->type_name("FILE.png");
    AddPresetOptions(analyze, *analyzeOptions, true);

    auto demoFile = std::make_shared<std::string>();
    auto demoSeconds = std::make_shared<double>(12);
    auto* demo = app.add_subcommand("generate-demo", "write a stereo demonstration tone whose level rises in steps");
    demo->add_option("file", *demoFile, "the WAV file to write")->type_name("FILE")->required();
    demo->add_option("--seconds", *demoSeconds, "length in seconds, 0.1 to 3600")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double v = 0;
                // The whole text must be a number: "5s" stops before its end and is refused, and
                // so is "nan", which fails both comparisons.
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                return ec == std::errc() && end == text.data() + text.size() && v >= 0.1 && v <= 3600
                           ? ""
                           : "must be from 0.1 to 3600 seconds";
            },
            ""))
        ->type_name("SECONDS");
    Commands commands;
    commands.push_back(
        {process, [processCommand, processOptions] { return Process(*processCommand, *processOptions); }});
    commands.push_back(
        {analyze, [analyzeCommand, analyzeOptions] { return Process(*analyzeCommand, *analyzeOptions); }});
    commands.push_back({demo, [demoFile, demoSeconds] {
                            // The message comes after the writing, so an exception from
                            // WriteDemoSignal leaves it unprinted.
                            WriteDemoSignal(*demoFile, *demoSeconds);
                            std::printf("wrote %s (%.1f s stereo tone rising in steps)\n", demoFile->c_str(),
                                        *demoSeconds);
                            return 0;
                        }});
    return commands;
}

}  // namespace host
