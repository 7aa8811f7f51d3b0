// What the reference host says when it refuses or fails, as a table: per case
// the set-up, the command, the exit status, the file the message must name
// and the words that say what to do next. Every message is one line that
// starts with "targeton: ", and none passes on the words of a library or of
// the system (CLI11's, libsndfile's, libFLAC's, the XML parser's, the dynamic
// loader's, strerror's): users read ours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "case_names.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

struct Row {
    const char* name;
    const char* setUp;    // shell commands in the case's directory
    const char* command;  // the command whose message is looked at
    int status;
    const char* file;      // the name the message must hold, or ""
    const char* nextStep;  // our words for what to do
};

// Sentences that belong to the libraries and the system, never to a message
// of ours.
std::vector<std::string> ThirdPartyWording() {
    std::vector<std::string> words = {
        // CLI11
        "required", "At Most", "At Least", "Needs:", "Excludes:", "Could not convert", "The following argument",
        "Run with --help", "ArgumentMismatch", "not in range",
        // libsndfile
        "Error :", "System error", "sf_", "Unspecified internal error", "File contains data",
        "does not support pipe write", "Supported file format but",
        // libFLAC, the XML parser, the dynamic loader
        "FLAC__", "Error parsing", "No document element", "Start-end tags mismatch", "shared object", "ELF",
        "TagLib"};
    for (int error = 1; error < 134; ++error) words.emplace_back(std::strerror(error));
    return words;
}

const Row kRows[] = {
    {"an output directory that is a file", "cp a.wav c.wav", "targeton process a.wav -o c.wav", 2, "c.wav",
     "give a directory"},
    {"an option given twice", "", "targeton process a.wav b.wav -l 90 -l 80", 2, "",
     "--left is given 2 times: give it once"},
    {"an option with an empty value", "", "targeton process a.wav b.wav --left=", 2, "", "--left needs a value"},
    {"an option before the command", "", "targeton -v", 2, "", "--version gives the version"},
    {"an unknown command", "", "targeton proces a.wav", 2, "", "the commands are"},
    {"an unknown option", "", "targeton process a.wav b.wav --bogus", 2, "", "--help lists them"},
    {"a directory as INPUT with an output file", "mkdir d && cp a.wav d/", "targeton process d out2", 2, "d",
     "give --output-dir DIR"},
    {"a sample format the container cannot hold", "", "targeton process a.wav x.flac --format float", 1, "x.flac",
     "it takes pcm16, pcm24"},
    {"a sample format for a lossy container", "", "targeton process a.wav x.mp3 --format pcm16", 1, "x.mp3",
     "leave --format out"},
    {"a device as the JSON report", "", "targeton process a.wav x.wav --json /dev/null", 1, "/dev/null",
     "give the name of a regular file"},
    {"an output in a directory that is not there", "", "targeton process a.wav none/b.wav", 1, "none/b.wav",
     "check the name"},
    {"an output below a file", "", "targeton process a.wav a.wav/b.wav", 1, "a.wav/b.wav",
     "not a directory: check the name"},
    {"a JSON report in a directory that is not there", "", "targeton process a.wav x.wav --json none/r.json", 1,
     "none/r.json", "check the name"},
    {"an input that is not a sound file", "echo hello >t.wav", "targeton process t.wav o.wav", 1, "t.wav",
     "not a sound file the host reads"},
    {"an input that is not there", "", "targeton process none.wav o.wav", 1, "none.wav", "no such file"},
    {"a FLAC file whose header is damaged",
     "targeton process a.wav a.flac -q && cp a.flac bad.flac && printf '\\004\\377\\377\\377' | "
     "dd of=bad.flac bs=1 seek=42 conv=notrunc 2>/dev/null",
     "targeton process bad.flac o.wav", 1, "bad.flac", "damaged"},
    {"a plug-in library that is not there", "", "targeton info --plugin none.so", 1, "none.so",
     "give --plugin the plug-in library"},
    {"a plug-in library that is no library", "", "targeton info --plugin a.wav", 1, "a.wav",
     "give --plugin the plug-in library"},
    {"a damaged XML preset", "printf '<a><b></a>' >p.xml", "targeton preset show --xml p.xml", 1, "p.xml",
     "fix the file there"},
    {"a preset file that is not there", "", "targeton preset show --ini none.ini --section S", 1, "none.ini",
     "store a preset there first"},
    {"a registry key that is not there", "", "targeton preset show --registry 'Software\\Nothing'", 1,
     "Software\\Nothing", "store a preset there first"},
    {"a list of files that is not there", "", "targeton process --files-from none.txt -o out", 1, "none.txt", ""},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class HostMessages : public testing::TestWithParam<Row> {};

TEST_P(HostMessages, OneLineInOurWordsWithTheNextStep) {
    const Row& row = GetParam();
    TempDir dir;
    const std::string prelude = "cd " + dir.Path().string() + " && export TARGETON_REGISTRY_DIR=" +
                                (dir.Path() / "registry").string() + " && targeton() { " TARGETON_HOST_PATH
                                " \"$@\"; } && targeton generate-demo a.wav --seconds 0.2 >/dev/null";
    ASSERT_EQ(RunCommand(prelude + (*row.setUp ? " && " + std::string(row.setUp) : "")).status, 0) << row.setUp;
    // Standard error alone, and the command's exit status.
    const Result r =
        RunCommand(prelude + " && { " + row.command + "; } >/dev/null 2>message.txt; s=$?; cat message.txt; exit $s");
    const std::string& message = r.output;
    EXPECT_EQ(r.status, row.status) << message;
    EXPECT_EQ(message.rfind("targeton: ", 0), 0u) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    if (*row.file) {
        EXPECT_NE(message.find(row.file), std::string::npos) << "no " << row.file << " in: " << message;
    }
    EXPECT_NE(message.find(row.nextStep), std::string::npos) << "wanted \"" << row.nextStep << "\" in: " << message;
    for (const std::string& words : ThirdPartyWording())
        EXPECT_EQ(message.find(words), std::string::npos) << "\"" << words << "\" in: " << message;
}

INSTANTIATE_TEST_SUITE_P(Table, HostMessages, testing::ValuesIn(kRows), CaseName{});

}  // namespace
