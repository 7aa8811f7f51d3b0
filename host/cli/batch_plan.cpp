#include "cli/batch_plan.h"

#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/errors.h"
#include "base/users_files.h"
#include "reports/gain_plot.h"

namespace host {
namespace {

// One spelling per file: links followed, "." and ".." resolved.
std::string CanonicalName(const std::string& path) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : canonical.string();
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
    if (!cmd.plot.empty())
        for (BatchJob& job : jobs) job.plot = jobs.size() == 1 ? cmd.plot : PlotNameFor(cmd.plot, job.input);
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
                                 "its header; -t au can");
            if (isatty(1)) throw UsageError("-: standard output is a terminal; redirect it to a file or a pipe");
            continue;
        }
        if (!type && !ContainerOfPath(job.output) && jobs.size() == 1)
            throw UsageError(job.output + ": no container of that name; name the file with one of " + ContainerNames() +
                             ", or give -t");
    }
}

// No two inputs share an output, no output is an input.
void CheckCollisions(const std::vector<BatchJob>& jobs) {
    std::map<std::string, std::string> inputOf;  // canonical output -> input
    std::map<std::string, std::string> inputs;   // canonical input -> input
    for (const BatchJob& job : jobs) inputs.emplace(CanonicalName(job.input), job.input);
    for (const BatchJob& job : jobs) {
        if (job.output == "-") continue;
        const std::string replaced = CanonicalName(ReplacedPath(job.output));
        if (auto other = inputOf.find(replaced); other != inputOf.end())
            throw HostError(job.output + ": both " + other->second + " and " + job.input +
                            " would be written there; nothing was processed");
        if (auto same = inputs.find(replaced); same != inputs.end())
            throw HostError(job.output + ": the output would overwrite an input (" + same->second + ")");
        inputOf.emplace(replaced, job.input);
    }
}

}  // namespace

BatchPlan PlanBatch(const SoundCommand& cmd) {
    BatchPlan plan;
    if (!cmd.type.empty()) {
        plan.type = ContainerNamed(cmd.type);
        if (!plan.type)
            throw UsageError("-t " + cmd.type + ": not a container; the containers are " + ContainerNames());
    }
    plan.jobs = JobsOf(cmd, plan.type);
    if (!cmd.analyze) {
        CheckOutputNames(plan.jobs, plan.type);
        CheckCollisions(plan.jobs);
    }
    if (cmd.json == "-")
        for (const BatchJob& job : plan.jobs)
            if (job.output == "-") throw UsageError("--json -: the sound goes to standard output; name a file");
    if (!cmd.json.empty() && cmd.json != "-") CheckOutputTarget(cmd.json);
    for (const BatchJob& job : plan.jobs)
        if (!job.plot.empty()) CheckOutputTarget(job.plot);
    return plan;
}

}  // namespace host
