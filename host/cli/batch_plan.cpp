#include "cli/batch_plan.h"

#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/errors.h"
#include "base/users_files.h"
#include "reports/gain_plot.h"

namespace host {
namespace {

// One spelling per file: links followed, "." and ".." resolved (and, on
// Windows, whose names ignore case, ASCII letters in one case).
std::string CanonicalName(const std::string& path) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    std::string name = ec ? path : canonical.string();
#ifdef _WIN32
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return name;
}

std::vector<BatchJob> JobsOf(const SoundCommand& cmd, const std::optional<Container>& type) {
    std::vector<BatchJob> jobs;
    if (cmd.analyze) {
        for (const std::string& input : cmd.files) jobs.push_back({input, "", ""});
    } else if (cmd.outputDir.empty()) {
        if (cmd.files.size() != 2) throw UsageError("process: give one INPUT and one OUTPUT, or --output-dir DIR");
        jobs.push_back({cmd.files[0], cmd.files[1], ""});
    } else {
        for (const std::string& input : cmd.files) {
            std::filesystem::path name = std::filesystem::path(input).filename();
            if (type) name.replace_extension(type->name);  // each output keeps its input's name, in the new container
            jobs.push_back({input, (std::filesystem::path(cmd.outputDir) / name).string(), ""});
        }
    }
    if (!cmd.plot.empty() && jobs.size() == 1) jobs[0].plot = cmd.plot;
    if (!cmd.plot.empty() && jobs.size() > 1) {
        std::vector<std::string> inputs;
        for (const BatchJob& job : jobs) inputs.push_back(job.input);
        const std::vector<std::string> plots = PlotNamesFor(cmd.plot, inputs);
        for (size_t i = 0; i < jobs.size(); ++i) jobs[i].plot = plots[i];
    }
    return jobs;
}

// Every output's container is known before any file is processed: -t, or the
// output's extension. Standard output ("-") takes a container that libsndfile
// writes to a pipe, and is never a terminal.
void CheckOutputNames(const std::vector<BatchJob>& jobs, const std::optional<Container>& type) {
    for (const BatchJob& job : jobs) {
        if (job.output == "-") {
            if (!type) throw UsageError("-: standard output needs -t (-t au)");
            if (!type->pipeable)
                throw UsageError(std::string("-t ") + type->name +
                                 ": this container cannot be written to standard output, which cannot seek back to "
                                 "its header; -t wav and -t au can");
            if (isatty(1)) throw UsageError("-: standard output is a terminal; redirect it to a file or a pipe");
            continue;
        }
        if (!type && !ContainerOfPath(job.output) && jobs.size() == 1)
            throw UsageError(job.output + ": no container of that name; name the file with one of " + ContainerNames() +
                             ", or give -t");
    }
}

// Every file the run writes (sound, the report, pictures) once, and none of
// them an input: each is named by where writing it lands, links followed.
class WrittenFiles {
public:
    explicit WrittenFiles(const std::vector<BatchJob>& jobs) {
        for (const BatchJob& job : jobs)
            if (job.input != "-") inputs.emplace(CanonicalName(job.input), job.input);
    }
    // `role` says what the file is ("the output", "the report"); `writer` who
    // writes it, for a collision ("in.wav", "the picture of in.wav").
    void Add(const std::string& file, const std::string& role, const std::string& writer) {
        const std::string replaced = CanonicalName(ReplacedPath(file));
        if (auto same = inputs.find(replaced); same != inputs.end())
            throw HostError(file + ": " + role + " would overwrite an input (" + same->second + ")");
        if (auto other = written.find(replaced); other != written.end())
            throw HostError(file + ": both " + other->second + " and " + writer +
                            " would be written there; nothing was processed");
        written.emplace(replaced, writer);
    }

private:
    std::map<std::string, std::string> inputs;   // canonical input -> input
    std::map<std::string, std::string> written;  // canonical output -> who writes it
};

// No two inputs share an output, no output is an input, and neither is the
// report or any picture.
void CheckCollisions(const std::vector<BatchJob>& jobs, const std::string& json) {
    WrittenFiles files(jobs);
    for (const BatchJob& job : jobs)
        if (!job.output.empty() && job.output != "-") files.Add(job.output, "the output", job.input);
    if (!json.empty() && json != "-") files.Add(json, "the report", "the report");
    for (const BatchJob& job : jobs)
        if (!job.plot.empty()) files.Add(job.plot, "the picture", "the picture of " + job.input);
}

}  // namespace

BatchPlan PlanBatch(const SoundCommand& cmd) {
    BatchPlan plan;
    if (!cmd.type.empty()) {
        plan.type = ContainerNamed(cmd.type);
        if (!plan.type)
            throw UsageError("-t " + cmd.type + ": not a container; the containers are " + ContainerNames());
    }
#ifdef _WIN32
    // This build's reader and writer seek: no pipes.
    for (size_t i = 0; i < cmd.files.size(); ++i)
        if (cmd.files[i] == "-")
            throw UsageError(std::string("-: this Windows build reads and writes named WAV files only, not standard ") +
                             (!cmd.analyze && cmd.outputDir.empty() && i + 1 == cmd.files.size() ? "output"
                                                                                                  : "input"));
#endif
    if (!cmd.outputDir.empty())
        for (const std::string& input : cmd.files)
            if (input == "-")
                throw UsageError("-: standard input has no name for an output in " + cmd.outputDir +
                                 "; give INPUT and OUTPUT without --output-dir");
    plan.jobs = JobsOf(cmd, plan.type);
    if (!cmd.analyze) CheckOutputNames(plan.jobs, plan.type);
    if (cmd.json == "-")
        for (const BatchJob& job : plan.jobs)
            if (job.output == "-") throw UsageError("--json -: the sound goes to standard output; name a file");
    if (!cmd.json.empty() && cmd.json != "-") CheckOutputTarget(cmd.json);
    for (const BatchJob& job : plan.jobs)
        if (!job.plot.empty()) CheckOutputTarget(job.plot);
    CheckCollisions(plan.jobs, cmd.json);
    return plan;
}

}  // namespace host
