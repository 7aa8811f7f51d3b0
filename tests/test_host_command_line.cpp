// The reference host's command line as users of sox and ffmpeg expect it, as
// a table: arguments, exit status, what stdout and stderr say, and which sound
// files exist afterwards in which container and encoding (read from their
// headers by libsndfile).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <limits>
#include <string>
#include <vector>

#include "base/target_level.h"
#include "case_names.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

// Runs the host program through a shell and checks what a user sees of it: exit status, the two
// output streams, sound files, JSON reports, pictures and progress lines. The rows of a table feed
// one parameterised test, which writes two inputs into a fresh directory, runs the row's arguments
// there and compares streams and files. The later tests follow the same path of writing inputs,
// running and reading back, except a few that call the target reader, the plot scale and the plot
// names directly. Tests that need files make their own TempDir, so they share no state and can run
// in any order.
struct Output {
    std::string name;
    int major = 0, subtype = 0;  // 0: any; major -1: must not exist
};

// One run and what it must leave behind. Streams are matched by substring, so a row names just the
// words it cares about and the rest of the message may change.
struct Row {
    const char* name;
    // Pasted into a shell script as it stands, so a row may redirect, quote, or chain a second run
    // with "&& targeton ...".
    std::string arguments;  // run in the case's directory, with in.wav (16-bit stereo) and float.wav there
    int status;
    std::string inStdout, inStderr;  // "" : anything
    std::vector<Output> outputs;
    // Needed as a flag of its own because an empty inStdout or inStderr already means that
    // anything may be printed.
    bool quietStreams = false;  // nothing at all on stdout and stderr
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would show the bytes of the struct instead of the row's name.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Status 2 stands for a command line that is refused, status 1 for a run that was understood but
// could not be done, here a container that cannot hold the format. Targets given in dB come out as
// whole percents: +3 dB is 10^(3/20) = 1.4125, hence TargL=141, and -0.9 dB is 0.9016, hence 90 %.
// Rows that are refused also list the output with major -1, so that a refusal which had already
// created the file would fail.
const Row kRows[] = {
    {"flac by extension",
     "process in.wav out.flac",
     0,
     "final gain",
     "",
     {{"out.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16}}},
    {"flac of a float input is 24-bit",
     "process float.wav out.flac",
     0,
     "",
     "",
     {{"out.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24}}},
    {"float input stays float in wav",
     "process float.wav out.wav",
     0,
     "",
     "",
     {{"out.wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT}}},
    {"ogg is vorbis", "process in.wav out.ogg", 0, "", "", {{"out.ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS}}},
    {"oga is vorbis", "process in.wav out.oga", 0, "", "", {{"out.oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS}}},
    {"mp3", "process in.wav out.mp3", 0, "", "", {{"out.mp3", SF_FORMAT_MPEG, 0}}},
    {"aiff", "process in.wav out.aiff", 0, "", "", {{"out.aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_16}}},
    {"aif", "process in.wav out.aif", 0, "", "", {{"out.aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_16}}},
    {"au and snd",
     "process in.wav out.au && targeton process in.wav out.snd",
     0,
     "",
     "",
     {{"out.au", SF_FORMAT_AU, SF_FORMAT_PCM_16}, {"out.snd", SF_FORMAT_AU, SF_FORMAT_PCM_16}}},
    {"caf, w64, rf64",
     "process in.wav o.caf && targeton process in.wav o.w64 && targeton process in.wav o.rf64",
     0,
     "",
     "",
     {{"o.caf", SF_FORMAT_CAF, 0}, {"o.w64", SF_FORMAT_W64, 0}, {"o.rf64", SF_FORMAT_RF64, 0}}},
    {"type overrides the extension", "process in.wav out.bin -t flac", 0, "", "", {{"out.bin", SF_FORMAT_FLAC, 0}}},
    {"format overrides the sample format",
     "process in.wav out.aiff --format float",
     0,
     "",
     "",
     {{"out.aiff", SF_FORMAT_AIFF, SF_FORMAT_FLOAT}}},
    {"a container that cannot hold the format",
     "process in.wav out.flac --format float",
     1,
     "",
     "cannot hold",
     {{"out.flac", -1}}},
    {"unknown extension", "process in.wav out.xyz", 2, "", "no container of that name", {{"out.xyz", -1}}},
    {"unknown type", "process in.wav out.wav -t xyz", 2, "", "not a container", {{"out.wav", -1}}},
    {"batch outputs take the type's extension",
     "process in.wav float.wav -o out -t flac",
     0,
     "2 of 2 files",
     "",
     {{"out/in.flac", SF_FORMAT_FLAC, 0}, {"out/float.flac", SF_FORMAT_FLAC, 0}, {"out/in.wav", -1}}},
    {"batch outputs keep the input's container",
     "process in.wav -o out",
     0,
     "",
     "",
     {{"out/in.wav", SF_FORMAT_WAV, 0}}},
    {"standard output in au, summary on stderr",
     "process in.wav - -t au > piped.au",
     0,
     "",
     "final gain",
     {{"piped.au", SF_FORMAT_AU, SF_FORMAT_PCM_16}}},
    {"standard output needs a type", "process in.wav - > piped", 2, "", "needs -t", {}},
    {"standard output refuses w64", "process in.wav - -t w64 > piped", 2, "", "-t wav and -t au can", {}},
    {"standard output takes wav",
     "process in.wav - -t wav > piped.wav",
     0,
     "",
     "final gain",
     {{"piped.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16}}},
    {"standard input", "process - out.wav < in.wav", 0, "", "", {{"out.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16}}},
    {"version", "--version", 0, "targeton 2.0.0", "", {}},
    {"version, short", "-V", 0, "targeton 2.0.0", "", {}},
    {"info shows the package version", "info", 0, "version:   2.0.0", "", {}},
    {"no command", "", 2, "", "targeton: name a command", {}},
    {"unknown command", "frobnicate", 2, "", "\"frobnicate\" is not a targeton command", {}},
    {"jobs of zero", "process in.wav out.wav -j 0", 2, "", "targeton: --jobs must be at least 1", {{"out.wav", -1}}},
    {"target out of range",
     "process in.wav out.wav -l 201",
     2,
     "",
     "targeton: --left: '201' is beyond the 200 % the effect takes; give percent (80, 80%) or dB (-3dB, -3dBFS, "
     "+3dB) up to 200 % (+6.02dB)\n",
     {{"out.wav", -1}}},
    {"not a target",
     "process in.wav out.wav -r 80x",
     2,
     "",
     "targeton: --right: '80x' is not a target; give percent",
     {{"out.wav", -1}}},
    {"preset commands take every form of target",
     "preset convert -l +3DB --to-ini p.ini --to-section S && targeton preset show -l '-6 dBFS' -r 80% && "
     "cat p.ini",
     0,
     "p.ini, section [S]\nTargL=141\nTargR=80\nLochCh=0\nTargL=50\nTargR=80\nLochCh=0\n[S]\r\nTargL=141\r\n",
     "",
     {}},
    {"the preset commands refuse as the others do", "preset show -l 3dBx", 2, "", "--left: '3dBx' is not a target", {}},
    {"one target for both channels",
     "process in.wav out.wav -T -0.9dB",
     0,
     "targets left 90 %, right 90 %",
     "",
     {{"out.wav", SF_FORMAT_WAV, 0}}},
    {"a decimal percent to the nearest", "analyze in.wav -T 70.8", 0, "targets left 71 %, right 71 %", "", {}},
    {"the preset commands take one target for both", "preset show -T 50%", 0, "TargL=50\nTargR=50\n", "", {}},
    {"one target and a channel's",
     "process in.wav out.wav -l 80 -T 70",
     2,
     "",
     "targeton: --target excludes --left: --target sets both channels' targets, --left one of them\n",
     {{"out.wav", -1}}},
    {"one target and the right channel's",
     "analyze in.wav -r 80 --target 70",
     2,
     "",
     "--target sets both channels' targets, --right one of them",
     {}},
    {"a lock and a right target",
     "process in.wav out.wav --lock -r 70",
     2,
     "",
     "targeton: --right excludes --lock: a locked pair takes the left target for both channels\n",
     {{"out.wav", -1}}},
    {"target in dB", "process in.wav out.wav -l -0.9dB -r 70", 0, "dB)", "", {{"out.wav", SF_FORMAT_WAV, 0}}},
    {"quiet prints nothing", "process in.wav out.wav -q", 0, "", "", {{"out.wav", SF_FORMAT_WAV, 0}}, true},
    {"analyze reports and writes nothing",
     "analyze in.wav float.wav -l 150",
     0,
     "beyond full scale (an integer format would clip",
     "",
     {{"in.flac", -1}}},
    {"analyze needs files", "analyze", 2, "", "analyze: give INPUT", {}},
    {"an option without its value",
     "process in.wav out.wav -l",
     2,
     "",
     "targeton: --left needs a value",
     {{"out.wav", -1}}},
    {"an option that needs another",
     "process in.wav out.wav --ini p.ini",
     2,
     "",
     "--ini requires --section",
     {{"out.wav", -1}}},
    {"an unknown option",
     "process in.wav out.wav --loud",
     2,
     "",
     "\"--loud\" is not an option here",
     {{"out.wav", -1}}},
    {"long options and short ones alike",
     "process in.wav --output-dir o2 --jobs 1 --quiet --left 90 --right 70",
     0,
     "",
     "",
     {{"o2/in.wav", SF_FORMAT_WAV, 0}},
     true},
};

// Holds no state; it exists to carry the Row parameter into the one test body below.
class HostCommandLine : public testing::TestWithParam<Row> {};

// Judges a row in the order status, streams, files. The stream and status checks are EXPECTs, so
// one run reports as many differences as it has.
TEST_P(HostCommandLine, Case) {
    const Row& row = GetParam();
    TempDir dir;
    // The two inputs differ in encoding on purpose: rows without --format take the output's sample
    // format from the input, 16-bit from in.wav and float from float.wav.
    WriteTone(dir.File("in.wav"), 2, {0.2, 0.5}, 30000);
    WriteTone(dir.File("float.wav"), 2, {0.3}, 10000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Standard error goes to a file of its own, because the rows say which of the two streams a
    // text belongs on.
    const std::string err = dir.File("stderr.txt");
    // The shell function lets a row call the program by its plain name, also after "&&", and "$@"
    // keeps a quoted argument such as '-6 dBFS' in one piece. If the cd fails the script ends with
    // 99, a status no row expects, rather than running in some other directory.
    const Result r =
        RunScript("cd " + dir.Path().string() +
                      " || exit 99\ntargeton() { " TARGETON_HOST_PATH " \"$@\"; }\ntargeton " + row.arguments + "\n",
                  dir.File("case.sh"), err);
    const std::string stderrText = ReadBytes(err);
    EXPECT_EQ(r.status, row.status) << "stdout:\n" << r.output << "stderr:\n" << stderrText;
    // An empty expected text is found at position 0 of any string, which is how "" comes to accept
    // everything here and in the next check.
    EXPECT_NE(r.output.find(row.inStdout), std::string::npos) << "stdout:\n" << r.output;
    EXPECT_NE(stderrText.find(row.inStderr), std::string::npos) << "stderr:\n" << stderrText;
    // rfind with position 0 can match only at the very start, so a failing run must begin its
    // standard error with the program's name, not merely contain it somewhere.
    if (row.status != 0) {
        EXPECT_EQ(stderrText.rfind("targeton: ", 0), 0u) << stderrText;
    }
    if (row.quietStreams) {
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(stderrText, "");
    }
    // Reads back the files a row names. An entry with major -1 passes when libsndfile cannot open
    // the name; any other entry must open, match the stated container and encoding, and hold
    // sound.
    for (const Output& o : row.outputs) {
        // libsndfile wants the format field to be zero before it opens a file for reading, hence
        // the empty braces.
        SF_INFO info{};
        SNDFILE* f = sf_open(dir.File(o.name).c_str(), SFM_READ, &info);
        if (o.major == -1) {
            EXPECT_EQ(f, nullptr) << o.name << " should not exist";
        } else {
            // An ASSERT, since the checks after it read info, which means nothing if the open
            // failed. With no handle to ask, sf_strerror(nullptr) gives the reason of the last
            // failed open.
            ASSERT_NE(f, nullptr) << o.name << ": " << sf_strerror(nullptr);
            if (o.major) {
                // info.format packs container, encoding and byte order into one integer; the masks
                // pick out one part, so a row need not state the others.
                EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, o.major) << o.name;
            }
            if (o.subtype) {
                EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, o.subtype) << o.name;
            }
            // A header alone would satisfy the format checks; this asks for samples as well.
            EXPECT_GT(info.frames, 0) << o.name;
        }
        // For an entry that must not exist, f is null when the check passes and there is nothing
        // to close.
        if (f) sf_close(f);
    }
}

// Looks for words that would come from an argument parser's type names and range notes. The search
// respects case, so "float" or "text" in a help sentence does not trip it.
TEST(HostCommandLineHelp, SpeaksInWordsNotParserTypes) {
    for (const char* command : {"--help", "process --help", "preset convert --help", "generate-demo --help"}) {
        const Result r = RunCommand(std::string(TARGETON_HOST_PATH) + " " + command);
        EXPECT_EQ(r.status, 0) << command;
        for (const char* parserWord : {"UINT", "INT in", "TEXT", "FLOAT", "[0 - 200]", "POSITIVE"})
            EXPECT_EQ(r.output.find(parserWord), std::string::npos) << command << " shows " << parserWord << "\n"
                                                                    << r.output;
    }
}

TEST(HostCommandLineLevels, DecibelTargetsBecomeTheNearestPercent) {
    TempDir dir;
    // A float input gives a float output, which holds peaks above 1.0 and has no 16-bit rounding;
    // both are needed to expect a level of 2.0 and to compare within 1e-6.
    WriteTone(dir.File("in.wav"), 1, {0.5}, 8192, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    struct Case {
        // Goes into the shell command unquoted, so a target with a space brings its own quotes, as
        // '-3 dBFS' does.
        const char* target;
        // The peak after rounding to a whole percent, not the exact level: -0.9 dB is 0.9016,
        // which becomes 90 % and so 0.90. The exact value would miss the tolerance by far.
        double level;
    } cases[] = {{"-0.9dB", 0.90}, {"0dB", 1.0},        {"-6dB", 0.50}, {"6.02dB", 2.0}, {"-120dB", 0.0},
                 {"42", 0.42},     {"'-3 dBFS'", 0.71}, {"+3dB", 1.41}, {"80%", 0.80}};
    for (const Case& c : cases) {
        const Result r = RunCommand(std::string(TARGETON_HOST_PATH) + " process " + dir.File("in.wav") + " " +
                                    dir.File("out.wav") + " -q -l " + c.target);
        // Must stop the test here: out.wav is reused, and after a failed run the next line would
        // measure the file of the case before.
        ASSERT_EQ(r.status, 0) << c.target << "\n" << r.output;
        EXPECT_NEAR(ReadSound(dir.File("out.wav")).Peak(0), c.level, 1e-6) << c.target;
    }
}

// Every form a person types for a target, and the near misses, read as the
// command line reads them.
TEST(HostTargetText, PercentAndDecibelFormsAndNothingElse) {
    using Kind = host::TargetReading::Kind;
    // A sign belongs to the dB forms alone: "+3dB" is read, "+80" and "-80" are not targets.
    // Percents round to the nearest whole one with halves going up, and the limit applies after
    // that: 80.5 gives 81, 200.4 gives 200, and 200.5 would give 201 and is out of range. The dB
    // forms meet the same limit: +6.02 dB is 199.99 %, so 200, while +6.1 dB is 201.8 %. The
    // twenty nines exceed 64 bits and must be reported as too large, not wrapped or taken for a
    // non-number.
    const struct {
        const char* text;
        Kind kind;
        unsigned percent;
    } cases[] = {
        {"80", Kind::Percent, 80},
        {"80%", Kind::Percent, 80},
        {"80 %", Kind::Percent, 80},
        {"0", Kind::Percent, 0},
        {"200", Kind::Percent, 200},
        {"200%", Kind::Percent, 200},
        {"-3dB", Kind::Percent, 71},
        {"-3dBFS", Kind::Percent, 71},
        {"-3 dB", Kind::Percent, 71},
        {"-3 DBFS", Kind::Percent, 71},
        {"-3db", Kind::Percent, 71},
        {"-0.9dB", Kind::Percent, 90},
        {"0dB", Kind::Percent, 100},
        {"-0dB", Kind::Percent, 100},
        {"+3dB", Kind::Percent, 141},
        {"3dB", Kind::Percent, 141},
        {"+6.02dB", Kind::Percent, 200},
        {"-120dB", Kind::Percent, 0},
        {"-600dB", Kind::Percent, 0},
        {".5dB", Kind::Percent, 106},
        {" 80 ", Kind::Percent, 80},
        {"201", Kind::OutOfRange, 0},
        {"+6.1dB", Kind::OutOfRange, 0},
        {"+1000dB", Kind::OutOfRange, 0},
        {"99999999999999999999", Kind::OutOfRange, 0},
        {"80x", Kind::NotATarget, 0},
        {"", Kind::NotATarget, 0},
        {"%", Kind::NotATarget, 0},
        {"dB", Kind::NotATarget, 0},
        {"-dB", Kind::NotATarget, 0},
        {"80.5", Kind::Percent, 81},
        {"70.8", Kind::Percent, 71},
        {"70.4%", Kind::Percent, 70},
        {"200.4", Kind::Percent, 200},
        {"200.5", Kind::OutOfRange, 0},
        {"-80", Kind::NotATarget, 0},
        {"+80", Kind::NotATarget, 0},
        {"-80%", Kind::NotATarget, 0},
        {"80%%", Kind::NotATarget, 0},
        {"-3dB%", Kind::NotATarget, 0},
        {"-3dBFSx", Kind::NotATarget, 0},
        {"1e2", Kind::NotATarget, 0},
        {"infdB", Kind::NotATarget, 0},
        {"-nandB", Kind::NotATarget, 0},
        {"--3dB", Kind::NotATarget, 0},
        {"1.2.3dB", Kind::NotATarget, 0},
        {"0x50", Kind::NotATarget, 0},
        {"- 3dB", Kind::NotATarget, 0},
    };
    for (const auto& c : cases) {
        const host::TargetReading r = host::TargetPercent(c.text);
        EXPECT_EQ(r.kind, c.kind) << "'" << c.text << "'";
        // The 0 beside the other two kinds is a filler in the table, so percent is compared only
        // where a target was read.
        if (c.kind == Kind::Percent) {
            EXPECT_EQ(r.percent, c.percent) << "'" << c.text << "'";
        }
    }
}

// Makes one test of each row, with CaseName supplying its name. GoogleTest requires such names to
// be unique within the suite and made of letters, digits and underscores, so two rows must not end
// up with the same name.
INSTANTIATE_TEST_SUITE_P(Table, HostCommandLine, testing::ValuesIn(kRows), CaseName{});

}  // namespace

#include <nlohmann/json.hpp>

#include "report_schema.h"

namespace {

// The JSON report holds every field a program reading it needs, per file and
// per channel, errors per file, and totals that add up.
TEST(HostJsonReport, FieldsPerFileAndChannelErrorsAndTotals) {
    TempDir dir;
    WriteTone(dir.File("stereo.wav"), 2, {0.2, 0.5}, 30000);
    WriteTone(dir.File("mono.wav"), 1, {0.5}, 10000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    WriteNotSound(dir.File("three.wav"));  // a file that fails: more channels are processed now
    // Both commands go through the same checks so that their reports stay alike; they part only
    // where a written sound file matters. The second pass writes its report over the first one's.
    for (const char* command : {"process", "analyze"}) {
        // analyze gets no -o, as it writes no sound.
        const std::string outputs = std::string(command) == "process" ? " -o " + dir.File("out") : "";
        // The left target of 150 % is chosen to push the 16-bit file past full scale, which the
        // checks of clipped and outputPeak below depend on. -6 dB is 50.1 % and is reported as 50.
        const Result r = RunCommand(std::string(TARGETON_HOST_PATH) + " " + command + " " + dir.File("stereo.wav") +
                                    " " + dir.File("mono.wav") + " " + dir.File("three.wav") + outputs +
                                    " -l 150 -r -6dB --json " + dir.File("report.json") + " -q");
        // One bad input makes the whole run exit 1, yet the other two files are still processed
        // and reported, as the totals confirm.
        EXPECT_EQ(r.status, 1) << r.output;  // three.wav fails
        // The schema check comes first, so that a report of the wrong shape is named as such
        // before single fields are looked up.
        ExpectValidReportFile(dir.File("report.json"), command);
        const auto report = nlohmann::json::parse(ReadBytes(dir.File("report.json")));
        EXPECT_EQ(report["schemaVersion"], 7);
        // The field is there with null rather than left out; the reader of a report can rely on
        // the key.
        EXPECT_TRUE(report["albums"].is_null());  // without --album
        EXPECT_EQ(report["command"], command);
        // Stops here if a file is missing, because the lines below index the array up to 2.
        ASSERT_EQ(report["files"].size(), 3u);
        const auto& stereo = report["files"][0];
        // contains() is asked before values are compared, so a field that was dropped shows up by
        // its name. A field with null still counts as present.
        for (const char* field :
             {"input", "output", "targets", "lock", "metadata", "processingSeconds", "channels", "warnings", "error"})
            EXPECT_TRUE(stereo.contains(field)) << command << " lacks " << field << "\n" << stereo.dump(2);
        const auto& input = stereo["input"];
        for (const char* field :
             {"path", "container", "sampleFormat", "sampleRate", "channels", "frames", "seconds", "validBits"})
            EXPECT_TRUE(input.contains(field)) << command << " lacks input." << field << "\n" << stereo.dump(2);
        EXPECT_EQ(input["container"], "wav");
        EXPECT_EQ(input["sampleFormat"], "pcm16");
        EXPECT_EQ(input["sampleRate"], 44100);
        EXPECT_EQ(input["channels"], 2);
        EXPECT_EQ(input["frames"], 30000);
        EXPECT_TRUE(stereo["error"].is_null());
        EXPECT_EQ(stereo["targets"]["left"], 150);
        EXPECT_EQ(stereo["targets"]["right"], 50);
        ASSERT_EQ(stereo["channels"].size(), 2u);
        const auto& left = stereo["channels"][0];
        for (const char* field : {"inputPeak", "effectPeak", "outputPeak", "initialGain", "largestGain", "finalGain",
                                  "finalGainDb", "clipped", "nonFiniteInput", "nonFiniteOutput"})
            EXPECT_TRUE(left.contains(field)) << command << " lacks " << field;
        // effectPeak is measured before the samples are put into the output's format, so it shows
        // 1.5 even for a 16-bit file that cannot hold it.
        EXPECT_NEAR(left["effectPeak"].get<double>(), 1.5, 1e-3);
        EXPECT_GT(left["clipped"].get<int64_t>(), 0) << "150 % clips in 16-bit";
        EXPECT_NEAR(stereo["channels"][1]["effectPeak"].get<double>(), 0.5, 1e-3) << "-6dB is 50 %";
        // The two fields must describe the same gain; the dB value is worked out again here from
        // the linear one, so a gain of 2.0 has to come with about 6.02 dB.
        EXPECT_NEAR(left["finalGainDb"].get<double>(), 20 * std::log10(left["finalGain"].get<double>()), 1e-9);
        if (std::string(command) == "process") {
            EXPECT_EQ(stereo["output"]["container"], "wav");
            EXPECT_EQ(stereo["output"]["sampleFormat"], "pcm16");
            EXPECT_EQ(report["files"][1]["output"]["sampleFormat"], "float");
            EXPECT_LE(left["outputPeak"].get<double>(), 1.0) << "what the 16-bit file holds";
            // The mono file's only channel takes the left target, hence 1.5, and its float output
            // keeps that peak where the 16-bit one is limited to 1.0.
            EXPECT_NEAR(report["files"][1]["channels"][0]["outputPeak"].get<double>(), 1.5, 1e-6) << "float holds it";
        } else {
            EXPECT_TRUE(stereo["output"].is_null()) << "analyze writes no sound";
            EXPECT_TRUE(left["outputPeak"].is_null()) << "analyze writes no sound";
        }
        EXPECT_EQ(report["files"][1]["channels"].size(), 1u);
        // get<std::string>() throws on null, so a report without an error for this file fails the
        // test as well.
        EXPECT_NE(report["files"][2]["error"].get<std::string>().find("not a sound file"), std::string::npos);
        EXPECT_TRUE(report["files"][2]["output"].is_null());
        const auto& totals = report["totals"];
        EXPECT_EQ(totals["files"], 3);
        EXPECT_EQ(totals["succeeded"], 2);
        EXPECT_EQ(totals["failed"], 1);
        // 30000 frames of the stereo file and 10000 of the mono one; the file that failed adds
        // none.
        EXPECT_EQ(totals["frames"], 40000);
    }
    // An input that could not be read must leave no output behind, not even an empty one.
    EXPECT_FALSE(Exists(dir.File("out/three.wav")));
}

TEST(HostJsonReport, ToStandardOutputWithTheSummaryOnStandardError) {
    TempDir dir;
    WriteTone(dir.File("in.wav"), 2, {0.5}, 5000);
    // Without -q the summary is printed too, and with the report on standard output it has to go
    // to the other stream.
    const Result r = RunScript(std::string(TARGETON_HOST_PATH) + " analyze " + dir.File("in.wav") + " --json -\n",
                               dir.File("run.sh"), dir.File("err.txt"));
    ASSERT_EQ(r.status, 0);
    ExpectValidReport(r.output);
    // The whole of standard output is parsed, so a single summary line mixed into it would break
    // the parse.
    EXPECT_EQ(nlohmann::json::parse(r.output)["files"][0]["input"]["frames"], 5000);
    EXPECT_NE(ReadBytes(dir.File("err.txt")).find("final gain"), std::string::npos);
}

// A name that is not UTF-8 (bytes 0xff 0xfe) still gives a valid report: a
// display form, and the name's bytes in hexadecimal beside it.
TEST(HostJsonReport, NamesThatAreNotUtf8AreKeptLosslessly) {
    TempDir dir;
    // Each hex escape ends at the first character that is not a hex digit; a name with a letter
    // from a to f right after \xfe would be read differently by the compiler.
    const std::string name = "n\xff\xfe.wav";
    WriteTone(dir.File(name), 1, {0.5}, 5000);
    // The script changes into the directory and uses bare names, so the paths in the report are
    // exactly the names given and can be compared without the temporary directory in front.
    const Result r = RunScript(
        "cd " + dir.Path().string() + " && " TARGETON_HOST_PATH " process '" + name + "' out.wav -q --json -\n",
        dir.File("run.sh"), dir.File("err.txt"));
    ASSERT_EQ(r.status, 0) << ReadBytes(dir.File("err.txt"));
    ExpectValidReport(r.output);
    const auto file = nlohmann::json::parse(r.output)["files"][0];
    // Each of the two invalid bytes becomes one replacement character, so the display form alone
    // could not lead back to the file.
    EXPECT_EQ(file["input"]["path"], "n\uFFFD\uFFFD.wav");
    // Two digits for each of the seven bytes of the name, the valid ones included, so a reader can
    // rebuild it without consulting path.
    EXPECT_EQ(file["input"]["pathBytes"], "6efffe2e776176");
    EXPECT_EQ(file["output"]["path"], "out.wav");
    // The extra field appears only where path loses something; its absence tells the reader that
    // path is exact.
    EXPECT_FALSE(file["output"].contains("pathBytes"));
}

// What a command prints is part of its result: a full standard output is a
// failure with a message, never exit 0.
TEST(HostStandardOutput, FullIsAFailureOfEveryCommand) {
    TempDir dir;
    WriteTone(dir.File("in.wav"), 2, {0.5}, 5000);
    // Covers the different things that go to standard output: summaries, the JSON report, version,
    // help, and the text of the preset and demo commands.
    for (const std::string arguments :
         {"process in.wav out.wav", "process in.wav out.wav -q --json -", "analyze in.wav", "info", "--version",
          "--help", "process --help", "preset show", "generate-demo demo.wav --seconds 0.2"}) {
        // On Linux a write to /dev/full fails with "no space left". The redirection takes standard
        // output alone, so the message on standard error still reaches r.output, where it is
        // looked for.
        const Result r =
            RunCommand("cd " + dir.Path().string() + " && { " TARGETON_HOST_PATH " " + arguments + " >/dev/full; }");
        EXPECT_EQ(r.status, 1) << arguments << "\n" << r.output;
        EXPECT_NE(r.output.find("targeton: standard output: the disk is full: free some space and run again"),
                  std::string::npos)
            << arguments << "\n"
            << r.output;
    }
}

}  // namespace

#include <cairo.h>

#include <cmath>
#include <filesystem>

#include "reports/gain_plot.h"

namespace {

// The picture of a file: a PNG of the documented size that shows the curves
// (pixels of both channels' colours), one picture per file of a batch.
TEST(HostPlot, DrawsPeaksAndGainsPerFile) {
    TempDir dir;
    // One stereo and one mono input, so that the pictures differ in whether the second channel's
    // colour has to appear.
    WriteTone(dir.File("a.wav"), 2, {0.05, 0.2, 0.6}, 44100);
    WriteTone(dir.File("b.wav"), 1, {0.3}, 20000);
    const Result r = RunCommand(std::string(TARGETON_HOST_PATH) + " process " + dir.File("a.wav") + " " +
                                dir.File("b.wav") + " -o " + dir.File("out") + " -q --plot " + dir.File("gain.png"));
    ASSERT_EQ(r.status, 0) << r.output;
    // With several inputs the name given to --plot is a pattern: gain.png and a.wav make
    // gain-a.png.
    for (const char* picture : {"gain-a.png", "gain-b.png"}) {
        cairo_surface_t* image = cairo_image_surface_create_from_png(dir.File(picture).c_str());
        // cairo reports a missing or broken PNG through the status of the surface it returns, not
        // through a null pointer, so this must come before the pixels are touched.
        ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << picture;
        EXPECT_EQ(cairo_image_surface_get_width(image), 960);
        EXPECT_EQ(cairo_image_surface_get_height(image), 600);
        const unsigned char* data = cairo_image_surface_get_data(image);
        // Rows may be padded, so the next row is found by the stride and not by 4 times the width.
        const int stride = cairo_image_surface_get_stride(image);
        long blue = 0, orange = 0, drawn = 0;
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 960; ++x) {
                const unsigned char* p = data + y * stride + 4 * x;  // B, G, R in memory
                // Counts pixels that are not close to white. The 5000 asked for below are under
                // one percent of the 576000 in the picture, enough to tell a drawn one from a
                // blank one.
                drawn += p[0] < 250 || p[1] < 250 || p[2] < 250;
                // Strong in one channel and weak in the opposite one, which leaves out greys and
                // the pale edges of smoothed lines.
                blue += p[0] > 150 && p[2] < 60;
                orange += p[2] > 150 && p[0] < 60;
            }
        EXPECT_GT(drawn, 5000) << picture << " is nearly blank";
        EXPECT_GT(blue, 300) << picture << ": the left (or only) channel's curves";
        // The mono file has no second channel, so orange is demanded of the stereo picture only.
        if (std::string(picture) == "gain-a.png") {
            EXPECT_GT(orange, 300) << "the right channel's curves";
        }
        cairo_surface_destroy(image);
    }
}

// The level panel's range follows the sound: a little below the quietest
// block that holds any, on steps of 6 dB, at least 24 dB deep, never below
// -120 dB, deep enough for the targets, and above full scale as far as a
// target or an output reaches.
TEST(HostPlot, LevelScaleFromTheData) {
    // Turns dB into the linear peak that a report holds: -20 gives 0.1.
    const auto level = [](double db) { return std::pow(10.0, db / 20); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The floor lies more than 4 dB and at most 6 dB under the quietest sound: -30 goes to -36,
    // but -50 goes to -60 because -54 is just 4 below. A target counts in the same way: 1 % is -40
    // dB and moves the floor to -48, while 0 % has no level in dB and leaves it alone. At the top,
    // an output of 1.78 (5 dB) already needs the step to 12.
    const struct {
        const char* name;
        std::vector<double> peaks;  // per block, the one channel's input peak (output: twice it)
        unsigned target;
        double floor, top;
    } cases[] = {
        {"a quiet file", {level(-50), level(-44)}, 80, -60, 6},
        {"a loud file keeps 24 dB; its output above full scale is shown", {level(-1), level(-3)}, 80, -24, 12},
        {"silent blocks do not pull the floor down", {0, level(-30), 0}, 80, -36, 6},
        {"very quiet: -120 dB at most", {level(-110)}, 80, -120, 6},
        {"quieter than that", {level(-200)}, 80, -120, 6},
        {"silence alone", {0, 0}, 80, -60, 6},
        {"NaN is not sound", {nan, level(-20)}, 80, -30, 6},
        {"an infinite peak is drawn at the top of the others' scale", {inf, level(-20)}, 80, -30, 12},
        {"a low target is shown", {level(-6)}, 1, -48, 6},
        {"a target of 0 % lies at the floor", {level(-6)}, 0, -24, 6},
        {"a target above full scale", {level(-20)}, 200, -30, 12},
    };
    for (const auto& c : cases) {
        host::FileReport report;
        report.channels = 1;
        for (double peak : c.peaks) {
            host::BlockLevels b;
            b.inputPeak = {peak};
            // Doubles the input peak but stops at 1.9, so an infinite input still has a finite
            // output: 0.1 gives 0.2, infinity gives 1.9, which is 5.6 dB and explains the top of
            // 12 in that case. NaN stays NaN.
            b.outputPeak = {std::isnan(peak) ? peak : peak * 2 > 1.9 ? 1.9 : peak * 2};
            b.gain = {1.0};
            report.blocks.push_back(b);
        }
        host::PlotTargets targets;
        targets.percent[0] = c.target;
        const host::LevelScale scale = host::PlotLevelScale(report, targets);
        // Exact comparison is meant: the limits are whole multiples of 6 dB, not computed levels.
        EXPECT_EQ(scale.floor, c.floor) << c.name;
        EXPECT_EQ(scale.top, c.top) << c.name;
    }
}

// Each picture of a batch is named after its input, and no two the same.
TEST(HostPlot, BatchNamesAreDistinct) {
    // A name grows only as far as it must. The input's stem comes first; inputs that share one get
    // their directory in front, then their extension, and at last a number. So one/x.wav and
    // two/x.wav become one-x and two-x while y.wav beside them stays y, and a.wav given twice ends
    // as a-wav and a-wav-2. The parts "." and ".." add nothing to a name.
    const struct {
        std::vector<std::string> inputs, names;
    } cases[] = {
        {{"in/a.wav", "b.flac"}, {"out/p-a.png", "out/p-b.png"}},
        {{"one/x.wav", "two/x.wav", "y.wav"}, {"out/p-one-x.png", "out/p-two-x.png", "out/p-y.png"}},
        {{"d/x.wav", "d/x.flac"}, {"out/p-d-x-wav.png", "out/p-d-x-flac.png"}},
        {{"a.wav", "a.wav"}, {"out/p-a-wav.png", "out/p-a-wav-2.png"}},
        {{"../x.wav", "./x.wav"}, {"out/p-x-wav.png", "out/p-x-wav-2.png"}},
    };
    for (const auto& c : cases) EXPECT_EQ(host::PlotNamesFor("out/p.png", c.inputs), c.names) << c.inputs[0];
    // A pattern without a directory or an extension still gives names that end in .png.
    EXPECT_EQ(host::PlotNamesFor("p", {"a.wav", "b.wav"}), (std::vector<std::string>{"p-a.png", "p-b.png"}));
}

// Two inputs of one name in different directories give two pictures, each
// a PNG of the documented size; analysing writes nothing else.
TEST(HostPlot, SameNameInTwoDirectoriesGivesTwoPictures) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("one"));
    std::filesystem::create_directories(dir.File("two"));
    WriteTone(dir.File("one/x.wav"), 2, {0.05, 0.2}, 20000);
    WriteTone(dir.File("two/x.wav"), 1, {0.001}, 20000);
    // The inputs are given relative to the directory, so the names of the pictures are built from
    // "one" and "two" and not from the temporary path.
    const Result r =
        RunCommand("cd " + dir.Path().string() +
                   " && " TARGETON_HOST_PATH " analyze one/x.wav two/x.wav -q -l -3dB -r 90% --plot p.png");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* picture : {"p-one-x.png", "p-two-x.png"}) {
        cairo_surface_t* image = cairo_image_surface_create_from_png(dir.File(picture).c_str());
        EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << picture;
        EXPECT_EQ(cairo_image_surface_get_width(image), host::kPlotWidth) << picture;
        EXPECT_EQ(cairo_image_surface_get_height(image), host::kPlotHeight) << picture;
        cairo_surface_destroy(image);
    }
    // In a batch the name given to --plot serves as a pattern; no picture is written under it.
    EXPECT_FALSE(std::filesystem::exists(dir.File("p.png")));
}

}  // namespace

namespace {

// The progress lines (those the host rewrites in place with \r) of a run on a
// terminal of `columns` columns, made by script(1).
std::vector<std::string> ProgressLines(const std::string& arguments, int columns) {
    // script(1) runs the command on a pseudo-terminal, since the output would otherwise go to a
    // pipe and not a terminal; stty sets the width the host will find there, and /dev/null takes
    // the typescript. The command stands in double quotes, so the arguments must not contain any.
    const Result r = RunCommand("script -qec \"stty cols " + std::to_string(columns) + "; " TARGETON_HOST_PATH " " +
                                arguments + "\" /dev/null");
    std::vector<std::string> lines;
    size_t start = 0;
    // Each rewritten line is a carriage return, the text, and the sequence ESC [ K that clears the
    // rest of the row. The loop looks for that sequence and steps over its three bytes.
    for (size_t at; (at = r.output.find("\033[K", start)) != std::string::npos; start = at + 3) {
        const size_t cr = r.output.rfind('\r', at);
        // The carriage return must lie after the previous sequence, or text of an earlier line
        // would be taken again. A return directly followed by the clearing sequence holds no text
        // and is left out. For "\rab" and the sequence, cr is 0, at is 3, and "ab" is kept.
        if (cr != std::string::npos && cr >= start && at > cr + 1)
            lines.push_back(r.output.substr(cr + 1, at - cr - 1));
    }
    return lines;
}

// Two minutes of sound into FLAC take long enough (a third of a second here)
// for lines on the way, with their time left, besides the last; into WAV the
// run is over before the first update, and shows only its last line.
TEST(HostProgress, NeverWiderThanTheTerminalWithTimeLeft) {
    TempDir dir;
    ASSERT_EQ(RunCommand(std::string(TARGETON_HOST_PATH) + " generate-demo " + dir.File("long.wav") + " --seconds 120")
                  .status,
              0);
    ASSERT_EQ(RunCommand("cp " + dir.File("long.wav") + " " + dir.File("second.wav")).status, 0);
    struct Case {
        // The single file must show its time left, the batch its count of files; -j 1 has the
        // batch work on one file at a time.
        std::string arguments;
        const char* shows;
    } cases[] = {
        {"process " + dir.File("long.wav") + " " + dir.File("out.flac"), "left"},
        {"process " + dir.File("long.wav") + " " + dir.File("second.wav") + " -o " + dir.File("batch") + " -j 1",
         "files "}};
    for (const Case& c : cases) {
        for (int columns : {40, 60, 120}) {
            const std::vector<std::string> lines = ProgressLines(c.arguments, columns);
            ASSERT_FALSE(lines.empty()) << c.arguments << " shows no progress on a terminal";
            bool shown = false;
            for (const std::string& line : lines) {
                // Strictly less, so the last column stays free. size() counts bytes, which for
                // text beyond ASCII makes the check stricter than the width on screen.
                EXPECT_LT(line.size(), static_cast<size_t>(columns)) << columns << " columns: " << line;
                shown = shown || line.find(c.shows) != std::string::npos;
            }
            // At 40 columns the host may drop this part to stay within the width, so it is
            // demanded from 60 columns up.
            EXPECT_TRUE(shown || columns < 60) << c.shows << " in " << lines.front();
        }
    }
    const std::string quick = "process " + dir.File("long.wav") + " " + dir.File("q.wav");
    // Shows that this command does print progress on a terminal, without which the empty result
    // with -q would prove nothing.
    ASSERT_FALSE(ProgressLines(quick, 80).empty()) << quick << " shows no progress on a terminal";
    EXPECT_TRUE(ProgressLines(quick + " -q", 80).empty()) << "-q: nothing";
}

}  // namespace

namespace {

// Decoding and encoding on threads of their own change no byte of the output.
// Writes `values` (interleaved) to a float WAV, for inputs that no tone has.
void WriteFloatSamples(const std::string& file, int channels, const std::vector<double>& values) {
    // The fields are frames, sample rate, channels, format, sections and seekable; for writing,
    // libsndfile needs the rate, the channels and the format.
    SF_INFO info{0, 44100, channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0};
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // The count is in frames, so the number of values should be a multiple of channels; the
    // division drops a remainder.
    sf_writef_double(f, values.data(), static_cast<sf_count_t>(values.size()) / channels);
    sf_close(f);
}

// A file's bytes with the time stamp of its PEAK chunk (float WAV, written
// by libsndfile at the second of writing) zeroed.
std::string WithoutPeakTime(std::string bytes) {
    // The chunk starts with its name, its size and a version, four bytes each, so the time is at
    // offset 12. Two runs that fall into different seconds would differ there. Files without the
    // chunk come back unchanged.
    const size_t peak = bytes.find("PEAK");
    if (peak != std::string::npos && peak + 16 <= bytes.size()) bytes.replace(peak + 12, 4, 4, '\0');
    return bytes;
}

// NaN and infinities into FLAC (the effect turns an infinite peak's block
// into NaN): written as the PCM formats write them, NaN as negative full
// scale, rather than failing the write; 16- and 24-bit.
TEST(HostPipeline, NanIntoFlacIsNegativeFullScale) {
    TempDir dir;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // 5000 samples reach past the first block of 4096, so index 10 lies in the first block and
    // index 4500 in the second.
    std::vector<double> samples(5000, 0.25);
    samples[10] = nan;
    samples[4500] = nan;
    WriteFloatSamples(dir.File("nan.wav"), 1, samples);
    // The vector is used again, so both NaNs have to be overwritten; the infinity is then the only
    // special value in the second file.
    samples[10] = 0.25;
    samples[4500] = inf;  // in the second block: that block's gain is 0, inf * 0 is NaN
    WriteFloatSamples(dir.File("inf.wav"), 1, samples);
    for (const char* input : {"nan.wav", "inf.wav"}) {
        for (const char* format : {"pcm16", "pcm24"}) {
            const std::string out = dir.File("out.flac");
            const std::string command = std::string(TARGETON_HOST_PATH " process ") + dir.File(input) + " " + out +
                                        " -q -l 100 --format " + format;
            const Result result = RunCommand(command);
            ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
            SF_INFO info{};
            SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr);
            // libsndfile scales integers to the full 32 bits when it reads them as int, so
            // negative full scale is INT32_MIN for 16-bit and 24-bit files alike.
            std::vector<int> back(5000);
            EXPECT_EQ(sf_readf_int(f, back.data(), 5000), 5000);
            sf_close(f);
            SCOPED_TRACE(testing::Message() << input << " as " << format);
            if (std::string(input) == "nan.wav") {
                EXPECT_EQ(back[10], INT32_MIN);
                EXPECT_EQ(back[4500], INT32_MIN);
                // The neighbour of a NaN keeps its sound: the NaN neither silences its block nor
                // spreads.
                EXPECT_GT(back[11], 0);
            } else {
                EXPECT_EQ(back[4500], INT32_MIN);
                // 4096 is the first sample of the second block, where 0.25 times a gain of 0 is 0;
                // 4095, the last of the first block, is untouched by the infinity.
                EXPECT_EQ(back[4096], 0) << "the rest of the infinity's block is silent";
                EXPECT_GT(back[4095], 0);
            }
        }
    }
}

// The outputs are the same bytes whichever way the samples travel: on three
// threads or one, and as the files' own 16-bit samples, 24-bit samples or
// floats or as libsndfile's doubles (TARGETON_PCM16=0, TARGETON_PCM24=0,
// TARGETON_FLOAT32=0 and TARGETON_PIPELINE=0 give libsndfile alone).
TEST(HostPipeline, OutputsAreTheSameBytesWithAndWithoutIt) {
    TempDir dir;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Nine values, 3000 times over, make 27000 samples, or six full blocks and a partial one.
    // Every seventh round is at full size and the others at a quarter, so the tiny values fall on
    // different sides of a rounding step.
    std::vector<double> specials;  // NaN, infinities and values at the edges of 16-bit rounding, looped
    for (int i = 0; i < 3000; ++i)
        for (double v : {nan, inf, -inf, 0.9 / 32768, -0.6 / 32768, 1.0, -1.0, 0.49999, -0.50001})
            specials.push_back(v * (i % 7 == 0 ? 1.0 : 0.25));
    WriteFloatSamples(dir.File("specials.wav"), 1, specials);
    // The frame counts are mostly some blocks of 4096 plus a few frames, so runs end in a partial
    // block, and one file of 100 frames is shorter than a block. The formats pair 16-bit, 24-bit
    // and float in both byte orders, and targets near 200 % bring in clipping.
    struct Case {
        const char* input;  // written below unless specials.wav
        int channels, frames, format;
        const char* output;
        const char* arguments;
    } cases[] = {
        {"small-stereo.wav", 2, 100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", ""},
        {"odd-stereo.wav", 2, 4096 * 5 + 123, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", ""},
        {"odd-mono.wav", 1, 4096 * 17 + 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", ""},
        {"clipping-stereo.wav", 2, 4096 * 9 + 5, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", "-l 190 -r 200"},
        {"to-w64.wav", 2, 4096 * 3 + 7, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.w64", ""},
        {"from-rf64.rf64", 1, 4096 * 3 + 3, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "out.wav", "-l 150"},
        {"to-aiff.wav", 2, 4096 * 2 + 9, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.aiff", ""},
        {"float-mono.wav", 1, 4096 * 17 + 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", ""},
        {"float-to-16.wav", 2, 4096 * 4 + 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", "--format pcm16 -l 180"},
        {"specials.wav", 1, 0, 0, "out.wav", "--format pcm16 -l 120"},
        {"specials.wav", 1, 0, 0, "out.wav", "-l 200"},
        {"specials.wav", 1, 0, 0, "out.aiff", "-l 3"},
        {"float-stereo.wav", 2, 4096 * 5 + 3, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", "-l 200 -r 7"},
        {"float-big-endian.aiff", 2, 4096 * 2 + 5, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "out.caf", ""},
        {"16-to-float.wav", 2, 4096 * 3 + 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", "--format float"},
        {"long-stereo.flac", 2, 4096 * 40 + 77, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.flac", ""},
        {"to-flac-16.wav", 2, 4096 * 6 + 11, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac", "-l 150"},
        {"from-flac-16.flac", 2, 4096 * 6 + 11, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.wav", ""},
        {"big-endian.aiff", 1, 4096 * 3 + 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "out.au", "-l 190"},
        {"stereo-24.wav", 2, 4096 * 5 + 123, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", ""},
        {"clipping-mono-24.wav", 1, 4096 * 3 + 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", "-l 200"},
        {"extensible-24.wav", 2, 4096 * 2 + 3, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, "out.wav", "-l 150 -r 190"},
        {"16-to-24.wav", 2, 4096 * 2 + 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", "--format pcm24 -l 120"},
        {"24-to-16.wav", 2, 4096 * 2 + 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", "--format pcm16 -l 120"},
        {"24-to-float.wav", 2, 4096 * 2 + 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", "--format float"},
        {"float-to-24.wav", 2, 4096 * 2 + 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", "--format pcm24 -l 200"},
        {"specials.wav", 1, 0, 0, "out.wav", "--format pcm24 -l 120"},
        {"big-endian-24.aiff", 2, 4096 * 2 + 5, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "out.w64", "-l 190"},
        {"to-flac-24.wav", 2, 4096 * 3 + 11, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.flac", "-l 180"},
        {"from-flac-24.flac", 1, 4096 * 3 + 11, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.caf", ""},
    };
    for (const Case& c : cases) {
        const std::string in = dir.File(c.input);
        // A frame count of 0 marks specials.wav, which is already there and must not be replaced
        // by a tone.
        if (c.frames > 0) WriteTone(in, c.channels, {0.1, 0.4, 0.2, 0.7}, c.frames, c.format);
        // Empty until the first run of a case fills it; the later runs are compared with that one.
        std::string reference;
        // The order matters: the first setting, libsndfile alone without the extra threads,
        // provides the reference. The second brings back the threads, the third the direct sample
        // paths without the threads, and the empty one leaves the program at its defaults.
        for (const char* environment :
             {"TARGETON_PCM16=0 TARGETON_PCM24=0 TARGETON_FLOAT32=0 TARGETON_PIPELINE=0",
              "TARGETON_PCM16=0 TARGETON_PCM24=0 TARGETON_FLOAT32=0", "TARGETON_PIPELINE=0", ""}) {
            const std::string out = dir.File(c.output);
            // The settings stand before the program's name, so the shell applies them to that one
            // run and they do not leak into the next.
            const std::string command = std::string(environment) + " " TARGETON_HOST_PATH " process " + in + " " + out +
                                        " -q -j 1 " + c.arguments;
            ASSERT_EQ(RunCommand(command).status, 0) << command;
            const std::string bytes = WithoutPeakTime(ReadBytes(out));
            // Keeps the comparison from passing on files with next to nothing in them.
            EXPECT_GT(bytes.size(), 100u) << c.input;
            if (reference.empty()) {
                reference = bytes;
            } else {
                EXPECT_EQ(bytes, reference) << c.input << " with " << environment;
            }
        }
    }
}

}  // namespace
