// Large batches: inputs from lists (--files-from, -0), outputs that are there
// already (--skip-existing), a JSON Lines line per file as it finishes, and
// the recipes of docs/recipes that split a list over job slots and machines,
// whose merged logs equal one run's. The host is run with its arguments as
// they are (no shell between), so that names reach it byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report_schema.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct HostRun {
    int status = -1;
    std::string out, err;
};

// The host in `directory` with `args`, `input` on its standard input.
HostRun Host(const fs::path& directory, const std::vector<std::string>& args, const std::string& input = "") {
    const std::string inputFile = (directory / ".stdin").string(), outFile = (directory / ".stdout").string(),
                      errFile = (directory / ".stderr").string();
    WriteBytes(inputFile, input);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        const int in = open(inputFile.c_str(), O_RDONLY),
                  out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                  err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(TARGETON_HOST_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARGETON_HOST_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    HostRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadBytes(outFile);
    r.err = ReadBytes(errFile);
    for (const std::string& f : {inputFile, outFile, errFile}) fs::remove(f);
    return r;
}

std::vector<json> Lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line, nullptr, false));
        EXPECT_FALSE(lines.back().is_discarded()) << line;
    }
    return lines;
}

// A name as the report gives it back: its bytes where they are not UTF-8.
std::string NameOf(const json& named) {
    if (!named.contains("pathBytes")) return named["path"];
    const std::string hex = named["pathBytes"];
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

class HostBatches : public testing::Test {
protected:
    void SetUp() override {
        setenv("TARGETON_REGISTRY_DIR", dir.File("registry").c_str(), 1);
        for (const char* name :
             {"a.wav", "b.wav", "-dash.wav", "sp ace.wav", "bytes\xff.wav", "new\nline.wav", "cr\r.wav", "-"})
            WriteTone(dir.File(name), 1, {0.3}, 3000);
        WriteNotSound(dir.File("three.wav"));  // a file that fails: more channels are processed now
    }
    HostRun Run(const std::vector<std::string>& args, const std::string& input = "") const {
        return Host(dir.Path(), args, input);
    }
    TempDir dir;
};

// Names in a list are files, byte for byte, in the list's order after those
// given; the lines of the log name them as they were.
TEST_F(HostBatches, ListedNamesAreFilesByteForByte) {
    struct Case {
        const char* what;
        std::string list;
        bool nul;
        std::vector<std::string> given;
        std::vector<std::string> inputs;
        bool fromStandardInput = false;
    };
    const Case cases[] = {
        {"CRLF lines, an empty line, no newline at the end",
         "a.wav\r\n\r\n\n-dash.wav\r\nsp ace.wav",
         false,
         {},
         {"a.wav", "-dash.wav", "sp ace.wav"}},
        {"bytes that are not UTF-8", "bytes\xff.wav\n", false, {}, {"bytes\xff.wav"}},
        {"NUL-separated: a newline and a CR in names",
         std::string("new\nline.wav\0cr\r.wav\0\0a.wav", 27),
         true,
         {},
         {"new\nline.wav", "cr\r.wav", "a.wav"}},
        {"a name - is the file of that name", "-\n", false, {}, {"./-"}},
        {"after the inputs given", "-dash.wav\n", false, {"a.wav"}, {"a.wav", "-dash.wav"}},
        {"a name twice is analysed twice", "a.wav\na.wav\n", false, {}, {"a.wav", "a.wav"}},
        {"from standard input", "b.wav\na.wav\n", false, {}, {"b.wav", "a.wav"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir.File("list"), c.list);
        fs::remove(dir.File("log.jsonl"));
        std::vector<std::string> args{"analyze",      "-q",        "-j",           "1",
                                      "--json-lines", "log.jsonl", "--files-from", c.fromStandardInput ? "-" : "list"};
        if (c.nul) args.push_back("-0");
        if (!c.given.empty()) args.push_back("--");
        args.insert(args.end(), c.given.begin(), c.given.end());
        const HostRun r = Run(args, c.fromStandardInput ? c.list : "");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<json> lines = Lines(ReadBytes(dir.File("log.jsonl")));
        std::vector<std::string> inputs;
        for (const json& line : lines) inputs.push_back(NameOf(line["input"]));
        EXPECT_EQ(inputs, c.inputs);
        ExpectValidJsonLinesFile(dir.File("log.jsonl"));
    }
}

// process writes each listed input's output into the directory, a name
// with a newline included (-0).
TEST_F(HostBatches, ProcessWritesAnOutputPerListedInput) {
    WriteBytes(dir.File("list"), std::string("-dash.wav\0new\nline.wav\0sp ace.wav\0", 34));
    const HostRun r = Run({"process", "--files-from", "list", "-0", "-o", "out", "-t", "flac", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FileNames(dir.File("out")), (std::vector<std::string>{"-dash.flac", "new\nline.flac", "sp ace.flac"}));
    EXPECT_EQ(ReadSound(dir.File("out/new\nline.flac")).Frames(), 3000u);
}

// A batch's summaries come in the order of its inputs, whichever file
// finishes first: the first input here takes longest, a failing one and a
// skipped one sit between the others.
TEST_F(HostBatches, SummariesComeInTheInputsOrder) {
    WriteTone(dir.File("long.wav"), 2, {0.3, 0.2}, 44100 * 90);
    for (const char* name : {"b.wav", "c.wav", "d.wav", "e.wav"}) WriteTone(dir.File(name), 1, {0.3}, 3000);
    WriteBytes(dir.File("bad.wav"), "not a sound file");
    const HostRun r = Run({"process", "long.wav", "b.wav", "bad.wav", "c.wav", "d.wav", "e.wav", "-o", "out", "-t",
                           "flac", "-j", "4"});
    EXPECT_EQ(r.status, 1) << r.err;
    size_t at = 0;
    for (const char* name : {"long.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) {
        const size_t found = r.out.find(std::string(name) + " -> ", at);
        ASSERT_NE(found, std::string::npos) << name << " not after the one before it in\n" << r.out;
        at = found;
    }
}

// What cannot work is refused before anything is written: nothing in the
// output directory, the files that were there as they were.
TEST_F(HostBatches, RefusalsComeBeforeAnythingIsWritten) {
    fs::create_directories(dir.File("out"));
    fs::create_directories(dir.File("logs.jsonl"));
    WriteBytes(dir.File("two"), "a.wav\nb.wav\n");
    WriteBytes(dir.File("twice"), "a.wav\n./a.wav\n");
    WriteBytes(dir.File("nul"), std::string("a.wav\0b.wav\0", 12));
    WriteBytes(dir.File("missing"), "gone/1.wav\ngone/2.wav\ngone/3.wav\n");
    WriteBytes(dir.File("out/a.wav.list"), "a.wav\n");
    WriteBytes(dir.File("kept.json"), "kept");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string mentions;
    };
    const Case cases[] = {
        {{"analyze", "--files-from", "nope"}, "", 1, "nope: there is no such list of files"},
        {{"analyze", "--files-from", "out"}, "", 1, "out: is a directory, not a list of files"},
        {{"analyze", "--files-from", "nul"}, "", 1, "nul: the list holds a NUL byte: names separated by NUL need -0"},
        {{"analyze", "--files-from", "-", "-"}, "a.wav\n", 2, "standard input holds the list of files"},
        {{"process", "--files-from", "two", "x.wav"}, "", 2, "--files-from: give --output-dir DIR"},
        {{"analyze", "-0", "a.wav"}, "", 2, "--null requires --files-from"},
        {{"process", "--files-from", "twice", "-o", "out"}, "", 1, "both a.wav and ./a.wav would be written there"},
        {{"process", "--files-from", "out/a.wav.list", "-o", "out", "-t", "wav", "--json-lines", "out/a.wav.list"},
         "",
         1,
         "the JSON Lines log would overwrite an input (out/a.wav.list, the list of files)"},
        {{"process", "--files-from", "two", "-o", "out", "--json-lines", "b.wav"},
         "",
         1,
         "b.wav: the JSON Lines log would overwrite an input (b.wav)"},
        {{"analyze", "--files-from", "two", "--json", "kept.json", "--json-lines", "kept.json"},
         "",
         1,
         "kept.json: both the report and the JSON Lines log would be written there"},
        {{"analyze", "--files-from", "two", "--json-lines", "logs.jsonl"}, "", 1, "logs.jsonl"},
        {{"process", "--files-from", "missing", "-o", "out"},
         "",
         1,
         "missing: none of the 3 inputs is there (the first: gone/1.wav)"},
        {{"analyze", "--files-from", "-", "--json", "-", "--json-lines", "-"},
         "a.wav\n",
         2,
         "both would go to standard output"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const HostRun r = Run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("targeton: "), std::string::npos);
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
        EXPECT_EQ(FileNames(dir.File("out")), std::vector<std::string>{"a.wav.list"});
        EXPECT_EQ(ReadBytes(dir.File("kept.json")), "kept");
        EXPECT_EQ(ReadBytes(dir.File("out/a.wav.list")), "a.wav\n");
    }
}

// An empty list is nothing to do: a success, a report of no files, an
// empty log.
TEST_F(HostBatches, AnEmptyListIsNothingToDo) {
    WriteBytes(dir.File("empty"), "\n\n");
    const HostRun r =
        Run({"process", "--files-from", "empty", "-o", "out", "--json", "r.json", "--json-lines", "log.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 of 0 files processed\n");
    EXPECT_EQ(ReadBytes(dir.File("log.jsonl")), "");
    ExpectValidReportFile(dir.File("r.json"));
    EXPECT_EQ(json::parse(ReadBytes(dir.File("r.json")))["totals"]["files"], 0);
}

// --skip-existing leaves an output that is there (even one this user may
// not write), processes the rest, and says so in the summary, the report and
// the log; a rerun skips everything and succeeds.
TEST_F(HostBatches, SkipExistingLeavesOutputsThatAreThere) {
    fs::create_directories(dir.File("out"));
    WriteBytes(dir.File("out/b.wav"), "precious");
    fs::permissions(dir.File("out/b.wav"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<std::string> args{"process",      "-o",        "out",    "-j",     "1",  "--skip-existing",
                                        "--json-lines", "log.jsonl", "--json", "r.json", "--", "a.wav",
                                        "b.wav",        "-dash.wav"};
    const HostRun first = Run(args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ReadBytes(dir.File("out/b.wav")), "precious");
    EXPECT_EQ(ReadSound(dir.File("out/a.wav")).Frames(), 3000u);
    EXPECT_EQ(ReadSound(dir.File("out/-dash.wav")).Frames(), 3000u);
    EXPECT_NE(first.out.find("b.wav: skipped: out/b.wav is there already (--skip-existing)\n"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("2 of 3 files processed, 1 skipped: their outputs are there already\n"), std::string::npos)
        << first.out;
    ExpectValidReportFile(dir.File("r.json"));
    const json report = json::parse(ReadBytes(dir.File("r.json")));
    EXPECT_EQ(report["totals"]["skipped"], 1);
    EXPECT_EQ(report["totals"]["succeeded"], 2);
    EXPECT_EQ(report["files"][1], json::parse(R"({"input": {"path": "b.wav"}, "output": {"path": "out/b.wav"},
                                                  "skipped": true, "warnings": [], "error": null})"));
    const std::vector<json> lines = Lines(ReadBytes(dir.File("log.jsonl")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["skipped"], true);

    const HostRun again = Run(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("0 of 3 files processed, 3 skipped"), std::string::npos) << again.out;
    EXPECT_EQ(Lines(ReadBytes(dir.File("log.jsonl"))).size(), 6u) << "appended";
    ExpectValidJsonLinesFile(dir.File("log.jsonl"));

    // One INPUT and its OUTPUT: the same.
    const HostRun single = Run({"process", "a.wav", "out/b.wav", "--skip-existing", "--json", "-"});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(single.err, "a.wav: skipped: out/b.wav is there already (--skip-existing)\n");
    EXPECT_EQ(json::parse(single.out)["totals"]["skipped"], 1);
    EXPECT_EQ(ReadBytes(dir.File("out/b.wav")), "precious");

    // A file that fails is a failure still.
    const HostRun failing = Run({"process", "a.wav", "three.wav", "-o", "out", "--skip-existing"});
    EXPECT_EQ(failing.status, 1) << failing.err;
    EXPECT_NE(failing.out.find("0 of 2 files processed, 1 skipped"), std::string::npos) << failing.out;
}

// What is wrong without --skip-existing is wrong with it: an output that is
// an input, two inputs to one output, an output that is not a regular file.
// Standard output is no file that can be there: it is written.
TEST_F(HostBatches, SkipExistingStillRefusesWhatCannotBeRight) {
    fs::create_directories(dir.File("out/a.wav"));
    WriteBytes(dir.File("out/b.wav"), "precious");
    WriteBytes(dir.File("twice"), "b.wav\n./b.wav\n");
    struct Case {
        std::vector<std::string> args;
        std::string mentions;
    };
    const Case cases[] = {
        {{"process", "b.wav", "-o", ".", "--skip-existing"}, "b.wav: the output would overwrite an input (b.wav)"},
        {{"process", "b.wav", "b.wav", "-o", "out", "--skip-existing"}, "both b.wav and b.wav would be written"},
        {{"process", "--files-from", "twice", "-o", "out", "--skip-existing"}, "both b.wav and ./b.wav"},
        {{"process", "a.wav", "-o", "out", "--skip-existing"}, "out/a.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mentions);
        const HostRun r = Run(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(ReadBytes(dir.File("out/b.wav")), "precious");
    }
    const HostRun piped = Run({"process", "a.wav", "-", "-t", "wav", "--skip-existing", "-q"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.compare(0, 4, "RIFF"), 0);
}

// A line per file, the same object as the report's entry, appended to what
// the file held, as each file finishes; on standard output with the
// summaries on stderr.
TEST_F(HostBatches, JsonLinesAppendTheReportsEntries) {
    WriteBytes(dir.File("log.jsonl"), "{\"an earlier run\": true}\n");
    const HostRun r = Run({"process", "a.wav", "three.wav", "sp ace.wav", "bytes\xff.wav", "-o", "out", "-t", "flac",
                           "-q", "--json", "r.json", "--json-lines", "log.jsonl"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string log = ReadBytes(dir.File("log.jsonl"));
    ASSERT_EQ(log.rfind("{\"an earlier run\": true}\n", 0), 0u) << "appended, never truncated";
    WriteBytes(dir.File("new.jsonl"), log.substr(log.find('\n') + 1));
    ExpectValidJsonLinesFile(dir.File("new.jsonl"));
    const json report = json::parse(ReadBytes(dir.File("r.json")));
    std::map<std::string, json> entries;
    for (const json& file : report["files"]) entries[NameOf(file["input"])] = file;
    std::map<std::string, json> lines;
    for (json line : Lines(ReadBytes(dir.File("new.jsonl")))) {
        EXPECT_EQ(line["schemaVersion"], report["schemaVersion"]);
        EXPECT_EQ(line["command"], "process");
        line.erase("schemaVersion");
        line.erase("command");
        lines[NameOf(line["input"])] = line;
    }
    EXPECT_EQ(lines, entries);
    EXPECT_NE(lines["three.wav"]["error"].get<std::string>().find("not a sound file"), std::string::npos);

    const HostRun piped = Run({"analyze", "a.wav", "b.wav", "--json-lines", "-"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(Lines(piped.out).size(), 2u) << piped.out;
    EXPECT_NE(piped.err.find("2 of 2 files analysed"), std::string::npos) << piped.err;

    // A new log is made as other new files are: 0666 less the umask.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(Run({"analyze", "a.wav", "--json-lines", "fresh.jsonl"}).status, 0);
    EXPECT_EQ(static_cast<mode_t>(fs::status(dir.File("fresh.jsonl")).permissions()), 0666 & ~mask);
}

// The validator of lines is real: it refuses lines outside the schema's
// definition of a line, and a line that is not whole.
TEST_F(HostBatches, TheValidatorRefusesLinesOutsideTheSchema) {
    fs::create_directories(dir.File("out"));
    WriteBytes(dir.File("out/b.wav"), "there");
    ASSERT_EQ(Run({"process", "a.wav", "b.wav", "three.wav", "-o", "out", "-j", "1", "--skip-existing", "--json-lines",
                   "log.jsonl", "-q"})
                  .status,
              1);
    const std::vector<json> good = Lines(ReadBytes(dir.File("log.jsonl")));
    ASSERT_EQ(good.size(), 3u);
    ExpectValidJsonLinesFile(dir.File("log.jsonl"));
    std::vector<std::pair<const char*, std::string>> bad;
    json j = good[0];
    j.erase("schemaVersion");
    bad.push_back({"no schemaVersion", j.dump() + "\n"});
    j = good[0];
    j["schemaVersion"] = 2;
    bad.push_back({"version 2", j.dump() + "\n"});
    j = good[0];
    j["totals"] = json::object();
    bad.push_back({"a field a line has not", j.dump() + "\n"});
    j = good[0];
    j["command"] = "analyze";
    bad.push_back({"analyze with an output", j.dump() + "\n"});
    j = good[1];
    j["channels"] = json::array();
    bad.push_back({"a skipped file with channels", j.dump() + "\n"});
    j = good[1];
    j["skipped"] = false;
    bad.push_back({"skipped false", j.dump() + "\n"});
    j = good[2];
    j["error"] = "";
    bad.push_back({"an empty error", j.dump() + "\n"});
    bad.push_back({"a line cut short", good[0].dump()});
    bad.push_back({"an empty line", good[0].dump() + "\n\n"});
    for (const auto& [what, text] : bad) {
        WriteBytes(dir.File("bad.jsonl"), text);
        const Result r =
            RunCommand("/usr/bin/python3 '" TARGETON_REPORT_VALIDATOR "' '" TARGETON_REPORT_SCHEMA "' --lines '" +
                       dir.File("bad.jsonl") + "'");
        EXPECT_EQ(r.status, 1) << what << " was taken:\n" << r.output;
    }
}

// A run killed while a file waits leaves the lines of the files done, each
// whole; the next run with --skip-existing adds the rest.
TEST_F(HostBatches, AKilledRunLeavesWholeLines) {
    ASSERT_EQ(mkfifo(dir.File("waits.wav").c_str(), 0600), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.Path().c_str()) != 0) _exit(126);
        execl(TARGETON_HOST_PATH, TARGETON_HOST_PATH, "process", "a.wav", "waits.wav", "-o", "out", "-j", "1", "-q",
              "--json-lines", "log.jsonl", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The first file's line, then the host waits on the FIFO for ever.
    for (int i = 0; i < 6000 && ReadBytes(dir.File("log.jsonl")).find('\n') == std::string::npos; ++i) usleep(10000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::string log = ReadBytes(dir.File("log.jsonl"));
    ASSERT_EQ(Count(log, "\n"), 1u) << log;
    ExpectValidJsonLinesFile(dir.File("log.jsonl"));
    EXPECT_EQ(FileNames(dir.File("out")), std::vector<std::string>{"a.wav"});
    fs::remove(dir.File("waits.wav"));
    WriteTone(dir.File("waits.wav"), 2, {0.2}, 2000);
    const HostRun rest =
        Run({"process", "a.wav", "waits.wav", "-o", "out", "-q", "--skip-existing", "--json-lines", "log.jsonl"});
    ASSERT_EQ(rest.status, 0) << rest.err;
    const std::vector<json> lines = Lines(ReadBytes(dir.File("log.jsonl")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["input"]["path"], "a.wav");
    std::set<std::string> skipped, done;
    for (size_t i = 1; i < 3; ++i) (lines[i].contains("skipped") ? skipped : done).insert(lines[i]["input"]["path"]);
    EXPECT_EQ(skipped, std::set<std::string>{"a.wav"});
    EXPECT_EQ(done, std::set<std::string>{"waits.wav"});
}

// Runs appending to one log at once never mix their lines: each line is one
// write to a file opened for appending.
TEST_F(HostBatches, RunsAppendingToOneLogAtOnceKeepTheirLinesWhole) {
    constexpr int kRuns = 6, kFiles = 12;
    std::string list;
    for (int i = 0; i < kFiles; ++i) list += (i % 2 ? "a.wav\n" : "sp ace.wav\n");
    WriteBytes(dir.File("list"), list);
    std::vector<pid_t> runs;
    for (int r = 0; r < kRuns; ++r) {
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(dir.Path().c_str()) != 0) _exit(126);
            execl(TARGETON_HOST_PATH, TARGETON_HOST_PATH, "analyze", "-q", "-j", "3", "--files-from", "list",
                  "--json-lines", "shared.jsonl", static_cast<char*>(nullptr));
            _exit(127);
        }
        runs.push_back(child);
    }
    for (const pid_t child : runs) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Lines(ReadBytes(dir.File("shared.jsonl"))).size(), static_cast<size_t>(kRuns * kFiles));
    ExpectValidJsonLinesFile(dir.File("shared.jsonl"));
}

// ---------------------------------------------------------------------------
// The recipes for more than one machine, run here with local slots.

// A log's lines by input, without what differs from run to run: the time
// spent, and the output's directory (outputs go to one directory each, as
// the recipe names it).
std::map<std::string, json> Keyed(const std::string& logText) {
    std::map<std::string, json> keyed;
    for (json line : Lines(logText)) {
        line.erase("processingSeconds");
        if (line["output"].is_object())
            line["output"]["path"] = fs::path(line["output"]["path"].get<std::string>()).filename().string();
        const std::string input = NameOf(line["input"]);
        EXPECT_EQ(keyed.count(input), 0u) << input << " has two lines";
        keyed[input] = line;
    }
    return keyed;
}

std::string Logs(const fs::path& directory) {
    std::string all;
    for (const std::string& name : FileNames(directory))
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0)
            all += ReadBytes((directory / name).string());
    return all;
}

class HostBatchRecipes : public testing::Test {
protected:
    void SetUp() override {
        setenv("TARGETON_REGISTRY_DIR", dir.File("registry").c_str(), 1);
        fs::create_directories(dir.File("in"));
        std::string lines, nul;
        for (int i = 0; i < 14; ++i) {
            std::string name = "in/" + std::string(i % 5 == 0 ? "-" : "") + "tone " + std::to_string(i) + ".wav";
            WriteTone(dir.File(name), 1 + i % 2, {0.1 + 0.05 * i}, 2000 + 100 * i);
            lines += name + "\n";
            nul += name + '\0';
        }
        WriteNotSound(dir.File("in/three.wav"));  // a file that fails: more channels are processed now
        lines += "in/three.wav\n";
        nul += std::string("in/three.wav") + '\0';
        WriteTone(dir.File("in/new\nline.wav"), 2, {0.4}, 1500);
        nul += std::string("in/new\nline.wav") + '\0';
        WriteBytes(dir.File("list"), lines);
        WriteBytes(dir.File("list0"), nul);
    }
    // The merged logs of a split run equal one run's, keyed by input; so do
    // the outputs.
    void ExpectAsOneRun(const std::string& list, const std::string& outputs, const std::string& logs,
                        bool nul = false) {
        std::vector<std::string> args{"process", "--files-from", list, "-o", "one", "--json-lines", "one.jsonl", "-q"};
        if (nul) args.push_back("-0");
        fs::remove_all(dir.File("one"));
        fs::remove(dir.File("one.jsonl"));
        const HostRun one = Host(dir.Path(), args);
        ASSERT_EQ(one.status, 1) << "in/three.wav fails\n" << one.err;
        const std::string merged = Logs(dir.File(logs));
        WriteBytes(dir.File("merged.jsonl"), merged);
        ExpectValidJsonLinesFile(dir.File("merged.jsonl"));
        const auto split = Keyed(merged), whole = Keyed(ReadBytes(dir.File("one.jsonl")));
        EXPECT_EQ(split.size(), nul ? 16u : 15u);
        EXPECT_EQ(split, whole);
        EXPECT_EQ(FileNames(dir.File(outputs)), FileNames(dir.File("one")));
        for (const std::string& name : FileNames(dir.File("one")))
            EXPECT_EQ(ReadBytes(dir.File(outputs + "/" + name)), ReadBytes(dir.File("one/" + name))) << name;
    }
    Result Recipe(const std::string& environment, const std::string& script, const std::string& arguments) const {
        return RunCommand("cd '" + dir.Path().string() + "' && TARGETON='" TARGETON_HOST_PATH "' " + environment +
                          " sh '" TARGETON_RECIPES_DIR "/" + script + "' " + arguments);
    }
    TempDir dir;
};

TEST_F(HostBatchRecipes, GnuParallelOverLocalSlotsEqualsOneRun) {
    ASSERT_EQ(RunCommand("command -v parallel").status, 0) << "GNU parallel is not installed (scripts/setup.sh)";
    // Three slots, two parts each: six jobs over the list.
    const Result r = Recipe("TARGETON_SLOTS=3 TARGETON_PARTS=2", "targeton-parallel.sh", "list split logs -l 90");
    EXPECT_EQ(r.status, 1) << "one job met in/three.wav\n" << r.output;
    EXPECT_GE(Count(ReadBytes(dir.File("logs/joblog")), "\n"), 4u) << "the list was split";
    // Standard output of the jobs: the summaries of the files.
    EXPECT_NE(r.output.find("in/three.wav: not a sound file"), std::string::npos) << r.output;
    // (one run with the same options)
    fs::remove_all(dir.File("one"));
    const HostRun one = Host(
        dir.Path(), {"process", "--files-from", "list", "-o", "one", "-l", "90", "-q", "--json-lines", "one-90.jsonl"});
    EXPECT_EQ(Keyed(Logs(dir.File("logs"))), Keyed(ReadBytes(dir.File("one-90.jsonl"))));

    // NUL-separated, with a newline in a name; the defaults otherwise.
    const Result nul = Recipe("TARGETON_SLOTS=2 TARGETON_NUL=1", "targeton-parallel.sh", "list0 split0 logs0");
    EXPECT_EQ(nul.status, 1) << nul.output;
    ExpectAsOneRun("list0", "split0", "logs0", true);
    // Run again: everything is there already, and the failed file fails again.
    const Result again = Recipe("TARGETON_SLOTS=2 TARGETON_NUL=1", "targeton-parallel.sh", "list0 split0 logs0");
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_EQ(Count(Logs(dir.File("logs0")), "\"skipped\":true"), 15u);
}

TEST_F(HostBatchRecipes, SlurmArrayTasksEqualOneRun) {
    for (int task = 4; task < 8; ++task) {
        const Result r = Recipe("SLURM_ARRAY_TASK_ID=" + std::to_string(task) +
                                    " SLURM_ARRAY_TASK_MIN=4 SLURM_ARRAY_TASK_COUNT=4 SLURM_CPUS_PER_TASK=2",
                                "targeton-slurm.sh", "list slurm slurm-logs");
        EXPECT_LE(r.status, 1) << r.output;
    }
    EXPECT_EQ(FileNames(dir.File("slurm-logs")), (std::vector<std::string>{"part-1-of-4.jsonl", "part-2-of-4.jsonl",
                                                                           "part-3-of-4.jsonl", "part-4-of-4.jsonl"}));
    ExpectAsOneRun("list", "slurm", "slurm-logs");
    const Result outside = Recipe("", "targeton-slurm.sh", "list slurm slurm-logs");
    EXPECT_NE(outside.status, 0);
    EXPECT_NE(outside.output.find("run as a job array"), std::string::npos) << outside.output;
}

}  // namespace

// ---------------------------------------------------------------------------
// Directories as inputs, their trees kept below --output-dir, and inputs
// replaced in place.

// Every regular file below `root` by its path below it, with its size and
// the hash of its bytes.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && !it->is_symlink()) {
            const std::string bytes = ReadBytes(it->path().string());
            files[fs::relative(it->path(), root).string()] =
                std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
        }
    return files;
}

std::set<std::string> Names(const std::map<std::string, std::string>& tree) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : tree) names.insert(name);
    return names;
}

// A FLAC tone with a title, which libsndfile writes as a Vorbis comment.
void WriteTitledFlac(const std::string& file, const char* title) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_set_string(f, SF_STR_TITLE, title);
    std::vector<double> data;
    for (int i = 0; i < 3000; ++i) data.insert(data.end(), {0.3 * std::sin(i * 0.05), 0.2 * std::sin(i * 0.03)});
    sf_writef_double(f, data.data(), 3000);
    sf_close(f);
}

std::string TitleOf(const std::string& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return "(does not open)";
    const char* title = sf_get_string(f, SF_STR_TITLE);
    std::string text = title ? title : "";
    sf_close(f);
    return text;
}

double PeakOf(const std::string& file) {
    double peak = 0;
    for (double s : ReadSound(file).samples) peak = std::max(peak, std::abs(s));
    return peak;
}

struct stat StatusOf(const std::string& file) {
    struct stat s {};
    EXPECT_EQ(::stat(file.c_str(), &s), 0) << file;
    return s;
}

void SetTime(const std::string& file, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

class HostTrees : public HostBatches {
protected:
    void SetUp() override {
        HostBatches::SetUp();
        for (const char* name : {"Music/Art ist/Al bum/01.wav", "Music/Art ist/Al bum/02 b.wav", "Music/-lead.wav",
                                 "Music/bytes\xff/x.wav", "Music/.hidden.wav", "Music/.trash/t.wav",
                                 "Elsewhere/e.wav", "Other/-lead.wav"}) {
            fs::create_directories(fs::path(dir.File(name)).parent_path());
            WriteTone(dir.File(name), 2, {0.2, 0.4}, 3000);
        }
        WriteBytes(dir.File("Music/cover.jpg"), "not sound");
        WriteBytes(dir.File("Music/Art ist/notes.txt"), "not sound either");
        fs::create_directory_symlink("../Elsewhere", dir.File("Music/linked"));
        fs::create_directory(dir.File("Empty.wav"));
        before = TreeOf(dir.Path());
    }
    std::map<std::string, std::string> before;
};

// The sound files of a walked tree, and only they, each once, in sorted
// order, their outputs at their paths below the directory (or BASE); what is
// left alone is named in the summary.
TEST_F(HostTrees, ATreeIsWalkedAndKeptBelowTheOutputDirectory) {
    WriteBytes(dir.File("list"), "Music/Art ist/Al bum/01.wav\n./Music/-lead.wav\n");
    const auto musicBefore = TreeOf(dir.File("Music"));
    const std::set<std::string> walked = {"-lead.flac", "Art ist/Al bum/01.flac", "Art ist/Al bum/02 b.flac",
                                          "bytes\xff/x.flac"};
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> outputs;  // below Out
        bool walks = true;              // names what it left alone
        std::string below = "";         // the outputs' directory below Out
    };
    const Case cases[] = {
        {{"process", "Music", "-o", "Out", "-t", "flac"}, walked},
        {{"process", "Music/", "-o", "Out/new/deeper", "-t", "flac"}, walked, true, "new/deeper/"},  // made as needed
        {{"process", "--files-from", "list", "--relative-to", "Music", "-o", "Out"},
         {"-lead.wav", "Art ist/Al bum/01.wav"},
         false},
        {{"process", "Music/Art ist", "--relative-to", ".", "-o", "Out", "-t", "flac"},
         {"Music/Art ist/Al bum/01.flac", "Music/Art ist/Al bum/02 b.flac"}},
        {{"analyze", "Music"}, {}},
        {{"analyze", "Empty.wav"}, {}, false},  // nothing to do: a success, named as such
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        fs::remove_all(dir.File("Out"));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "report.json"});
        const HostRun r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> outputs;
        for (const std::string& o : c.outputs) outputs.insert(c.below + o);
        EXPECT_EQ(Names(TreeOf(dir.File("Out"))), outputs);
        for (const auto& [name, bytes] : TreeOf(dir.File("Out"))) EXPECT_NEAR(PeakOf(dir.File("Out/" + name)), 0.8, 0.01);
        // Sorted by bytes, each directory's entries in order.
        const json report = json::parse(ReadBytes(dir.File("report.json")));
        std::vector<std::string> inputs;
        for (const json& file : report["files"]) inputs.push_back(NameOf(file["input"]));
        if (c.walks && c.args[1] != "Music/Art ist" && c.args[1] != "Empty.wav") {
            EXPECT_EQ(inputs, (std::vector<std::string>{"Music/-lead.wav", "Music/Art ist/Al bum/01.wav",
                                                        "Music/Art ist/Al bum/02 b.wav", "Music/bytes\xff/x.wav"}));
        }
        if (c.walks && c.args[1] == "Music") {
            for (const char* left :
                 {"Music/.hidden.wav: left alone: hidden", "Music/.trash: left alone: hidden",
                  "Music/Art ist/notes.txt: left alone: not a sound file", "Music/cover.jpg: left alone: not a sound",
                  "Music/linked: left alone: a symbolic link to a directory, not followed"})
                EXPECT_NE(r.out.find(left), std::string::npos) << left << "\n" << r.out;
            EXPECT_NE(r.out.find(", 5 left alone"), std::string::npos) << r.out;  // .trash's file is not walked
        }
        if (c.args[1] == "Empty.wav") {
            EXPECT_EQ(r.out, "0 of 0 files analysed\n");
        }
        EXPECT_EQ(r.out.find("Elsewhere"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(".trash/t.wav"), std::string::npos) << r.out;
        EXPECT_EQ(TreeOf(dir.File("Music")), musicBefore);
    }
}

// What cannot be right is refused before anything is written, the tree and
// the inputs as they were.
TEST_F(HostTrees, RefusalsComeBeforeAnythingIsWritten) {
    WriteBytes(dir.File("outside"), "Music/-lead.wav\nElsewhere/e.wav\n");
    before = TreeOf(dir.Path());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string mentions;
    };
    const Case cases[] = {
        {{"process", "Music", "out2"}, 2, "Music: a directory of inputs: give --output-dir DIR"},
        {{"process", "Music", "Other", "-o", "Out"}, 1, "Out/-lead.wav: both Music/-lead.wav and Other/-lead.wav would be written there"},
        {{"process", "Music", "-o", "Music"}, 1, "Music/-lead.wav: the output would overwrite an input (Music/-lead.wav)"},
        {{"process", "--files-from", "outside", "--relative-to", "Music", "-o", "Out"},
         2,
         "--relative-to Music: Elsewhere/e.wav is not below it"},
        {{"process", "Music", "--relative-to", "Music"}, 2, "--relative-to Music: give --output-dir DIR"},
        {{"process", "--in-place", "Music", "-o", "Out"}, 2, "--in-place: each input is replaced by its own output"},
        {{"process", "--in-place", "-"}, 2, "--in-place: -: standard input is no file to replace"},
        {{"process", "--in-place", "a.wav", "-t", "flac"}, 2, "--in-place: an input keeps its container"},
        {{"process", "--in-place", "a.wav", "--format", "pcm24"}, 2, "--in-place: an input keeps its sample format"},
        {{"process", "--in-place", "a.wav", "--skip-existing"}, 2, "--in-place: every output is there already (it is its input)"},
        {{"process", "--in-place", "a.wav", "./a.wav"}, 1, "./a.wav: both a.wav and ./a.wav would be written there"},
        {{"process", "--in-place", "a.wav", "--json", "a.wav"}, 1, "a.wav: both a.wav and the report would be"},
        {{"process", "--keep-mtime", "-", "out.wav"}, 2, "--keep-mtime: standard input has no modification time"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const HostRun r = Run(c.args, ReadBytes(dir.File("a.wav")));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("targeton: " + c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
        EXPECT_EQ(TreeOf(dir.Path()), before);
    }
}

// In place, each input becomes its output: processed, in its container and
// sample format, with its tags, mode and (with --keep-mtime) time; a link
// stays a link to the replaced file.
TEST_F(HostTrees, InPlaceReplacesEachInputKeepingWhatIsItsOwn) {
    WriteTitledFlac(dir.File("titled.flac"), "A Title");
    WriteTone(dir.File("deep.wav"), 2, {0.2, 0.4}, 3000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    WriteTone(dir.File("float.aiff"), 1, {0.3}, 3000, SF_FORMAT_AIFF | SF_FORMAT_FLOAT);
    // A FLAC file whose name says WAV stays FLAC: the input's own container.
    WriteTone(dir.File("flac-named.wav"), 1, {0.3}, 3000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    fs::create_symlink("deep.wav", dir.File("deep-link.wav"));
    struct Case {
        std::string file, shownAs;
        mode_t mode;
        std::string title;
    };
    const Case cases[] = {
        {"titled.flac", "titled.flac", 0640, "A Title"},
        {"deep.wav", "deep-link.wav", 0600, ""},
        {"float.aiff", "float.aiff", 0604, ""},
        {"flac-named.wav", "flac-named.wav", 0644, ""},
    };
    const std::vector<std::string> names = FileNames(dir.Path());
    std::vector<std::string> args = {"process", "--in-place", "--keep-mtime"};
    std::map<std::string, struct stat> was;
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(dir.File(c.file).c_str(), c.mode), 0);
        SetTime(dir.File(c.file), 1000000000, 123456789);
        was[c.file] = StatusOf(dir.File(c.file));
        args.push_back(c.shownAs);
    }
    const HostRun r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.File("deep-link.wav")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const struct stat now = StatusOf(dir.File(c.file));
        EXPECT_NE(now.st_ino, was[c.file].st_ino) << "replaced, not written over";
        EXPECT_EQ(now.st_mode & 07777, c.mode);
        EXPECT_EQ(now.st_uid, was[c.file].st_uid);
        EXPECT_EQ(now.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(now.st_mtim.tv_nsec, 123456789);
        EXPECT_NEAR(PeakOf(dir.File(c.file)), 0.8, 0.01);
        EXPECT_EQ(TitleOf(dir.File(c.file)), c.title);
    }
    // Containers and sample formats as they were.
    EXPECT_EQ(ReadSound(dir.File("titled.flac")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(ReadSound(dir.File("deep.wav")).format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(ReadSound(dir.File("float.aiff")).format, SF_FORMAT_AIFF | SF_FORMAT_FLOAT);
    EXPECT_EQ(ReadSound(dir.File("flac-named.wav")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(FileNames(dir.Path()), names) << "no temporary left";
}

// --keep-mtime: each output of a tree takes its input's time, to the
// nanosecond; without it, outputs are new.
TEST_F(HostTrees, KeepMtimeGivesOutputsTheirInputsTimes) {
    SetTime(dir.File("Music/-lead.wav"), 1200000000, 5);
    SetTime(dir.File("Music/Art ist/Al bum/01.wav"), 1300000000, 999999999);
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "--keep-mtime" : "without");
        fs::remove_all(dir.File("Out"));
        std::vector<std::string> args = {"process", "-q", "Music", "-o", "Out", "-t", "flac"};
        if (keep) args.push_back("--keep-mtime");
        const HostRun r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [output, input] : std::map<std::string, std::string>{
                 {"Out/-lead.flac", "Music/-lead.wav"}, {"Out/Art ist/Al bum/01.flac", "Music/Art ist/Al bum/01.wav"}}) {
            const struct stat in = StatusOf(dir.File(input)), out = StatusOf(dir.File(output));
            EXPECT_EQ(out.st_mtim.tv_sec == in.st_mtim.tv_sec && out.st_mtim.tv_nsec == in.st_mtim.tv_nsec, keep)
                << output;
        }
    }
}
