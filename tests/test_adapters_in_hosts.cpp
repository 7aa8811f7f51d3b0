// The LV2 and LADSPA plug-ins in the hosts that users already have: lilv's
// lv2info and lv2apply, sord_validate, ffmpeg's lv2 and ladspa filters, sox's
// ladspa effect and ladspa-sdk's analyseplugin, against the reference host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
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
        setenv("LV2_PATH", TARGETON_BUILD_DIR, 1);
        setenv("LADSPA_PATH", TARGETON_BUILD_DIR "/ladspa", 1);
        // Three seconds, not a whole number of 4096-frame blocks, louder in steps.
        WriteTone(File("in-1.wav"), 1, {0.1, 0.3, 0.6}, 132300);
        WriteTone(File("in-2.wav"), 2, {0.1, 0.3, 0.6}, 132300);
    }
    std::string File(const std::string& name) const { return dir.File(name); }
    std::string Input(const Targets& t) const { return File("in-" + std::to_string(t.channels) + ".wav"); }

    // The reference host's float output for the same targets.
    Sound Reference(const Targets& t) {
        std::string options = " --left " + std::to_string(t.left);
        if (t.channels == 2) options += " --right " + std::to_string(t.right) + (t.lock ? " --lock" : "");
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
                     {"Targeton (stereo)", "left_target", "right_target", "lock", "in_l", "in_r", "out_l", "out_r",
                      "hardRTCapable", "Default:     80"}},
                    {"urn:targeton:mono", {"Targeton (mono)", "Symbol:      target", "Symbol:      in", "out"}}};
    for (const Listing& l : listings) {
        const Result r = RunCommand(std::string("lv2info ") + l.uri + " 2>/dev/null");
        ASSERT_EQ(r.status, 0) << r.output;
        for (const char* text : l.expected)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    }

    const Result v = RunCommand(
        "sord_validate /usr/lib/lv2/core.lv2/*.ttl /usr/lib/lv2/units.lv2/*.ttl "
        "/usr/lib/lv2/schemas.lv2/*.ttl " TARGETON_BUILD_DIR "/targeton.lv2/*.ttl");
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
    for (const char* text : {"\"targeton_mono\"", "\"targeton_stereo\"", "Targeton (stereo)", "Hard Real-Time"})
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

}  // namespace
