// The reference host end to end: the built `targeton` program run as a user
// runs it, on files made here and read back with libsndfile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sound_files.h"
#include "temp_dir.h"

namespace {

// Joins the program path and the arguments into one command string. Nothing is quoted here, so
// callers must write the arguments the way RunCommand's command line needs them.
Result Targeton(const std::string& arguments) { return RunCommand(std::string(TARGETON_HOST_PATH) + " " + arguments); }

// googletest builds a new fixture object for each test, so every test starts with its own TempDir,
// and file names can repeat between tests without clashing.
class HostCli : public testing::Test {
protected:
    // The host runs as a child process and inherits this variable, which keeps its registry inside
    // the test's own directory. The final 1 overwrites the value left by the previous test, which
    // named a different directory.
    void SetUp() override { setenv("TARGETON_REGISTRY_DIR", dir.File("registry").c_str(), 1); }
    std::string File(const std::string& name) const { return dir.File(name); }
    TempDir dir;
};

// One step of a 16-bit sample when full scale is 1.0. A target of 0.8 is 26214.4 steps, which no
// 16-bit sample can hold exactly, so peaks are compared with one step of slack.
constexpr double kLsb16 = 1.0 / 32768.0;

TEST_F(HostCli, RaisesAQuietOpeningThenLowersTheGainForLouderParts) {
    ASSERT_EQ(Targeton("generate-demo " + File("demo.wav") + " --seconds 5").status, 0);
    const Result r = Targeton("process " + File("demo.wav") + " " + File("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("final gain"), std::string::npos) << r.output;
    const Sound in = ReadSound(File("demo.wav")), out = ReadSound(File("out.wav"));
    ASSERT_EQ(out.Frames(), in.Frames());
    EXPECT_EQ(out.format, in.format) << "the input's format is kept";
    EXPECT_EQ(out.rate, 44100);
    // For 5 seconds of sound a fifth is about one second. The first and last fifths stand for the
    // quiet opening and the loud ending.
    const size_t fifth = in.Frames() / 5;
    for (int c = 0; c < 2; ++c) {
        EXPECT_LE(out.Peak(c), 0.8 + kLsb16) << "never above the target";
        EXPECT_GE(out.Peak(c, 0, fifth), 0.8 - kLsb16) << "the quiet opening reaches the target";
        EXPECT_GE(out.Peak(c, 4 * fifth), 0.8 - kLsb16);
    }
    // Input and output have equal frame counts, so peaks over the same range can be divided to
    // give the gain there. With an output peak near 0.8, a gain above 10 means the opening peaks
    // below about 0.08.
    const double openingGain = out.Peak(0, 0, fifth) / in.Peak(0, 0, fifth);
    const double closingGain = out.Peak(0, 4 * fifth) / in.Peak(0, 4 * fifth);
    EXPECT_GT(openingGain, 10.0);
    EXPECT_LT(closingGain, openingGain / 5) << "louder passages lower the gain";
}

TEST_F(HostCli, OneChannelAndFormats) {
    WriteTone(File("mono.wav"), 1, {0.25});
    Result r = Targeton("process " + File("mono.wav") + " " + File("mono-out.wav") + " --format float --quiet");
    ASSERT_EQ(r.status, 0) << r.output;
    const Sound out = ReadSound(File("mono-out.wav"));
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    // Float output has no 16-bit rounding, so the tolerance can be far below kLsb16. The 0.25 tone
    // needs a gain of 3.2 to reach 0.8.
    EXPECT_NEAR(out.Peak(0), 0.8, 1e-6);

    // Targets are percentages of full scale, so 200 asks for a peak of 2.0, which integer samples
    // can't hold.
    r = Targeton("process " + File("mono.wav") + " " + File("loud.wav") + " --left 200");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("clipped"), std::string::npos) << "integer formats clip beyond full scale";
}

TEST_F(HostCli, PresetsFromEveryStorageAndOverrides) {
    WriteTone(File("in.wav"), 2, {0.5});
    WriteBytes(File("p.ini"), "[Soft]\r\nTargL=50\r\nTargR=25\r\n");
    WriteBytes(File("p.xml"),
               "<?xml version=\"1.0\"?>\n<Presets>\n  <!-- kept -->\n  <Bank><Loud><TargL Value=\"100\"/>"
               "<TargR Value=\"90\"/></Loud></Bank>\n</Presets>\n");
    // This must run before the loop, because the --registry case reads back what is stored here.
    // The C++ literal yields two backslashes per separator, which a shell reading them unquoted
    // reduces to one.
    ASSERT_EQ(Targeton("preset convert --left 30 --right 60 --to-registry Software\\\\Targeton\\\\Test").status, 0);

    struct Case {
        std::string options;
        double left, right;
    };
    // The expected peaks are the percentages divided by 100, and 80 applies when nothing is given.
    // An explicit --right 70 beats the file's 25 while the left side keeps the file's 50. With
    // --lock the right side follows the left, so 25 gives way to 50.
    const Case cases[] = {
        {"", 0.8, 0.8},
        {"--ini " + File("p.ini") + " --section Soft", 0.5, 0.25},
        {"--xml " + File("p.xml") + " --element Bank/Loud", 1.0, 0.9},
        {"--registry Software\\\\Targeton\\\\Test", 0.3, 0.6},
        {"--ini " + File("p.ini") + " --section Soft --right 70", 0.5, 0.7},
        {"--ini " + File("p.ini") + " --section Soft --lock", 0.5, 0.5},
    };
    for (const Case& c : cases) {
        const Result r =
            Targeton("process " + File("in.wav") + " " + File("o.wav") + " --format double --quiet " + c.options);
        // Every case writes the same o.wav, so a failed run has to end the test here; otherwise
        // the peaks of the case before would be read.
        ASSERT_EQ(r.status, 0) << c.options << "\n" << r.output;
        const Sound out = ReadSound(File("o.wav"));
        EXPECT_NEAR(out.Peak(0), c.left, 1e-9) << c.options;
        EXPECT_NEAR(out.Peak(1), c.right, 1e-9) << c.options;
    }
    const Result show = Targeton("preset show --xml " + File("p.xml") + " --element Bank/Loud");
    // The whole output is compared, so an extra line or a changed order fails. The element has no
    // LochCh, which is shown as 0.
    EXPECT_EQ(show.output, "TargL=100\nTargR=90\nLochCh=0\n");
}

TEST_F(HostCli, ConvertKeepsTheRestOfAnXmlFile) {
    WriteBytes(File("p.xml"), "<Presets><!-- kept --><Other a=\"1\"/><Bank><Old TargL=\"x\"/></Bank></Presets>");
    Result r = Targeton("preset convert --left 60 --to-xml " + File("p.xml") + " --to-element Bank/New");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string text = ReadBytes(File("p.xml"));
    EXPECT_NE(text.find("<!-- kept -->"), std::string::npos) << text;
    // The search text stops before the end of the tag, so the spacing before the closing slash may
    // change when the file is rewritten.
    EXPECT_NE(text.find("<Other a=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("<Old TargL=\"x\""), std::string::npos) << text;
    // Only --left was given, so the right side is stored as the default 80.
    EXPECT_EQ(Targeton("preset show --xml " + File("p.xml") + " --element Bank/New").output,
              "TargL=60\nTargR=80\nLochCh=0\n");

    r = Targeton("preset convert --to-xml " + File("new.xml"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(ReadBytes(File("new.xml")).find("<Preset>"), std::string::npos) << "a new file's root is Preset";

    // With --lock the stored right value is 20, taken from the left, and not the default 80.
    r = Targeton("preset convert --lock --left 20 --to-ini " + File("out.ini") + " --to-section S");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Targeton("preset show --ini " + File("out.ini") + " --section S").output,
              "TargL=20\nTargR=20\nLochCh=1\n");
}

TEST_F(HostCli, BadInputsFailClearlyAndLeaveNoOutput) {
    WriteNotSound(File("three.wav"));  // a file that fails: more channels are processed now
    WriteTone(File("good.wav"), 2, {0.5});
    // Serves as a marker: these bytes must be unchanged after every failing run, including those
    // that name this file as output.
    WriteBytes(File("existing.wav"), "precious");
    // Builds 300 nested elements inside the root, 301 levels in all, to go past the limit of 256
    // that the error message must mention.
    std::string deep = "<a>";
    for (int i = 0; i < 300; ++i) deep += "<d>";
    for (int i = 0; i < 300; ++i) deep += "</d>";
    WriteBytes(File("deep.xml"), deep + "</a>");

    struct Case {
        std::string arguments, mentions;
    };
    const Case cases[] = {
        {"process " + File("three.wav") + " " + File("existing.wav"), "not a sound file"},
        {"process " + File("missing.wav") + " " + File("existing.wav"), "missing.wav"},
        {"process " + File("good.wav") + " " + File("existing.wav") + " --ini " + File("nope.ini") + " --section S",
         "nope.ini"},
        {"process " + File("good.wav") + " " + File("existing.wav") + " --xml " + File("deep.xml"), "256"},
        {"process " + File("good.wav") + " " + File("good.wav"), "overwrite an input"},
        {"process " + File("good.wav") + " " + File("existing.wav") + " --left 300", "--left: '300' is beyond"},
        {"process " + File("good.wav"), "OUTPUT"},
    };
    for (const Case& c : cases) {
        const Result r = Targeton(c.arguments);
        EXPECT_NE(r.status, 0) << c.arguments;
        EXPECT_NE(r.output.find(c.mentions), std::string::npos) << c.arguments << "\n" << r.output;
        EXPECT_EQ(ReadBytes(File("existing.wav")), "precious") << c.arguments;
    }
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
    // The four are three.wav, good.wav, existing.wav and deep.xml. A new entry of any kind, even a
    // registry directory, would break the count.
    EXPECT_EQ(entries, 4u) << "no temporary files left behind";
}

// The input comes through a pipe that is fed half the file and then waits, so
// the run is killed mid-file for certain, whatever the machine's speed.
TEST_F(HostCli, KilledRunLeavesNoPartialOutput) {
    ASSERT_EQ(Targeton("generate-demo " + File("source.wav") + " --seconds 20").status, 0);
    const std::string source = ReadBytes(File("source.wav"));
    ASSERT_EQ(mkfifo(File("pipe.wav").c_str(), 0600), 0);
    WriteBytes(File("out.wav"), "old");
    const pid_t child = fork();
    if (child == 0) {
        // The argument list is variadic, so its end must be a null of pointer type. _exit is
        // reached only if execl fails, and it keeps the forked copy from running on as a second
        // test program.
        execl(TARGETON_HOST_PATH, TARGETON_HOST_PATH, "process", File("pipe.wav").c_str(), File("out.wav").c_str(),
              "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Opening a FIFO for writing waits until a reader opens it, so the child has to be started
    // first.
    FILE* pipe = std::fopen(File("pipe.wav").c_str(), "wb");
    ASSERT_NE(pipe, nullptr);
    // Half the file is far more than a pipe buffers, so this write returns only after the host has
    // read most of it.
    std::fwrite(source.data(), 1, source.size() / 2, pipe);
    std::fflush(pipe);
    usleep(300000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The pipe stays open until the child is dead. Closing it earlier would give the host an end
    // of file, and it could finish by itself instead of waiting to be killed.
    std::fclose(pipe);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadBytes(File("out.wav")), "old");
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
    EXPECT_EQ(entries, 3u) << "nothing but the source, the pipe and the old output";
}

TEST_F(HostCli, TruncatedInputIsAnError) {
    ASSERT_EQ(Targeton("generate-demo " + File("full.wav") + " --seconds 2").status, 0);
    ASSERT_EQ(mkfifo(File("short.wav").c_str(), 0600), 0);
    // Here the child feeds the pipe, because Targeton keeps the parent busy until the host ends.
    // Reader and writer each wait for the other to open the FIFO, so they need separate processes.
    const pid_t feeder = fork();
    if (feeder == 0) {  // half the file, then the end of the pipe
        const std::string bytes = ReadBytes(File("full.wav"));
        FILE* pipe = std::fopen(File("short.wav").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size() / 2, pipe);
        // This flushes the buffered bytes and ends the stream for the reader. _exit doesn't flush
        // stdio, so the close can't be left to it.
        std::fclose(pipe);
        _exit(0);
    }
    const Result r = Targeton("process " + File("short.wav") + " " + File("out.wav") + " --quiet");
    waitpid(feeder, nullptr, 0);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("ends after"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(File("out.wav")));
}

TEST_F(HostCli, BatchModeNamesEachFailure) {
    WriteTone(File("a.wav"), 2, {0.5});
    WriteTone(File("b.wav"), 1, {0.2});
    WriteNotSound(File("c.wav"));  // a file that fails: more channels are processed now
    const Result r = Targeton("process " + File("a.wav") + " " + File("b.wav") + " " + File("c.wav") +
                              " --output-dir " + File("out") + " --jobs 2");
    // One bad file makes the whole batch return 1, yet the two good files must still be written,
    // each under its input's name in the output directory.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("c.wav: not a sound file"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 of 3 files processed"), std::string::npos) << r.output;
    EXPECT_NEAR(ReadSound(File("out/a.wav")).Peak(0), 0.8, kLsb16);
    EXPECT_NEAR(ReadSound(File("out/b.wav")).Peak(0), 0.8, kLsb16);
    EXPECT_FALSE(Exists(File("out/c.wav")));

    // With the input's own directory as output directory, the result path would be a.wav itself,
    // so the run must be refused.
    const Result same = Targeton("process " + File("a.wav") + " --output-dir " + dir.Path().string());
    EXPECT_NE(same.status, 0);
    EXPECT_NE(same.output.find("overwrite an input"), std::string::npos) << same.output;
}

TEST_F(HostCli, InfoAndHelp) {
    Result r = Targeton("info");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("Targeton"), std::string::npos);
    EXPECT_NE(r.output.find("Brenmoor Ltd"), std::string::npos);
    EXPECT_NE(r.output.find("0x00020000"), std::string::npos);
    EXPECT_NE(r.output.find("libtargeton.so"), std::string::npos);
    EXPECT_EQ(Targeton("process --help").status, 0);
    // none.so is never created, and the error has to name the path that could not be loaded.
    r = Targeton("info --plugin " + File("none.so"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("none.so"), std::string::npos) << r.output;
}

}  // namespace
