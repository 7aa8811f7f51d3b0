// The built library as a host sees it: loaded at run time, driven only through
// its exported names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "case_names.h"
#include "loaded_plugin.h"

namespace {

// A source that records every pull and delivers a scripted number of samples.
struct RecordingSource {
    struct Pull {
        uint32_t count;
        ptrdiff_t leftOffset;  // in samples from the caller's Left
        bool rightNull;
    };
    // Must point at the buffer the test passes as Left before the first pull, because the recorded
    // offset is a pointer difference and has a meaning only within one array.
    const double* callerLeft = nullptr;
    std::vector<uint32_t> script;  // samples to report per pull; beyond it, the full count
    double value = 0.5;            // written at every sample the pull fills
    bool fillWholeBlock = false;   // write all Count samples even when reporting fewer
    std::vector<Pull> pulls;

    // The callback is a plain function, so the source's address travels as the integer context and
    // is cast back here. The source therefore has to outlive every ProcessStream call that may
    // pull from it.
    static uint32_t TARGETON_CALL Pull_(uintptr_t context, SampleBlock* block) {
        auto* self = reinterpret_cast<RecordingSource*>(context);
        return self->Deliver(*block);
    }
    // The pull is recorded before the script is read, so pulls.size() - 1 is the index of the
    // current pull. With the script {4096, 100} the second pull reports 100 and a third would
    // report its full Count.
    uint32_t Deliver(SampleBlock& block) {
        pulls.push_back({block.Count, block.Left - callerLeft, block.Right == nullptr});
        const uint32_t report = pulls.size() <= script.size() ? script[pulls.size() - 1] : block.Count;
        // A scripted report may exceed the request. The minimum keeps the writes inside the block
        // while the larger number is still returned, so 5000 reported on a pull of 4096 writes
        // 4096 samples.
        const uint32_t written = fillWholeBlock ? block.Count : std::min(report, block.Count);
        for (uint32_t i = 0; i < written; ++i) {
            block.Left[i] = value;
            // The right channel gets the opposite sign, so swapped or duplicated channels show up
            // in the expected values.
            if (block.Right) block.Right[i] = -value;
        }
        return report;
    }
};

WAVEFORMATEX Format(uint16_t channels) {
    WAVEFORMATEX f{};
    f.nChannels = channels;
    return f;
}

class PluginRuntime : public testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body but still run TearDown, which is why
    // TearDown checks instance for null.
    void SetUp() override {
        ASSERT_TRUE(Plugin().Loaded()) << "missing exports: " << Plugin().Missing();
        ASSERT_EQ(Plugin().Initialize(nullptr, nullptr, nullptr, &instance), 1u);
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override {
        if (instance) {
            Plugin().CloseStream(instance);
            Plugin().Free(instance);
        }
    }
    // Installs the pull function first, then opens the stream. It may be called again on an
    // instance whose stream is already open. A failed ASSERT leaves only this helper, and the
    // calling test continues.
    void Open(RecordingSource& source, uint16_t channels = 2) {
        const WAVEFORMATEX format = Format(channels);
        ASSERT_EQ(Plugin().SetStreamCallBack(&RecordingSource::Pull_, reinterpret_cast<uintptr_t>(&source), instance),
                  1u);
        ASSERT_EQ(Plugin().OpenStream(instance, &format), 1u);
    }
    // Filled by SetUp and released by TearDown. A test that frees it itself must set it back to
    // null, or it would be freed twice.
    EffectInstance* instance = nullptr;
};

TEST(PluginExports, InfoRecordBytes) {
    LoadedPlugin& p = Plugin();
    ASSERT_TRUE(p.Loaded()) << p.Missing();
    unsigned char bytes[sizeof(PlugInInfoRecord)];
    // The fill pattern shows which fields the call writes: Reserved0 has to come back as zero,
    // while Reserved1 has to keep its 0xA5 bytes.
    std::memset(bytes, 0xA5, sizeof bytes);
    PlugInInfoRecord* info = reinterpret_cast<PlugInInfoRecord*>(bytes);
    info->Size = sizeof(PlugInInfoRecord);
    ASSERT_EQ(p.PlugInInfo(info), 1u);
    EXPECT_EQ(info->Size, sizeof(PlugInInfoRecord));
    EXPECT_EQ(info->Reserved0, 0u);
    EXPECT_STREQ(info->Name, "Targeton");
    EXPECT_STREQ(info->Vendor, "Brenmoor Ltd");
    EXPECT_EQ(info->Version, 0x00020000u);
    EXPECT_EQ(info->Reserved1, 0xA5A5A5A5u);

    // The sizes tried are 0, four bytes too many, and 24 with 8-byte pointers or 28 with 4-byte
    // ones. A refused call must return 0 and leave every byte of the record as it was, hence the
    // comparison with a snapshot.
    for (uint32_t wrongSize :
         {0u, static_cast<uint32_t>(sizeof(PlugInInfoRecord) + 4), 24u + (sizeof(void*) == 4 ? 4u : 0u)}) {
        std::memset(bytes, 0x5A, sizeof bytes);
        std::memcpy(bytes, &wrongSize, sizeof wrongSize);
        unsigned char before[sizeof bytes];
        std::memcpy(before, bytes, sizeof bytes);
        EXPECT_EQ(p.PlugInInfo(info), 0u) << wrongSize;
        EXPECT_EQ(std::memcmp(before, bytes, sizeof bytes), 0) << wrongSize;
    }
}

#if !defined(_WIN32)
TEST_F(PluginRuntime, NoSettingsPanelWithoutAWindowSystem) {
    EXPECT_EQ(Plugin().CreateSettingsWindow(nullptr, instance), nullptr);
}
#endif

TEST(PluginExports, NoAdditionalCdeclDecorations) {
    // Hosts look the names up plainly; decorated forms must not exist.
    EXPECT_EQ(Plugin().Symbol("_PlugInInfo"), nullptr);
    // On 32-bit Windows the suffix @4 marks a stdcall function taking four bytes of arguments.
    EXPECT_EQ(Plugin().Symbol("PlugInInfo@4"), nullptr);
}

struct SplitCase {
    const char* name;
    uint32_t count;
    std::vector<uint32_t> script;  // what each pull reports
    // The sum of the reports up to and including the first short one: for ShortSecond, 4096 + 100
    // = 4196.
    uint32_t expected;
    std::vector<std::pair<uint32_t, ptrdiff_t>> pulls;  // count and offset of each pull
};
// gtest finds this overload through the parameter's namespace and prints the case by its name in
// failure messages.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Splitting : public PluginRuntime, public testing::WithParamInterface<SplitCase> {};

TEST_P(Splitting, PullsPiecesAndStopsAtAShortOne) {
    const SplitCase& c = GetParam();
    const double sentinel = 7.0;
    // The eight extra samples catch writes past the request. They also keep the vectors from being
    // empty in the Zero case, so that the right pointer is not null there either.
    std::vector<double> left(c.count + 8, sentinel), right(c.count + 8, sentinel);
    RecordingSource source;
    source.callerLeft = left.data();
    source.script = c.script;
    Open(source);
    SampleBlock block{c.count, left.data(), right.data()};
    EXPECT_EQ(Plugin().ProcessStream(&block, instance), c.expected);
    // Fatal, because the loop below indexes source.pulls by the expected number of pulls.
    ASSERT_EQ(source.pulls.size(), c.pulls.size());
    for (size_t i = 0; i < c.pulls.size(); ++i) {
        EXPECT_EQ(source.pulls[i].count, c.pulls[i].first) << "pull " << i;
        EXPECT_EQ(source.pulls[i].leftOffset, c.pulls[i].second) << "pull " << i;
        EXPECT_FALSE(source.pulls[i].rightNull);
    }
    for (uint32_t i = 0; i < c.expected; ++i) {
        ASSERT_DOUBLE_EQ(left[i], 0.8) << i;  // 0.5 against the peak 0.5, target 80
        ASSERT_DOUBLE_EQ(right[i], -0.8) << i;
    }
    // The source writes no more than it reports here, so everything from expected on must still be
    // the sentinel. A gain applied too far would show as 7.0 * 1.6 = 11.2.
    for (size_t i = c.expected; i < left.size(); ++i) {
        ASSERT_EQ(left[i], sentinel) << i;
        ASSERT_EQ(right[i], sentinel) << i;
    }
    EXPECT_EQ(block.Count, c.count);  // the caller's block is not changed
}

// A piece holds at most 4096 samples, so 10000 splits into 4096, 4096 and 1808. An empty script
// means that every pull is filled. A request for zero samples still makes one pull, with a count
// of 0.
INSTANTIATE_TEST_SUITE_P(
    Requests, Splitting,
    testing::Values(SplitCase{"One4096", 4096, {}, 4096, {{4096, 0}}},
                    SplitCase{"Over4097", 4097, {}, 4097, {{4096, 0}, {1, 4096}}},
                    SplitCase{"Exact8192", 8192, {}, 8192, {{4096, 0}, {4096, 4096}}},
                    SplitCase{"Rem10000", 10000, {}, 10000, {{4096, 0}, {4096, 4096}, {1808, 8192}}},
                    SplitCase{"ShortSecond", 10000, {4096, 100}, 4196, {{4096, 0}, {4096, 4096}}},
                    SplitCase{"ShortLast", 10000, {4096, 4096, 1000}, 9192, {{4096, 0}, {4096, 4096}, {1808, 8192}}},
                    SplitCase{"EmptyFirst", 10000, {0}, 0, {{4096, 0}}}, SplitCase{"Zero", 0, {}, 0, {{0, 0}}},
                    SplitCase{"ShortSingle", 300, {10}, 10, {{300, 0}}}),
    CaseName{});

TEST_F(PluginRuntime, ShortPullLeavesTheRestAsThePullWroteIt) {
    std::vector<double> left(10000, 7.0), right(10000, 7.0);
    RecordingSource source;
    source.callerLeft = left.data();
    source.script = {4096, 100};
    // The second pull fills samples 4096 to 8191 but reports 100, so scaling has to end at sample
    // 4195 and the raw values stay behind it.
    source.fillWholeBlock = true;
    Open(source);
    SampleBlock block{10000, left.data(), right.data()};
    ASSERT_EQ(Plugin().ProcessStream(&block, instance), 4196u);
    EXPECT_DOUBLE_EQ(left[4195], 0.8);
    EXPECT_EQ(left[4196], 0.5);  // written by the pull, not scaled
    EXPECT_EQ(right[8191], -0.5);
    EXPECT_EQ(left[8192], 7.0);  // never pulled
}

TEST_F(PluginRuntime, OverReportingPullCountsAsTheRequestedSamples) {
    std::vector<double> left(6000, 7.0);
    RecordingSource source;
    source.callerLeft = left.data();
    // The request splits into 4096 and 4, and both pulls report 5000. Each report has to be cut to
    // its own piece, giving 4096 + 4 = 4100. Sample 4100 is the first one past the request.
    source.script = {5000, 5000};
    Open(source, 1);
    SampleBlock block{4100, left.data(), nullptr};
    EXPECT_EQ(Plugin().ProcessStream(&block, instance), 4100u);
    EXPECT_EQ(left[4100], 7.0);
    ASSERT_EQ(source.pulls.size(), 2u);
}

TEST_F(PluginRuntime, OneChannelBlockGetsANullRightOnEveryPull) {
    std::vector<double> left(10000, 0.0);
    RecordingSource source;
    source.callerLeft = left.data();
    Open(source, 2);  // a two-channel stream; the block alone decides
    SampleBlock block{10000, left.data(), nullptr};
    ASSERT_EQ(Plugin().ProcessStream(&block, instance), 10000u);
    ASSERT_EQ(source.pulls.size(), 3u);
    for (const auto& pull : source.pulls) EXPECT_TRUE(pull.rightNull);
}

TEST_F(PluginRuntime, TwoChannelBlockOnAOneChannelStreamScalesBoth) {
    std::vector<double> left(10, 0.0), right(10, 0.0);
    RecordingSource source;
    source.callerLeft = left.data();
    Open(source, 1);
    SampleBlock block{10, left.data(), right.data()};
    ASSERT_EQ(Plugin().ProcessStream(&block, instance), 10u);
    EXPECT_DOUBLE_EQ(right[9], -0.8);
}

// Pieces of rising loudness: each piece is scaled against the peaks of all
// pieces up to and including itself.
uint32_t TARGETON_CALL RisingPieces(uintptr_t, SampleBlock* block) {
    static const double loudness[] = {0.25, 0.5, 1.0};
    // The counter outlives a call and is shared by the whole process. The one request of 10000
    // samples makes three pulls, so the counter is back at a multiple of three when the test is
    // repeated.
    static int piece = 0;
    const double peak = loudness[piece++ % 3];
    // Only the first sample carries the piece's peak. The 0.25 after it reveals the gain in use:
    // in the second piece, 0.25 * 0.8 / 0.5 = 0.4.
    for (uint32_t i = 0; i < block->Count; ++i) block->Left[i] = i == 0 ? peak : 0.25;
    return block->Count;
}

TEST_F(PluginRuntime, EachPieceGetsItsOwnGain) {
    const WAVEFORMATEX format = Format(1);
    Plugin().SetStreamCallBack(RisingPieces, 0, instance);
    Plugin().OpenStream(instance, &format);
    std::vector<double> left(10000);
    SampleBlock block{10000, left.data(), nullptr};
    ASSERT_EQ(Plugin().ProcessStream(&block, instance), 10000u);
    EXPECT_DOUBLE_EQ(left[0], 0.8);
    EXPECT_DOUBLE_EQ(left[1], 0.8);  // 0.25 against the peak 0.25
    EXPECT_DOUBLE_EQ(left[4096], 0.8);
    EXPECT_DOUBLE_EQ(left[4097], 0.4);  // against 0.5
    EXPECT_DOUBLE_EQ(left[8192], 0.8);
    EXPECT_DOUBLE_EQ(left[8193], 0.2);  // against 1.0
}

TEST_F(PluginRuntime, NanPassesThroughWithoutBecomingThePeak) {
    std::vector<double> left(4, 0.0);
    RecordingSource source;
    source.callerLeft = left.data();
    source.value = std::numeric_limits<double>::quiet_NaN();
    Open(source, 1);
    SampleBlock block{4, left.data(), nullptr};
    ASSERT_EQ(Plugin().ProcessStream(&block, instance), 4u);
    EXPECT_TRUE(std::isnan(left[0]));
    // The same instance goes on with ordinary samples. Had NaN been kept as the peak, this result
    // would be NaN too, instead of 0.25 * 0.8 / 0.25 = 0.8.
    source.value = 0.25;
    ASSERT_EQ(Plugin().ProcessStream(&block, instance), 4u);
    EXPECT_DOUBLE_EQ(left[0], 0.8);  // the peak is 0.25, not NaN
}

TEST_F(PluginRuntime, CopyContinuesFromTheCopiedPeaks) {
    std::vector<double> left(8, 0.0);
    RecordingSource source;
    source.callerLeft = left.data();
    Open(source, 1);
    SampleBlock block{8, left.data(), nullptr};
    ASSERT_EQ(Plugin().ProcessStream(&block, instance), 8u);  // peak 0.5

    EffectInstance* copy = nullptr;
    ASSERT_EQ(Plugin().CopySettings(&copy, instance), 1u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Plugin().ProcessStream(&block, copy), 0u) << "a copy has no pull function and no stream";

    RecordingSource quieter;
    quieter.callerLeft = left.data();
    quieter.value = 0.25;
    const WAVEFORMATEX format = Format(1);
    // The copy needs its own pull function and stream before it can process. Neither step may
    // reset the copied peak of 0.5, or the result below would be 0.8.
    Plugin().SetStreamCallBack(&RecordingSource::Pull_, reinterpret_cast<uintptr_t>(&quieter), copy);
    Plugin().OpenStream(copy, &format);
    ASSERT_EQ(Plugin().ProcessStream(&block, copy), 8u);
    EXPECT_DOUBLE_EQ(left[0], 0.4);  // 0.25 * 0.8 / 0.5
    // TearDown releases only the fixture's instance, so the copy has to be closed and freed here.
    Plugin().CloseStream(copy);
    Plugin().Free(copy);

    source.value = 0.5;
    EXPECT_EQ(Plugin().ProcessStream(&block, instance), 8u) << "the source keeps its stream";
}

// Tries three states in turn: nothing set, a pull function without a stream, and a stream closed
// again. Each must return 0 without pulling, and the buffer must keep its values, which a pull
// would overwrite with 0.5.
TEST_F(PluginRuntime, ProcessingNeedsAPullFunctionAndAnOpenStream) {
    double left[4] = {1, 2, 3, 4};
    SampleBlock block{4, left, nullptr};
    EXPECT_EQ(Plugin().ProcessStream(&block, instance), 0u);
    RecordingSource source;
    source.callerLeft = left;
    Plugin().SetStreamCallBack(&RecordingSource::Pull_, reinterpret_cast<uintptr_t>(&source), instance);
    EXPECT_EQ(Plugin().ProcessStream(&block, instance), 0u) << "no stream yet";
    const WAVEFORMATEX format = Format(1);
    Plugin().OpenStream(instance, &format);
    EXPECT_EQ(Plugin().CloseStream(instance), 1u);
    EXPECT_EQ(Plugin().CloseStream(instance), 1u) << "closing a closed stream";
    EXPECT_EQ(Plugin().ProcessStream(&block, instance), 0u);
    EXPECT_TRUE(source.pulls.empty());
    EXPECT_EQ(left[3], 4.0);
}

TEST_F(PluginRuntime, ReopeningKeepsThePeaksAndFreeReleasesAnOpenStream) {
    std::vector<double> left(4, 0.0);
    RecordingSource source;
    source.callerLeft = left.data();
    Open(source, 2);
    SampleBlock block{4, left.data(), nullptr};
    Plugin().ProcessStream(&block, instance);  // peak 0.5
    // Opens again without closing first, and with another channel count. The peak of 0.5 has to
    // survive, so 0.25 becomes 0.25 * 0.8 / 0.5 = 0.4; a fresh peak would give 0.8.
    Open(source, 6);
    source.value = 0.25;
    Plugin().ProcessStream(&block, instance);
    EXPECT_DOUBLE_EQ(left[0], 0.4);

    Plugin().Free(instance);  // with the stream still open: nothing may leak
    // Keeps TearDown from closing and freeing the released instance again.
    instance = nullptr;
    // Freeing null has to be accepted; the test passes if the call simply returns.
    Plugin().Free(nullptr);
}

}  // namespace
