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
#include "cli/albums.h"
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
#include "sound/flow/primed_reader.h"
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
    options.rate = cmd.rate;
    if (cmd.quality >= 0) options.quality = cmd.quality;
    if (cmd.bitrate >= 0) options.bitrateKbps = cmd.bitrate;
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
    std::vector<AlbumOutcome> albums;   // with --album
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

// What a file goes through: an instance of the preset's (its streams made
// for the file's layout), or the streams of its running album, which carry
// over the album's tracks.
struct Through {
    Instance* instance = nullptr;
    ChannelStreams* streams = nullptr;
    FileReport Process(const std::string& input, const std::string& output, const ProcessOptions& options) const {
        return streams ? ProcessFile(*streams, input, output, options) : ProcessFile(*instance, input, output, options);
    }
};

// One file of the batch through `through`, with its picture. Throws
// HostError, and UsageError for channel targets that do not fit it.
FileReport ProcessOne(const Through& through, const PlotTargets& targets, const BatchJob& job,
                      const ProcessOptions& options, bool keepMtime) {
    // Taken before the run: in place, the input is replaced.
    const ModificationTime mtime = keepMtime ? ModificationTimeOf(job.input) : ModificationTime{};
    MakeOutputDirectories(job);
    FileReport report = through.Process(job.input, job.output, options);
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

// A batch's run: what every file's job shares; each file's outcome kept
// and shown in its turn. A batch shows one line for all its files, with each
// file's summary above it in the inputs' order (and an album's after its
// last track); a single file shows its own line, and its summary comes after
// (ReportRun).
class BatchRun {
public:
    BatchRun(const SoundCommand& cmd, const BatchPlan& plan, const Instance& base, std::FILE* summaries,
             RunRecord& record)
        : cmd(cmd), plan(plan), base(base), summaries(summaries), record(record),
          targets(TargetsOf(base)),  // read once: the jobs' threads share `base`
          batch(plan.Size() > 1), progress(plan.Size(), TotalSeconds(cmd, plan), cmd.quiet), inOrder(plan.Size()) {
        if (!cmd.json.empty()) record.entries.resize(plan.Size());
    }
    ~BatchRun() { progress.Finish(); }

    const Instance& Base() const { return base; }

    // Input `i` through `instance` with `options`: processed or skipped
    // (true), or failed.
    bool File(size_t i, const Through& through, ProcessOptions options) {
        const BatchJob job = plan.Job(i);
        FileOutcome outcome;
        outcome.input = job.input;
        outcome.output = job.output;
        outcome.skipped = job.skipped;
        outcome.album = AlbumOf(i);
        if (!job.skipped) {
            std::unique_ptr<ProgressLine> line;
            int64_t reported = 0;
            if (!batch) {
                line = std::make_unique<ProgressLine>(job.input, cmd.quiet);
                options.progress = [&](int64_t done, int64_t total, int rate) { line->Update(done, total, rate); };
            } else {
                options.progress = [&](int64_t done, int64_t, int rate) {
                    progress.Advance(static_cast<double>(done - reported) / rate);
                    reported = done;
                };
            }
            try {
                outcome.report = ProcessOne(through, targets, job, options, cmd.keepMtime && !cmd.analyze);
            } catch (const UsageError& e) {
                outcome.failed = true;
                outcome.error = e.what();
                if (!batch) record.singleMisused = true;
            } catch (const std::exception& e) {
                outcome.failed = true;
                outcome.error = e.what();
            }
        } else if (outcome.album && !options.fixedGain && !options.bypass) {
            // A running album's skipped track still carries its peak into
            // the next: its sound goes through the effect, and nowhere.
            ProcessOptions carry = options;
            carry.write = false;
            try {
                (void)through.Process(job.input, std::string(), carry);
            } catch (const std::exception& e) {
                outcome.skipped = false;
                outcome.failed = true;
                outcome.error = std::string(e.what()) + " (its output was there already, but the album's running "
                                                        "peak needs its sound)";
            }
        }
        const bool failed = outcome.failed;
        Done(i, job, std::move(outcome));
        return !failed;
    }

    // Input `i` failed before it was opened, with `error`.
    void Refused(size_t i, const std::string& error) {
        const BatchJob job = plan.Job(i);
        FileOutcome outcome;
        outcome.input = job.input;
        outcome.output = job.output;
        outcome.album = AlbumOf(i);
        outcome.failed = true;
        outcome.error = error;
        Done(i, job, std::move(outcome));
    }

    // With --album: the albums, whose figures the files' outcomes add to.
    void SetAlbums(const AlbumPlan* plan, std::vector<AlbumOutcome>* outcomes) {
        albums = plan;
        albumOutcomes = outcomes;
    }

private:
    static double TotalSeconds(const SoundCommand& cmd, const BatchPlan& plan) {
        double total = 0;
        if (plan.Size() > 1 && !cmd.quiet && StderrIsTerminal() && plan.Size() <= kLengthsReadForProgress)
            for (size_t i = 0; i < plan.Size(); ++i)
                if (!plan.Job(i).skipped) total += SoundSeconds(std::string(plan.inputs[i]));
        return total;
    }

    AlbumOutcome* AlbumOf(size_t i) const {
        return albums ? &(*albumOutcomes)[albums->albumOf[i]] : nullptr;
    }

    void Done(size_t i, const BatchJob& job, FileOutcome outcome) {
        AlbumOutcome* album = AlbumOf(i);
        bool albumEnds = false;
        if (album) {
            const std::lock_guard<std::mutex> hold(albumMutex);
            if (outcome.failed) {
                ++album->failed;
            } else if (!outcome.skipped) {
                album->Add(outcome.report, albums->positionOf[i]);
            }
            albumEnds = albums->albums[albums->albumOf[i]].tracks.back() == i;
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
        progress.FileDone();
        // An album's summary follows its last track's, made when that is
        // shown: every track before it is done then.
        const AlbumOutcome* ending = albumEnds && !cmd.quiet ? album : nullptr;
        inOrder.Done(i, [this, out, ending, summary = std::move(summary), warnings = std::move(warnings)] {
            progress.Print(out, summary);
            progress.Print(stderr, warnings);
            if (ending) {
                const std::lock_guard<std::mutex> hold(albumMutex);
                progress.Print(summaries, FormatAlbum(*ending));
            }
        });
    }

    const SoundCommand& cmd;
    const BatchPlan& plan;
    const Instance& base;
    std::FILE* summaries;
    RunRecord& record;
    const PlotTargets targets;
    const bool batch;
    BatchProgress progress;
    InInputOrder inOrder;
    const AlbumPlan* albums = nullptr;
    std::vector<AlbumOutcome>* albumOutcomes = nullptr;
    std::mutex albumMutex;
};

// Whether two tracks feed the same speakers in the same order.
bool SameSpeakers(const ChannelLayout& a, const ChannelLayout& b) { return a.mask == b.mask && a.names == b.names; }

// "1 channel", "2 channels", "5.1 (FL FR FC LFE BL BR)".
std::string ChannelsText(const ChannelLayout& layout) {
    const int n = layout.Channels();
    return n > 2 ? layout.Describe() : std::to_string(n) + (n == 1 ? " channel" : " channels");
}

std::string AlbumLayoutRefusal(const Album& album, const std::string& track, const ChannelLayout& layout,
                               const std::string& first, const ChannelLayout& firstLayout, const std::string& why) {
    return "album " + album.name + ": " + track + " has " + ChannelsText(layout) + " where its first track, " +
           first + ", has " + ChannelsText(firstLayout) + ": " + why + "; nothing of the album was written";
}

// What a running album needs before any track is written: every track
// opens, with its first track's speakers, which the channel targets fit.
// The streams of that layout, or why there are none.
std::string RunningAlbumStreams(const BatchPlan& plan, const Album& album, const Instance& base,
                                const ProcessOptions& options, std::optional<ChannelStreams>& streams) {
    std::optional<ChannelLayout> first;
    std::string firstName;
    for (const size_t i : album.tracks) {
        const std::string input(plan.inputs[i]);
        ChannelLayout layout;
        try {
            layout = TrackLayoutOf(input);
        } catch (const std::exception& e) {
            return std::string(e.what()) + "; nothing of album " + album.name +
                   " was written (its running peak carries through every track)";
        }
        if (!first) {
            first = layout;
            firstName = input;
        } else if (!SameSpeakers(layout, *first)) {
            return AlbumLayoutRefusal(album, input, layout, firstName, *first,
                                      "the running peak carries from each track into the next, channel by channel");
        }
    }
    try {
        const std::vector<uint32_t> targets =
            options.bypass ? std::vector<uint32_t>{} : ChannelTargetsFor(options.channelTargets, *first, firstName);
        streams.emplace(base, *first, targets, false);
    } catch (const std::exception& e) {
        return std::string(e.what()) + "; nothing of album " + album.name + " was written";
    }
    return {};
}

// Every file on `jobs` threads, each through a copy of the preset's instance.
void RunFiles(BatchRun& run, size_t count, const ProcessOptions& options, unsigned jobs) {
    RunJobs(count, jobs, [&](size_t i) {
        Instance instance = run.Base().Copy();
        run.File(i, Through{&instance, nullptr}, options);
    });
}

// --album with a running gain: each album one stream of sound through the
// plug-in's streams of its layout, its tracks in order, so that the running
// peaks carry from each track into the next as if the album played without
// a break; the albums side by side. A track that fails leaves the album's
// later tracks unprocessed (the peak it carried would be of sound no output
// holds).
void RunRunningAlbums(BatchRun& run, const BatchPlan& plan, const AlbumPlan& albums, const ProcessOptions& options,
                      unsigned jobs) {
    RunJobs(albums.albums.size(), jobs, [&](size_t a) {
        const Album& album = albums.albums[a];
        std::optional<ChannelStreams> streams;
        std::string refusal = RunningAlbumStreams(plan, album, run.Base(), options, streams);
        for (const size_t i : album.tracks) {
            if (!refusal.empty()) {
                run.Refused(i, refusal);
                continue;
            }
            if (!run.File(i, Through{nullptr, &*streams}, options))
                refusal = "album " + album.name + ": not processed: " + std::string(plan.inputs[i]) +
                          ", a track before it, failed, and the album's running peak carries through every track";
        }
    });
}

// --album with a fixed gain: every track measured (side by side), each
// album's peak the largest of its tracks' (channel by channel, or of them
// all with --same-gain), then every track primed with its album's peak, so
// that the whole album gets one gain. An album with a track that cannot be
// measured, or (with a gain per channel) with other speakers than its first,
// is refused before any of it is written.
void RunFixedAlbums(BatchRun& run, const BatchPlan& plan, const AlbumPlan& albums, const ProcessOptions& options,
                    unsigned jobs) {
    const size_t count = plan.Size();
    std::vector<TrackPeaks> measured(count);
    std::vector<std::string> errors(count);
    RunJobs(count, jobs, [&](size_t i) {
        try {
            measured[i] = MeasureInput(std::string(plan.inputs[i]), options.pipeline);
        } catch (const std::exception& e) {
            errors[i] = e.what();
        }
    });
    std::vector<std::optional<std::string>> refusals(albums.albums.size());
    std::vector<ChannelPeaks> peaks(albums.albums.size());
    for (size_t a = 0; a < albums.albums.size(); ++a) {
        const Album& album = albums.albums[a];
        const size_t first = album.tracks.front();
        for (const size_t i : album.tracks) {
            if (!errors[i].empty()) {
                refusals[a] = errors[i] + "; nothing of album " + album.name +
                              " was written (its peak is that of all its tracks)";
                break;
            }
            if (!options.sameGain && !SameSpeakers(measured[i].layout, measured[first].layout)) {
                refusals[a] = AlbumLayoutRefusal(album, std::string(plan.inputs[i]), measured[i].layout,
                                                 std::string(plan.inputs[first]), measured[first].layout,
                                                 "the album's peak is taken channel by channel (--same-gain takes "
                                                 "one for all channels)");
                break;
            }
            ChannelPeaks& most = peaks[a];
            if (most.size() < measured[i].peaks.size()) most.resize(measured[i].peaks.size(), 0.0);
            for (size_t c = 0; c < measured[i].peaks.size(); ++c)
                if (measured[i].peaks[c] > most[c]) most[c] = measured[i].peaks[c];
        }
        if (options.sameGain) peaks[a] = OnePeakForAll(peaks[a]);
    }
    RunJobs(count, jobs, [&](size_t i) {
        const size_t a = albums.albumOf[i];
        if (refusals[a]) {
            run.Refused(i, *refusals[a]);
            return;
        }
        ProcessOptions mine = options;
        // Each track primed with as many peaks as it has channels (with
        // --same-gain the tracks' counts may differ: every one is the same).
        ChannelPeaks primer = peaks[a];
        primer.resize(measured[i].peaks.size(), primer.empty() ? 0.0 : primer.front());
        mine.primingPeaks = std::move(primer);
        Instance instance = run.Base().Copy();
        run.File(i, Through{&instance, nullptr}, mine);
    });
}

// The report's document into its file (whole or nothing) or onto standard
// output, in pieces of about a megabyte.
void WriteReport(const SoundCommand& cmd, const RunRecord& record) {
    const char* command = cmd.analyze ? "analyze" : "process";
    const std::vector<AlbumOutcome>* albums = cmd.album ? &record.albums : nullptr;
    std::string pending;
    if (cmd.json == "-") {
        WriteJsonReport(
            record.entries, record.totals, command,
            [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); }, albums);
        return;
    }
    OutputFile file(cmd.json);
    WriteJsonReport(record.entries, record.totals, command, [&](std::string_view piece) {
        pending += piece;
        if (pending.size() < (1u << 20)) return;
        file.Write(pending);
        pending.clear();
    }, albums);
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
        if (!cmd.quiet && !record.albums.empty()) std::fputs(FormatAlbum(record.albums.front()).c_str(), summaries);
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
    if (cmd.rate > 0 || cmd.quality >= 0 || cmd.bitrate >= 0)
        throw UsageError(std::string(cmd.rate > 0 ? "--rate" : cmd.quality >= 0 ? "--quality" : "--bitrate") +
                         ": this Windows build writes WAV only, at the input's rate (its resampler, libsoxr, and "
                         "the lossy encoders are built for Linux only); the Linux build has it");
#endif
    if (cmd.quality >= 0 && cmd.bitrate >= 0)
        throw UsageError("--quality and --bitrate both set the encoder: give one of them");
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
    std::optional<AlbumPlan> albums;
    if (cmd.album) {
        albums = GroupAlbums(plan);
        for (const Album& album : albums->albums) {
            AlbumOutcome outcome;
            outcome.name = album.name;
            outcome.directory = album.directory;
            for (const size_t i : album.tracks) outcome.tracks.emplace_back(plan.inputs[i]);
            outcome.fixedGain = cmd.gain == "fixed";
            outcome.sameGain = cmd.sameGain;
            record.albums.push_back(std::move(outcome));
        }
    }
    if (!cmd.jsonLines.empty()) record.log = std::make_unique<AppendedFile>(cmd.jsonLines);
    {
        BatchRun run(cmd, plan, base, summaries, record);
        const unsigned jobs = JobCount(cmd.jobs, plan.Size());
        ProcessOptions options = OptionsOf(cmd, plan, jobs);
        if (!albums) {
            RunFiles(run, plan.Size(), options, jobs);
        } else {
            run.SetAlbums(&*albums, &record.albums);
            if (options.fixedGain && !options.bypass) {
                RunFixedAlbums(run, plan, *albums, options, jobs);
            } else {
                // The albums side by side, each one's tracks in turn.
                const unsigned albumJobs = JobCount(cmd.jobs, albums->albums.size());
                options.pipeline = albumJobs == 1;
                RunRunningAlbums(run, plan, *albums, options, albumJobs);
            }
        }
    }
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
    app->add_flag("--album", cmd.album,
                  "the inputs of each directory are one album, its tracks in the order given: with --gain fixed, "
                  "one gain for the whole album, from its peak; with --gain running, one running peak carried "
                  "from each track into the next, as if the album played without a break (the tracks of a "
                  "running album, or of a fixed one without --same-gain, need the same channels)");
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

// The output's rate and a lossy output's encoder (the Linux build's).
void AddOutputRateOptions(CLI::App* app, SoundCommand& cmd) {
    app->add_option("--rate", cmd.rate,
                    "write the output at HZ, resampled after the effect (libsoxr, very high quality); the output's "
                    "peaks are those of the samples written. Without it an output keeps its input's rate, but an "
                    "Opus output from a rate Opus does not hold (it holds 8, 12, 16, 24 and 48 kHz) is written at "
                    "48 kHz (Linux build only)")
        ->check(NumberBetween("--rate", 1000, 768000, "Hz", true))
        ->type_name("HZ");
    app->add_option("--quality", cmd.quality,
                    "a lossy output's encoder quality, one scale for MP3, Vorbis and Opus from 0 (smallest) to 10 "
                    "(best): MP3 at a variable bitrate, LAME -V (10 - Q); Vorbis oggenc -q Q; Opus (6 + 25 x Q) "
                    "kbit/s a channel. Without it or --bitrate, an output of its input's codec keeps the input's "
                    "mode and setting (read from its headers), others take MP3 -V 2, Vorbis -q 5, Opus 64 kbit/s a "
                    "channel; lossless outputs have no setting (Linux build only)")
        ->check(NumberBetween("--quality", 0, 10, "", false))
        ->type_name("Q");
    app->add_option("--bitrate", cmd.bitrate,
                    "a lossy output's bitrate in kbit/s: MP3 at that constant bitrate (the nearest LAME takes); "
                    "Opus at that target; Vorbis at the quality whose nominal bitrate is nearest (libsndfile writes "
                    "Vorbis and Opus at a variable bitrate only) (Linux build only)")
        ->check(NumberBetween("--bitrate", 6, 2048, "kbit/s", false))
        ->type_name("KBPS");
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
    AddOutputRateOptions(process, *processCommand);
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
