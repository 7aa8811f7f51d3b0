// The LV2 and LADSPA plug-ins in the hosts that users already have: lilv's
// lv2info and lv2apply, sord_validate, ffmpeg's lv2 and ladspa filters, sox's
// ladspa effect, ladspa-sdk's analyseplugin, GStreamer's lv2 and ladspa
// wrappers, ecasound, and jalv on a private JACK server, against the
// reference host or the targets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_modules.h"
#include "sound_files.h"
#include "temp_dir.h"

namespace {

// How a run of one host is asked for the targets; `lock` only with two channels.
struct Targets {
    int channels;
    int left, right;
    bool lock;
    std::string Name() const {
        return std::to_string(channels) + " channels, " + std::to_string(left) + "/" + std::to_string(right) +
               (lock ? ", locked" : "");
    }
    double LeftLevel() const { return left * 0.01; }
    double RightLevel() const { return (lock ? left : right) * 0.01; }
};

const Targets kCases[] = {{2, 90, 70, false}, {1, 90, 0, false}, {2, 90, 70, true}};

class OutsideHosts : public testing::Test {
protected:
    void SetUp() override {
        // A folder holding the bundle alone, as an install does: lilv reports
        // every other folder of the build directory as a broken bundle.
        std::filesystem::create_directory(File("lv2"));
        std::filesystem::create_directory_symlink(TARGETON_BUILD_DIR "/targeton.lv2", File("lv2/targeton.lv2"));
        setenv("LV2_PATH", File("lv2").c_str(), 1);
        setenv("LADSPA_PATH", TARGETON_BUILD_DIR "/ladspa", 1);
        // GStreamer's plug-in registry of this test alone.
        setenv("GST_REGISTRY", File("gst-registry.bin").c_str(), 1);
        // Three seconds, not a whole number of 4096-frame blocks, louder in steps.
        WriteTone(File("in-1.wav"), 1, {0.1, 0.3, 0.6}, 132300);
        WriteTone(File("in-2.wav"), 2, {0.1, 0.3, 0.6}, 132300);
    }
    std::string File(const std::string& name) const { return dir.File(name); }
    std::string Input(const Targets& t) const { return File("in-" + std::to_string(t.channels) + ".wav"); }

    // The reference host's float output for the same targets.
    Sound Reference(const Targets& t) {
        std::string options = " --left " + std::to_string(t.left);
        if (t.channels == 2) options += t.lock ? " --lock" : " --right " + std::to_string(t.right);
        const std::string out = File("reference.wav");
        const Result r = RunCommand(std::string(TARGETON_HOST_PATH) + " process " + Input(t) + " " + out + options +
                                    " --format float --quiet");
        EXPECT_EQ(r.status, 0) << r.output;
        return ReadSound(out);
    }

    TempDir dir;
};

double LargestDifference(const Sound& a, const Sound& b) {
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.Frames(), b.Frames());
    if (a.samples.size() != b.samples.size()) return INFINITY;
    double largest = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) largest = std::max(largest, std::fabs(a.samples[i] - b.samples[i]));
    return largest;
}

std::string Lv2Controls(const Targets& t) {
    if (t.channels == 1) return "target=" + std::to_string(t.left);
    return "left_target=" + std::to_string(t.left) + "|right_target=" + std::to_string(t.right) +
           "|lock=" + (t.lock ? "1" : "0");
}

std::string LadspaControls(const Targets& t) {
    if (t.channels == 1) return "c0=" + std::to_string(t.left);
    return "c0=" + std::to_string(t.left) + "|c1=" + std::to_string(t.right) + "|c2=" + (t.lock ? "1" : "0");
}

const char* Plugin(const Targets& t, bool lv2) {
    if (lv2) return t.channels == 2 ? "urn\\\\:targeton\\\\:stereo" : "urn\\\\:targeton\\\\:mono";
    return t.channels == 2 ? "targeton_stereo" : "targeton_mono";
}

TEST_F(OutsideHosts, Lv2InfoListsThePortsAndTheBundleValidates) {
    struct Listing {
        const char* uri;
        std::vector<const char*> expected;
    } listings[] = {{"urn:targeton:stereo",
                     {"Targeton LV2 (stereo)",
                      "left_target",
                      "right_target",
                      "lock",
                      "in_l",
                      "in_r",
                      "out_l",
                      "out_r",
                      "hardRTCapable",
                      "Default:     80",
                      "Factory settings",
                      "Broadcast -1 dBFS",
                      "Quiet voice 50 %",
                      "Full scale 100 %",
                      "#toggled",
                      "#integer",
                      "Group:       urn:targeton:stereo:input",
                      "Group:       urn:targeton:stereo:output",
                      "port-groups#left",
                      "port-groups#right"}},
                    {"urn:targeton:mono",
                     {"Targeton LV2 (mono)", "Symbol:      target", "Symbol:      in", "out", "Factory settings",
                      "port-groups#center"}}};
    for (const Listing& l : listings) {
        const Result r = RunCommand(std::string("lv2info ") + l.uri + " 2>/dev/null");
        ASSERT_EQ(r.status, 0) << r.output;
        for (const char* text : l.expected)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    }

    const Result v = RunCommand(
        "sord_validate /usr/lib/lv2/core.lv2/*.ttl /usr/lib/lv2/units.lv2/*.ttl /usr/lib/lv2/port-groups.lv2/*.ttl "
        "/usr/lib/lv2/presets.lv2/*.ttl /usr/lib/lv2/schemas.lv2/*.ttl " TARGETON_BUILD_DIR "/targeton.lv2/*.ttl");
    EXPECT_EQ(v.status, 0) << v.output;
    EXPECT_NE(v.output.find("Found 0 errors"), std::string::npos) << v.output;
}

// One port as lv2info reads it from the bundle's data.
struct Lv2Port {
    bool control = false, input = false, integer = false, toggled = false;
    double minimum = NAN, maximum = NAN;
};

void ReadValue(const std::string& line, const char* label, double& value) {
    const size_t at = line.find(label);
    if (at != std::string::npos) value = std::stod(line.substr(at + std::string(label).size()));
}

// The ports of an lv2info listing, in the order listed; `indices` the numbers
// it gives them.
std::vector<Lv2Port> ListedPorts(const std::string& listing, std::vector<int>& indices) {
    std::vector<Lv2Port> ports;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("\tPort ", 0) == 0) {
            ports.emplace_back();
            indices.push_back(std::stoi(line.substr(6)));
        } else if (!ports.empty()) {
            Lv2Port& port = ports.back();
            port.control |= line.find("#ControlPort") != std::string::npos;
            port.input |= line.find("#InputPort") != std::string::npos;
            port.integer |= line.find("#integer") != std::string::npos;
            port.toggled |= line.find("#toggled") != std::string::npos;
            ReadValue(line, "Minimum:", port.minimum);
            ReadValue(line, "Maximum:", port.maximum);
        }
    }
    return ports;
}

// The bundle's data is written by a program of the build and the LADSPA
// descriptors are compiled, both from one port table: they must agree port by
// port on kind, direction, range and hints.
TEST_F(OutsideHosts, Lv2DataDescribesTheLadspaPlugInsPorts) {
    const std::pair<std::string, const char*> plugins[] = {{"urn:targeton:mono", "targeton_mono"},
                                                           {"urn:targeton:stereo", "targeton_stereo"}};
    for (const auto& [uri, label] : plugins) {
        SCOPED_TRACE(uri);
        const LADSPA_Descriptor* ladspa = FindLadspa(label);
        ASSERT_NE(ladspa, nullptr) << LadspaModule().Error();
        const Result r = RunCommand("lv2info " + uri + " 2>/dev/null");
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<int> indices;
        const std::vector<Lv2Port> ports = ListedPorts(r.output, indices);
        ASSERT_EQ(ports.size(), ladspa->PortCount) << r.output;
        for (size_t i = 0; i < ports.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "port " << i);
            const LADSPA_PortDescriptor kind = ladspa->PortDescriptors[i];
            const LADSPA_PortRangeHint& hint = ladspa->PortRangeHints[i];
            EXPECT_EQ(indices[i], static_cast<int>(i));
            EXPECT_EQ(ports[i].control, LADSPA_IS_PORT_CONTROL(kind) != 0);
            EXPECT_EQ(ports[i].input, LADSPA_IS_PORT_INPUT(kind) != 0);
            EXPECT_EQ(ports[i].integer, LADSPA_IS_HINT_INTEGER(hint.HintDescriptor) != 0);
            EXPECT_EQ(ports[i].toggled, LADSPA_IS_HINT_TOGGLED(hint.HintDescriptor) != 0);
            const bool ranged = ports[i].control && !ports[i].toggled;
            EXPECT_EQ(LADSPA_IS_HINT_BOUNDED_BELOW(hint.HintDescriptor) != 0, ranged);
            EXPECT_EQ(LADSPA_IS_HINT_BOUNDED_ABOVE(hint.HintDescriptor) != 0, ranged);
            if (ranged) {
                EXPECT_EQ(ports[i].minimum, hint.LowerBound);
                EXPECT_EQ(ports[i].maximum, hint.UpperBound);
            }
        }
    }
}

TEST_F(OutsideHosts, AnalysepluginListsBothLabels) {
    const Result r = RunCommand("analyseplugin " TARGETON_BUILD_DIR "/ladspa/targeton.so");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* text : {"\"targeton_mono\"", "\"targeton_stereo\"", "Targeton LADSPA (stereo)", "Hard Real-Time"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
}

// With blocks of 4096 frames from the start, ffmpeg's filters give the
// reference host's output up to float rounding.
TEST_F(OutsideHosts, FfmpegFiltersGiveTheReferenceHostsOutput) {
    for (const Targets& t : kCases) {
        const Sound reference = Reference(t);
        for (bool lv2 : {true, false}) {
            const std::string filter =
                lv2 ? std::string("lv2=p=") + Plugin(t, true) + ":c=" + Lv2Controls(t)
                    : std::string("ladspa=f=targeton:p=") + Plugin(t, false) + ":c=" + LadspaControls(t);
            const std::string out = File("ffmpeg.wav");
            const Result r = RunCommand("ffmpeg -nostdin -y -loglevel error -i " + Input(t) +
                                        " -af 'asetnsamples=n=4096:p=0," + filter + "' -c:a pcm_f32le " + out);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_LE(LargestDifference(ReadSound(out), reference), 1e-6)
                << (lv2 ? "lv2: " : "ladspa: ") << t.Name() << "\n"
                << r.output;
        }
    }
}

// sox hands 4096 frames a call and lv2apply one; either way the running peak
// lands on the targets by the end.
TEST_F(OutsideHosts, SoxAndLv2applyReachTheTargets) {
    for (const Targets& t : kCases) {
        std::string soxArgs = " " + std::to_string(t.left);
        std::string lv2Args = t.channels == 2 ? " -c left_target " + std::to_string(t.left) + " -c right_target " +
                                                    std::to_string(t.right) + " -c lock " + (t.lock ? "1" : "0")
                                              : " -c target " + std::to_string(t.left);
        if (t.channels == 2) soxArgs += " " + std::to_string(t.right) + (t.lock ? " 1" : " 0");
        const std::string commands[] = {
            "sox " + Input(t) + " " + File("sox.wav") + " ladspa targeton " + Plugin(t, false) + soxArgs,
            "lv2apply -i " + Input(t) + " -o " + File("lv2apply.wav") + lv2Args +
                " urn:targeton:" + (t.channels == 2 ? "stereo" : "mono") + " 2>/dev/null"};
        for (const std::string& command : commands) {
            const Result r = RunCommand(command);
            ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
            const Sound out = ReadSound(File(command.rfind("sox", 0) == 0 ? "sox.wav" : "lv2apply.wav"));
            ASSERT_EQ(out.channels, t.channels);
            const size_t lastTenth = out.Frames() * 9 / 10;
            constexpr double kLsb16 = 1.0 / 32768.0;
            EXPECT_NEAR(out.Peak(0, lastTenth), t.LeftLevel(), 2 * kLsb16) << command;
            if (t.channels == 2) {
                EXPECT_NEAR(out.Peak(1, lastTenth), t.RightLevel(), 2 * kLsb16) << command;
            }
        }
    }
}

// gst-inspect's lines for one property: its name, then its flags and type,
// indented further; empty when the element has no such property.
std::string GstProperty(const std::string& listing, const std::string& name) {
    std::istringstream lines(listing);
    std::string text;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  " + name + " ", 0) == 0) {
            inside = true;
        } else if (inside && line.rfind("   ", 0) != 0) {
            break;
        }
        if (inside) text += line + "\n";
    }
    return text;
}

// GStreamer names its elements after the LV2 URI and the LADSPA module and
// label, and their properties after the LV2 symbols and the LADSPA port names:
// the same properties in both wrappers, and the stereo plug-in offered as an
// audio filter by the lv2 wrapper only because its ports are grouped.
TEST_F(OutsideHosts, GstreamerOffersBothFormatsWithTheSameProperties) {
    struct Element {
        const char* name;
        std::vector<const char*> targets;
        bool lock;
        const char* defaultTarget;
    } elements[] = {
        {"urn-targeton-stereo", {"left-target", "right-target"}, true, "Default: 80"},
        {"ladspa-targeton-so-targeton-stereo", {"left-target", "right-target"}, true, "Default: 100"},
        {"urn-targeton-mono", {"target"}, false, "Default: 80"},
        {"ladspa-targeton-so-targeton-mono", {"target"}, false, "Default: 100"},
    };
    for (const Element& e : elements) {
        SCOPED_TRACE(e.name);
        const Result r = RunCommand(std::string("gst-inspect-1.0 ") + e.name);
        ASSERT_EQ(r.status, 0) << r.output;
        // The hints draw the targets as whole percent and the lock as a switch.
        for (const char* target : e.targets) {
            const std::string text = GstProperty(r.output, target);
            EXPECT_NE(text.find("Integer. Range: 0 - 200 " + std::string(e.defaultTarget)), std::string::npos)
                << target << "\n"
                << r.output;
        }
        const std::string lock = GstProperty(r.output, "lock");
        EXPECT_EQ(lock.find("Boolean. Default: false") != std::string::npos, e.lock) << r.output;
    }
    const Result presets = RunCommand("gst-inspect-1.0 urn-targeton-stereo");
    for (const char* label : {"Factory settings", "Broadcast -1 dBFS", "Quiet voice 50 %", "Full scale 100 %"})
        EXPECT_NE(presets.output.find(label), std::string::npos) << label << "\n" << presets.output;
}

// gst-launch-1.0 with either wrapper and ecasound with either format, as the
// README gives the commands; by the end the running peak lands on the targets.
TEST_F(OutsideHosts, GstreamerAndEcasoundReachTheTargets) {
    struct Host {
        const char* name;
        std::string (*command)(const Targets&, const std::string& in, const std::string& out);
    };
    const Host hosts[] = {
        {"gst-launch lv2",
         [](const Targets& t, const std::string& in, const std::string& out) {
             const std::string element = t.channels == 2 ? "urn-targeton-stereo left-target=" + std::to_string(t.left) +
                                                               " right-target=" + std::to_string(t.right) +
                                                               " lock=" + (t.lock ? "true" : "false")
                                                         : "urn-targeton-mono target=" + std::to_string(t.left);
             return "gst-launch-1.0 -q filesrc location=" + in + " ! wavparse ! audioconvert ! " + element +
                    " ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location=" + out;
         }},
        {"gst-launch ladspa",
         [](const Targets& t, const std::string& in, const std::string& out) {
             const std::string element =
                 t.channels == 2
                     ? "ladspa-targeton-so-targeton-stereo left-target=" + std::to_string(t.left) +
                           " right-target=" + std::to_string(t.right) + " lock=" + (t.lock ? "true" : "false")
                     : "ladspa-targeton-so-targeton-mono target=" + std::to_string(t.left);
             return "gst-launch-1.0 -q filesrc location=" + in + " ! wavparse ! audioconvert ! " + element +
                    " ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location=" + out;
         }},
        {"ecasound ladspa",
         [](const Targets& t, const std::string& in, const std::string& out) {
             const std::string controls = t.channels == 2 ? "targeton_stereo," + std::to_string(t.left) + "," +
                                                                std::to_string(t.right) + (t.lock ? ",1" : ",0")
                                                          : "targeton_mono," + std::to_string(t.left);
             return "ecasound -q -f:f32_le," + std::to_string(t.channels) + ",44100 -i " + in + " -o " + out +
                    " -el:" + controls + " </dev/null";
         }},
        {"ecasound lv2",
         [](const Targets& t, const std::string& in, const std::string& out) {
             const std::string controls = t.channels == 2 ? "urn:targeton:stereo," + std::to_string(t.left) + "," +
                                                                std::to_string(t.right) + (t.lock ? ",1" : ",0")
                                                          : "urn:targeton:mono," + std::to_string(t.left);
             return "ecasound -q -f:f32_le," + std::to_string(t.channels) + ",44100 -i " + in + " -o " + out +
                    " -elv2:" + controls + " </dev/null";
         }},
    };
    for (const Host& host : hosts) {
        for (const Targets& t : kCases) {
            const std::string out = File("out.wav");
            std::filesystem::remove(out);
            const std::string command = host.command(t, Input(t), out);
            const Result r = RunCommand(command);
            ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
            const Sound sound = ReadSound(out);
            ASSERT_EQ(sound.channels, t.channels) << command;
            const size_t lastTenth = sound.Frames() * 9 / 10;
            EXPECT_NEAR(sound.Peak(0, lastTenth), t.LeftLevel(), 1e-5) << host.name << ", " << t.Name();
            if (t.channels == 2) {
                EXPECT_NEAR(sound.Peak(1, lastTenth), t.RightLevel(), 1e-5) << host.name << ", " << t.Name();
            }
            EXPECT_LE(sound.Peak(0), t.LeftLevel() + 1e-5) << host.name << ", " << t.Name();
        }
    }
}

// ecasound gives 0 to every control that its option leaves out, not the
// plug-in's default: the targets are then 0 % and the output is silent, as
// the README warns.
TEST_F(OutsideHosts, EcasoundWithoutControlsWritesSilence) {
    const std::string out = File("out.wav");
    const Result r = RunCommand("ecasound -q -f:f32_le,2,44100 -i " + Input({2, 0, 0, false}) + " -o " + out +
                                " -el:targeton_stereo </dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    const Sound sound = ReadSound(out);
    EXPECT_EQ(sound.Peak(0), 0.0);
    EXPECT_EQ(sound.Peak(1), 0.0);
}

// A program of the test's own, in a process group of its own, ended (with
// everything it started) when the test ends, whatever its outcome.
class Daemon {
public:
    // Runs `command` with sh, its output into `log`, its standard input
    // from `input` (a path) or /dev/null.
    Daemon(const std::string& command, const std::string& log, const std::string& input = "/dev/null") {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            const int in = open(input.c_str(), O_RDONLY);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0) setpgid(pid, pid);
        group = pid;
    }
    ~Daemon() { Stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    bool Started() const { return pid > 0; }
    // Waits up to `seconds` for the program to end by itself; its exit
    // status, or -1 when it had to be stopped.
    int Wait(int seconds) {
        for (int tenth = 0; pid > 0 && tenth < seconds * 10; ++tenth) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                kill(-group, SIGTERM);  // anything it left behind in its group
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Stop();
        return -1;
    }
    void Stop() {
        if (pid <= 0) return;
        kill(-pid, SIGTERM);
        for (int tenth = 0; tenth < 50; ++tenth) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                kill(-pid, SIGKILL);  // anything it left behind in its group
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    pid_t group = -1;
};

// Polls `condition` ten times a second for up to `seconds`.
template <typename Condition>
bool WaitFor(Condition condition, int seconds) {
    for (int tenth = 0; tenth < seconds * 10; ++tenth) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// jalv on a JACK server of the test's own (dummy driver, a name no one else
// uses, no server started on demand): the preset chosen at jalv's prompt sets
// the controls, and a file played through it by ecasound comes back at the
// preset's targets.
TEST_F(OutsideHosts, JalvOnJackLoadsAPresetAndReachesItsTargets) {
    const std::string server = "targeton-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    const std::string in = File("in-jack.wav");
    WriteTone(in, 2, {0.2, 0.6}, 44100);

    Daemon jackd("exec jackd --no-realtime -n " + server + " -d dummy -r 44100 -p 1024", File("jackd.log"));
    ASSERT_TRUE(jackd.Started());
    const Result waited = RunCommand("jack_wait --wait --timeout 10");
    ASSERT_EQ(waited.status, 0) << waited.output << ReadBytes(File("jackd.log"));

    const std::string prompt = File("jalv-input");
    ASSERT_EQ(mkfifo(prompt.c_str(), 0600), 0);
    // jalv's standard input, held open by the test until the end: the child
    // opens the FIFO for reading before it runs jalv, and the test's end opens
    // once it has (without blocking, should the child never get there).
    Daemon jalv("exec stdbuf -oL jalv -n targeton -x urn:targeton:stereo", File("jalv.log"), prompt);
    signal(SIGPIPE, SIG_IGN);  // a jalv that died is reported, not a test killed
    int commands = -1;
    ASSERT_TRUE(WaitFor([&] { return (commands = open(prompt.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10));
    const std::unique_ptr<int, void (*)(int*)> closeCommands(&commands, [](int* fd) {
        if (*fd >= 0) close(*fd);
    });
    const auto hasPorts = [] { return RunCommand("jack_lsp").output.find("targeton:out_r") != std::string::npos; };
    ASSERT_TRUE(WaitFor(hasPorts, 10)) << ReadBytes(File("jalv.log"));

    // jalv reads the presets' data when it lists them: `presets` first.
    const std::string choose = "presets\npreset urn:targeton:stereo:preset:quiet-voice\n";
    ASSERT_EQ(write(commands, choose.data(), choose.size()), static_cast<ssize_t>(choose.size()));
    const auto presetLoaded = [&] {
        const std::string log = ReadBytes(File("jalv.log"));
        return log.find("(Quiet voice 50 %)") != std::string::npos &&
               log.find("right_target = 50.000000") != std::string::npos &&
               log.find("lock = 1.000000") != std::string::npos;
    };
    ASSERT_TRUE(WaitFor(presetLoaded, 10)) << ReadBytes(File("jalv.log"));

    // One ecasound, two chains: the file into jalv's inputs, jalv's outputs
    // into a file, for the file's second and a half of a period's latency.
    const std::string out = File("jack-out.wav");
    const Result played = RunCommand(
        "ecasound -q -G:jack,targeton-player,notransport -f:f32_le,2,44100 -a:play -i " + in +
        " -o jack_multi,targeton:in_l,targeton:in_r -a:record -i jack_multi,targeton:out_l,targeton:out_r -o " + out +
        " -t:1.5 </dev/null");
    ASSERT_EQ(played.status, 0) << played.output;
    close(commands);  // jalv ends with its standard input
    commands = -1;
    EXPECT_EQ(jalv.Wait(10), 0) << ReadBytes(File("jalv.log"));

    const Sound sound = ReadSound(out);
    ASSERT_EQ(sound.channels, 2);
    EXPECT_NEAR(sound.Peak(0), 0.5, 1e-5);
    EXPECT_NEAR(sound.Peak(1), 0.5, 1e-5);
}

// The filter-chain module as the README gives it, for the stereo plug-in in
// `format` at 90 / 70 %: LV2 controls by symbol, LADSPA controls by port name.
std::string FilterChainModule(PluginFormat format) {
    const std::string node =
        format == PluginFormat::Lv2
            ? "{ type = lv2 name = targeton plugin = \"urn:targeton:stereo\"\n"
              "            control = { left_target = 90 right_target = 70 lock = 0 } }"
            : "{ type = ladspa name = targeton plugin = targeton label = targeton_stereo\n"
              "            control = { \"Left target (%)\" = 90 \"Right target (%)\" = 70 \"Lock\" = 0 } }";
    return "  { name = libpipewire-module-filter-chain\n"
           "    args = {\n"
           "      node.description = \"Targeton\"\n"
           "      media.name = \"Targeton\"\n"
           "      filter.graph = {\n"
           "        nodes = [\n"
           "          " +
           node +
           "\n"
           "        ]\n"
           "      }\n"
           "      audio.channels = 2\n"
           "      audio.position = [ FL FR ]\n"
           "      capture.props = { node.name = \"targeton_input\" media.class = Audio/Sink }\n"
           "      playback.props = { node.name = \"targeton_output\" node.passive = true }\n"
           "    }\n"
           "  }\n";
}

// A PipeWire daemon of the test's own: its socket in the test's directory
// under a name no one else uses, a dummy driver, no session manager, no D-Bus.
std::string PrivateDaemonConfig(const std::string& name, const std::string& filterChain) {
    return "context.properties = {\n"
           "  core.daemon = true\n"
           "  core.name = " +
           name +
           "\n"
           "  default.clock.rate = 44100\n"
           "  default.clock.quantum = 1024\n"
           "  support.dbus = false\n"
           "  mem.allow-mlock = false\n"
           "}\n"
           "context.spa-libs = {\n"
           "  audio.convert.* = audioconvert/libspa-audioconvert\n"
           "  support.* = support/libspa-support\n"
           "}\n"
           "context.modules = [\n"
           "  { name = libpipewire-module-protocol-native }\n"
           "  { name = libpipewire-module-client-node }\n"
           "  { name = libpipewire-module-access }\n"
           "  { name = libpipewire-module-metadata }\n"
           "  { name = libpipewire-module-adapter }\n"
           "  { name = libpipewire-module-link-factory }\n"
           "  { name = libpipewire-module-spa-node-factory }\n" +
           filterChain +
           "]\n"
           "context.objects = [\n"
           "  { factory = spa-node-factory\n"
           "    args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }\n"
           "]\n";
}

// What a session manager would do: each node's ports as two planar float
// channels (dsp mode), so that they can be linked.
bool ConfigurePorts(const std::string& node, const char* direction) {
    const std::string config = std::string("{ \"direction\": \"") + direction +
                               "\", \"mode\": \"dsp\", \"format\": { \"mediaType\": \"audio\", \"mediaSubtype\": "
                               "\"raw\", \"format\": \"F32P\", \"rate\": 44100, \"channels\": 2, \"position\": "
                               "[ \"FL\", \"FR\" ] } }";
    return RunCommand("timeout 10 pw-cli set-param " + node + " PortConfig '" + config + "'").status == 0;
}

// PipeWire's filter-chain with the README's module, in a private daemon:
// pw-cat plays a file into the filter's sink, pw-cat records its output; the
// links are made by hand (there is no session manager).
TEST_F(OutsideHosts, PipewireFilterChainReachesTheTargets) {
    for (PluginFormat format : {PluginFormat::Lv2, PluginFormat::Ladspa}) {
        SCOPED_TRACE(FormatName(format));
        const std::string runtime = File(std::string("pipewire-") + FormatName(format));
        std::filesystem::create_directory(runtime);
        const std::string name = "targeton-test-" + std::to_string(getpid());
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("PIPEWIRE_REMOTE", name.c_str(), 1);
        const std::string config = runtime + "/daemon.conf";
        WriteBytes(config, PrivateDaemonConfig(name, FilterChainModule(format)));
        const std::string in = File("in-pipewire.wav"), out = runtime + "/out.wav";
        WriteTone(in, 2, {0.2, 0.6}, 44100);

        Daemon daemon("exec pipewire -c " + config, runtime + "/daemon.log");
        const auto nodes = [] { return RunCommand("timeout 10 pw-cli ls Node").output; };
        ASSERT_TRUE(WaitFor([&] { return nodes().find("\"targeton_output\"") != std::string::npos; }, 10))
            << ReadBytes(runtime + "/daemon.log");
        Daemon recorder(
            "exec pw-cat --record -P '{ node.name = targeton-recorder }' --rate 44100 --channels 2 "
            "--format f32 " +
                out,
            runtime + "/recorder.log");
        Daemon player("exec pw-cat --playback -P '{ node.name = targeton-player }' " + in, runtime + "/player.log");
        ASSERT_TRUE(WaitFor(
            [&] {
                const std::string listed = nodes();
                return listed.find("\"targeton-recorder\"") != std::string::npos &&
                       listed.find("\"targeton-player\"") != std::string::npos;
            },
            10));
        EXPECT_TRUE(ConfigurePorts("targeton_input", "Input"));
        EXPECT_TRUE(ConfigurePorts("targeton_output", "Output"));
        EXPECT_TRUE(ConfigurePorts("targeton-recorder", "Input"));
        EXPECT_TRUE(ConfigurePorts("targeton-player", "Output"));
        ASSERT_TRUE(WaitFor(
            [] {
                const std::string ports = RunCommand("timeout 10 pw-link --output --input").output;
                for (const char* port : {"targeton_input:playback_FR", "targeton_output:output_FR",
                                         "targeton-recorder:input_FR", "targeton-player:output_FR"})
                    if (ports.find(port) == std::string::npos) return false;
                return true;
            },
            10))
            << RunCommand("timeout 10 pw-link --output --input").output << ReadBytes(runtime + "/daemon.log");
        // The recorder first, so that the filter's output is taken from the
        // first sample the player sends.
        for (const char* link : {"targeton_output:output_FL targeton-recorder:input_FL",
                                 "targeton_output:output_FR targeton-recorder:input_FR",
                                 "targeton-player:output_FL targeton_input:playback_FL",
                                 "targeton-player:output_FR targeton_input:playback_FR"}) {
            const Result linked = RunCommand(std::string("timeout 10 pw-link ") + link);
            EXPECT_EQ(linked.status, 0) << link << "\n" << linked.output;
        }
        EXPECT_EQ(player.Wait(10), 0) << ReadBytes(runtime + "/player.log");
        recorder.Stop();  // pw-cat closes its file on SIGTERM
        daemon.Stop();

        const Sound sound = ReadSound(out);
        ASSERT_EQ(sound.channels, 2) << ReadBytes(runtime + "/recorder.log");
        EXPECT_GT(sound.Frames(), 44100u);
        EXPECT_NEAR(sound.Peak(0), 0.9, 1e-5);
        EXPECT_NEAR(sound.Peak(1), 0.7, 1e-5);
    }
}

}  // namespace
