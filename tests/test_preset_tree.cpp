// The preset tree header as a host compiles it: links, lookups, attributes and
// the typed accessors' text forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "targeton/preset_tree.h"

namespace {

// The names of an element's children, in list order, checked against the
// links in both directions.
std::vector<std::string> Children(const PresetElement& e) {
    std::vector<std::string> names;
    // Trails the walk by one node and stays null for an empty list, so the check after the loop
    // covers both cases: the stored last child must be where the forward links end.
    PresetNode* last = nullptr;
    for (PresetNode* n = e.GetFirstChild(); n != nullptr; n = n->GetNextSibling()) {
        EXPECT_EQ(n->GetParent(), &e);
        // The links are typed as PresetNode. The cast holds because the children in these tests
        // are all PresetElement objects.
        names.push_back(static_cast<PresetElement*>(n)->GetName());
        last = n;
    }
    EXPECT_EQ(e.GetLastChild(), last);
    return names;
}

using Names = std::vector<std::string>;

TEST(PresetTree, LookupsIgnoreAsciiCaseAndTakeTheFirstMatch) {
    PresetElement root;
    PresetElement* lock = root.CreateChild("LochCh");
    // CreateChild does not search for an existing name, so two children may differ only in case,
    // and FindChild returns the earlier one.
    PresetElement* second = root.CreateChild("lochch");
    root.CreateChild("");
    EXPECT_EQ(root.FindChild("lochch"), lock);
    EXPECT_EQ(root.FindChild("LOCHCH"), lock);
    EXPECT_NE(second, lock);
    // A prefix is not a match; the whole name has to agree.
    EXPECT_EQ(root.FindChild("LochC"), nullptr);
    // The empty string is an ordinary name here: it finds the child created with it, and gives
    // null on an element without children.
    EXPECT_EQ(root.FindChild("")->GetName(), "");
    EXPECT_EQ(PresetElement().FindChild(""), nullptr);
    // The two bytes differ by 0x20, just as 'A' and 'a' do, so folding by that bit without a range
    // check would match them.
    EXPECT_FALSE(PresetElement::SameName("\xC4", "\xE4")) << "only ASCII letters fold";
}

// A node sits in one list at a time. AddChild first takes it out of its present parent's list,
// then links it after the given node, or at the end when none is given.
TEST(PresetTree, AddChildMovesAndInserts) {
    PresetElement a, b;
    PresetElement* a1 = a.CreateChild("a1");
    PresetElement* a2 = a.CreateChild("a2");
    PresetElement* a3 = a.CreateChild("a3");
    PresetElement* b1 = b.CreateChild("b1");

    b.AddChild(a3);  // the last of another list
    EXPECT_EQ(Children(a), (Names{"a1", "a2"}));
    EXPECT_EQ(Children(b), (Names{"b1", "a3"}));

    b.AddChild(a1, b1);  // after a middle node
    EXPECT_EQ(Children(a), (Names{"a2"}));
    EXPECT_EQ(Children(b), (Names{"b1", "a1", "a3"}));

    b.AddChild(a2, a3);  // after the last: becomes the last
    EXPECT_EQ(Children(b), (Names{"b1", "a1", "a3", "a2"}));
    EXPECT_EQ(a.GetFirstChild(), nullptr);
    EXPECT_EQ(a.GetLastChild(), nullptr);

    PresetElement stranger;
    b.AddChild(b1, &stranger);  // `after` not in the list: appended; b1 moves within b
    EXPECT_EQ(Children(b), (Names{"a1", "a3", "a2", "b1"}));

    b.AddChild(nullptr);
    b.AddChild(&b);  // a cycle is refused
    // a is empty by now and b still has no parent, so this call is allowed and puts b under a. The
    // next would put a beneath its own child and must change nothing.
    a.AddChild(&b);
    b.AddChild(&a);
    EXPECT_EQ(Children(b), (Names{"a1", "a3", "a2", "b1"}));
    EXPECT_EQ(a.GetParent(), nullptr);
    // Both are locals, while a parent deletes the children it still holds, so b is detached before
    // the scope ends.
    a.RemoveChild(&b);
}

// A parent owns its linked children. RemoveChild only unlinks and passes ownership to the caller,
// which is why removed nodes are deleted by hand. Deleting a node that is still linked takes it
// out of its parent's list first.
TEST(PresetTree, RemoveChildAndDestruction) {
    PresetElement root;
    PresetElement* first = root.CreateChild("first");
    PresetElement* middle = root.CreateChild("middle");
    middle->CreateChild("grandchild")->CreateChild("deeper");
    PresetElement* last = root.CreateChild("last");

    root.RemoveChild(last);
    EXPECT_EQ(Children(root), (Names{"first", "middle"}));
    EXPECT_EQ(last->GetParent(), nullptr);
    EXPECT_EQ(last->GetNextSibling(), nullptr);
    root.RemoveChild(last);  // not in the list any more: nothing happens
    delete last;

    delete middle;  // with its subtree; the parent's list is linked around it
    EXPECT_EQ(Children(root), (Names{"first"}));
    // Removing the only child has to clear both ends of the list, or the last pointer would still
    // refer to the node deleted below.
    root.RemoveChild(first);
    EXPECT_EQ(root.GetFirstChild(), nullptr);
    EXPECT_EQ(root.GetLastChild(), nullptr);
    delete first;

    auto tree = std::make_unique<PresetElement>();
    // Builds 200 nodes on two levels that only the root's destruction releases.
    for (int i = 0; i < 100; ++i) tree->CreateChild("c")->CreateChild("d");
    tree.reset();  // leak checking builds verify every node went
}

TEST(PresetTree, AttributesKeepTheirPlaceAndSpelling) {
    PresetElement e;
    e.SetAttribute("Value", "1");
    e.SetAttribute("Other", "x");
    // The name matches without regard to case, so the first entry gets the new value but keeps its
    // position and its spelling "Value". The return value points at that entry.
    PresetAttribute* entry = e.SetAttribute("value", "2");
    ASSERT_EQ(e.GetAttributes().size(), 2u);
    EXPECT_EQ(entry, &e.GetAttributes()[0]);
    EXPECT_EQ(e.GetAttributes()[0].name, "Value");
    EXPECT_EQ(e.GetAttributes()[0].value, "2");

    std::string text = "unchanged";
    // A miss returns false and leaves the output alone, so a caller can preset it with a default.
    EXPECT_FALSE(e.GetAttribute("Missing", &text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(e.GetAttribute("OTHER", &text));
    EXPECT_EQ(text, "x");
}

TEST(PresetTree, NumberTextsOfTheAccessors) {
    PresetElement e;
    // Looks the attribute up afresh on each call, so it shows the latest text; the attribute must
    // exist by then.
    const auto text = [&] { return e.FindAttribute("Value")->value; };
    e.SetAttributeInt("Value", 80u);
    EXPECT_EQ(text(), "80");
    // Integers are written as signed 32-bit text, so the largest unsigned value becomes "-1".
    // Reading it back as unsigned restores the same bits, so no value is lost on the way.
    e.SetAttributeInt("Value", 4294967295u);
    EXPECT_EQ(text(), "-1");
    uint32_t u = 0;
    EXPECT_TRUE(e.GetAttributeInt("Value", &u));
    EXPECT_EQ(u, 4294967295u);
    e.SetAttributeInt("Value", -5);
    EXPECT_EQ(text(), "-5");
    e.SetAttributeFloat("Value", 0.1f);
    EXPECT_EQ(text(), "0.1");
    // Floating-point text keeps six significant digits: 1234567 turns into 1.23457e+06, and
    // 3.14159265 reads back as 3.14159. A saved value may therefore differ from the one set.
    e.SetAttributeFloat("Value", 1234567.0f);
    EXPECT_EQ(text(), "1.23457e+06");
    e.SetAttributeDouble("Value", 3.14159265);
    EXPECT_EQ(text(), "3.14159");
    double d = 0;
    EXPECT_TRUE(e.GetAttributeDouble("Value", &d));
    EXPECT_EQ(d, 3.14159);

    // Leading blanks are skipped, reading stops at the first character that is not part of a
    // number, and text without digits gives 0. 4294967296 is 2^32, whose low 32 bits are zero,
    // while the float holds it exactly.
    const std::tuple<const char*, int32_t, float> reads[] = {
        {"  42abc", 42, 42.0f}, {"words", 0, 0.0f}, {"", 0, 0.0f}, {"4294967296", 0, 4294967296.0f}};
    for (auto [t, expected, expectedFloat] : reads) {
        e.SetAttribute("Value", t);
        // Starts at a value no row expects, to show that the output is written even for "words".
        // The result true means the attribute exists, not that it holds a number.
        int32_t i = 99;
        EXPECT_TRUE(e.GetAttributeInt("Value", &i)) << t;
        EXPECT_EQ(i, expected) << t;
        float f = 99;
        EXPECT_TRUE(e.GetAttributeFloat("Value", &f));
        EXPECT_EQ(f, expectedFloat) << t;
    }
    int32_t untouched = 7;
    EXPECT_FALSE(e.GetAttributeInt("Missing", &untouched));
    EXPECT_EQ(untouched, 7);
}

TEST(PresetTree, ByteTexts) {
    PresetElement e;
    const unsigned char bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    // Two uppercase hex digits per byte, with leading zeros kept. A count of zero or less stores
    // an empty text.
    e.SetAttributeBytes("Value", bytes, 4);
    EXPECT_EQ(e.FindAttribute("Value")->value, "000FA0FF");
    e.SetAttributeBytes("Value", bytes, 0);
    EXPECT_EQ(e.FindAttribute("Value")->value, "");
    e.SetAttributeBytes("Value", bytes, -3);
    EXPECT_EQ(e.FindAttribute("Value")->value, "");

    // expected holds the decoded bytes plus one trailing 0xEE, the guard that must survive behind
    // them.
    struct Case {
        const char* text;
        int32_t capacity, count;
        std::vector<unsigned char> expected;
    };
    // Lowercase digits are accepted, an odd last digit is dropped ("ABC" gives one byte), and a
    // capacity of 1 stops "ABCD" after 0xAB. A negative capacity reads nothing.
    const Case cases[] = {
        {"000fa0ff", 8, 4, {0x00, 0x0F, 0xA0, 0xFF, 0xEE}},
        {"ABC", 8, 1, {0xAB, 0xEE}},
        {"ABCD", 1, 1, {0xAB, 0xEE}},
        {"", 8, 0, {0xEE}},
        {"zz", 8, 1, {0x33, 0xEE}},  // no character is rejected: 'z' - 55 = 67, low bits 3
        {"ABCD", -1, 0, {0xEE}},
    };
    for (const Case& c : cases) {
        e.SetAttribute("Value", c.text);
        // The buffer can be smaller than the stated capacity of 8. What fits is set by the text,
        // so a new row needs its expected bytes listed in full, guard included.
        std::vector<unsigned char> out(c.expected.size(), 0xEE);
        EXPECT_EQ(e.GetAttributeBytes("Value", out.data(), c.capacity), c.count) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
    unsigned char none = 0xEE;
    EXPECT_EQ(e.GetAttributeBytes("Missing", &none, 1), 0);
    EXPECT_EQ(none, 0xEE);
}

// The setters find or create the named child and put the value in its "Value" attribute; the
// getters take the same path without creating anything. Both lookups ignore case.
TEST(PresetTree, ChildValueAccessors) {
    PresetElement e;
    e.SetChildValueUInt("TargL", 80);
    e.SetChildValueUInt("targl", 81);  // any case: same child, same attribute
    ASSERT_EQ(Children(e), (Names{"TargL"}));
    const PresetElement* child = e.FindChild("TargL");
    ASSERT_EQ(child->GetAttributes().size(), 1u);
    EXPECT_EQ(child->GetAttributes()[0].name, "Value");
    EXPECT_EQ(child->GetAttributes()[0].value, "81");

    PresetElement* bare = e.CreateChild("Bare");
    bare->SetAttribute("Other", "o");
    // The child exists but has no "Value" yet, so one is appended behind "Other" rather than
    // replacing it.
    e.SetChildValueText("BARE", "text");
    ASSERT_EQ(bare->GetAttributes().size(), 2u);
    EXPECT_EQ(bare->GetAttributes()[1].name, "Value");
    bare->CreateChild("keep");
    e.SetChildValueDouble("Bare", 2.5);
    // Setting a value leaves the child's own children in place.
    EXPECT_NE(bare->FindChild("keep"), nullptr);

    PresetElement* upper = e.CreateChild("Upper");
    upper->SetAttribute("VALUE", "5");
    int32_t i = 0;
    EXPECT_TRUE(e.GetChildValueInt("upper", &i));
    EXPECT_EQ(i, 5);

    // The start values differ from zero and empty, so an output cleared on failure would be
    // noticed below.
    uint32_t u = 7;
    std::string s = "kept";
    float f = 1.5f;
    double d = 2.5;
    unsigned char b = 0xEE;
    EXPECT_FALSE(e.GetChildValueUInt("Missing", &u));
    EXPECT_FALSE(e.GetChildValueText("Missing", &s));
    EXPECT_FALSE(e.GetChildValueFloat("Missing", &f));
    EXPECT_FALSE(e.GetChildValueDouble("Missing", &d));
    EXPECT_EQ(e.GetChildValueBytes("Missing", &b, 1), 0);
    e.CreateChild("NoValue");
    // A child without the "Value" attribute fails in the same way as a missing child.
    EXPECT_FALSE(e.GetChildValueUInt("NoValue", &u));
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(b, 0xEE);
}

}  // namespace
