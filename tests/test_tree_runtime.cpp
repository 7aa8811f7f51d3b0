// The preset tree across the library boundary: the host's tree gets children
// made by the library, and the host destroys them.
#include <gtest/gtest.h>

#include <memory>

#include "loaded_plugin.h"
#include "targeton/preset_tree.h"

namespace {

class TreeRuntime : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Plugin().Loaded()) << Plugin().Missing(); }
};

TEST_F(TreeRuntime, SaveIntoTheHostsTreeAndCreateFromIt) {
    auto root = std::make_unique<PresetElement>();
    root->SetName("Preset");
    PresetElement* preset = root->CreateChild("Effect");
    preset->CreateChild("targr")->SetAttribute("VALUE", "120");  // made by the host, in another case
    preset->CreateChild("LochCh")->SetAttribute("Value", "1");

    EffectInstance* source = nullptr;
    ASSERT_EQ(Plugin().InitializeXml(preset, &source), 1u);
    ASSERT_NE(source, nullptr);

    PresetElement* saved = root->CreateChild("Saved");
    ASSERT_EQ(Plugin().SavePresetXml(saved, source), 1u);  // the library creates three children
    std::string text;
    EXPECT_TRUE(saved->GetChildValueText("TargL", &text));
    EXPECT_EQ(text, "80");
    EXPECT_TRUE(saved->GetChildValueText("TargR", &text));
    EXPECT_EQ(text, "120");
    EXPECT_TRUE(saved->GetChildValueText("LochCh", &text));
    EXPECT_EQ(text, "1");

    ASSERT_EQ(Plugin().SavePresetXml(preset, source), 1u);  // into the host's own children
    EXPECT_EQ(static_cast<PresetElement*>(preset->GetFirstChild())->GetName(), "targr");
    EXPECT_EQ(preset->GetFirstChild()->GetNextSibling()->GetNextSibling()->GetNextSibling(), nullptr)
        << "targr, LochCh and the new TargL";

    EffectInstance* copy = nullptr;
    ASSERT_EQ(Plugin().InitializeXml(saved, &copy), 1u);
    PresetElement check;
    Plugin().SavePresetXml(&check, copy);
    EXPECT_TRUE(check.GetChildValueText("TargR", &text));
    EXPECT_EQ(text, "120");

    // The host edits and destroys elements that the library made.
    saved->FindChild("TargL")->SetAttribute("Value", "a much longer text than any short-string buffer holds");
    delete saved->FindChild("TargR");
    Plugin().Free(source);
    Plugin().Free(copy);
    root.reset();
}

}  // namespace
