// Every command that writes a user's file, run with the N-th write, flush,
// rename or close in its output directory failing (the preloaded seam,
// io_fault_shim.c), for N = 1, 2, ... until a run meets no fault: with each
// errno, with the disk full from N on, with a short write, and stopped dead
// there; standard output failed through strace, since stdio's own writes
// never pass the seam. After each run: a failure is a non-zero exit with one
// "targeton:" line and the old file byte-identical; a success left the
// complete file; nothing else is left in the directory but lock files; after
// a stop, the next run succeeds and clears what the stopped one left.
//
// TARGETON_FAULT_DEPTH: how many points of each command a sweep runs, the
// first half and the last half (default 96, in sanitizer builds 16); "all"
// runs every point. A sweep with more counted calls than that runs partly,
// and says so; the run ends with how many did. By default natively that is
// one sweep: the long file into WAV with the pipeline off (about 280 calls,
// the unthreaded writer's many writes of the same sound, the middle ones
// like their neighbours). In the sanitizer builds, where each run is several
// times slower, every sweep of a command with more than 16 calls runs partly
// (about two in three: 380 of 556 in the AddressSanitizer build): their first
// and last eight points, which hold the opening, the header, the metadata,
// the flush and the replacement.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "report_schema.h"
#include "temp_dir.h"

extern char** environ;

namespace {

// Every whole JSON report the runs left (on standard output or in a file),
// validated against the schema once the test's runs are done.
class WholeReports : public testing::Environment {
public:
    static void Add(const std::string& text) {
        const std::lock_guard<std::mutex> hold(mutex);
        // Of the large batch reports, which differ only in their figures,
        // one is validated: the validator takes seconds over each.
        if (text.size() > (64u << 10) && large++ > 0) return;
        texts.insert(text);
    }
    // Lines of a JSON Lines log, each whole.
    static void AddLines(const std::string& text) {
        const std::lock_guard<std::mutex> hold(mutex);
        lines.insert(text);
    }
    void TearDown() override {
        ExpectValidReports(std::vector<std::string>(texts.begin(), texts.end()), "the whole reports the runs left");
        if (lines.empty()) return;
        const TempDir dir;
        std::string all;
        for (const std::string& text : lines) all += text;
        WriteBytes(dir.File("lines.jsonl"), all);
        ExpectValidJsonLinesFile(dir.File("lines.jsonl"), "the lines the runs' logs hold");
    }

private:
    static inline std::mutex mutex;
    static inline std::set<std::string> texts, lines;
    static inline unsigned large = 0;
};
testing::Environment* const kWholeReports = testing::AddGlobalTestEnvironment(new WholeReports);

namespace fs = std::filesystem;

// How many sweeps ran only part of their points, said at the end: those
// with more counted calls than TARGETON_FAULT_DEPTH.
class PartlyRun : public testing::Environment {
public:
    static void Count(bool whole) {
        ++sweeps;
        partly += !whole;
    }
    void TearDown() override {
        if (sweeps == 0) return;
        std::cout << "[ partly   ] " << partly << " of " << sweeps
                  << " sweeps ran only the first and last points of their depth (" << DepthSetting()
                  << "): TARGETON_FAULT_DEPTH=all runs every point of every sweep\n";
    }
    static std::string DepthSetting() {
        const char* setting = std::getenv("TARGETON_FAULT_DEPTH");
        return setting && *setting ? std::string("TARGETON_FAULT_DEPTH=") + setting
                                   : "the build's default, " + std::to_string(TARGETON_FAULT_DEFAULT_DEPTH);
    }

private:
    static inline std::atomic<unsigned> sweeps{0}, partly{0};
};
testing::Environment* const kPartlyRun = testing::AddGlobalTestEnvironment(new PartlyRun);

// ---------------------------------------------------------------------------
// Faults the harness has shown and that are not fixed yet, by command: the
// problems they explain (those whose text holds one of `shows`) are printed,
// not failed; any other problem of the command fails. An entry none of whose
// problems shows any more, every point run, fails the test, so that the list
// never outlives its faults.
struct KnownFault {
    std::vector<std::string> shows;
    std::string why;
    bool always = true;  // shows in every run of its sweep; else only when threads meet
};

// The plug-in's own INI save: three profile writes, each its own
// replacement, which plugin.h lets report nothing (the host writes presets as
// one transaction instead).
const KnownFault kLibraryIniEntryByEntry{
    {"is neither the old file nor a complete one", "exit 0: success, but presets.ini holds"},
    "an INI preset is saved as three profile writes, each its own replacement: a failed or stopped one leaves the "
    "others done, a mix of old and new values; SavePreset returns 1 all the same (as plugin.h says)"};

const std::map<std::string, std::vector<KnownFault>> kKnownFaults = {
    {"library SavePreset into an INI section", {kLibraryIniEntryByEntry}},
    {"library SavePreset into a registry key",
     {{{"exit 0: success, but registry/"},
       "SavePreset returns 1 when RegCloseKey's write-back of the values fails: nothing stored, the old file kept "
       "(as plugin.h says: only a key that cannot be opened is reported)"}}},
};

// ---------------------------------------------------------------------------
// Running a program with its own environment and its output in files.

// Programs running at once, over all sweeps: the machine is shared.
unsigned Slots() { return std::max(2u, std::min(8u, std::thread::hardware_concurrency() / 2)); }
std::counting_semaphore<64> running(Slots());

struct Outcome {
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::string out, err;
};

using Environment = std::map<std::string, std::string>;

// `stdoutPipe`: standard output is a pipe, whose bytes end up in
// `stdoutFile` once the program has closed it.
Outcome Execute(const std::vector<std::string>& args, const Environment& extra, const std::string& stdoutFile,
                const std::string& stderrFile, bool stdoutPipe = false) {
    Environment env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : extra) env[key] = value;
    std::vector<std::string> envText;
    for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
    std::vector<char*> envp, argv;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = args;
    for (std::string& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipeEnds[2] = {-1, -1};
    if (stdoutPipe && pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    if (stdoutPipe)
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    Outcome o;
    running.acquire();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (stdoutPipe) {
        ::close(pipeEnds[1]);
        std::string piped;
        char buffer[65536];
        for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            piped.append(buffer, static_cast<size_t>(n));
        }
        ::close(pipeEnds[0]);
        WriteBytes(stdoutFile, piped);
    }
    int status = 0;
    if (spawned == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    running.release();
    if (spawned != 0) {
        o.err = "cannot start " + args[0];
        return o;
    }
    o.exited = WIFEXITED(status);
    o.code = o.exited ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    o.out = ReadBytes(stdoutFile);
    o.err = ReadBytes(stderrFile);
    return o;
}

std::string Inherited(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// LeakSanitizer's options for the programs under fault: the test run's own
// suppressions, and libsndfile's Vorbis writer, which leaks its encoder when
// the header pages cannot be written at open (not the host's to free). The
// table of suppressions used would add lines to stderr.
const std::string& ChildLeakOptions() {
    static const TempDir dir;
    static const std::string options = [] {
        std::string kept, suppressions;
        std::istringstream in(Inherited("LSAN_OPTIONS"));
        for (std::string option; std::getline(in, option, ':');) {
            if (option.rfind("suppressions=", 0) == 0)
                suppressions = ReadBytes(option.substr(13));
            else if (!option.empty())
                kept += option + ":";
        }
        suppressions += "\nleak:libvorbis.so\nleak:libvorbisenc.so\nleak:libogg.so\n";
        WriteBytes(dir.File("lsan.supp"), suppressions);
        return kept + "suppressions=" + dir.File("lsan.supp") + ":print_suppressions=0";
    }();
    return options;
}

// The exit and the first line of stderr, and a sanitizer's summary.
std::string Describe(const Outcome& o) {
    std::string s = o.exited ? "exit " + std::to_string(o.code) : "killed by signal " + std::to_string(o.signal);
    std::istringstream err(o.err);
    std::string first, line, summary;
    std::getline(err, first);
    while (std::getline(err, line))
        if (line.rfind("SUMMARY: ", 0) == 0) summary = line;
    if (first.empty()) return s;
    const auto lines = std::count(o.err.begin(), o.err.end(), '\n');
    s += ", stderr \"" + first + "\"" + (lines > 1 ? " and " + std::to_string(lines - 1) + " more lines" : "");
    return summary.empty() ? s : s + " (" + summary + ")";
}

// stderr of a failed run: one "targeton:" line, or for a batch one or more.
// The failure's messages on stderr, one line each starting with
// "targeton:", after whatever summary the command printed there first
// (process --json - puts its summary on stderr): exactly one unless the run
// may fail several files; a line after the first message that is not one is
// a message broken over lines, unless several files may report.
bool Messages(const std::string& err, bool several) {
    std::istringstream in(err);
    int messages = 0;
    for (std::string line; std::getline(in, line);) {
        const bool message = line.rfind("targeton: ", 0) == 0;
        if (!message && messages > 0 && !several) return false;
        messages += message;
    }
    return !err.empty() && err.back() == '\n' && (several ? messages >= 1 : messages == 1);
}

// Runs `work(i)` for i < count on a few threads: each run has a directory
// of its own.
void ForEachAtOnce(size_t count, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::min<size_t>(Slots(), count); ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < count;) work(i);
        });
    for (std::thread& t : pool) t.join();
}

// ---------------------------------------------------------------------------
// What a complete output is.

enum class Kind {
    Bytes,       // the same bytes as the run without faults
    Sound,       // as many frames as the input, and the same bytes as the run without faults
    LossySound,  // as many frames as the input (Ogg streams get serial numbers at random)
    Json,        // a whole JSON report for the one file
    Lines,       // the old lines, then a whole JSON Lines line per file (appended)
    Text,        // the same text as the run without faults, numbers aside
};

struct Decoded {
    int channels = 0;
    sf_count_t headerFrames = 0;
    std::vector<double> samples;
    sf_count_t Frames() const { return channels ? static_cast<sf_count_t>(samples.size()) / channels : 0; }
};

// One at a time: a failed sf_open writes libsndfile's error into a global.
std::optional<Decoded> Decode(const std::string& file) {
    static std::mutex decoding;
    const std::lock_guard<std::mutex> hold(decoding);
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return std::nullopt;
    Decoded d;
    d.channels = info.channels;
    d.headerFrames = info.frames;
    std::vector<double> buffer(4096 * static_cast<size_t>(info.channels));
    for (sf_count_t n; (n = sf_readf_double(f, buffer.data(), 4096)) > 0;)
        d.samples.insert(d.samples.end(), buffer.begin(), buffer.begin() + n * info.channels);
    sf_close(f);
    return d;
}

std::string Masked(std::string text, const std::string& runDir) {
    for (size_t at; !runDir.empty() && (at = text.find(runDir)) != std::string::npos;)
        text.replace(at, runDir.size(), "@");
    std::string masked;
    for (size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            masked += text[i++];
            continue;
        }
        masked += '#';
        while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    }
    return masked;
}

// A small text file on one line.
std::string Quoted(const std::string& text) {
    std::string q = "\"";
    for (const char c : text) {
        if (c == '\n')
            q += "\\n";
        else if (c == '\r')
            q += "\\r";
        else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return std::to_string(text.size()) + " bytes";
        else
            q += c;
    }
    return q + "\"";
}

// What the run without faults left, to compare with.
struct Reference {
    std::string bytes;
    sf_count_t frames = 0;  // the input's
    std::string old;        // what an appended file held before the run
};

// How many whole lines a log holds after `old`, each a JSON object naming its
// input; -1 when it does not begin with `old` or holds anything else (a line
// cut short).
long WholeLines(const std::string& bytes, const std::string& old) {
    if (bytes.compare(0, old.size(), old) != 0) return -1;
    long lines = 0;
    for (size_t at = old.size(); at < bytes.size();) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos) return -1;
        const nlohmann::json line = nlohmann::json::parse(bytes.substr(at, end - at), nullptr, false);
        if (line.is_discarded() || !line.is_object() || !line.contains("input")) return -1;
        WholeReports::AddLines(bytes.substr(at, end + 1 - at));
        ++lines;
        at = end + 1;
    }
    return lines;
}

// The bytes of a sound file with the time of writing in its PEAK chunk (a
// float file's, in the header) zeroed: the one field that differs between
// two runs that wrote the same file a second apart.
std::string WithoutPeakTime(std::string bytes) {
    const size_t peak = bytes.substr(0, 512).find("PEAK");
    if (peak != std::string::npos && peak + 16 <= bytes.size()) bytes.replace(peak + 12, 4, 4, '\0');
    return bytes;
}

constexpr sf_count_t kToneFrames = 44100;       // a second
constexpr sf_count_t kLongFrames = 25 * 44100;  // past the host's first write-back hint
constexpr int kManyFiles = 260;                 // their report passes the megabyte it is written in

// Why `bytes` (the file at `path`, or standard output) is not a complete
// output; empty when it is.
std::string Incomplete(Kind kind, const std::string& path, const std::string& bytes, const Reference& ref,
                       const std::string& runDir) {
    switch (kind) {
        case Kind::Bytes:
            if (bytes == ref.bytes) return {};
            if (bytes.size() < 400 && ref.bytes.size() < 400)
                return "holds " + Quoted(bytes) + ", not " + Quoted(ref.bytes) + " as the run without faults";
            return std::to_string(bytes.size()) + " bytes, not the " + std::to_string(ref.bytes.size()) +
                   " bytes of the run without faults";
        case Kind::Text:
            if (Masked(bytes, runDir) == Masked(ref.bytes, "")) return {};
            return "text " + std::to_string(bytes.size()) + " bytes, not the text of the run without faults";
        case Kind::Sound:
        case Kind::LossySound: {
            const std::optional<Decoded> d = Decode(path);
            if (!d) return "does not open as sound";
            if (d->Frames() != ref.frames || d->headerFrames != ref.frames)
                return "holds " + std::to_string(d->Frames()) + " frames (header: " + std::to_string(d->headerFrames) +
                       ") of the input's " + std::to_string(ref.frames);
            // libsndfile reads a WAV whose sizes were never written as if they
            // were: other readers do not.
            if (kind == Kind::Sound && WithoutPeakTime(bytes) != WithoutPeakTime(ref.bytes))
                return "decodes, but its bytes differ from the run without faults (" + std::to_string(bytes.size()) +
                       " of " + std::to_string(ref.bytes.size()) + " bytes: sizes in its header unwritten?)";
            return {};
        }
        case Kind::Lines: {
            const long lines = WholeLines(bytes, ref.old), expected = WholeLines(ref.bytes, ref.old);
            if (lines < 0)
                return "holds a line that is not whole, or not after the old ones (" + std::to_string(bytes.size()) +
                       " bytes)";
            if (lines < expected)
                return "holds " + std::to_string(lines) + " of the " + std::to_string(expected) + " lines";
            return {};
        }
        case Kind::Json: {
            const nlohmann::json j = nlohmann::json::parse(bytes, nullptr, false);
            if (j.is_discarded()) return "not a whole JSON document (" + std::to_string(bytes.size()) + " bytes)";
            const nlohmann::json expected = nlohmann::json::parse(ref.bytes, nullptr, false);
            const size_t files = expected.is_object() && expected.contains("files") ? expected["files"].size() : 1;
            if (!j.contains("files") || j["files"].size() != files || !j.contains("totals"))
                return "a JSON document without its " + std::to_string(files) + " files and totals";
            WholeReports::Add(bytes);
            return {};
        }
    }
    return {};
}

// ---------------------------------------------------------------------------
// The commands.

// One file a command writes, below its output directory, and what was there
// before each run.
struct Output {
    std::string name;
    Kind kind;
    std::string old;
    bool standardOutput = false;  // the command's standard output: no old file to keep
};

struct Command {
    std::string name;
    std::vector<std::string> args;  // @HOST@, @SAVER@, @IN@ (inputs), @OUT@ (the directory under test)
    std::vector<Output> outputs;
    bool host = true;            // the reference host: a failure is one "targeton:" line
    bool sound = false;          // goes through the threaded pipeline
    bool reportsFailure = true;  // a failed write shows in the exit status
    sf_count_t frames = kToneFrames;
    bool batch = false;       // one "targeton:" line for each file that failed
    bool inPlace = false;     // the outputs are the inputs: their old files are sound, and always there
    bool fresh = false;       // the outputs' directory is not there yet: every mode runs without old files
    bool stdoutPipe = false;  // standard output is a pipe (the output marked standardOutput gets its bytes)
};

const char* const kOldSound = "the previous output, which a failed run keeps\n";
const char* const kOldIni =
    "; kept by hand\r\n[Other]\r\nTargL=1\r\n\r\n[Vocals]\r\nTargL=10\r\nTargR=20\r\nLochCh=0\r\n";
const char* const kOldXml =
    "<?xml version=\"1.0\"?>\n<!-- kept by hand -->\n<Presets>\n  <Other><TargL Value=\"1\"/></Other>\n"
    "  <Bank><Loud><TargL Value=\"10\"/><TargR Value=\"20\"/><LochCh Value=\"0\"/></Loud></Bank>\n</Presets>\n";
const char* const kOldRegistry =
    "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Targeton\\Other]\r\n\"TargL\"=hex(0):01,00,00,00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Targeton\\Vocals]\r\n\"TargL\"=hex(0):0a,00,00,00\r\n"
    "\"TargR\"=hex(0):14,00,00,00\r\n\"LochCh\"=hex(0):00,00,00,00\r\n\r\n";
const char* const kRegistryFile = "registry/HKEY_CURRENT_USER.reg";

Command IntoContainer(const std::string& extension, bool randomBytes) {
    const std::string input = extension == "opus" ? "@IN@/tone48.wav" : "@IN@/tone.wav";
    return {"process into " + extension,
            {"@HOST@", "process", "-q", input, "@OUT@/out." + extension},
            {{"out." + extension, randomBytes ? Kind::LossySound : Kind::Sound, kOldSound}},
            true,
            true};
}

std::vector<Command> ContainerCommands() {
    std::vector<Command> commands;
    for (const char* same : {"wav", "flac", "aiff", "au", "caf", "w64", "rf64", "mp3"})
        commands.push_back(IntoContainer(same, false));
    for (const char* ogg : {"ogg", "opus"}) commands.push_back(IntoContainer(ogg, true));
    // Metadata carried within a container and across.
    for (const char* pair : {"wav:wav", "flac:flac", "mp3:mp3", "ogg:ogg", "flac:mp3", "wav:flac"}) {
        const std::string from(pair, 0, std::string(pair).find(':')), to(std::string(pair).substr(from.size() + 1));
        Command tags = IntoContainer(to, to == "ogg");
        tags.name = "process a tagged " + from + " into " + to;
        tags.args[3] = "@IN@/tagged." + from;
        commands.push_back(tags);
    }
    // Tags mapped into Ogg and Opus from other containers, Opus into Opus,
    // and chunks spliced into AIFF, W64 and RF64.
    const std::vector<std::pair<std::string, std::string>> mapped = {
        {"tagged.flac", "ogg"},  {"tagged.mp3", "ogg"},   {"tagged48.flac", "opus"},
        {"tagged.opus", "opus"}, {"tagged.aiff", "aiff"}, {"tagged.wav", "aiff"},
        {"tagged.wav", "w64"},   {"tagged.wav", "rf64"},  {"tagged.flac", "w64"}};
    for (const auto& [input, to] : mapped) {
        Command tags = IntoContainer(to, to == "ogg" || to == "opus");
        tags.name = "process " + input + " into " + to;
        tags.args[3] = "@IN@/" + input;
        commands.push_back(tags);
    }
    // Into a directory that the run makes.
    Command newDirectory{
        "process a batch into a directory not there yet",
        {"@HOST@", "process", "-q", "@IN@/tone.wav", "@IN@/tone48.wav", "-o", "@OUT@/new/sub", "-t", "flac", "-j", "2"},
        {{"new/sub/tone.flac", Kind::Sound, ""}, {"new/sub/tone48.flac", Kind::Sound, ""}},
        true,
        true};
    newDirectory.batch = true;
    newDirectory.fresh = true;
    commands.push_back(newDirectory);
    // A stream kept in a temporary first (FLAC needs seeking), its metadata
    // carried from the kept copy.
    Command fromPipe = IntoContainer("flac", false);
    fromPipe.name = "process a tagged FLAC stream from standard input";
    // (The host takes the shell's place, so that a stop ends it, not a shell;
    // the pipe lies outside the directory under faults.)
    fromPipe.args = {"/bin/sh", "-c",
                     "f=$(dirname @OUT@)/input.fifo; rm -f $f; mkfifo $f; cat @IN@/tagged.flac > $f & "
                     "exec @HOST@ process -q - @OUT@/out.flac < $f"};
    commands.push_back(fromPipe);
    Command toStdout{"process into standard output",
                     {"@HOST@", "process", "-q", "@IN@/tone.wav", "-", "-t", "au"},
                     {{"stdout.au", Kind::Sound, "", true}},
                     true,
                     true};
    commands.push_back(toStdout);
    // WAV into a pipe: the header held until the sound begins, its sizes
    // "to the end".
    Command wavToStdout = toStdout;
    wavToStdout.name = "process into standard output as WAV";
    wavToStdout.args.back() = "wav";
    wavToStdout.outputs = {{"stdout.wav", Kind::Sound, "", true}};
    commands.push_back(wavToStdout);
    // Standard output into a pipe: libsndfile's own writer of AU into it,
    // and the host's stream of a WAV; failed there through the seam.
    for (const char* type : {"au", "wav"}) {
        Command piped = toStdout;
        piped.name = std::string("process into standard output as a pipe, ") + type;
        piped.args.back() = type;
        piped.outputs = {{std::string("stdout.") + type, Kind::Sound, "", true}};
        piped.stdoutPipe = true;
        commands.push_back(piped);
    }
    // The measured loudness written into the carried bext once the sound is
    // in the temporary.
    Command loudness = IntoContainer("wav", false);
    loudness.name = "process a tagged wav with its loudness measured";
    loudness.args[3] = "@IN@/tagged.wav";
    loudness.args.push_back("--loudness");
    commands.push_back(loudness);
    Command batch{
        "process a batch on two jobs",
        {"@HOST@", "process", "-q", "@IN@/tone.wav", "@IN@/tone48.wav", "-o", "@OUT@", "-t", "wav", "-j", "2"},
        {{"tone.wav", Kind::Sound, kOldSound}, {"tone48.wav", Kind::Sound, kOldSound}},
        true,
        true};
    batch.batch = true;
    commands.push_back(batch);
    // The host's own 24-bit and float writers (libsndfile given integers and
    // floats, not doubles).
    for (const char* format : {"pcm24", "float"}) {
        Command direct = IntoContainer("wav", false);
        direct.name = std::string("process into wav as ") + format;
        direct.args.insert(direct.args.end(), {"--format", format});
        commands.push_back(direct);
    }
    // The encoders set as asked, and outputs resampled after the effect
    // (Opus from 44.1 kHz at 48 kHz): the frames at the output's rate.
    const sf_count_t resampledFrames = (kToneFrames * 48000 + 22050) / 44100;
    for (const auto& [extension, option, value] : {std::tuple{"mp3", "--bitrate", "192"}, {"ogg", "--quality", "6"},
                                                   {"wav", "--rate", "48000"}}) {
        Command set = IntoContainer(extension, std::string(extension) != "wav");
        set.name = std::string("process into ") + extension + " with " + option + " " + value;
        set.args[3] = "@IN@/tone.wav";
        set.args.insert(set.args.end(), {option, value});
        if (std::string(option) == "--rate") set.frames = resampledFrames;
        commands.push_back(set);
    }
    Command opus = IntoContainer("opus", true);
    opus.name = "process 44.1 kHz into opus, resampled to 48 kHz";
    opus.args[3] = "@IN@/tone.wav";
    opus.frames = resampledFrames;
    commands.push_back(opus);
    Command longFile = IntoContainer("wav", false);
    longFile.name = "process a long file into wav";
    longFile.args[3] = "@IN@/long.wav";
    longFile.frames = kLongFrames;
    commands.push_back(longFile);
    return commands;
}

std::vector<Command> ReportCommands() {
    return {
        {"process with a JSON report",
         {"@HOST@", "process", "-q", "@IN@/tone.wav", "@OUT@/out.wav", "--json", "@OUT@/report.json"},
         {{"out.wav", Kind::Sound, kOldSound}, {"report.json", Kind::Json, "{\"old\": true}\n"}},
         true,
         true},
        {"process a batch with a JSON Lines log",
         {"@HOST@", "process", "-q", "@IN@/tone.wav", "@IN@/tone48.wav", "-o", "@OUT@", "-t", "wav", "-j", "1",
          "--json-lines", "@OUT@/log.jsonl"},
         {{"tone.wav", Kind::Sound, kOldSound},
          {"tone48.wav", Kind::Sound, kOldSound},
          {"log.jsonl", Kind::Lines, "{\"an earlier run\": true}\n"}},
         true,
         true,
         true,
         kToneFrames,
         true},
        {"process with a plot",
         {"@HOST@", "process", "-q", "@IN@/tone.wav", "@OUT@/out.wav", "--plot", "@OUT@/gain.png"},
         {{"out.wav", Kind::Sound, kOldSound}, {"gain.png", Kind::Bytes, "not a picture\n"}},
         true,
         true},
        {"analyze with a JSON report",
         {"@HOST@", "analyze", "-q", "@IN@/tone.wav", "--json", "@OUT@/report.json"},
         {{"report.json", Kind::Json, "{\"old\": true}\n"}},
         true,
         true},
        {"analyze a batch with a JSON Lines log",
         {"@HOST@", "analyze", "-q", "@IN@/tone.wav", "@IN@/tone48.wav", "-j", "2", "--json-lines", "@OUT@/log.jsonl"},
         {{"log.jsonl", Kind::Lines, "{\"an earlier run\": true}\n"}},
         true,
         true,
         true,
         kToneFrames,
         true},
        {"process a batch with a plot of each file",
         {"@HOST@", "process", "-q", "@IN@/tone.wav", "@IN@/tone48.wav", "-o", "@OUT@", "-t", "wav", "-j", "2",
          "--plot", "@OUT@/gain.png"},
         {{"tone.wav", Kind::Sound, kOldSound},
          {"tone48.wav", Kind::Sound, kOldSound},
          {"gain-tone.png", Kind::Bytes, "not a picture\n"},
          {"gain-tone48.png", Kind::Bytes, "not a picture\n"}},
         true,
         true,
         true,
         kToneFrames,
         true},
        {"analyze a batch whose JSON report is written in pieces",
         {"@HOST@", "analyze", "-q", "--files-from", "@IN@/many.txt", "-j", "4", "--json", "@OUT@/report.json"},
         {{"report.json", Kind::Json, "{\"old\": true}\n"}},
         true,
         true,
         true,
         8,
         true},
        {"analyze with a plot",
         {"@HOST@", "analyze", "-q", "@IN@/tone.wav", "--plot", "@OUT@/gain.png"},
         {{"gain.png", Kind::Bytes, "not a picture\n"}},
         true,
         true},
        {"generate-demo",
         {"@HOST@", "generate-demo", "@OUT@/demo.wav", "--seconds", "1"},
         {{"demo.wav", Kind::Sound, kOldSound}}},
    };
}

std::vector<Command> PresetCommands() {
    return {
        {"preset convert into an INI section",
         {"@HOST@", "preset", "convert", "-l", "90", "-r", "70", "--to-ini", "@OUT@/presets.ini", "--to-section",
          "Vocals"},
         {{"presets.ini", Kind::Bytes, kOldIni}}},
        {"preset convert into an XML element",
         {"@HOST@", "preset", "convert", "-l", "90", "-r", "70", "--to-xml", "@OUT@/presets.xml", "--to-element",
          "Bank/Loud"},
         {{"presets.xml", Kind::Bytes, kOldXml}}},
        {"preset convert into a registry key",
         {"@HOST@", "preset", "convert", "-l", "90", "-r", "70", "--to-registry", "Software\\Targeton\\Vocals"},
         {{kRegistryFile, Kind::Bytes, kOldRegistry}}},
        {"library SavePreset into an INI section",
         {"@SAVER@", "@IN@/source.ini", "Source", "ini", "@OUT@/presets.ini", "Vocals"},
         {{"presets.ini", Kind::Bytes, kOldIni}},
         false,
         false,
         false},  // the profile functions report no failed write (plugin.h)
        {"library SavePreset into a registry key",
         {"@SAVER@", "@IN@/source.ini", "Source", "registry", "Software\\Targeton\\Vocals"},
         {{kRegistryFile, Kind::Bytes, kOldRegistry}},
         false},
    };
}

// ---------------------------------------------------------------------------
// How faults are given.

struct Mode {
    std::string name;
    std::string error;              // ENOSPC, EIO, EDQUOT; "kill" stops the process; "short" halves a write
    bool pipeline = true;           // TARGETON_PIPELINE
    bool namedTemporaries = false;  // as on a file system without O_TMPFILE
    bool freshOutputs = false;      // no old files: a failed run must leave none
    bool sticky = false;            // every call from the N-th on fails: the disk is full
    std::string calls = "";         // the calls that count; empty: all
    int every = 1, offset = 0;      // the points run: N % every == offset % every
    bool Stops() const { return error == "kill"; }
};

const Mode kNoSpace{.name = "ENOSPC", .error = "ENOSPC"};
const Mode kNoSpaceUnthreaded{.name = "ENOSPC, pipeline off", .error = "ENOSPC", .pipeline = false};
const Mode kIoError{.name = "EIO at every third point", .error = "EIO", .every = 3, .offset = 1};
const Mode kQuota{.name = "EDQUOT at every third point", .error = "EDQUOT", .every = 3, .offset = 2};
const Mode kDiskFull{.name = "ENOSPC from the N-th call on", .error = "ENOSPC", .sticky = true};
const Mode kShortWrite{.name = "a short write at each write", .error = "short", .calls = "write,pwrite,writev,pwritev"};
const Mode kNoSpaceNamed{.name = "ENOSPC, named temporaries", .error = "ENOSPC", .namedTemporaries = true};
const Mode kNoSpaceFresh{.name = "ENOSPC, no old files", .error = "ENOSPC", .freshOutputs = true};
const Mode kStopped{.name = "stopped", .error = "kill"};
const Mode kStoppedNamed{.name = "stopped, named temporaries", .error = "kill", .namedTemporaries = true};

// Standard output has no old file and no temporary: only its errors.
std::vector<Mode> ModesFor(const Command& c) {
    std::vector<Mode> modes = {kNoSpace};
    if (c.sound) modes.push_back(kNoSpaceUnthreaded);
    for (const Mode& m : {kIoError, kQuota, kDiskFull, kShortWrite}) modes.push_back(m);
    const bool files =
        std::any_of(c.outputs.begin(), c.outputs.end(), [](const Output& o) { return !o.standardOutput; });
    // An appended log alone has no temporary to name.
    const bool replaced =
        std::any_of(c.outputs.begin(), c.outputs.end(), [](const Output& o) { return o.kind != Kind::Lines; });
    if (files)
        for (const Mode& m : {kNoSpaceNamed, kNoSpaceFresh, kStopped, kStoppedNamed})
            if (!(c.inPlace && m.freshOutputs) && !(c.fresh && m.freshOutputs) && (replaced || !m.namedTemporaries))
                modes.push_back(m);
    // Outputs into a directory the run makes: no mode has old files.
    if (c.fresh)
        for (Mode& m : modes) {
            m.freshOutputs = true;
            m.name += ", no old files";
        }
    return modes;
}

unsigned long Depth(unsigned long count) {
    const char* setting = std::getenv("TARGETON_FAULT_DEPTH");
    const std::string text = setting ? setting : "";
    if (text == "all") return count;
    return text.empty() ? TARGETON_FAULT_DEFAULT_DEPTH : std::max(2ul, std::stoul(text));
}

// The points a sweep of `count` runs: all, or the first and last halves of
// the depth; then thinned by the mode.
std::vector<unsigned long> PointsToRun(unsigned long count, const Mode& mode) {
    const unsigned long depth = Depth(count);
    std::vector<unsigned long> points;
    for (unsigned long n = 1; n <= count; ++n) {
        const bool inDepth = count <= depth || n <= depth / 2 || n > count - (depth - depth / 2);
        if (inDepth && n % mode.every == static_cast<unsigned long>(mode.offset % mode.every)) points.push_back(n);
    }
    return points;
}

// ---------------------------------------------------------------------------
// One sweep: a command under one mode at each of its points.

struct Inputs {
    TempDir dir;
    Inputs() {
        MakeTone(dir.File("tone.wav"), 44100, kToneFrames);
        MakeTone(dir.File("tone48.wav"), 48000, kToneFrames);
        MakeTone(dir.File("long.wav"), 44100, kLongFrames);
        // Inputs with metadata, whose carrying writes after the sound (FLAC
        // blocks, Ogg and MP3 tags) or into the header (chunks).
        const std::string tone = "'" + dir.File("tone.wav") + "'";
        const std::string tagged = "-metadata title=Title -metadata artist=Artist -metadata comment=Comment ";
        for (const std::string& made :
             {"ffmpeg -v error -y -i " + tone + " " + tagged + "-write_bext 1 '" + dir.File("tagged.wav") + "'",
              "ffmpeg -v error -y -i " + tone + " " + tagged + "'" + dir.File("tagged.flac") + "'",
              "ffmpeg -v error -y -i " + tone + " " + tagged + "'" + dir.File("tagged.mp3") + "'",
              "ffmpeg -v error -y -i " + tone + " " + tagged + "-c:a libvorbis '" + dir.File("tagged.ogg") + "'",
              // More channels: a 5.1 WAV (extensible) and the same in Ogg
              // Vorbis, in its own channel order.
              "ffmpeg -v error -y -f lavfi -i 'aevalsrc=exprs=0.1*sin(200*t)|0.2*sin(237*t)|0.3*sin(274*t)|"
              "0.4*sin(311*t)|0.5*sin(348*t)|0.6*sin(385*t):c=5.1:d=1:s=44100' -c:a pcm_s16le '" +
                  dir.File("surround.wav") + "'",
              "ffmpeg -v error -y -i '" + dir.File("surround.wav") + "' -c:a libvorbis '" + dir.File("surround.ogg") +
                  "'",
              // An AIFF with NAME and ID3 chunks; 48 kHz ones for Opus.
              "ffmpeg -v error -y -i " + tone + " " + tagged + "-write_id3v2 1 '" + dir.File("tagged.aiff") + "'",
              "ffmpeg -v error -y -i '" + dir.File("tone48.wav") + "' " + tagged + "'" + dir.File("tagged48.flac") +
                  "'",
              "ffmpeg -v error -y -i '" + dir.File("tone48.wav") + "' " + tagged + "-c:a libopus '" +
                  dir.File("tagged.opus") + "'"})
            if (std::system(made.c_str()) != 0) throw std::runtime_error("cannot run " + made);
        // ffmpeg's bext is of version 1; a version 2 one holds loudness
        // fields, which --loudness fills in the output after the sound.
        std::string wav = ReadBytes(dir.File("tagged.wav"));
        const size_t bext = wav.find("bext");
        if (bext == std::string::npos) throw std::runtime_error("ffmpeg wrote no bext chunk");
        wav[bext + 8 + 346] = 2;
        WriteBytes(dir.File("tagged.wav"), wav);
        // A tree to walk: a name with a space, a file that is not sound.
        fs::create_directories(dir.Path() / "tree" / "A b");
        fs::create_directories(dir.Path() / "tree" / "C");
        fs::copy_file(dir.File("tone.wav"), dir.File("tree/A b/x.wav"));
        fs::copy_file(dir.File("tone48.wav"), dir.File("tree/C/y.wav"));
        WriteBytes(dir.File("tree/notes.txt"), "not sound\n");
        // A batch whose JSON report passes a megabyte, so that it is
        // written in pieces: short files of long paths, in a list.
        std::string deep = "many";
        for (int level = 0; level < 12; ++level) deep += "/" + std::string(240, static_cast<char>('a' + level));
        fs::create_directories(dir.Path() / deep);
        MakeTone(dir.File("short.wav"), 8000, 8);  // (libsndfile takes no name this long)
        std::string list;
        for (int i = 0; i < kManyFiles; ++i) {
            const std::string name = dir.File(deep + "/" + std::to_string(1000 + i) + std::string(200, 'n') + ".wav");
            fs::copy_file(dir.File("short.wav"), name);
            list += name + "\n";
        }
        WriteBytes(dir.File("many.txt"), list);
        WriteBytes(dir.File("source.ini"), "[Source]\nTargL=90\nTargR=70\nLochCh=1\n");
        WriteBytes(dir.File("presets.ini"), kOldIni);
        fs::create_directories(dir.Path() / "registry");
        WriteBytes(dir.File(kRegistryFile), kOldRegistry);
    }
    // Stereo 16-bit tone whose level rises.
    static void MakeTone(const std::string& file, int rate, sf_count_t count) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        if (!f) throw std::runtime_error("cannot write " + file);
        std::vector<double> frames;
        for (sf_count_t i = 0; i < count; ++i) {
            const double level = 0.1 + 0.5 * static_cast<double>(i) / static_cast<double>(count);
            frames.push_back(level * std::sin(0.05 * static_cast<double>(i)));
            frames.push_back(0.5 * level * std::sin(0.03 * static_cast<double>(i)));
        }
        sf_writef_double(f, frames.data(), count);
        sf_close(f);
    }
};

const Inputs& TheInputs() {
    static const Inputs inputs;
    return inputs;
}

struct Sweep {
    std::string command, mode;
    unsigned long points = 0;  // counted calls of a run without faults
    size_t ran = 0;            // points run
    bool whole = false;        // no point left out for the depth
    unsigned temporaries = 0;  // stopped runs that left a temporary for the next run to clear
    std::vector<std::string> problems;
};

class Runner {
public:
    Runner(const Command& command, const Mode& mode) : command(command), mode(mode) {}

    Sweep Run() {
        Sweep sweep;
        sweep.command = command.name;
        sweep.mode = mode.name;
        const fs::path countDir = Fresh();
        const Outcome counting = Launch(countDir, 0);
        sweep.points = CountedCalls(countDir);
        if (!(counting.exited && counting.code == 0)) {
            sweep.problems.push_back("the run without faults failed: " + Describe(counting));
            return sweep;
        }
        for (const Output& o : command.outputs)
            references[o.name] = {ReadBytes((countDir / "out" / o.name).string()), command.frames,
                                  mode.freshOutputs ? "" : o.old};
        silent = counting.out.empty() && std::none_of(command.outputs.begin(), command.outputs.end(),
                                                      [](const Output& o) { return o.standardOutput; });
        std::vector<unsigned long> points = PointsToRun(sweep.points, mode);
        sweep.ran = points.size();
        sweep.whole = sweep.points <= Depth(sweep.points);
        points.push_back(sweep.points + 1);  // meets no fault: the count holds
        std::vector<std::vector<std::string>> found(points.size());
        ForEachAtOnce(points.size(), [&](size_t i) { found[i] = Check(points[i], points[i] > sweep.points); });
        for (auto& f : found) sweep.problems.insert(sweep.problems.end(), f.begin(), f.end());
        sweep.temporaries = temporaries;
        if (mode.Stops() && mode.namedTemporaries && sweep.ran > 0 && temporaries == 0)
            sweep.problems.push_back("no stopped run left a named temporary: the next run's clearing went untried");
        return sweep;
    }

private:
    // A run's directory: its output directory, old files in place.
    fs::path Fresh() {
        const fs::path dir = root.Path() / std::to_string(runs++);
        fs::create_directories(dir / "out");
        if (!mode.freshOutputs)
            for (const Output& o : command.outputs) {
                if (o.standardOutput) continue;
                fs::create_directories((dir / "out" / o.name).parent_path());
                WriteBytes((dir / "out" / o.name).string(), o.old);
            }
        return dir;
    }

    std::vector<std::string> Arguments(const fs::path& dir) const {
        std::vector<std::string> args;
        for (std::string a : command.args) {
            auto put = [&](const std::string& token, const std::string& value) {
                for (size_t at; (at = a.find(token)) != std::string::npos;) a.replace(at, token.size(), value);
            };
            put("@HOST@", TARGETON_HOST_PATH);
            put("@SAVER@", TARGETON_SAVER_PATH);
            put("@IN@", TheInputs().dir.Path().string());
            put("@OUT@", (dir / "out").string());
            args.push_back(a);
        }
        return args;
    }

    Outcome Launch(const fs::path& dir, unsigned long failAt, bool stop = false) {
        Environment env = {
            {"LD_PRELOAD", TARGETON_FAULT_SHIM_PATH},
            {"TARGETON_FAULT_DIR", (dir / "out").string()},
            {"TARGETON_FAULT_AT", std::to_string(failAt)},
            {"TARGETON_FAULT_ERRNO", stop ? "kill" : mode.error},
            {"TARGETON_FAULT_LOG", (dir / "fault.log").string()},
            {"TARGETON_FAULT_NO_TMPFILE", mode.namedTemporaries ? "1" : "0"},
            {"TARGETON_FAULT_STICKY", mode.sticky ? "1" : "0"},
            {"TARGETON_FAULT_CALLS", mode.calls},
            {"TARGETON_FAULT_PIPES", command.stdoutPipe ? "1" : "0"},
            {"TARGETON_PIPELINE", mode.pipeline ? "1" : "0"},
            {"TARGETON_REGISTRY_DIR", (dir / "out" / "registry").string()},
            // Scratch copies of presets and kept standard input go there too,
            // under the faults, and must not be left.
            {"TMPDIR", (dir / "out").string()},
            // AddressSanitizer wants its runtime first; the seam comes before it
            // and hands every call on to it.
            {"ASAN_OPTIONS", Inherited("ASAN_OPTIONS") + ":verify_asan_link_order=0"},
            {"LSAN_OPTIONS", ChildLeakOptions()},
        };
        std::error_code ignored;
        fs::remove(dir / "fault.log", ignored);
        std::string stdoutFile = (dir / "stdout").string();
        for (const Output& o : command.outputs)
            if (o.standardOutput) stdoutFile = (dir / "out" / o.name).string();
        return Execute(Arguments(dir), env, stdoutFile, (dir / "stderr").string(), command.stdoutPipe);
    }

    static std::vector<std::string> LogLines(const fs::path& dir) {
        std::istringstream in(ReadBytes((dir / "fault.log").string()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static unsigned long CountedCalls(const fs::path& dir) { return LogLines(dir).size(); }
    // The failed call, as the seam logged it, below the run's directory.
    static std::string InjectedCall(const fs::path& dir) {
        for (std::string line : LogLines(dir)) {
            const size_t mark = line.rfind(" injected");
            if (mark == std::string::npos) continue;
            line.erase(mark);
            const std::string prefix = dir.string() + "/";
            for (size_t at; (at = line.find(prefix)) != std::string::npos;) line.erase(at, prefix.size());
            return line.substr(line.find(' ') + 1);
        }
        return {};
    }

    bool IsOld(const fs::path& dir, const Output& o) const {
        if (o.standardOutput) return true;  // whatever reached it before the failure
        const fs::path file = dir / "out" / o.name;
        if (mode.freshOutputs) return !fs::exists(file);
        return fs::exists(file) && ReadBytes(file.string()) == o.old;
    }

    // An appended log that a failed or stopped run may leave: the old lines,
    // then whole lines of the files done.
    bool WholeSoFar(const fs::path& dir, const Output& o) const {
        const fs::path file = dir / "out" / o.name;
        return o.kind == Kind::Lines && fs::exists(file) &&
               WholeLines(ReadBytes(file.string()), mode.freshOutputs ? "" : o.old) >= 0;
    }

    std::string Incompleteness(const fs::path& dir, const Output& o) const {
        const fs::path file = dir / "out" / o.name;
        if (!fs::exists(file)) return "is not there";
        return Incomplete(o.kind, file.string(), ReadBytes(file.string()), references.at(o.name), "");
    }

    // Anything in the output directory but the outputs, their directories
    // and lock files.
    std::vector<std::string> Leftovers(const fs::path& dir) const {
        const fs::path out = dir / "out";
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            const std::string name = fs::relative(entry.path(), out).string();
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) continue;
            bool expected = false;
            for (const Output& o : command.outputs)
                expected = expected || o.name == name || o.name.compare(0, name.size() + 1, name + "/") == 0;
            if (!expected) left.push_back(name);
        }
        return left;
    }

    std::vector<std::string> Check(unsigned long n, bool beyond) {
        const fs::path dir = Fresh();
        const Outcome o = Launch(dir, n, mode.Stops());
        const std::string call = InjectedCall(dir);
        const std::string at = "N=" + std::to_string(n) + (call.empty() ? " (no fault)" : " (" + call + ")");
        std::vector<std::string> problems;
        auto problem = [&](const std::string& what) { problems.push_back(at + ": " + Describe(o) + ": " + what); };
        // A write of one byte cannot be cut short.
        if (beyond != call.empty() && !(mode.error == "short" && !beyond))
            problem(beyond ? "the count of a run without faults did not hold" : "met no fault");
        if (beyond && !(o.exited && o.code == 0)) problem("failed, though no fault was met");

        if (silent && !o.out.empty()) problem("printed " + Quoted(o.out) + " on standard output");
        if (!o.exited) {
            if (!mode.Stops() || o.signal != SIGKILL) problem("the process died");
            for (const Output& out : command.outputs)
                if (!out.standardOutput && !IsOld(dir, out) && !WholeSoFar(dir, out))
                    if (std::string why = Incompleteness(dir, out); !why.empty())
                        problem(out.name + " is neither the old file nor a complete one: it " + why);
            if (!Leftovers(dir).empty()) ++temporaries;
            Recover(dir, problem);
            return problems;
        }
        size_t replaced = 0, files = 0;
        bool logFailed = false;  // a failure at an appended log's last flush may follow every output
        for (const Output& out : command.outputs) {
            const bool kept = IsOld(dir, out);
            const std::string why = Incompleteness(dir, out);
            if (!out.standardOutput) {
                ++files;
                replaced += !kept && why.empty();
            }
            logFailed = logFailed || (out.kind == Kind::Lines && call.find(out.name) != std::string::npos);
            if (o.code == 0 && !why.empty() && (command.reportsFailure || !kept))
                problem("success, but " + out.name + " " + why);
            if (o.code != 0 && !kept && !why.empty() && !WholeSoFar(dir, out))
                problem(out.name + " is neither the old file nor a complete one: it " + why);
        }
        if (o.code != 0) {
            if (files > 0 && replaced == files && !logFailed) problem("failure, but every output was replaced");
            // A batch, or a full disk, may fail several files: a line each.
            const bool several = command.batch || mode.sticky;
            if (command.host && !Messages(o.err, several))
                problem(several ? "failure without \"targeton:\" lines on stderr"
                                : "failure without one \"targeton:\" line on stderr");
        }
        for (const std::string& left : Leftovers(dir)) problem("left " + left + " behind");
        return problems;
    }

    // After a stop: the next run into the directory succeeds and clears what
    // the stopped one left.
    void Recover(const fs::path& dir, const std::function<void(const std::string&)>& problem) {
        // In place, the next run reads what the stopped one left: the old
        // input again, so that its output is the reference's.
        if (command.inPlace)
            for (const Output& out : command.outputs) WriteBytes((dir / "out" / out.name).string(), out.old);
        const Outcome again = Launch(dir, 0);
        if (!(again.exited && again.code == 0)) problem("the next run failed: " + Describe(again));
        for (const Output& out : command.outputs)
            if (std::string why = Incompleteness(dir, out); !why.empty())
                problem("after the next run " + out.name + " " + why);
        for (const std::string& left : Leftovers(dir)) problem("the next run left " + left + " behind");
    }

    const Command& command;
    const Mode& mode;
    TempDir root;
    std::atomic<unsigned> runs{0}, temporaries{0};
    std::map<std::string, Reference> references;
    bool silent = false;  // prints nothing on standard output: nor may a run that fails
};

// Fails with what the sweeps found, known faults aside; prints how many
// points each has and how many ran.
void Report(const std::vector<Sweep>& sweeps) {
    bool whole = true;
    for (const Sweep& s : sweeps) {
        std::cout << "[ points   ] " << s.command << " / " << s.mode << ": " << s.points << " counted calls, " << s.ran
                  << " run" << (s.whole ? "" : " (partly: the first and last of the depth)")
                  << (s.temporaries ? ", " + std::to_string(s.temporaries) + " left a temporary" : "")
                  << (s.problems.empty() ? "" : ", " + std::to_string(s.problems.size()) + " problems") << "\n";
        whole = whole && s.whole;
        PartlyRun::Count(s.whole);
    }
    if (sweeps.empty()) return;
    const std::string& command = sweeps.front().command;
    const auto known = kKnownFaults.find(command);
    // The known fault that explains `problem`, or none.
    auto explaining = [&](const std::string& problem) -> const KnownFault* {
        if (known == kKnownFaults.end()) return nullptr;
        for (const KnownFault& fault : known->second)
            for (const std::string& shows : fault.shows)
                if (problem.find(shows) != std::string::npos) return &fault;
        return nullptr;
    };
    std::vector<const KnownFault*> shown;
    for (const Sweep& s : sweeps)
        for (const std::string& p : s.problems) {
            const KnownFault* fault = explaining(p);
            if (!fault) {
                ADD_FAILURE() << s.command << " / " << s.mode << ": " << p;
                continue;
            }
            if (std::find(shown.begin(), shown.end(), fault) == shown.end()) {
                std::cout << "[ known    ] " << command << ": " << fault->why << "\n";
                shown.push_back(fault);
            }
            std::cout << "[ known    ] " << s.command << " / " << s.mode << ": " << p << "\n";
        }
    if (known == kKnownFaults.end() || !whole) return;
    for (const KnownFault& fault : known->second)
        if (fault.always && std::find(shown.begin(), shown.end(), &fault) == shown.end())
            ADD_FAILURE() << command << " no longer shows \"" << fault.why << "\": remove it from kKnownFaults";
}

// Every mode of every command.
void SweepAll(const std::vector<Command>& commands) {
    for (const Command& command : commands) {
        const std::vector<Mode> modes = ModesFor(command);
        std::vector<Sweep> sweeps(modes.size());
        ForEachAtOnce(modes.size(), [&](size_t i) { sweeps[i] = Runner(command, modes[i]).Run(); });
        Report(sweeps);
    }
}

// ---------------------------------------------------------------------------
// Standard output, written through stdio: failed by strace, which counts
// only the calls on the file that standard output is (-P). strace counts
// each thread's calls apart, so only output that one thread writes is
// driven here; sound written to standard output from the pipeline's threads
// goes through the seam above.

#if defined(TARGETON_STRACE_PATH)
struct Printing {
    std::string name;
    std::vector<std::string> args;  // @HOST@, @IN@ (inputs), @RUN@ (the run's directory)
    Kind kind;
};

std::vector<Printing> PrintingCommands() {
    return {
        {"--version", {"@HOST@", "--version"}, Kind::Text},
        {"--help", {"@HOST@", "--help"}, Kind::Text},
        {"process --help", {"@HOST@", "process", "--help"}, Kind::Text},
        {"info", {"@HOST@", "info"}, Kind::Text},
        {"preset show from an INI section",
         {"@HOST@", "preset", "show", "--ini", "@IN@/presets.ini", "--section", "Vocals"},
         Kind::Text},
        {"preset show from a registry key",
         {"@HOST@", "preset", "show", "--registry", "Software\\Targeton\\Vocals"},
         Kind::Text},
        {"preset convert",
         {"@HOST@", "preset", "convert", "-l", "90", "--to-ini", "@RUN@/p.ini", "--to-section", "S"},
         Kind::Text},
        {"analyze", {"@HOST@", "analyze", "@IN@/tone.wav"}, Kind::Text},
        {"analyze --json -", {"@HOST@", "analyze", "-q", "@IN@/tone.wav", "--json", "-"}, Kind::Json},
        {"process", {"@HOST@", "process", "@IN@/tone.wav", "@RUN@/out.wav"}, Kind::Text},
        {"process --json -", {"@HOST@", "process", "@IN@/tone.wav", "@RUN@/out.wav", "--json", "-"}, Kind::Json},
        {"generate-demo", {"@HOST@", "generate-demo", "@RUN@/demo.wav", "--seconds", "0.2"}, Kind::Text},
    };
}

class PrintingRunner {
public:
    PrintingRunner(const Printing& command, const std::string& error) : command(command), error(error) {}

    Sweep Run() {
        Sweep sweep;
        sweep.command = "standard output of " + command.name;
        sweep.mode = error;
        const fs::path countDir = Fresh();
        const Outcome counting = Launch(countDir, 0);
        sweep.points = Calls(countDir, "");
        if (!(counting.exited && counting.code == 0)) {
            sweep.problems.push_back("the run without faults failed: " + Describe(counting));
            return sweep;
        }
        reference.bytes = Masked(counting.out, countDir.string());
        sweep.whole = true;
        sweep.ran = sweep.points;
        std::vector<std::vector<std::string>> found(sweep.points + 1);
        ForEachAtOnce(sweep.points + 1, [&](size_t i) { found[i] = Check(i + 1, i == sweep.points); });
        for (auto& f : found) sweep.problems.insert(sweep.problems.end(), f.begin(), f.end());
        return sweep;
    }

private:
    fs::path Fresh() {
        const fs::path dir = root.Path() / std::to_string(runs++);
        fs::create_directories(dir);
        WriteBytes((dir / "stdout").string(), "");
        return dir;
    }

    Outcome Launch(const fs::path& dir, unsigned long failAt) {
        const std::string calls = "write,writev,pwrite64,pwritev";
        std::vector<std::string> args = {
            TARGETON_STRACE_PATH,      "-f", "-qq",           "-o", (dir / "strace.log").string(), "-P",
            (dir / "stdout").string(), "-e", "trace=" + calls};
        if (failAt > 0)
            args.insert(args.end(), {"-e", "inject=" + calls + ":error=" + error + ":when=" + std::to_string(failAt)});
        args.push_back("--");
        for (std::string a : command.args) {
            auto put = [&](const std::string& token, const std::string& value) {
                for (size_t at; (at = a.find(token)) != std::string::npos;) a.replace(at, token.size(), value);
            };
            put("@HOST@", TARGETON_HOST_PATH);
            put("@IN@", TheInputs().dir.Path().string());
            put("@RUN@", dir.string());
            args.push_back(a);
        }
        // LeakSanitizer cannot run under a tracer.
        const Environment env = {{"TARGETON_REGISTRY_DIR", (TheInputs().dir.Path() / "registry").string()},
                                 {"ASAN_OPTIONS", Inherited("ASAN_OPTIONS") + ":detect_leaks=0"}};
        return Execute(args, env, (dir / "stdout").string(), (dir / "stderr").string());
    }

    // The traced calls on standard output; with `mark`, those so marked.
    static unsigned long Calls(const fs::path& dir, const std::string& mark) {
        // "<pid> write(1, ..." and the like, one line a call.
        auto isCall = [](const std::string& line) {
            size_t at = line.find_first_not_of("0123456789");
            if (at == 0 || at == std::string::npos) return false;
            at = line.find_first_not_of(' ', at);
            for (const char* name : {"write(", "writev(", "pwrite64(", "pwritev("})
                if (line.compare(at, std::strlen(name), name) == 0) return true;
            return false;
        };
        std::istringstream in(ReadBytes((dir / "strace.log").string()));
        unsigned long n = 0;
        for (std::string line; std::getline(in, line);)
            n += isCall(line) && (mark.empty() || line.find(mark) != std::string::npos);
        return n;
    }

    std::vector<std::string> Check(unsigned long n, bool beyond) {
        const fs::path dir = Fresh();
        const Outcome o = Launch(dir, n);
        const bool injected = Calls(dir, "(INJECTED)") > 0;
        std::vector<std::string> problems;
        auto problem = [&](const std::string& what) {
            problems.push_back("N=" + std::to_string(n) + (injected ? "" : " (no fault)") + ": " + Describe(o) + ": " +
                               what);
        };
        if (beyond == injected) problem(beyond ? "the count of a run without faults did not hold" : "met no fault");
        if (!o.exited) {
            problem("the process died");
        } else if (o.code == 0) {
            if (std::string why = Incomplete(command.kind, (dir / "stdout").string(), o.out, reference, dir.string());
                !why.empty())
                problem("success, but standard output is " + why);
        } else if (!Messages(o.err, false)) {
            problem("failure without one \"targeton:\" line on stderr");
        }
        return problems;
    }

    const Printing& command;
    std::string error;
    TempDir root;
    std::atomic<unsigned> runs{0};
    Reference reference;
};

TEST(FaultInjection, StandardOutputOfEachCommand) {
    for (const Printing& command : PrintingCommands()) {
        const std::vector<std::string> errors = {"ENOSPC", "EIO", "EDQUOT"};
        std::vector<Sweep> sweeps(errors.size());
        ForEachAtOnce(errors.size(), [&](size_t i) { sweeps[i] = PrintingRunner(command, errors[i]).Run(); });
        Report(sweeps);
    }
}
#endif

TEST(FaultInjection, ProcessIntoEachContainer) { SweepAll(ContainerCommands()); }

// A file of more channels: an extensible WAV always, FLAC with its mask
// comment, Ogg in Vorbis order, RF64 and CAF with their speakers, W64 with
// its format chunk made extensible; Ogg's order read back into WAV.
std::vector<Command> SurroundCommands() {
    std::vector<Command> commands;
    for (const char* into : {"wav", "flac", "ogg", "rf64", "caf", "w64"}) {
        Command c = IntoContainer(into, std::string(into) == "ogg");
        c.name = std::string("process a 5.1 wav into ") + into;
        c.args[3] = "@IN@/surround.wav";
        commands.push_back(c);
    }
    Command fromOgg = IntoContainer("wav", false);
    fromOgg.name = "process a 5.1 ogg into wav with its channel targets";
    fromOgg.args[3] = "@IN@/surround.ogg";
    fromOgg.args.insert(fromOgg.args.end(), {"--channel-targets", "FL=80,FR=80,FC=70,LFE=50,BL=60,BR=60"});
    commands.push_back(fromOgg);
    return commands;
}

TEST(FaultInjection, ProcessSurroundIntoEachContainer) { SweepAll(SurroundCommands()); }

// A walked tree into an output directory whose tree is made as it goes, and
// inputs replaced in place: a fault anywhere leaves each input as it was or
// its whole new version.
std::vector<Command> TreeCommands() {
    Command tree{"process a tree into directories not there yet",
                 {"@HOST@", "process", "-q", "@IN@/tree", "-o", "@OUT@/new", "-t", "wav", "-j", "1"},
                 {{"new/A b/x.wav", Kind::Sound, ""}, {"new/C/y.wav", Kind::Sound, ""}},
                 true,
                 true};
    tree.batch = true;
    tree.fresh = true;
    std::vector<Command> commands = {tree};
    for (const char* input : {"tone.wav", "tagged.flac", "tagged.mp3"}) {
        const std::string extension = fs::path(input).extension().string();
        Command inPlace{std::string("process a ") + input + " in place with its time kept",
                        {"@HOST@", "process", "-q", "--in-place", "--keep-mtime", "@OUT@/in" + extension},
                        {{"in" + extension, extension == ".mp3" ? Kind::LossySound : Kind::Sound,
                          ReadBytes(TheInputs().dir.File(input))}},
                        true,
                        true};
        inPlace.inPlace = true;
        commands.push_back(inPlace);
    }
    Command two = commands[1];
    two.name = "process two files in place on two jobs";
    two.args = {"@HOST@", "process", "-q", "--in-place", "@OUT@/a.wav", "@OUT@/b.flac", "-j", "2"};
    two.outputs = {{"a.wav", Kind::Sound, ReadBytes(TheInputs().dir.File("tone.wav"))},
                   {"b.flac", Kind::Sound, ReadBytes(TheInputs().dir.File("tagged.flac"))}};
    two.batch = true;
    commands.push_back(two);
    // An album in place, its tracks one stream (running) or primed with the
    // album's peak (fixed): a fault anywhere leaves each track old or wholly new.
    for (const bool fixed : {false, true}) {
        Command album = two;
        album.name = std::string("process an album in place with a ") + (fixed ? "fixed" : "running") + " gain";
        album.args = {"@HOST@", "process", "-q", "--in-place", "--album", "@OUT@/a.wav", "@OUT@/b.flac"};
        if (fixed) album.args.insert(album.args.end(), {"--gain", "fixed", "-j", "2"});
        commands.push_back(album);
    }
    return commands;
}

TEST(FaultInjection, TreesAndInPlace) { SweepAll(TreeCommands()); }

TEST(FaultInjection, ReportsPicturesAndTheDemo) { SweepAll(ReportCommands()); }

TEST(FaultInjection, PresetsIntoEachStorage) { SweepAll(PresetCommands()); }

}  // namespace
