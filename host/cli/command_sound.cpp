// `targeton process` and `targeton analyze`: sound files through the plug-in,
// with summaries, a JSON report and pictures.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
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
#include "plugin/instance.h"
#include "reports/gain_plot.h"
#include "reports/json_report.h"
#include "reports/summary.h"
#ifdef _WIN32
#include "sound/wave_processing.h"
#else
#include "sound/file_processing.h"
#include "sound/sound_file.h"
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
    return options;
}

// What each file of a run came to: its report, or the error that stopped it.
struct Outcomes {
    std::vector<FileReport> reports;
    std::vector<std::string> errors;  // empty where the file succeeded
};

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
FileReport ProcessOne(const Instance& base, const PlotTargets& targets, const BatchJob& job, ProcessOptions options) {
    Instance instance = base.Copy();
    FileReport report = ProcessFile(instance, job.input, job.output, options);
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

// Every file on `jobs` threads. A batch shows one line for all its files,
// with each file's summary above it as it finishes; a single file shows its
// own line, and its summary comes after (ReportRun).
Outcomes RunBatch(const SoundCommand& cmd, const BatchPlan& plan, const Instance& base, unsigned jobs,
                  std::FILE* summaries) {
    const std::vector<BatchJob>& work = plan.jobs;
    const ProcessOptions options = OptionsOf(cmd, plan, jobs);
    const PlotTargets targets = TargetsOf(base);  // read once: the jobs' threads share `base`
    Outcomes outcomes{std::vector<FileReport>(work.size()), std::vector<std::string>(work.size())};
    const bool batch = work.size() > 1;
    double totalSeconds = 0;
    if (batch)
        for (const BatchJob& job : work) totalSeconds += SoundSeconds(job.input);
    BatchProgress batchProgress(work.size(), totalSeconds, cmd.quiet);
    RunJobs(work.size(), jobs, [&](size_t i) {
        ProcessOptions mine = options;
        std::unique_ptr<ProgressLine> progress;
        int64_t reported = 0;
        if (!batch) {
            progress = std::make_unique<ProgressLine>(work[i].input, cmd.quiet);
            mine.progress = [&](int64_t done, int64_t total, int rate) { progress->Update(done, total, rate); };
        } else {
            mine.progress = [&](int64_t done, int64_t, int rate) {
                batchProgress.Advance(static_cast<double>(done - reported) / rate);
                reported = done;
            };
        }
        try {
            outcomes.reports[i] = ProcessOne(base, targets, work[i], mine);
        } catch (const std::exception& e) {
            outcomes.errors[i] = e.what();
        }
        if (!batch) return;
        if (!outcomes.errors[i].empty()) {
            batchProgress.FileDone(stderr, "targeton: " + OneLine(outcomes.errors[i]) + "\n");
        } else {
            std::FILE* out = work[i].output == "-" ? stderr : summaries;
            const FileReport& report = outcomes.reports[i];
            batchProgress.FileDone(out, cmd.quiet ? "" : FormatReport(report, !SameFile(out, stderr)));
            batchProgress.Print(stderr, WarningLines(report, work[i], cmd.analyze));
        }
    });
    batchProgress.Finish();
    return outcomes;
}

// The single file's summary or error, a batch's count, and the JSON report;
// the exit status.
int ReportRun(const SoundCommand& cmd, const BatchPlan& plan, const Outcomes& outcomes, std::FILE* summaries) {
    const std::vector<BatchJob>& work = plan.jobs;
    const bool batch = work.size() > 1;
    size_t failed = 0;
    std::vector<FileOutcome> files;
    for (size_t i = 0; i < work.size(); ++i) {
        const std::string& error = outcomes.errors[i];
        files.push_back({work[i].input, work[i].output, !error.empty(), error, outcomes.reports[i]});
        failed += !error.empty();
        if (batch) continue;  // reported as each finished
        if (!error.empty()) {
            std::fprintf(stderr, "targeton: %s\n", OneLine(error).c_str());
            continue;
        }
        std::FILE* out = work[i].output == "-" ? stderr : summaries;
        if (!cmd.quiet) std::fputs(FormatReport(outcomes.reports[i], !SameFile(out, stderr)).c_str(), out);
        std::fputs(WarningLines(outcomes.reports[i], work[i], cmd.analyze).c_str(), stderr);
    }
    if (batch && !cmd.quiet)
        std::fprintf(summaries, "%zu of %zu files %s\n", work.size() - failed, work.size(),
                     cmd.analyze ? "analysed" : "processed");
    if (!cmd.json.empty()) {
        const std::string report = JsonReport(files, cmd.analyze ? "analyze" : "process");
        if (cmd.json == "-") {
            std::fputs(report.c_str(), stdout);
        } else {
            WriteWholeFile(cmd.json, report);
        }
    }
    return failed == 0 ? 0 : 1;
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
    const BatchPlan plan = PlanBatch(cmd);
    PluginLibrary library(preset.plugin);
    const Instance base = CreateInstance(library, preset.Choice(), preset.overrides);
    if (!cmd.outputDir.empty()) std::filesystem::create_directories(cmd.outputDir);
    std::FILE* summaries = cmd.json == "-" ? stderr : stdout;
    const Outcomes outcomes = RunBatch(cmd, plan, base, JobCount(cmd.jobs, plan.jobs.size()), summaries);
    return ReportRun(cmd, plan, outcomes, summaries);
}

void AddJobsOption(CLI::App* app, unsigned& jobs, const char* description) {
    app->add_option("-j,--jobs", jobs, description)->check(AtLeastOne("--jobs"))->type_name("COUNT");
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
                     "input file(s), then the output file without --output-dir; - is standard input (WAV and AU "
                     "are read as they come, other containers are kept in a temporary file in TMPDIR first) or, "
                     "as OUTPUT, standard output")
#endif
        ->type_name("FILE")
        ->required();
    process->add_option("-o,--output-dir", processCommand->outputDir, "write DIR/<input file name> for every input")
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
    AddPresetOptions(process, *processOptions, true);

    auto analyzeCommand = std::make_shared<SoundCommand>();
    analyzeCommand->analyze = true;
    auto analyzeOptions = std::make_shared<PresetOptions>();
    auto* analyze = app.add_subcommand("analyze",
                                       "report what the effect would do to sound files (gains, peaks, clipping, "
                                       "loudness of input and output) without writing any sound");
    analyze->add_option("files", analyzeCommand->files, "the sound files")->type_name("FILE")->required();
    AddJobsOption(analyze, analyzeCommand->jobs, "files analysed at once (default: the cores, at most the files)");
    analyze->add_flag("-q,--quiet", analyzeCommand->quiet,
                      "no summary and no progress line; errors and warnings are still printed");
    analyze->add_option("--json", analyzeCommand->json, "write a JSON report to FILE (- for standard output)")
        ->type_name("FILE");
    analyze->add_option("--plot", analyzeCommand->plot, "draw each file's peaks and gain over time as a PNG picture")
        ->type_name("FILE.png");
    AddPresetOptions(analyze, *analyzeOptions, true);

    Commands commands;
    commands.push_back(
        {process, [processCommand, processOptions] { return Process(*processCommand, *processOptions); }});
    commands.push_back(
        {analyze, [analyzeCommand, analyzeOptions] { return Process(*analyzeCommand, *analyzeOptions); }});
    return commands;
}

}  // namespace host
