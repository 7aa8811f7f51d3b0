// `targeton process` and `targeton analyze`: sound files through the plug-in,
// with summaries, a JSON report and pictures.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/parallel_jobs.h"
#include "base/users_files.h"
#include "cli/batch_plan.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/preset_options.h"
#include "cli/progress.h"
#include "cli/validators.h"
#include "base/target_level.h"
#include "sound/flow/channel_streams.h"
#include "plugin/instance.h"
#include "reports/gain_plot.h"
#include "reports/json_report.h"
#include "reports/summary.h"
#include "sound/streams/containers.h"
#ifdef _WIN32
#include "sound/wave_processing.h"
#else
#include "sound/file_processing.h"
#include "sound/streams/sound_file.h"
#endif

namespace host {
namespace {

OutputFormat FormatNamed(const std::string& name) {
    if (name == "pcm16") return OutputFormat::Pcm16;
    if (name == "pcm24") return OutputFormat::Pcm24;
    if (name == "float") return OutputFormat::Float;
    if (name == "double") return OutputFormat::Double;
    return OutputFormat::Same;
}

// The default: the cores, at most the files.
unsigned JobCount(unsigned asked, size_t files) {
    return std::max(
        1u, std::min<unsigned>(asked ? asked : std::thread::hardware_concurrency(), static_cast<unsigned>(files)));
}

// A target of --channel-targets, as --target takes it.
uint32_t ChannelTargetPercent(const std::string& text) {
    const TargetReading reading = TargetPercent(text);
    if (reading.kind == TargetReading::Kind::NotATarget)
        throw UsageError("--channel-targets: '" + text + "' is not a target; " + TargetForms());
    if (reading.kind == TargetReading::Kind::OutOfRange)
        throw UsageError("--channel-targets: '" + text + "' is beyond the " + std::to_string(TARGETON_TARGET_MAX) +
                         " % the effect takes; " + TargetForms());
    return reading.percent;
}

std::vector<ChannelTarget> ChannelTargetsOf(const SoundCommand& cmd) {
    if (cmd.channelTargets.empty()) return {};
    return ParseChannelTargets(cmd.channelTargets, &ChannelTargetPercent);
}

ProcessOptions OptionsOf(const SoundCommand& cmd, const BatchPlan& plan, unsigned jobs) {
    ProcessOptions options;
    options.type = plan.type;
    options.format = FormatNamed(cmd.format);
    options.bypass = cmd.bypass;
    options.metadata = !cmd.noMetadata;
    options.write = !cmd.analyze;
    options.loudness = cmd.loudness || cmd.analyze;  // analysis is what a target is chosen by
    options.collectBlocks = !cmd.plot.empty();
    options.pipeline = jobs == 1;  // several jobs keep the cores busy already
    options.inPlace = plan.inPlace;
    options.fixedGain = cmd.gain == "fixed";
    options.sameGain = cmd.sameGain;
    options.channelTargets = ChannelTargetsOf(cmd);
    return options;
}

// What a run keeps of its files as they finish: only what its reports need,
// so that a batch of a million files holds no million FileReports.
struct RunRecord {
    std::mutex mutex;
    ReportTotals totals;
    std::vector<std::string> entries;   // with --json: each file's entry, in the inputs' order
    FileOutcome single;                 // the one file of a run that is not a batch
    bool singleMisused = false;         // it failed on a usage error (--channel-targets that do not fit it)
    std::unique_ptr<AppendedFile> log;  // --json-lines
    std::string logError;               // the log's failed write; no line is appended after it
};

// A file's outcome into the totals, the report's entries and the log.
void Keep(RunRecord& record, const SoundCommand& cmd, size_t i, const FileOutcome& outcome) {
    const char* command = cmd.analyze ? "analyze" : "process";
    std::string entry = cmd.json.empty() ? std::string() : FileEntryJson(outcome);
    const std::string line = record.log ? JsonLine(outcome, command) : std::string();
    const std::lock_guard<std::mutex> hold(record.mutex);
    record.totals.Add(outcome);
    if (!entry.empty()) record.entries[i] = std::move(entry);
    if (!record.log || !record.logError.empty()) return;
    try {
        record.log->Append(line);
    } catch (const std::exception& e) {
        record.logError = std::string(e.what()) + "; the log lacks the lines of the files after it";
    }
}

// "in.wav: skipped: out/in.wav is there already", for the summaries.
std::string SkippedLine(const BatchJob& job) {
    return OneLine(job.input + ": skipped: " + job.output + " is there already (--skip-existing)") + "\n";
}

// Batches larger than this show their progress by files alone: reading every
// input's length first would hold up the start.
constexpr size_t kLengthsReadForProgress = 10000;

// The targets as the effect applies them: a locked right channel takes the left's.
PlotTargets TargetsOf(const Instance& instance) {
    const EffectValues values = instance.Values();
    return {{values.TargL, values.LochCh ? values.TargL : values.TargR}};
}

// The warnings about one file, a line each on stderr (with -q too):
// "targeton: warning: out.wav: ...", named by the output it is about (the
// input, analysing).
std::string WarningLines(const FileReport& report, const BatchJob& job, bool analyze) {
    const std::string& file = analyze ? job.input : job.output;
    const std::string name = file != "-" ? file : analyze ? "standard input" : "standard output";
    std::string lines;
    for (const std::string& warning : report.warnings)
        lines += "targeton: warning: " + OneLine(name + ": " + warning) + "\n";
    return lines;
}

// Whether two streams are one file (a terminal both print to, say): the
// summary then leaves the warnings to stderr.
bool SameFile(std::FILE* a, std::FILE* b) {
    struct stat first, second;
    return ::fstat(fileno(a), &first) == 0 && ::fstat(fileno(b), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// One file of the batch, with its own instance (each starts from the preset's
// values) and its picture. Throws HostError.
FileReport ProcessOne(const Instance& base, const PlotTargets& targets, const BatchJob& job, ProcessOptions options,
                      bool keepMtime) {
    Instance instance = base.Copy();
    // Taken before the run: in place, the input is replaced.
    const ModificationTime mtime = keepMtime ? ModificationTimeOf(job.input) : ModificationTime{};
    MakeOutputDirectories(job);
    FileReport report = ProcessFile(instance, job.input, job.output, options);
    if (keepMtime) SetModificationTime(job.output, mtime);
#ifndef _WIN32
    if (!job.plot.empty()) {
        WriteGainPlot(report, targets, job.plot);
        report.blocks = {};  // the picture holds them now
    }
#else
    (void)targets;
#endif
    return report;
}

// A batch's summaries in the order of its inputs: each is shown when its
// turn comes, so that a file that finishes early waits for those before it.
class InInputOrder {
public:
    explicit InInputOrder(size_t count) : shows(count), ready(count, false) {}
    void Done(size_t i, std::function<void()> show) {
        const std::lock_guard lock(mutex);
        shows[i] = std::move(show);
        ready[i] = true;
        for (; next < ready.size() && ready[next]; ++next) {
            shows[next]();
            shows[next] = nullptr;
        }
    }

private:
    std::mutex mutex;
    std::vector<std::function<void()>> shows;
    std::vector<bool> ready;
    size_t next = 0;
};

// Every file on `jobs` threads. A batch shows one line for all its files,
// with each file's summary above it in the inputs' order; a single file
// shows its own line, and its summary comes after (ReportRun).
void RunBatch(const SoundCommand& cmd, const BatchPlan& plan, const Instance& base, unsigned jobs, std::FILE* summaries,
              RunRecord& record) {
    const size_t count = plan.Size();
    const ProcessOptions options = OptionsOf(cmd, plan, jobs);
    const PlotTargets targets = TargetsOf(base);  // read once: the jobs' threads share `base`
    if (!cmd.json.empty()) record.entries.resize(count);
    const bool batch = count > 1;
    double totalSeconds = 0;
    if (batch && !cmd.quiet && StderrIsTerminal() && count <= kLengthsReadForProgress)
        for (size_t i = 0; i < count; ++i)
            if (!plan.Job(i).skipped) totalSeconds += SoundSeconds(std::string(plan.inputs[i]));
    BatchProgress batchProgress(count, totalSeconds, cmd.quiet);
    InInputOrder inOrder(count);
    RunJobs(count, jobs, [&](size_t i) {
        const BatchJob job = plan.Job(i);
        FileOutcome outcome;
        outcome.input = job.input;
        outcome.output = job.output;
        outcome.skipped = job.skipped;
        if (!job.skipped) {
            ProcessOptions mine = options;
            std::unique_ptr<ProgressLine> progress;
            int64_t reported = 0;
            if (!batch) {
                progress = std::make_unique<ProgressLine>(job.input, cmd.quiet);
                mine.progress = [&](int64_t done, int64_t total, int rate) { progress->Update(done, total, rate); };
            } else {
                mine.progress = [&](int64_t done, int64_t, int rate) {
                    batchProgress.Advance(static_cast<double>(done - reported) / rate);
                    reported = done;
                };
            }
            try {
                outcome.report = ProcessOne(base, targets, job, mine, cmd.keepMtime && !cmd.analyze);
            } catch (const UsageError& e) {
                outcome.failed = true;
                outcome.error = e.what();
                if (!batch) record.singleMisused = true;
            } catch (const std::exception& e) {
                outcome.failed = true;
                outcome.error = e.what();
            }
        }
        Keep(record, cmd, i, outcome);
        if (!batch) {
            record.single = std::move(outcome);
            return;
        }
        // What it shows, made here; shown in its turn.
        std::FILE* out = summaries;
        std::string summary, warnings;
        if (outcome.skipped) {
            summary = cmd.quiet ? "" : SkippedLine(job);
        } else if (outcome.failed) {
            out = stderr;
            summary = "targeton: " + OneLine(outcome.error) + "\n";
        } else {
            if (job.output == "-") out = stderr;
            summary = cmd.quiet ? "" : FormatReport(outcome.report, !SameFile(out, stderr));
            warnings = WarningLines(outcome.report, job, cmd.analyze);
        }
        batchProgress.FileDone();
        inOrder.Done(i, [&batchProgress, out, summary = std::move(summary), warnings = std::move(warnings)] {
            batchProgress.Print(out, summary);
            batchProgress.Print(stderr, warnings);
        });
    });
    batchProgress.Finish();
}

// The report's document into its file (whole or nothing) or onto standard
// output, in pieces of about a megabyte.
void WriteReport(const SoundCommand& cmd, const RunRecord& record) {
    const char* command = cmd.analyze ? "analyze" : "process";
    std::string pending;
    if (cmd.json == "-") {
        WriteJsonReport(record.entries, record.totals, command,
                        [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
        return;
    }
    OutputFile file(cmd.json);
    WriteJsonReport(record.entries, record.totals, command, [&](std::string_view piece) {
        pending += piece;
        if (pending.size() < (1u << 20)) return;
        file.Write(pending);
        pending.clear();
    });
    file.Write(pending);
    file.Commit();
}

// The single file's summary or error, a batch's count, the log closed and
// the JSON report; the exit status.
int ReportRun(const SoundCommand& cmd, const BatchPlan& plan, RunRecord& record, std::FILE* summaries) {
    const size_t count = plan.Size();
    if (count == 1) {
        const FileOutcome& single = record.single;
        const BatchJob job = plan.Job(0);
        if (single.skipped) {
            if (!cmd.quiet) std::fputs(SkippedLine(job).c_str(), summaries);
        } else if (single.failed) {
            std::fprintf(stderr, "targeton: %s\n", OneLine(single.error).c_str());
        } else {
            std::FILE* out = job.output == "-" ? stderr : summaries;
            if (!cmd.quiet) std::fputs(FormatReport(single.report, !SameFile(out, stderr)).c_str(), out);
            std::fputs(WarningLines(single.report, job, cmd.analyze).c_str(), stderr);
        }
    }
    const ReportTotals& totals = record.totals;
    const size_t leftAlone = plan.leftAlone.Size();
    if (!cmd.quiet)
        for (size_t i = 0; i < leftAlone; ++i)
            std::fputs((OneLine(std::string(plan.leftAlone.names[i]) + ": left alone: " +
                                LeftAloneReason(plan.leftAlone.reasons[i])) +
                        "\n")
                           .c_str(),
                       summaries);
    if ((count != 1 || leftAlone > 0) && !cmd.quiet) {
        const auto done = static_cast<long long>(totals.files - totals.failed - totals.skipped);
        std::fprintf(summaries, "%lld of %zu files %s", done, count, cmd.analyze ? "analysed" : "processed");
        if (totals.skipped > 0)
            std::fprintf(summaries, ", %lld skipped: their outputs are there already",
                         static_cast<long long>(totals.skipped));
        if (leftAlone > 0) std::fprintf(summaries, ", %zu left alone (named above)", leftAlone);
        std::fputs("\n", summaries);
    }
    if (record.log && record.logError.empty()) {
        try {
            record.log->Close();
        } catch (const std::exception& e) {
            record.logError = e.what();
        }
    }
    if (!record.logError.empty()) std::fprintf(stderr, "targeton: %s\n", OneLine(record.logError).c_str());
    if (!cmd.json.empty()) WriteReport(cmd, record);
    // One file whose options do not fit it: a usage error, as on the command line.
    if (count == 1 && record.single.failed && record.singleMisused) return kExitUsage;
    return totals.failed == 0 && record.logError.empty() ? 0 : 1;
}

int Process(const SoundCommand& cmd, const PresetOptions& preset) {
#ifdef _WIN32
    if (!cmd.plot.empty())
        throw UsageError(
            "--plot: this Windows build draws no pictures (its plotting library, cairo, is built for "
            "Linux only); the Linux build draws them");
    if (cmd.loudness && !cmd.analyze)
        throw UsageError(
            "--loudness: this Windows build measures no loudness (its loudness library, libebur128, is "
            "built for Linux only); the Linux build measures it");
#endif
    if (cmd.sameGain && cmd.gain != "fixed")
        throw UsageError("--same-gain needs --gain fixed: the running effect keeps a gain per channel");
    const BatchPlan plan = PlanBatch(cmd);
    PluginLibrary library(preset.plugin);
    const Instance base = CreateInstance(library, preset.Choice(), preset.overrides);
    const std::vector<ChannelTarget> channelTargets = ChannelTargetsOf(cmd);
    if (cmd.sameGain && !channelTargets.empty()) {
        for (const ChannelTarget& t : channelTargets)
            if (t.target != channelTargets.front().target)
                throw UsageError("--same-gain gives every channel one gain, so their targets must be equal; "
                                 "--channel-targets gives " +
                                 std::to_string(channelTargets.front().target) + " % and " + std::to_string(t.target) +
                                 " %");
    } else if (cmd.sameGain) {
        const EffectValues v = base.Values();
        if (v.LochCh == 0 && v.TargL != v.TargR)
            throw UsageError("--same-gain gives every channel one gain, so their targets must be equal (give -T, "
                             "--lock, or a preset whose targets are equal); they are " +
                             std::to_string(v.TargL) + " % and " + std::to_string(v.TargR) + " %");
    }
    if (!cmd.outputDir.empty()) std::filesystem::create_directories(cmd.outputDir);
    std::FILE* summaries = cmd.json == "-" || cmd.jsonLines == "-" ? stderr : stdout;
    RunRecord record;
    if (!cmd.jsonLines.empty()) record.log = std::make_unique<AppendedFile>(cmd.jsonLines);
    RunBatch(cmd, plan, base, JobCount(cmd.jobs, plan.Size()), summaries, record);
    return ReportRun(cmd, plan, record, summaries);
}

void AddJobsOption(CLI::App* app, unsigned& jobs, const char* description) {
    app->add_option("-j,--jobs", jobs, description)->check(AtLeastOne("--jobs"))->type_name("COUNT");
}

// How the effect's gain follows the sound, for process and analyze alike.
void AddGainOption(CLI::App* app, SoundCommand& cmd) {
    app->add_option("--gain", cmd.gain,
                    "running (the default): the effect as it is, each block's gain from the running peak so far; "
                    "fixed: two passes, one gain per channel for the whole file (target / the channel's peak), "
                    "the plug-in primed with the file's peaks")
        ->check(OneOf("--gain", {"running", "fixed"}))
        ->type_name("MODE");
    app->add_option("--channel-targets", cmd.channelTargets,
                    "each channel's target, by position (80,80,70,50,80,80) or by the names of the file's layout "
                    "(FL=80,FR=80,FC=70,LFE=50,BL=80,BR=80; names: FL FR FC LFE BL BR FLC FRC BC SL SR TC TFL TFC "
                    "TFR TBL TBC TBR, left and right for a stereo file, mono); every channel once; a list that does "
                    "not fit a file's layout fails that file, naming its layout. Without it -T sets every "
                    "channel, and -l/-r (and a preset's targets and lock) the left and right of every pair")
        ->type_name("LIST");
    app->add_flag("--same-gain", cmd.sameGain,
                  "with --gain fixed: one gain for every channel, from the largest peak among them, so that the "
                  "balance between them is kept (the targets must be equal: -T, --lock, or such a preset)");
}

// The options of large batches, split over machines or not: the inputs from a
// list, and a line per file as it finishes.
void AddBatchOptions(CLI::App* app, SoundCommand& cmd) {
    CLI::Option* list =
        app->add_option("--files-from", cmd.filesFrom,
                        "read input names from FILE (- for standard input) after those given: one a line (a CR "
                        "before the newline dropped, empty lines skipped) or NUL-separated with -0; each name is a "
                        "file, even one starting with a dash" +
                            std::string(cmd.analyze ? "" : "; needs --output-dir"))
            ->type_name("FILE");
    app->add_flag("-0,--null", cmd.nulSeparated,
                  "the --files-from list's names end in NUL, not newline (find -print0): the way to list names "
                  "holding newlines")
        ->needs(list);
    app->add_option("--json-lines", cmd.jsonLines,
                    "append one JSON object per file to FILE (- for standard output) as each finishes, a whole line "
                    "each: an interrupted run's lines stay usable, and runs into one file add up (never truncated)")
        ->type_name("FILE");
}

// Where the outputs go besides --output-dir: over their inputs, or in a tree
// below it, and the inputs' times kept.
void AddTreeOptions(CLI::App* app, SoundCommand& cmd) {
    app->add_flag("--in-place", cmd.inPlace,
                  "replace each input by its output (the same container and sample format, its mode and owner "
                  "kept): an interrupted run leaves each file old or new, never a mix; not with --output-dir, -t, "
                  "--format or standard input");
    app->add_flag("--keep-mtime", cmd.keepMtime,
                  "give each output its input's modification time (a failure to set it fails that file)");
    app->add_option("--relative-to", cmd.relativeTo,
                    "each output keeps its input's path below BASE under --output-dir (BASE/a/b.wav gives "
                    "DIR/a/b.wav); an input outside BASE is a usage error")
        ->type_name("BASE");
}

}  // namespace

Commands AddSoundCommands(CLI::App& app) {
    auto processCommand = std::make_shared<SoundCommand>();
    auto processOptions = std::make_shared<PresetOptions>();
    auto* process = app.add_subcommand("process", "process sound files: INPUT OUTPUT, or INPUT... --output-dir DIR");
    process
        ->add_option("files", processCommand->files,
#ifdef _WIN32
                     "input WAV file(s), then the output file without --output-dir")
#else
                     "input file(s) or directories (walked: their sound files, by extension, in sorted order; "
                     "hidden entries and links to directories left alone), then the output file without "
                     "--output-dir; - is standard input (WAV and AU are read as they come, other containers are "
                     "kept in a temporary file in TMPDIR first) or, as OUTPUT, standard output")
#endif
        ->type_name("FILE");
    process
        ->add_option("-o,--output-dir", processCommand->outputDir,
                     "write DIR/<input file name> for every input (for the files of a directory given as INPUT, "
                     "DIR/<their path below it>)")
        ->type_name("DIR");
    AddJobsOption(process, processCommand->jobs, "files processed at once (default: the cores, at most the files)");
    process
        ->add_option("-t,--type", processCommand->type,
#ifdef _WIN32
                     "output container: wav, the one this Windows build writes (default: the output's extension)")
#else
                     "output container: wav, flac, ogg, oga, opus, mp3, aiff, aif, au, snd, caf, w64, rf64 "
                     "(default: the output's extension; needed for - as OUTPUT, which takes wav and au)")
#endif
        ->check(CompletesWords(ContainerNameList()))
        ->type_name("NAME");
    process
        ->add_option("--format", processCommand->format,
                     "output sample format: same (the input's, where the container holds it), pcm16, pcm24, float, "
                     "double")
        ->check(OneOf("--format", {"same", "pcm16", "pcm24", "float", "double"}))
        ->type_name("FORMAT");
    process->add_flag("-q,--quiet", processCommand->quiet,
                      "no summary and no progress line; errors and warnings (clipped samples, a silent target, a "
                      "gain above +40 dB) are still printed");
    process->add_flag("--bypass", processCommand->bypass, "read and write without the effect (for measurements)");
    process->add_flag("--no-metadata", processCommand->noMetadata,
                      "write the sound alone: no tags, chunks or pictures carried from the input (by default "
                      "everything the output's container holds is carried; tags of the old level are dropped)");
    process->add_flag("--loudness", processCommand->loudness,
                      "measure the loudness of input and output (EBU R128: integrated LUFS, range LU, true peak "
                      "dBTP) into the summary and the JSON report; slower (analyze measures it always)");
    process
        ->add_option("--json", processCommand->json, "write a JSON report of the run to FILE (- for standard output)")
        ->type_name("FILE");
    process
        ->add_option("--plot", processCommand->plot,
                     "draw each file's peaks and gain over time as a PNG picture (several files: FILE's name "
                     "plus each input's)")
        ->type_name("FILE.png");
    AddBatchOptions(process, *processCommand);
    process->add_flag("--skip-existing", processCommand->skipExisting,
                      "leave an output that is there already (a regular file) as it is, and count it as skipped: a "
                      "rerun does only what is left; an output that is an input, or two inputs to one output, are "
                      "still refused");
    AddTreeOptions(process, *processCommand);
    AddGainOption(process, *processCommand);
    AddPresetOptions(process, *processOptions, true);

    auto analyzeCommand = std::make_shared<SoundCommand>();
    analyzeCommand->analyze = true;
    auto analyzeOptions = std::make_shared<PresetOptions>();
    auto* analyze = app.add_subcommand("analyze",
                                       "report what the effect would do to sound files (gains, peaks, clipping, "
                                       "loudness of input and output) without writing any sound");
    analyze->add_option("files", analyzeCommand->files, "the sound files")->type_name("FILE");
    AddJobsOption(analyze, analyzeCommand->jobs, "files analysed at once (default: the cores, at most the files)");
    analyze->add_flag("-q,--quiet", analyzeCommand->quiet,
                      "no summary and no progress line; errors and warnings are still printed");
    analyze->add_option("--json", analyzeCommand->json, "write a JSON report to FILE (- for standard output)")
        ->type_name("FILE");
    analyze->add_option("--plot", analyzeCommand->plot, "draw each file's peaks and gain over time as a PNG picture")
        ->type_name("FILE.png");
    AddBatchOptions(analyze, *analyzeCommand);
    AddGainOption(analyze, *analyzeCommand);
    AddPresetOptions(analyze, *analyzeOptions, true);

    Commands commands;
    commands.push_back(
        {process, [processCommand, processOptions] { return Process(*processCommand, *processOptions); }});
    commands.push_back(
        {analyze, [analyzeCommand, analyzeOptions] { return Process(*analyzeCommand, *analyzeOptions); }});
    return commands;
}

}  // namespace host
