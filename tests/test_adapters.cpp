// The LV2 and LADSPA plug-ins driven in-process as their hosts drive them:
// descriptors, control ports, lock, block cutting, in-place buffers, activate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "adapter_modules.h"

namespace {

// Per-channel float buffers and the pointer arrays a host hands to run().
struct Buffers {
    // Both sides start at zero, so an output frame that run() leaves unwritten reads as silence in
    // Peak().
    Buffers(int channels, size_t frames) : channels(channels), in(channels), out(channels) {
        for (int c = 0; c < channels; ++c) {
            in[c].assign(frames, 0.0f);
            out[c].assign(frames, 0.0f);
        }
    }
    // Odd frames carry the full amplitude and even ones half of it with the sign flipped, so with
    // two frames or more the input peak is exactly `amplitude`. Only the inputs change; the
    // outputs keep what the last Run() left.
    void Fill(float amplitude) {
        for (auto& channel : in)
            for (size_t i = 0; i < channel.size(); ++i) channel[i] = i % 2 ? amplitude : -amplitude * 0.5f;
    }
    // Runs frames [from, from + frames); leaving `frames` at SIZE_MAX means up to the end. In
    // place, the input is first copied into `out` and the plug-in gets that one pointer for both
    // directions, so `in` survives and can be run again.
    void Run(AdapterInstance& plugin, bool inPlace = false, size_t from = 0, size_t frames = SIZE_MAX) {
        if (frames == SIZE_MAX) frames = in[0].size() - from;
        // A mono instance leaves the second pointer null in both arrays.
        const float* inputs[2] = {};
        float* outputs[2] = {};
        for (int c = 0; c < channels; ++c) {
            if (inPlace) std::copy(in[c].begin() + from, in[c].begin() + from + frames, out[c].begin() + from);
            inputs[c] = (inPlace ? out[c].data() : in[c].data()) + from;
            outputs[c] = out[c].data() + from;
        }
        plugin.Run(inputs, outputs, static_cast<uint32_t>(frames));
    }
    // Scans the whole output, not just the range last run, so after a partial Run() it also sees
    // older frames.
    float Peak(int channel) const {
        float peak = 0;
        for (float v : out[channel]) peak = std::max(peak, std::fabs(v));
        return peak;
    }
    int channels;
    std::vector<std::vector<float>> in, out;
};

TEST(AdapterDescriptors, NameEveryPlugIn) {
    auto lv2 = Lv2Module().Symbol<LV2_Descriptor_Function>("lv2_descriptor");
    ASSERT_NE(lv2, nullptr) << Lv2Module().Error();
    EXPECT_STREQ(lv2(0)->URI, "urn:targeton:mono");
    EXPECT_STREQ(lv2(1)->URI, "urn:targeton:stereo");
    // A null descriptor one past the last index is how a host finds the end of the list.
    EXPECT_EQ(lv2(2), nullptr);

    auto ladspa = LadspaModule().Symbol<LADSPA_Descriptor_Function>("ladspa_descriptor");
    ASSERT_NE(ladspa, nullptr) << LadspaModule().Error();
    // The port names are what PipeWire's filter-chain configurations name
    // LADSPA controls by, and what GStreamer makes its properties of.
    struct Expected {
        const char* label;
        const char* name;
        // The port count is the controls plus the audio ports: 1 + 2 = 3 for mono, 3 + 4 = 7 for
        // stereo.
        unsigned long id, ports;
        std::vector<std::string> portNames;
    };
    const Expected expected[] = {
        {"targeton_mono", "Targeton LADSPA (mono)", 0x54A801, 3, {"Target (%)", "Input", "Output"}},
        {"targeton_stereo",
         "Targeton LADSPA (stereo)",
         0x54A802,
         7,
         {"Left target (%)", "Right target (%)", "Lock", "Input L", "Input R", "Output L", "Output R"}}};
    for (unsigned long i = 0; i < 2; ++i) {
        const LADSPA_Descriptor* d = ladspa(i);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->Label, expected[i].label);
        EXPECT_STREQ(d->Name, expected[i].name);
        EXPECT_EQ(d->UniqueID, expected[i].id);
        EXPECT_EQ(d->PortCount, expected[i].ports);
        // Compares order as well as spelling: a port's position in this list is the index that
        // connect_port takes.
        EXPECT_EQ(std::vector<std::string>(d->PortNames, d->PortNames + d->PortCount), expected[i].portNames);
        EXPECT_TRUE(LADSPA_IS_HARD_RT_CAPABLE(d->Properties));
        EXPECT_FALSE(LADSPA_IS_INPLACE_BROKEN(d->Properties));
    }
    EXPECT_EQ(ladspa(2), nullptr);
}

// Holds no state: each test passes GetParam() to MakeAdapter, so one body covers both formats.
class Adapter : public testing::TestWithParam<PluginFormat> {};

// A host that connects a port the plug-in does not have (its count, or any
// index beyond) changes nothing: every real port keeps its buffer.
TEST(AdapterPorts, AConnectionBeyondThePortsIsIgnored) {
    for (int channels : {1, 2}) {
        const LADSPA_Descriptor* d = FindLadspa(channels == 2 ? "targeton_stereo" : "targeton_mono");
        ASSERT_NE(d, nullptr);
        LADSPA_Handle h = d->instantiate(d, 48000);
        ASSERT_NE(h, nullptr);
        d->activate(h);
        // Target 50 over a constant input of 0.25 gives a gain of 0.5 / 0.25 = 2, hence the
        // expected 0.5. A control or buffer displaced by a stray connection would change that
        // result.
        float controls[3] = {50.0f, 50.0f, 0.0f}, stray = 0.0f;
        std::vector<float> in[2] = {std::vector<float>(256, 0.25f), std::vector<float>(256, 0.25f)};
        std::vector<float> out[2] = {std::vector<float>(256, 0.0f), std::vector<float>(256, 0.0f)};
        // One counter runs through the three loops, giving the order controls, inputs, outputs: 0,
        // 1, 2 for mono and 0 to 6 for stereo.
        unsigned long port = 0;
        for (int k = 0; k < (channels == 2 ? 3 : 1); ++k) d->connect_port(h, port++, &controls[k]);
        for (int c = 0; c < channels; ++c) d->connect_port(h, port++, in[c].data());
        for (int c = 0; c < channels; ++c) d->connect_port(h, port++, out[c].data());
        // The first two values test the boundary itself. The largest ones would turn into -1 if
        // the index were narrowed to a signed 32-bit integer before the range check.
        for (unsigned long beyond : {d->PortCount, d->PortCount + 1, 255ul, 0xFFFFFFFFul, ~0ul})
            d->connect_port(h, beyond, &stray);
        // Connecting only hands over addresses, so the effect of a wrongly accepted one shows once
        // run() reads and writes through them.
        d->run(h, 256);
        for (int c = 0; c < channels; ++c) {
            EXPECT_EQ(out[c][0], 0.5f) << channels << " channels, channel " << c;
            EXPECT_EQ(out[c][255], 0.5f);
        }
        // Still zero, so no output was written through the stray pointer.
        EXPECT_EQ(stray, 0.0f);
        d->cleanup(h);
    }
}

// Fractions round to the nearest whole target (79.6 and 80.4 both give 80), values outside 0 to
// 200 are clamped (250 gives 200, -3 gives 0), and NaN gives 80, the target an untouched control
// has. For 90, the input peak of 0.5 gets a gain of 0.9 / 0.5 = 1.8 and comes out at 0.9.
TEST_P(Adapter, ControlValuesBecomeWholeTargetsWithinTheRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float control;
        float level;  // the output peak: target x 0.01
    } cases[] = {{90, 0.9f}, {79.6f, 0.8f}, {80.4f, 0.8f}, {250, 2.0f}, {-3, 0.0f}, {nan, 0.8f}, {0, 0.0f}};
    for (const Case& c : cases) {
        for (int channels : {1, 2}) {
            auto plugin = MakeAdapter(GetParam(), channels);
            ASSERT_NE(plugin, nullptr);
            plugin->SetControl(0, c.control);
            // Differs from the default of 80 and from every left target in the table, so a right
            // channel that picked up the wrong control would show.
            if (channels == 2) plugin->SetControl(1, 70);
            Buffers b(channels, 1000);
            b.Fill(0.5f);
            b.Run(*plugin);
            EXPECT_NEAR(b.Peak(0), c.level, 1e-6) << "control " << c.control << ", " << channels << " channels";
            if (channels == 2) {
                EXPECT_NEAR(b.Peak(1), 0.7f, 1e-6);
            }
        }
    }
}

TEST_P(Adapter, LockMakesTheRightTargetFollowTheLeft) {
    for (float lock : {0.0f, 1.0f}) {
        auto plugin = MakeAdapter(GetParam(), 2);
        ASSERT_NE(plugin, nullptr);
        plugin->SetControl(0, 90);
        plugin->SetControl(1, 30);
        plugin->SetControl(2, lock);
        // 5000 frames make two blocks, 4096 and 904. The peak is the same in both, so the gain
        // does not change at the cut.
        Buffers b(2, 5000);
        b.Fill(0.25f);
        b.Run(*plugin);
        EXPECT_NEAR(b.Peak(0), 0.9f, 1e-6);
        // Locked, the right channel ignores its own control of 30 and reaches the left target of
        // 90.
        EXPECT_NEAR(b.Peak(1), lock ? 0.9f : 0.3f, 1e-6) << "lock " << lock;
    }
}

// The effect sees blocks of 4096 frames from each call's start, so one call of
// 10000 frames equals calls of 4096, 4096 and 1808, in place or not.
TEST_P(Adapter, OneLongCallEqualsItsBlocksInPlace) {
    for (int channels : {1, 2}) {
        Buffers whole(channels, 10000);
        // The fixed seed repeats the same noise on each run. Its range grows from 0.1 at frame 0
        // to about 0.93 at frame 9999, so the running peak rises from block to block and a cut at
        // another place would give other gains.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (auto& channel : whole.in)
            for (size_t i = 0; i < channel.size(); ++i) channel[i] = u(rng) * (0.1f + static_cast<float>(i) / 12000);
        // Copied after the input is filled, so both runs see the same samples.
        Buffers pieces = whole;
        // Two instances, because the running peak carries over between calls and the first run
        // would otherwise change the second.
        auto a = MakeAdapter(GetParam(), channels), b = MakeAdapter(GetParam(), channels);
        ASSERT_TRUE(a && b);
        whole.Run(*a);
        pieces.Run(*b, true, 0, 4096);
        pieces.Run(*b, true, 4096, 4096);
        pieces.Run(*b, true, 8192, 1808);
        for (int c = 0; c < channels; ++c) EXPECT_EQ(whole.out[c], pieces.out[c]) << channels << " channels";
    }
}

TEST_P(Adapter, NewTargetsKeepThePeakAndActivateStartsAfresh) {
    auto plugin = MakeAdapter(GetParam(), 2);
    ASSERT_NE(plugin, nullptr);
    Buffers loud(2, 4096), quiet(2, 4096);
    loud.Fill(1.0f);
    quiet.Fill(0.5f);
    loud.Run(*plugin);
    EXPECT_NEAR(loud.Peak(0), 0.8f, 1e-6);

    // Only the left target changes. With the peak still 1.0, the gains are 0.4 and 0.8, so a quiet
    // input of 0.5 gives 0.2 and 0.4.
    plugin->SetControl(0, 40);
    quiet.Run(*plugin);
    EXPECT_NEAR(quiet.Peak(0), 0.2f, 1e-6) << "the running peak of 1.0 stays";
    EXPECT_NEAR(quiet.Peak(1), 0.4f, 1e-6);

    // With the peaks forgotten, the next block's own 0.5 counts: the gains become 0.8 and 1.6, and
    // the outputs 0.4 and 0.8.
    plugin->Activate();
    quiet.Run(*plugin);
    EXPECT_NEAR(quiet.Peak(0), 0.4f, 1e-6) << "activate restarts the peaks";
    EXPECT_NEAR(quiet.Peak(1), 0.8f, 1e-6) << "and keeps the controls";
}

// The effect's definition over a host's float channels: blocks of 4096 from
// the call's start, the peaks and gains in doubles, each output narrowed.
std::vector<std::vector<float>> ReferenceRun(const std::vector<std::vector<float>>& in, uint32_t targL,
                                             uint32_t targR) {
    std::vector<std::vector<float>> out = in;
    // Declared outside the block loop: the peaks only rise during a call, so a loud block also
    // lowers the gain of the blocks after it.
    double peak[2] = {0.0, 0.0};
    const size_t frames = in[0].size();
    for (size_t start = 0; start < frames; start += 4096) {
        const size_t end = std::min(frames, start + 4096);
        // The block's own samples enter the peak before its gain is worked out, so even its first
        // frames are scaled by a maximum found later in the block.
        for (size_t c = 0; c < in.size(); ++c)
            for (size_t i = start; i < end; ++i) peak[c] = std::max(peak[c], std::fabs(static_cast<double>(in[c][i])));
        const auto usable = [](double gain) { return std::isfinite(gain) ? gain : 1.0; };
        // A silent channel keeps a gain of 1, which avoids dividing by zero. The two sides order
        // their operations differently, (target x 0.01) / peak and (0.01 / peak) x target, which
        // can round differently in the last bit. The results are compared exactly, so the two
        // forms must not be merged.
        const double gain[2] = {peak[0] == 0.0 ? 1.0 : usable((targL * 0.01) / peak[0]),
                                peak[1] == 0.0 ? 1.0 : usable((0.01 / peak[1]) * targR)};
        for (size_t c = 0; c < in.size(); ++c)
            for (size_t i = start; i < end; ++i)
                out[c][i] = static_cast<float>(static_cast<double>(in[c][i]) * gain[c]);
    }
    return out;
}

// However a host lays out its buffers (apart, in place, channels swapped in
// place, one input for both channels, the left output over the right input,
// an output one frame past its input in the same array), every output frame
// is the effect of the input as it was when run() began.
TEST_P(Adapter, EveryBufferLayoutGivesTheEffectOfTheInput) {
    enum class Layout { Apart, InPlace, SwappedInPlace, SharedInput, LeftOverRightInput, ShiftedByOne };
    const struct {
        Layout layout;
        const char* name;
        int channels;
    } layouts[] = {{Layout::Apart, "apart", 1},
                   {Layout::Apart, "apart", 2},
                   {Layout::InPlace, "in place", 1},
                   {Layout::InPlace, "in place", 2},
                   {Layout::SwappedInPlace, "swapped in place", 2},
                   {Layout::SharedInput, "one input for both", 2},
                   {Layout::LeftOverRightInput, "left output over the right input", 2},
                   {Layout::ShiftedByOne, "output one frame past the input", 1},
                   {Layout::ShiftedByOne, "output one frame past the input", 2}};
    for (const auto& l : layouts) {
        // The shifted layout's output runs into the input of the call's next
        // block: one block only, as nothing defines more.
        const size_t frames = l.layout == Layout::ShiftedByOne ? 4000 : 10000;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<std::vector<float>> source(l.channels, std::vector<float>(frames));
        for (auto& channel : source)
            for (size_t i = 0; i < frames; ++i) channel[i] = u(rng) * (0.1f + static_cast<float>(i) / 12000);
        if (l.layout == Layout::SharedInput) source[1] = source[0];
        // Worked out from `source`, which the plug-in never touches, with the same targets that
        // are set on the instance below.
        const auto expected = ReferenceRun(source, 90, 70);

        // The extra frame takes the last write of the shifted layout. The fill of -7 lies outside
        // anything the effect can produce here, so an unwritten output frame cannot pass for a
        // right one.
        std::vector<std::vector<float>> memory(2, std::vector<float>(frames + 1, -7.0f)), spare = memory;
        const float* inputs[2] = {};
        float* outputs[2] = {};
        for (int c = 0; c < l.channels; ++c) {
            std::copy(source[c].begin(), source[c].end(), memory[c].begin());
            inputs[c] = memory[c].data();
            outputs[c] = spare[c].data();
        }
        // Each channel starts with its input in `memory` and its output in `spare`; a layout only
        // redirects pointers.
        switch (l.layout) {
            case Layout::Apart:
                break;
            case Layout::InPlace:
                outputs[0] = memory[0].data(), outputs[1] = memory[1].data();
                break;
            case Layout::SwappedInPlace:
                // Each output lies over the other channel's input, so finishing one channel before
                // reading the other would destroy input still needed.
                outputs[0] = memory[1].data(), outputs[1] = memory[0].data();
                break;
            case Layout::SharedInput:
                inputs[1] = memory[0].data();
                break;
            case Layout::LeftOverRightInput:
                outputs[0] = memory[1].data();
                break;
            case Layout::ShiftedByOne:
                // Output frame i is input frame i + 1, so a plain forward loop would read back its
                // own results.
                for (int c = 0; c < l.channels; ++c) outputs[c] = memory[c].data() + 1;
                break;
        }
        // A new instance for each layout, so no peak is left from the one before.
        auto plugin = MakeAdapter(GetParam(), l.channels);
        ASSERT_NE(plugin, nullptr);
        plugin->SetControl(0, 90);
        if (l.channels == 2) plugin->SetControl(1, 70);
        plugin->Run(inputs, outputs, static_cast<uint32_t>(frames));
        for (int c = 0; c < l.channels; ++c) {
            const std::vector<float> got(outputs[c], outputs[c] + frames);
            EXPECT_EQ(got, expected[c]) << l.name << ", " << l.channels << " channels, channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Adapter, testing::Values(PluginFormat::Lv2, PluginFormat::Ladspa),
                         [](const auto& info) { return std::string(FormatName(info.param)); });

}  // namespace
