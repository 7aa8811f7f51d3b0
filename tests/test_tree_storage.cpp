// The parameter engine over a preset tree element.
#include <gtest/gtest.h>

#include <cstring>

#include "persistence/parameter_list.h"
#include "targeton/preset_tree.h"

using targeton::LoadParameters;
using targeton::LssBlock;
using targeton::SaveParameters;

namespace {

// Saves and loads parameter lists through a preset element, then reads the element's children or
// the caller's variables back. Keys, type words and trailing pointers pair up by position, so all
// three must keep the same order and count. The first three tests pass null for the INI file,
// section and registry key, which leaves the element as the only storage; the last one passes all
// of them to see which is used.
constexpr const char* kEffectKeys[] = {"TargL", "TargR", "LochCh"};

// The lookup's result is ignored: v starts as a marker, so an untouched v cannot be mistaken for
// an empty value.
std::string ValueOf(const PresetElement& e, const char* key) {
    std::string v = "<missing>";
    e.GetChildValueText(key, &v);
    return v;
}

TEST(TreeStorage, EffectListIntoAnEmptyElementAndAgain) {
    PresetElement e;
    const uint32_t l = 80, r = 120, lock = 1;
    // The second round saves over the children of the first. Still three names in key order, with
    // one attribute each, means that existing children are updated and not duplicated.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(SaveParameters(nullptr, nullptr, nullptr, &e, kEffectKeys, "DWORD DWORD DWORD", &l, &r, &lock), 1u);
        std::vector<std::string> names;
        for (PresetNode* n = e.GetFirstChild(); n; n = n->GetNextSibling()) {
            auto* child = static_cast<PresetElement*>(n);
            names.push_back(child->GetName());
            EXPECT_EQ(child->GetAttributes().size(), 1u);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"TargL", "TargR", "LochCh"})) << "round " << round;
    }
    EXPECT_EQ(ValueOf(e, "TargL"), "80");
    EXPECT_EQ(ValueOf(e, "TargR"), "120");
    EXPECT_EQ(ValueOf(e, "LochCh"), "1");
}

TEST(TreeStorage, LoadKeepsWhatIsMissing) {
    PresetElement e;
    // The child's name differs from the key "TargL" in case and must still match, so l goes from
    // 80 to 50. TargR has no child, so r keeps its 80.
    e.CreateChild("targl")->SetAttribute("Value", "50");
    uint32_t l = 80, r = 80, lock = 0;
    LoadParameters(nullptr, nullptr, nullptr, &e, kEffectKeys, "DWORD DWORD DWORD", &l, &r, &lock);
    EXPECT_EQ(l, 50u);
    EXPECT_EQ(r, 80u);

    // The element has no child for any of these keys, so the three variables must come back
    // untouched, with every digit they started with.
    const char* keys[] = {"F", "S", "D"};
    float f = 3.14159265f;
    std::string s = "kept";
    double d = 3.14159265;
    LoadParameters(nullptr, nullptr, nullptr, &e, keys, "FLOAT STRING DOUBLE", &f, &s, &d);
    EXPECT_EQ(f, 3.14159265f) << "no cut to six digits, unlike the INI storage";
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(d, 3.14159265);
}

TEST(TreeStorage, ByteBlocks) {
    PresetElement e;
    unsigned char bytes[] = {0x0A, 0xFF};
    // One block becomes two children, the size first. The bytes are written as two upper-case hex
    // digits each: 0A FF gives "2" and "0AFF".
    const LssBlock block{2, bytes};
    const char* keys[] = {"K"};
    SaveParameters(nullptr, nullptr, nullptr, &e, keys, "LSS", &block);
    ASSERT_NE(e.GetFirstChild(), nullptr);
    EXPECT_EQ(static_cast<PresetElement*>(e.GetFirstChild())->GetName(), "SIZE_LSS_K");
    EXPECT_EQ(ValueOf(e, "SIZE_LSS_K"), "2");
    EXPECT_EQ(ValueOf(e, "DATA_LSS_K"), "0AFF");

    struct Case {
        const char* size;  // null: no size child
        const char* data;  // null: no data child
        uint32_t expectedSize;
        bool block;
        std::vector<unsigned char> expected;
    };
    // The size child decides. Without it there is no block, even with data present; a size of 0
    // gives a non-null block without needing data; "0AFF11" under a size of 2 is read only as far
    // as 0A FF.
    const Case cases[] = {
        {"2", "0AFF", 2, true, {0x0A, 0xFF}},
        {nullptr, "0AFF", 0, false, {}},
        {"0", nullptr, 0, true, {}},
        {"2", "0AFF11", 2, true, {0x0A, 0xFF}},
    };
    for (const Case& c : cases) {
        PresetElement source;
        if (c.size) source.SetChildValueText("SIZE_LSS_K", c.size);
        if (c.data) source.SetChildValueText("DATA_LSS_K", c.data);
        // A size of 99 and a non-null pointer make it visible if the load leaves either field as
        // it was.
        LssBlock loaded{99, bytes};
        LoadParameters(nullptr, nullptr, nullptr, &source, keys, "LSS", &loaded);
        EXPECT_EQ(loaded.Size, c.expectedSize);
        EXPECT_EQ(loaded.Data != nullptr, c.block);
        if (loaded.Data && !c.expected.empty()) {
            EXPECT_EQ(std::memcmp(loaded.Data, c.expected.data(), c.expected.size()), 0);
        }
        ::operator delete(loaded.Data);
    }
}

TEST(TreeStorage, TheElementWinsOverEveryOtherStorage) {
    PresetElement e;
    const uint32_t v = 5;
    const char* keys[] = {"TargL"};
    // The file path, section and registry root are all given here, yet the save must return 1 and
    // the value must be found in the element.
    EXPECT_EQ(SaveParameters("/nonexistent-dir/never.ini", "S", HKEY_CURRENT_USER, &e, keys, "DWORD", &v), 1u);
    EXPECT_EQ(ValueOf(e, "TargL"), "5");
    uint32_t loaded = 0;
    LoadParameters("/nonexistent-dir/never.ini", "S", HKEY_CURRENT_USER, &e, keys, "DWORD", &loaded);
    EXPECT_EQ(loaded, 5u);
}

}  // namespace
