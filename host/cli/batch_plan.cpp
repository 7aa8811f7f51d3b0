#include "cli/batch_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/error_words.h"
#include "base/errors.h"
#include "base/path_text.h"
#include "base/users_files.h"
#include "platform/system_words.h"
#include "reports/gain_plot.h"
#if defined(_WIN32)
#include "base/windows_files.h"
#endif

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

// CanonicalName for many names, most of them in the directory of the one
// before (a list, a batch's outputs): that directory's spelling is kept, so
// that each further name costs one lstat, not one per component.
class CanonicalNames {
public:
    std::string Of(const std::string& path) {
#if defined(_WIN32)
        return CanonicalName(path);
#else
        const std::filesystem::path name(path);
        const std::filesystem::path leaf = name.filename();
        struct stat status {};
        const bool plainLeaf = !leaf.empty() && leaf != "." && leaf != ".." &&
                               (::lstat(path.c_str(), &status) != 0 ? errno == ENOENT : !S_ISLNK(status.st_mode));
        if (!plainLeaf) return CanonicalName(path);
        const std::string parent = name.parent_path().string();
        if (!cached || parent != lastParent) {
            lastParent = parent;
            lastSpelling = std::filesystem::path(CanonicalName(parent.empty() ? "." : parent));
            cached = true;
        }
        return (lastSpelling / leaf).string();
#endif
    }

private:
    bool cached = false;
    std::string lastParent;
    std::filesystem::path lastSpelling;
};

// Each output keeps its input's name (or its path below the walked directory
// or --relative-to), in the new container.
std::string OutputIn(const std::string& dir, std::string_view input, std::string_view below,
                     const std::optional<Container>& type) {
    std::filesystem::path name = below.empty() ? std::filesystem::path(std::string(input)).filename()
                                               : PathFromText(std::string(below));
    if (type) name.replace_extension(type->name);
    return TextFromPath(PathFromText(dir) / name);
}

// An output --skip-existing leaves: a regular file, links followed. Anything
// else there (a directory, a FIFO) is refused as without the option.
bool IsThere(const std::string& output) {
#if defined(_WIN32)
    return windows::StatusOf(output).type == std::filesystem::file_type::regular;
#else
    struct stat status {};
    return ::stat(output.c_str(), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

// Whether `input` may be there: it is, or it cannot be told.
bool MayBeThere(const std::string& input) {
#if defined(_WIN32)
    const windows::FileStatus status = windows::StatusOf(input);
    return status.type != std::filesystem::file_type::not_found;
#else
    struct stat status {};
    return ::stat(input.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
#endif
}

std::string MissingFiles(const SoundCommand& cmd) {
    return cmd.analyze ? "analyze: give INPUT files (targeton analyze --help says more)"
                       : "process: give INPUT and OUTPUT files (targeton process --help says more)";
}

// What --in-place and --keep-mtime cannot go with.
void CheckInPlaceOptions(const SoundCommand& cmd) {
    if (cmd.inPlace) {
        if (!cmd.outputDir.empty())
            throw UsageError("--in-place: each input is replaced by its own output; --output-dir writes them "
                             "elsewhere: give one or the other");
        if (!cmd.type.empty()) throw UsageError("--in-place: an input keeps its container; -t would change it");
        if (cmd.format != "same")
            throw UsageError("--in-place: an input keeps its sample format; --format would change it");
        if (cmd.skipExisting)
            throw UsageError("--in-place: every output is there already (it is its input); --skip-existing would "
                             "leave them all");
        if (std::find(cmd.files.begin(), cmd.files.end(), "-") != cmd.files.end())
            throw UsageError("--in-place: -: standard input is no file to replace; give INPUT and OUTPUT without "
                             "--in-place");
    }
    if (!cmd.outputDir.empty()) {
        std::error_code ec;
        const auto status = std::filesystem::status(PathFromText(cmd.outputDir), ec);
        if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
            throw UsageError(cmd.outputDir +
                             ": --output-dir names the directory for the outputs, and this is a file: give a "
                             "directory (it is made if missing), or the output file after the input without -o");
    }
    if (!cmd.relativeTo.empty() && cmd.outputDir.empty())
        throw UsageError("--relative-to " + cmd.relativeTo +
                         ": give --output-dir DIR, below which the outputs keep their paths below " + cmd.relativeTo);
    if (cmd.keepMtime && !cmd.inPlace && cmd.outputDir.empty() && cmd.files.size() == 2) {
        if (cmd.files[0] == "-")
            throw UsageError("--keep-mtime: standard input has no modification time to give the output");
        if (cmd.files[1] == "-")
            throw UsageError("--keep-mtime: standard output has no modification time to set");
    }
}

// `input`'s path below `base` (both absolute, "." and ".." resolved by name,
// links not followed); empty when it is not below it.
std::string PathBelow(const std::string& input, const std::filesystem::path& base) {
    const std::filesystem::path file = std::filesystem::absolute(PathFromText(input)).lexically_normal();
    const std::filesystem::path below = file.lexically_relative(base);
    if (below.empty() || below == "." || *below.begin() == "..") return {};
    return TextFromPath(below);
}

// Every input's path below --relative-to, in place of the walks' paths; a
// usage error naming the inputs outside it.
void KeepPathsBelow(const SoundCommand& cmd, BatchPlan& plan) {
    std::filesystem::path base = std::filesystem::absolute(PathFromText(cmd.relativeTo)).lexically_normal();
    if (base.has_parent_path() && base.filename().empty()) base = base.parent_path();
    InputNames below;
    size_t outside = 0;
    std::string first;
    for (size_t i = 0; i < plan.Size(); ++i) {
        const std::string path = PathBelow(std::string(plan.inputs[i]), base);
        if (path.empty() && outside++ == 0) first = std::string(plan.inputs[i]);
        below.Add(path);
    }
    if (outside > 0)
        throw UsageError("--relative-to " + cmd.relativeTo + ": " +
                         (outside == 1 ? first + " is not below it"
                                       : std::to_string(outside) + " inputs are not below it (the first: " + first +
                                             ")") +
                         "; every output keeps its input's path below it");
    plan.below = std::move(below);
}

// The inputs from the command line, then from the list, directories walked;
// the one output of `process INPUT OUTPUT`.
void GatherInputs(const SoundCommand& cmd, BatchPlan& plan) {
    const bool listed = !cmd.filesFrom.empty();
    if (cmd.files.empty() && !listed) throw UsageError(MissingFiles(cmd));
    if (cmd.filesFrom == "-" && std::find(cmd.files.begin(), cmd.files.end(), "-") != cmd.files.end())
        throw UsageError("--files-from -: standard input holds the list of files; it cannot be a sound input too");
    CheckInPlaceOptions(cmd);
    if (!cmd.analyze && cmd.outputDir.empty() && !cmd.inPlace) {
        if (listed)
            throw UsageError(
                "--files-from: give --output-dir DIR, where each listed input's output is written (or --in-place)");
        if (cmd.files.size() != 2) throw UsageError("process: give one INPUT and one OUTPUT, or --output-dir DIR");
        if (IsInputDirectory(cmd.files[0]))
            throw UsageError(cmd.files[0] +
                             ": a directory of inputs: give --output-dir DIR for their outputs, or --in-place");
        plan.inputs.Add(cmd.files[0]);
        plan.output = cmd.files[1];
        return;
    }
    InputNames given;
    for (const std::string& input : cmd.files) given.Add(input);
    if (listed) ReadInputList(cmd.filesFrom, cmd.nulSeparated, given);
    bool walked = false;
    for (size_t i = 0; i < given.Size(); ++i) {
        const std::string name(given[i]);
        if (!IsInputDirectory(name)) {
            plan.inputs.Add(name);
            plan.below.Add({});
            continue;
        }
        WalkInputTree(name, cmd.outputDir, plan.inputs, plan.below, plan.leftAlone);
        walked = true;
    }
    if (!cmd.relativeTo.empty()) {
        KeepPathsBelow(cmd, plan);
    } else if (!walked || cmd.outputDir.empty()) {
        plan.below = {};
    }
    if (cmd.inPlace)
        for (size_t i = 0; i < plan.inputs.Size(); ++i)
            if (plan.inputs[i] == "-")
                throw UsageError("--in-place: -: standard input is no file to replace; give INPUT and OUTPUT "
                                 "without --in-place");
    if (cmd.keepMtime)
        for (size_t i = 0; i < plan.inputs.Size(); ++i)
            if (plan.inputs[i] == "-")
                throw UsageError("--keep-mtime: standard input has no modification time to give the output");
    if (!cmd.outputDir.empty())
        for (size_t i = 0; i < plan.inputs.Size(); ++i)
            if (plan.inputs[i] == "-")
                throw UsageError("-: standard input has no name for an output in " + cmd.outputDir +
                                 "; give INPUT and OUTPUT without --output-dir");
}

// A list none of whose names is there names them, most likely, from another
// directory: said once, before a million messages of the same.
void CheckListedInputsThere(const SoundCommand& cmd, const BatchPlan& plan) {
    if (cmd.filesFrom.empty() || plan.Size() == 0) return;
    for (size_t i = 0; i < plan.Size(); ++i) {
        if (plan.inputs[i] == "-" || MayBeThere(std::string(plan.inputs[i]))) return;
    }
    const std::string list = cmd.filesFrom == "-" ? "standard input" : cmd.filesFrom;
    throw HostError(list + ": none of the " + std::to_string(plan.Size()) + " input" + (plan.Size() > 1 ? "s" : "") +
                    " is there (the first: " + std::string(plan.inputs[0]) +
                    "); names are taken from the current directory; nothing was processed");
}

// Every output's container is known before any file is processed: -t, or the
// output's extension. Standard output ("-") takes a container that libsndfile
// writes to a pipe, and is never a terminal.
void CheckOutputNames(const BatchPlan& plan) {
    if (plan.inPlace) return;  // each output is in its input's own container
    const std::optional<Container>& type = plan.type;
    if (plan.output == "-") {
        if (!type) throw UsageError("-: standard output needs -t (-t au)");
        if (!type->pipeable)
            throw UsageError(std::string("-t ") + type->name +
                             ": this container cannot be written to standard output, which cannot seek back to "
                             "its header; -t wav and -t au can");
        if (isatty(1)) throw UsageError("-: standard output is a terminal; redirect it to a file or a pipe");
        return;
    }
    if (plan.Size() != 1 || type) return;
    const std::string output = plan.Job(0).output;
    if (!ContainerOfPath(output))
        throw UsageError(output + ": no container of that name; name the file with one of " + ContainerNames() +
                         ", or give -t");
}

// What the run reads and writes, by where it lands (links followed), each
// named once in the order the checks take them: the inputs, the list, then
// the sound outputs, the report, the log and the pictures. Kept as hashes
// with their place, so that a million names need no million strings more;
// names whose hashes meet are compared whole.
class FileSet {
public:
    struct Member {
        std::string file;
        std::string role;    // "the output", "the report"; empty for what is read
        std::string writer;  // who writes it, or what the input is called
        bool skipIfThere = false;
        bool Read() const { return role.empty(); }
    };
    explicit FileSet(std::function<Member(size_t)> member) : member(std::move(member)) {}

    // Members 0 to `count`; throws HostError for an output that cannot be
    // written, then for the first one that lands on an input or on an
    // earlier output. `there` gets, per member, whether it is skipped.
    void Check(size_t count, std::vector<bool>* there) {
        entries.reserve(count);
        for (size_t k = 0; k < count; ++k) {
            const Member m = member(k);
            const bool skip = m.skipIfThere && IsThere(m.file);
            if (there) there->push_back(skip);
            entries.push_back({std::hash<std::string>{}(Landing(m, skip)), static_cast<uint64_t>(k)});
        }
        std::sort(entries.begin(), entries.end());
        size_t firstClash = SIZE_MAX;
        std::string message;
        for (size_t begin = 0; begin < entries.size();) {
            size_t end = begin + 1;
            while (end < entries.size() && entries[end].hash == entries[begin].hash) ++end;
            if (end - begin > 1) Clashes(begin, end, there, firstClash, message);
            begin = end;
        }
        if (firstClash != SIZE_MAX) throw HostError(message);
    }

private:
    struct Entry {
        uint64_t hash, order;
        bool operator<(const Entry& o) const { return hash != o.hash ? hash < o.hash : order < o.order; }
    };

    std::string Landing(const Member& m, bool skip) {
        if (m.file.empty()) return {};  // standard input
        return m.Read() || skip ? names.Of(m.file) : names.Of(ReplacedPath(m.file));
    }

    // Of the members in entries [begin, end) (one hash, in order), the
    // first written one that lands where an earlier one does.
    void Clashes(size_t begin, size_t end, const std::vector<bool>* there, size_t& firstClash, std::string& message) {
        std::vector<std::pair<Member, std::string>> group;
        for (size_t e = begin; e < end; ++e) {
            const size_t k = entries[e].order;
            Member m = member(k);
            const bool skip = there && k < there->size() && (*there)[k];
            std::string landing = Landing(m, skip);
            group.emplace_back(std::move(m), std::move(landing));
        }
        for (size_t b = 1; b < group.size(); ++b) {
            const Member& later = group[b].first;
            if (entries[begin + b].order >= firstClash) continue;
            for (size_t a = 0; a < b; ++a) {
                if (group[a].second != group[b].second) continue;
                const Member& earlier = group[a].first;
                if (later.Read() && earlier.Read()) continue;  // a file read twice
                firstClash = entries[begin + b].order;
                // (A read member after a written one: an input replaced in place.)
                message = later.Read() ? earlier.file + ": " + earlier.role + " would overwrite an input (" +
                                             later.writer + ")"
                          : earlier.Read()
                              ? later.file + ": " + later.role + " would overwrite an input (" + earlier.writer + ")"
                              : later.file + ": both " + earlier.writer + " and " + later.writer +
                                    " would be written there; nothing was processed";
                break;
            }
        }
    }

    std::function<Member(size_t)> member;
    std::vector<Entry> entries;
    CanonicalNames names;
};

// No two inputs share an output, no output is an input or the list, and
// neither is the report, the log or any picture. Sets which outputs
// --skip-existing leaves.
void CheckCollisions(const SoundCommand& cmd, BatchPlan& plan) {
    const size_t n = plan.Size();
    const bool list = !cmd.filesFrom.empty() && cmd.filesFrom != "-";
    const bool outputs = !plan.analyze && plan.output != "-" && !plan.inPlace;
    const bool report = !cmd.json.empty() && cmd.json != "-";
    const bool log = !cmd.jsonLines.empty() && cmd.jsonLines != "-";
    // Members in order: inputs, the list, outputs, the report, the log, pictures.
    const size_t listAt = n, outputsAt = listAt + list, reportAt = outputsAt + (outputs ? n : 0),
                 logAt = reportAt + report, plotsAt = logAt + log, count = plotsAt + plan.plots.size();
    FileSet files([&](size_t k) -> FileSet::Member {
        if (k < listAt) {
            const std::string input(plan.inputs[k]);
            if (plan.inPlace) return {input, "the output", input};  // written where it is read
            return {input == "-" ? std::string() : input, "", input};
        }
        if (k < outputsAt) return {cmd.filesFrom, "", cmd.filesFrom + ", the list of files"};
        if (k < reportAt) {
            const BatchJob job = plan.Job(k - outputsAt);
            return {job.output, "the output", job.input, cmd.skipExisting};
        }
        if (k < logAt) return {cmd.json, "the report", "the report"};
        if (k < plotsAt) return {cmd.jsonLines, "the JSON Lines log", "the JSON Lines log"};
        const size_t i = k - plotsAt;
        return {plan.plots[i], "the picture", "the picture of " + std::string(plan.inputs[i])};
    });
    std::vector<bool> there;
    files.Check(count, &there);
    if (outputs && cmd.skipExisting)
        plan.skipped.assign(there.begin() + static_cast<ptrdiff_t>(outputsAt),
                            there.begin() + static_cast<ptrdiff_t>(reportAt));
}

#if !defined(_WIN32)
// The read file (an input, standard input as one, the list) that is the file
// `target`, by its device and inode; empty where none is. For the writers
// that write into a file where it is rather than replacing it, the log
// (appended to) and standard output: names find neither a hard link of an
// input nor a shell's redirection onto one. `named`: the named files too,
// not only standard input.
std::string ReadFileThatIs(const struct stat& target, bool named, const SoundCommand& cmd, const BatchPlan& plan) {
    const auto is = [&](const std::string& name) {
        struct stat s {};
        if (name == "-" ? ::fstat(STDIN_FILENO, &s) != 0 : !named || ::stat(name.c_str(), &s) != 0) return false;
        return s.st_dev == target.st_dev && s.st_ino == target.st_ino;
    };
    const auto shown = [](const std::string& name) { return name == "-" ? std::string("standard input") : name; };
    if (!cmd.filesFrom.empty() && is(cmd.filesFrom)) return shown(cmd.filesFrom) + ", the list of files";
    for (size_t k = 0; k < plan.Size(); ++k) {
        const std::string input(plan.inputs[k]);
        if (is(input)) return shown(input);
    }
    return {};
}

// Neither the log nor standard output, where it carries sound or a report,
// is a file the run reads.
void CheckWritesInPlace(const SoundCommand& cmd, const BatchPlan& plan) {
    bool stdinRead = cmd.filesFrom == "-";
    for (size_t k = 0; k < plan.Size() && !stdinRead; ++k) stdinRead = plan.inputs[k] == "-";
    struct stat st {};
    if (!cmd.jsonLines.empty() && cmd.jsonLines != "-" && ::stat(cmd.jsonLines.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && (st.st_nlink > 1 || stdinRead)) {
        const std::string read = ReadFileThatIs(st, st.st_nlink > 1, cmd, plan);
        if (!read.empty())
            throw HostError(cmd.jsonLines + ": the JSON Lines log would overwrite an input (" + read +
                            ": the same file under another name)");
    }
    const bool stdoutWritten = plan.output == "-" || cmd.json == "-" || cmd.jsonLines == "-";
    if (stdoutWritten && ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::string read = ReadFileThatIs(st, true, cmd, plan);
        if (!read.empty())
            throw HostError("standard output is an input (" + read + "); send it to a file of its own");
    }
}
#endif

}  // namespace

size_t BatchPlan::SkippedCount() const { return static_cast<size_t>(std::count(skipped.begin(), skipped.end(), true)); }

BatchJob BatchPlan::Job(size_t i) const {
    BatchJob job;
    job.input = std::string(inputs[i]);
    if (!analyze)
        job.output = inPlace            ? job.input
                     : outputDir.empty() ? output
                                         : OutputIn(outputDir, inputs[i], below.Empty() ? "" : below[i], type);
    if (!plots.empty()) job.plot = plots[i];
    job.skipped = i < skipped.size() && skipped[i];
    job.inTree = !analyze && !inPlace && !below.Empty() && !below[i].empty();
    return job;
}

void MakeOutputDirectories(const BatchJob& job) {
    if (!job.inTree) return;
    const std::filesystem::path directory = PathFromText(job.output).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
        throw HostError(TextFromPath(directory) + ": cannot make the directory: " + ErrorCodeWords(ec));
}

BatchPlan PlanBatch(const SoundCommand& cmd) {
    BatchPlan plan;
    plan.analyze = cmd.analyze;
    plan.inPlace = cmd.inPlace && !cmd.analyze;
    plan.outputDir = cmd.outputDir;
    if (!cmd.type.empty()) {
        plan.type = ContainerNamed(cmd.type);
        if (!plan.type)
            throw UsageError("-t " + cmd.type + ": not a container; the containers are " + ContainerNames());
    }
    GatherInputs(cmd, plan);
    CheckListedInputsThere(cmd, plan);
    if (!cmd.analyze) CheckOutputNames(plan);
    const bool soundToStdout = plan.output == "-";
    if (cmd.json == "-" && soundToStdout) throw UsageError("--json -: the sound goes to standard output; name a file");
    if (cmd.jsonLines == "-" && soundToStdout)
        throw UsageError("--json-lines -: the sound goes to standard output; name a file");
    if (cmd.json == "-" && cmd.jsonLines == "-")
        throw UsageError("--json - and --json-lines -: both would go to standard output; name a file for one");
    if (!cmd.json.empty() && cmd.json != "-") CheckOutputTarget(cmd.json);
    if (!cmd.jsonLines.empty() && cmd.jsonLines != "-") CheckOutputTarget(cmd.jsonLines);
    if (!cmd.plot.empty() && plan.Size() == 1) plan.plots = {cmd.plot};
    if (!cmd.plot.empty() && plan.Size() > 1) plan.plots = PlotNamesFor(cmd.plot, plan.inputs.Strings());
    for (const std::string& plot : plan.plots) CheckOutputTarget(plot);
    CheckCollisions(cmd, plan);
#if !defined(_WIN32)
    CheckWritesInPlace(cmd, plan);
#endif
    return plan;
}

}  // namespace host
