// Every command that takes a path, given names as users' files have them:
// spaces, a newline, a leading dash, bytes that are not UTF-8, and the
// longest name the file system takes; single and batch form, with the report
// and the pictures. The host is run with its arguments as they are (no shell
// between), so the names reach it byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "case_names.h"
#include "report_schema.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the host in `directory` with `args`; its exit status and what it printed (stdout and stderr apart).
struct HostRun {
    int status = -1;
    std::string out, err;
};

HostRun Host(const fs::path& directory, const std::vector<std::string>& args) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        std::vector<char*> argv{const_cast<char*>(TARGETON_HOST_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARGETON_HOST_PATH, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    HostRun r;
    auto drain = [](int fd, std::string& into) {
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) into.append(buffer, static_cast<size_t>(n));
        close(fd);
    };
    drain(outPipe[0], r.out);
    drain(errPipe[0], r.err);
    int status = 0;
    waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct Name {
    const char* kind;
    std::string stem;  // the file's name without its extension
};
void PrintTo(const Name& row, std::ostream* os) { *os << row.kind; }

std::string LongestStem() { return std::string(NAME_MAX - 4, 'n'); }  // with ".wav", NAME_MAX bytes

const std::vector<Name>& Names() {
    static const std::vector<Name> names = {
        {"spaces", "a name with  spaces"},
        {"newline", "new\nline"},
        {"leading dash", "-dash"},
        {"not UTF-8", "bytes\xff\xfe"},
        {"quotes and a tab", "it's \"x\"\t"},
        {"terminal escapes", "\x1b]0;title\x07\x1b[2Jcleared"},
        {"longest", LongestStem()},
    };
    return names;
}

// One line on stderr, starting with the program's name, for every failure.
void ExpectOneLineMessage(const HostRun& r, const std::string& context) {
    EXPECT_EQ(r.err.rfind("targeton: ", 0), 0u) << context << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << context << "\n" << r.err;
}

class HostNames : public testing::TestWithParam<Name> {
protected:
    void SetUp() override {
        setenv("TARGETON_REGISTRY_DIR", dir.File("registry").c_str(), 1);
        fs::create_directories(dir.File("in"));
        fs::create_directories(dir.File("out"));
        input = "in/" + GetParam().stem + ".wav";
        WriteTone(dir.File(input), 2, {0.2, 0.5}, 20000);
        WriteTone(dir.File("in/other.wav"), 1, {0.3}, 8000);
    }
    TempDir dir;
    std::string input;
};

TEST_P(HostNames, SingleFileWithReportAndPicture) {
    const std::string output = "out/" + GetParam().stem + ".wav";
    const HostRun r =
        Host(dir.Path(), {"process", input, output, "-q", "--json", "out/report.json", "--plot", "out/p.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.File(output)).Frames(), 20000u);
    EXPECT_TRUE(fs::exists(dir.File("out/p.png")));
    ExpectValidReportFile(dir.File("out/report.json"));
    const auto report = nlohmann::json::parse(ReadBytes(dir.File("out/report.json")));
    const auto& file = report["files"][0];
    if (file["input"].contains("pathBytes")) {
        EXPECT_EQ(file["input"]["pathBytes"].get<std::string>().size(), 2 * input.size());
        EXPECT_EQ(file["output"]["pathBytes"].get<std::string>().size(), 2 * output.size());
    } else {
        EXPECT_EQ(file["input"]["path"], input);
        EXPECT_EQ(file["output"]["path"], output);
    }
}

TEST_P(HostNames, BatchIntoADirectoryWithPictures) {
    const HostRun r =
        Host(dir.Path(), {"process", input, "in/other.wav", "-o", "out", "--json", "-", "--plot", "out/g.png"});
    const std::string picture = "out/g-" + GetParam().stem + ".png";
    if (picture.size() - 4 > NAME_MAX) {
        // The picture's name would be longer than the file system takes:
        // refused before anything is written.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(dir.File("out")));
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.File("out/" + GetParam().stem + ".wav")).Frames(), 20000u);
    EXPECT_TRUE(fs::exists(dir.File(picture)));
    EXPECT_TRUE(fs::exists(dir.File("out/g-other.png")));
    ExpectValidReport(r.out);
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["totals"]["succeeded"], 2);
}

TEST_P(HostNames, AnalyzeAndTheDemonstration) {
    const HostRun analysed = Host(dir.Path(), {"analyze", input, "--json", "-"});
    ASSERT_EQ(analysed.status, 0) << analysed.err;
    ExpectValidReport(analysed.out);
    EXPECT_EQ(nlohmann::json::parse(analysed.out)["files"][0]["input"]["frames"], 20000);
    const std::string demo = "out/" + GetParam().stem + ".wav";
    const HostRun made = Host(dir.Path(), {"generate-demo", demo, "--seconds", "0.2"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(ReadSound(dir.File(demo)).Frames(), 8820u);
}

TEST_P(HostNames, PresetFilesOfEveryStorage) {
    const std::string stem = "out/" + GetParam().stem;
    const std::string ini = stem + ".ini", xml = stem + ".xml";
    for (const std::vector<std::string>& target :
         {std::vector<std::string>{"--to-ini", ini, "--to-section", GetParam().stem},
          std::vector<std::string>{"--to-xml", xml, "--to-element", "Bank/Loud"},
          std::vector<std::string>{"--to-registry", "Software\\Targeton\\" + GetParam().stem}}) {
        std::vector<std::string> args{"preset", "convert", "--left", "42"};
        args.insert(args.end(), target.begin(), target.end());
        const HostRun r = Host(dir.Path(), args);
        if (GetParam().stem.find('\n') != std::string::npos && target[0] != "--to-xml") {
            // A newline would add lines to the INI file or the registry export:
            // such section and key names are refused, in one line.
            EXPECT_NE(r.status, 0) << target[1];
            ExpectOneLineMessage(r, target[1]);
            continue;
        }
        EXPECT_EQ(r.status, 0) << target[1] << "\n" << r.err;
    }
    const HostRun fromIni = Host(dir.Path(), {"preset", "show", "--ini", ini, "--section", GetParam().stem});
    const HostRun fromXml = Host(dir.Path(), {"preset", "show", "--xml", xml, "--element", "bank/loud"});
    EXPECT_NE(fromXml.out.find("TargL=42"), std::string::npos) << fromXml.err;
    if (GetParam().stem.find('\n') == std::string::npos) {
        EXPECT_NE(fromIni.out.find("TargL=42"), std::string::npos) << fromIni.err;
    }
}

// The name in a list of inputs (NUL-separated where it holds a newline), the
// list and the JSON Lines log named like it.
TEST_P(HostNames, ListOfInputsAndLog) {
    const std::string& stem = GetParam().stem;
    const bool newline = stem.find('\n') != std::string::npos;
    const std::string list = "in/" + stem + ".txt", log = "out/" + stem + ".jsonl";
    WriteBytes(dir.File(list), input + (newline ? std::string(1, '\0') : "\n") + "in/other.wav\n");
    std::vector<std::string> args{"process", "--files-from", list, "-o", "out", "-q", "-j", "1", "--json-lines", log};
    if (newline) args.push_back("-0");
    const HostRun r = Host(dir.Path(), args);
    if (stem.size() + 6 > NAME_MAX) {
        // The log's name is longer than the file system takes: refused
        // before anything is written.
        EXPECT_EQ(r.status, 1) << r.err;
        ExpectOneLineMessage(r, log);
        EXPECT_TRUE(fs::is_empty(dir.File("out")));
        return;
    }
    ASSERT_EQ(r.status, newline ? 1 : 0) << r.err;  // -0: "in/other.wav\n" is one name
    EXPECT_EQ(ReadSound(dir.File("out/" + stem + ".wav")).Frames(), 20000u);
    ExpectValidJsonLinesFile(dir.File(log));
    const std::string lines = ReadBytes(dir.File(log));
    const auto first = nlohmann::json::parse(lines.substr(0, lines.find('\n')));
    const auto& named = first["input"];
    if (named.contains("pathBytes"))
        EXPECT_EQ(named["pathBytes"].get<std::string>().size(), 2 * input.size());
    else
        EXPECT_EQ(named["path"], input);
}

// The summary and the progress line show a name, not what its bytes would do
// to a terminal: no control character but the lines' ends, and the file's
// line is one line.
TEST_P(HostNames, TheSummaryShowsTheNameAsOneLine) {
    const std::string output = "out/" + GetParam().stem + ".wav";
    const HostRun r = Host(dir.Path(), {"process", input, output});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char c : r.out + r.err)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << "control character " << int(c) << ":\n"
                                                                        << r.out;
    const std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(first.find(" -> out/"), std::string::npos) << r.out;
    EXPECT_EQ(first.substr(first.size() - 4), ".wav") << r.out;
    EXPECT_NE(r.out.find("\n  duration "), std::string::npos) << "the next line is the file's own: " << r.out;
}

TEST_P(HostNames, AMissingFileIsNamedInOneLine) {
    const std::string missing = "in/missing " + GetParam().stem + ".wav";
    const HostRun r = Host(dir.Path(), {"process", missing, "out/x.wav"});
    EXPECT_EQ(r.status, 1);
    ExpectOneLineMessage(r, missing);
    EXPECT_FALSE(fs::exists(dir.File("out/x.wav")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostNames, testing::ValuesIn(Names()),
                         [](const auto& info) { return GtestName(info.param.kind); });

// A leading dash reads as an option unless the name says where it is.
TEST(HostNamesDash, ALeadingDashNeedsADirectoryOrTheEndOfOptions) {
    TempDir dir;
    WriteTone(dir.File("-in.wav"), 1, {0.3}, 4000);
    EXPECT_EQ(Host(dir.Path(), {"process", "./-in.wav", "./-out.wav", "-q"}).status, 0);
    EXPECT_EQ(Host(dir.Path(), {"process", "-q", "--", "-in.wav", "-out2.wav"}).status, 0);
    EXPECT_EQ(ReadSound(dir.File("-out2.wav")).Frames(), 4000u);
    const HostRun r = Host(dir.Path(), {"process", "-in.wav", "-out3.wav"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(fs::exists(dir.File("-out3.wav")));
}

}  // namespace
