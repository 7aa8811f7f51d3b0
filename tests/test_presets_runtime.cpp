// Presets through the exported names, as a host uses them, with INI files.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "loaded_plugin.h"
#include "temp_dir.h"

namespace {

#if !defined(_WIN32)
// The library's own registry keeps its files here for this program.
const TempDir& registryDir = []() -> const TempDir& {
    // Runs during static initialization, so the variable is set before any test starts. The static
    // object keeps the directory in existence until the program ends.
    static TempDir dir;
    setenv("TARGETON_REGISTRY_DIR", dir.Path().c_str(), 1);
    return dir;
}();
#endif

// The entries of one section as a host would read them back.
std::map<std::string, std::string> Section(const std::string& file, const std::string& name) {
    std::istringstream in(ReadBytes(file));
    std::map<std::string, std::string> entries;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // getline removes only the line feed, so the carriage return of a CRLF file has to go
        // before the comparisons.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Any header switches the state, so the entries of the next section are not collected.
            // The name must match exactly, and a section that is absent gives an empty map.
            inside = line == "[" + name + "]";
            continue;
        }
        const size_t equals = line.find('=');
        // Splits at the first equals sign, so a value may contain further ones. A repeated key
        // keeps its last value.
        if (inside && equals != std::string::npos) entries[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return entries;
}

// Fills every requested sample with one value per channel. The context is the object's address, so
// a test can change the loudness between two calls without registering it again.
struct ConstantSource {
    double left = 0.5, right = 0.5;
    static uint32_t TARGETON_CALL Pull(uintptr_t context, SampleBlock* block) {
        auto* self = reinterpret_cast<ConstantSource*>(context);
        for (uint32_t i = 0; i < block->Count; ++i) {
            block->Left[i] = self->left;
            if (block->Right) block->Right[i] = self->right;
        }
        return block->Count;
    }
};

// Instances are collected as they are created and released in TearDown, also when an assertion
// ends a test early.
class PresetsRuntime : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Plugin().Loaded()) << Plugin().Missing(); }
    void TearDown() override {
        for (EffectInstance* e : instances) {
            Plugin().CloseStream(e);
            Plugin().Free(e);
        }
    }
    EffectInstance* Create(const char* section) {
        EffectInstance* e = nullptr;
        EXPECT_EQ(Plugin().Initialize(ini.c_str(), section, nullptr, &e), 1u);
        if (e) instances.push_back(e);
        return e;
    }
    // Makes an instance's settings visible by saving them and reading the text back. It uses a
    // separate file, so the presets in ini stay untouched, and each call overwrites the same
    // section.
    std::map<std::string, std::string> Saved(EffectInstance* e) {
        EXPECT_EQ(Plugin().SavePreset(out.c_str(), "Saved", nullptr, e), 1u);
        return Section(out, "Saved");
    }
    using Values = std::map<std::string, std::string>;

    TempDir dir;
    // Built from dir, which therefore has to be declared before these two.
    std::string ini = dir.File("host.ini"), out = dir.File("saved.ini");
    std::vector<EffectInstance*> instances;
};

// Each value falls back on its own: a section with only TargL still gets TargR 80 and LochCh 0,
// and a missing section gives all three defaults with the call still succeeding.
TEST_F(PresetsRuntime, InitializeLoadsOverTheDefaults) {
    WriteBytes(ini, "[OnlyLeft]\r\nTargL=50\r\n[Full]\r\nTargL=10\r\nTargR=120\r\nLochCh=1\r\n");
    EXPECT_EQ(Saved(Create("OnlyLeft")), (Values{{"TargL", "50"}, {"TargR", "80"}, {"LochCh", "0"}}));
    EXPECT_EQ(Saved(Create("Full")), (Values{{"TargL", "10"}, {"TargR", "120"}, {"LochCh", "1"}}));
    EXPECT_EQ(Saved(Create("Missing")), (Values{{"TargL", "80"}, {"TargR", "80"}, {"LochCh", "0"}}));
    EffectInstance* none = nullptr;
    ASSERT_EQ(Plugin().Initialize(nullptr, nullptr, nullptr, &none), 1u);
    instances.push_back(none);
    EXPECT_EQ(Saved(none), (Values{{"TargL", "80"}, {"TargR", "80"}, {"LochCh", "0"}}));
    EXPECT_EQ(Plugin().SavePreset(nullptr, nullptr, nullptr, none), 1u) << "no storage: nothing stored, success";
}

TEST_F(PresetsRuntime, LoadPresetResetsToDefaultsAndRestartsThePeaks) {
    WriteBytes(ini, "[Wide]\r\nTargL=100\r\nTargR=120\r\n[LeftOnly]\r\nTargL=50\r\n");
    EffectInstance* e = Create("Wide");
    ConstantSource source{1.0, 1.0};
    WAVEFORMATEX format{};
    format.nChannels = 2;
    Plugin().SetStreamCallBack(ConstantSource::Pull, reinterpret_cast<uintptr_t>(&source), e);
    Plugin().OpenStream(e, &format);
    std::vector<double> left(64), right(64);
    SampleBlock block{64, left.data(), right.data()};
    ASSERT_EQ(Plugin().ProcessStream(&block, e), 64u);  // peaks 1.0

    ASSERT_EQ(Plugin().LoadPreset(ini.c_str(), "LeftOnly", nullptr, e), 1u);
    EXPECT_EQ(Saved(e), (Values{{"TargL", "50"}, {"TargR", "80"}, {"LochCh", "0"}})) << "TargR is 80, not 120";

    // Left gives 0.25 * 0.5 / 0.25 = 0.5 and right 0.25 * 0.8 / 0.25 = 0.8. Had the old peak 1.0
    // remained, the results would be 0.125 and 0.2.
    source = {0.25, 0.25};
    ASSERT_EQ(Plugin().ProcessStream(&block, e), 64u) << "the stream and the pull function stay";
    EXPECT_DOUBLE_EQ(left[0], 0.5) << "the new peak 0.25 alone sets the gain";
    EXPECT_DOUBLE_EQ(right[0], 0.8);
}

TEST_F(PresetsRuntime, SaveThenLoadGivesTheValuesBack) {
    // All three values differ from the defaults, so a load that changed nothing would not pass.
    WriteBytes(ini, "[A]\r\nTargL=0\r\nTargR=200\r\nLochCh=1\r\n");
    EffectInstance* a = Create("A");
    ASSERT_EQ(Plugin().SavePreset(ini.c_str(), "Copy", nullptr, a), 1u);
    EffectInstance* b = Create(nullptr);
    ASSERT_EQ(Plugin().LoadPreset(ini.c_str(), "Copy", nullptr, b), 1u);
    EXPECT_EQ(Saved(b), (Values{{"TargL", "0"}, {"TargR", "200"}, {"LochCh", "1"}}));
}

// Both channels get the same target and the same samples, yet their gains are computed in
// different orders and differ in the last bit. The comparisons are exact because EXPECT_DOUBLE_EQ
// accepts a distance of 4 units in the last place and would hide this.
TEST_F(PresetsRuntime, ExactGainsOfTargetsThreeOnBothChannels) {
    WriteBytes(ini, "[Three]\r\nTargL=3\r\nTargR=3\r\n");
    EffectInstance* e = Create("Three");
    ConstantSource source{0.017, 0.017};
    WAVEFORMATEX format{};
    format.nChannels = 2;
    Plugin().SetStreamCallBack(ConstantSource::Pull, reinterpret_cast<uintptr_t>(&source), e);
    Plugin().OpenStream(e, &format);
    double left[1], right[1];
    SampleBlock block{1, left, right};
    ASSERT_EQ(Plugin().ProcessStream(&block, e), 1u);
    // volatile makes the products be computed at run time from stored doubles instead of being
    // folded by the compiler.
    volatile double gainL = 1.764705882352941, gainR = 1.7647058823529411, peak = 0.017;
    EXPECT_EQ(left[0], peak * gainL);
    EXPECT_EQ(right[0], gainR * peak);
    EXPECT_NE(left[0], right[0]) << "the two orders of operations differ in the last bit";
}

TEST_F(PresetsRuntime, RegistryPresetsThroughTheEntryPoints) {
    // A random suffix keeps runs that share a registry from meeting each other's keys.
    const std::string key = "Software\\TargetonTests\\Runtime" + std::to_string(std::random_device()());
    WriteBytes(ini, "[Wide]\r\nTargL=30\r\nTargR=140\r\nLochCh=1\r\n");
    EffectInstance* source = Create("Wide");
    // With a registry root given, the second argument is the key path instead of a section name,
    // and no file is needed.
    ASSERT_EQ(Plugin().SavePreset(nullptr, key.c_str(), HKEY_CURRENT_USER, source), 1u);

    EffectInstance* loaded = nullptr;
    ASSERT_EQ(Plugin().Initialize(nullptr, key.c_str(), HKEY_CURRENT_USER, &loaded), 1u);
    instances.push_back(loaded);
    EXPECT_EQ(Saved(loaded), (Values{{"TargL", "30"}, {"TargR", "140"}, {"LochCh", "1"}}));

    EffectInstance* other = Create(nullptr);
    // The root key takes precedence over the file path, so "Ignored" is looked up as a registry
    // key. None exists, which gives the defaults and still counts as success.
    ASSERT_EQ(Plugin().LoadPreset(ini.c_str(), "Ignored", HKEY_CURRENT_USER, other), 1u) << "the key wins";
    EXPECT_EQ(Saved(other), (Values{{"TargL", "80"}, {"TargR", "80"}, {"LochCh", "0"}}));
    ASSERT_EQ(Plugin().LoadPreset(nullptr, key.c_str(), HKEY_CURRENT_USER, other), 1u);
    EXPECT_EQ(Saved(other), (Values{{"TargL", "30"}, {"TargR", "140"}, {"LochCh", "1"}}));

    // A made-up handle that is neither a predefined root nor an opened key, so saving has to
    // report failure.
    HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(Plugin().SavePreset(nullptr, "Any", bogus, other), 0u) << "a key that cannot be created";
#if defined(_WIN32)
    // On Windows the key is in the user's real registry and would outlast the run; elsewhere it is
    // kept in the temporary directory.
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
#endif
}

}  // namespace
