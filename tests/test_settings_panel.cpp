// The settings panel as a Windows host embeds it: a real host window, the
// panel created through the exported name, driven with the messages its
// controls send, read back from the controls and the instance.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "loaded_plugin.h"
#include "targeton/preset_tree.h"

namespace {

// These are the control ids from the dialog template that TemplateAsStored checks, so a changed id
// has to change in both places.
constexpr int kLeftSlider = 4000, kRightSlider = 4001, kLeftLabel = 4002, kRightLabel = 4003, kLock = 4006;
// Notifications() compares the whole wParam, so the low word 0 and the high word 0x0400 are both
// fixed.
constexpr WPARAM kNotification = 0x04000000;

// lock is a number and not a bool because a preset can hold other values: 7 goes in and 1 comes
// back after the panel opens.
struct Values {
    uint32_t left, right, lock;
    bool operator==(const Values&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so a failed comparison or a trace reads
// 60/90/1 instead of raw bytes.
void PrintTo(const Values& v, std::ostream* os) { *os << v.left << "/" << v.right << "/" << v.lock; }

class SettingsPanel : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but TearDown still runs, which is why host
        // starts as null and is checked there.
        ASSERT_TRUE(Plugin().Loaded()) << Plugin().Missing();
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "TargetonTestHost";
        RegisterClassA(&windowClass);  // fails harmlessly when already registered
        host = CreateWindowExA(0, "TargetonTestHost", "Host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 400, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(host, nullptr);
    }
    // The host goes first: destroying it also destroys the panel, its child, while the instance
    // the panel was opened on still exists. Freeing the instances first would leave a live panel
    // on a freed instance.
    void TearDown() override {
        if (host) DestroyWindow(host);
        for (EffectInstance* e : instances) Plugin().Free(e);
    }

    // Values enter through a preset, so a test can start from numbers outside the panel's range,
    // such as 250. The instance is kept for TearDown to free, and tests must not free it
    // themselves.
    EffectInstance* Instance(Values v) {
        PresetElement preset;
        preset.SetChildValueUInt("TargL", v.left);
        preset.SetChildValueUInt("TargR", v.right);
        preset.SetChildValueUInt("LochCh", v.lock);
        EffectInstance* e = nullptr;
        EXPECT_EQ(Plugin().InitializeXml(&preset, &e), 1u);
        instances.push_back(e);
        return e;
    }
    // Reads the targets back by saving a preset, independent of what the panel's controls show.
    static Values Stored(EffectInstance* e) {
        PresetElement preset;
        Plugin().SavePresetXml(&preset, e);
        Values v{};
        preset.GetChildValueUInt("TargL", &v.left);
        preset.GetChildValueUInt("TargR", &v.right);
        preset.GetChildValueUInt("LochCh", &v.lock);
        return v;
    }
    // Remembers the newest panel, since the helpers below read from that one. EXPECT is used
    // because ASSERT cannot appear in a function that returns a value.
    HWND Open(EffectInstance* e) {
        panel = Plugin().CreateSettingsWindow(host, e);
        EXPECT_NE(panel, nullptr);
        return panel;
    }
    // Posted notifications waiting on the host window, removed; every other
    // WM_COMMAND there would be a fault.
    int Notifications() {
        int count = 0;
        MSG msg;
        // Removing while counting means each call reports just what was posted since the previous
        // call. The filter takes WM_COMMAND alone and leaves other messages queued.
        while (PeekMessageA(&msg, host, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
            EXPECT_EQ(msg.wParam, kNotification);
            EXPECT_EQ(reinterpret_cast<HWND>(msg.lParam), panel);
            ++count;
        }
        return count;
    }
    // Raw track bar position, which runs against the percentage: position = 200 - percent, so 80 %
    // stands at 120 and 200 % at 0.
    int Position(int slider) const {
        return static_cast<int>(SendMessageA(GetDlgItem(panel, slider), TBM_GETPOS, 0, 0));
    }
    std::string Text(int label) const {
        // Zero-filled, so a label that cannot be read compares as an empty string.
        char buffer[64] = {};
        GetWindowTextA(GetDlgItem(panel, label), buffer, sizeof buffer);
        return buffer;
    }
    bool Checked() const { return IsDlgButtonChecked(panel, kLock) == BST_CHECKED; }
    bool RightEnabled() const { return IsWindowEnabled(GetDlgItem(panel, kRightSlider)) != FALSE; }
    // What a track bar does when the user moves it: the new position, then a
    // scroll message to the panel.
    void Scroll(int slider, int position, WORD code) {
        HWND control = GetDlgItem(panel, slider);
        // TBM_SETPOS moves the thumb without telling the parent, hence the scroll message sent by
        // hand. The thumb has to move first so that the control and the message carry the same
        // position.
        SendMessageA(control, TBM_SETPOS, TRUE, position);
        // lParam names the slider the message comes from. SendMessageA returns after the panel has
        // handled it, so tests can check results at once.
        SendMessageA(panel, WM_VSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(control));
    }
    // BM_CLICK acts like a mouse click: the box notifies its parent before the call returns.
    void ClickLock() { SendMessageA(GetDlgItem(panel, kLock), BM_CLICK, 0, 0); }

    HWND host = nullptr;
    HWND panel = nullptr;
    std::vector<EffectInstance*> instances;
};

// Walks the dialog resource byte by byte. Each part has a variable length, so `at` must move past
// one part exactly before the next can be read.
TEST_F(SettingsPanel, TemplateAsStored) {
    auto module = static_cast<HMODULE>(Plugin().Module());
    HRSRC resource = FindResourceExA(module, MAKEINTRESOURCEA(5) /* RT_DIALOG */, MAKEINTRESOURCEA(4000), 1033);
    ASSERT_NE(resource, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, resource)));
    // Little-endian values are put together from single bytes, so an offset needs no particular
    // alignment.
    const auto word = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
    const auto dword = [&](size_t at) { return static_cast<uint32_t>(word(at) | word(at + 2) << 16); };
    EXPECT_EQ(dword(0), 0x40000040u) << "WS_CHILD | DS_SETFONT";
    EXPECT_EQ(dword(4), 0u);
    // Fatal, because the item loop below reads eight entries and would run into other data if
    // there were fewer.
    ASSERT_EQ(word(8), 8u) << "eight items";
    EXPECT_EQ(word(10), 0u);
    EXPECT_EQ(word(12), 0u);
    EXPECT_EQ(word(14), 68u);
    EXPECT_EQ(word(16), 124u);
    // The fixed header is 18 bytes: style 4, extended style 4, item count 2, and four 2-byte
    // coordinates.
    size_t at = 18;
    EXPECT_EQ(word(at), 0u) << "no menu";
    EXPECT_EQ(word(at + 2), 0u) << "default class";
    EXPECT_EQ(word(at + 4), 0u) << "empty title";
    at += 6;
    // Point size and font name are present because the style checked above includes DS_SETFONT.
    EXPECT_EQ(word(at), 8u) << "8 point";
    at += 2;
    std::string font;
    for (; word(at) != 0; at += 2) font += static_cast<char>(word(at));
    at += 2;
    EXPECT_EQ(font, "MS Sans Serif");

    struct Item {
        uint16_t id;
        uint32_t style;
        int16_t x, y, cx, cy;
        uint16_t atom;  // 0 for the track bar class by name
        const char* text;
    };
    // Listed in the order of the resource, since the loop moves forward through it and cannot
    // match items out of order.
    const Item items[] = {
        {4007, 0x50000307, 0, 0, 35, 110, 0x80, "Left"},  {4008, 0x50000307, 34, 0, 34, 110, 0x80, "Right"},
        {4000, 0x5001001A, 9, 25, 14, 78, 0, "Slider1"},  {4001, 0x5001001A, 44, 25, 14, 78, 0, "Slider1"},
        {4002, 0x50020001, 5, 11, 22, 8, 0x82, "Static"}, {4003, 0x50020001, 40, 11, 22, 8, 0x82, "Right"},
        {4009, 0x50000007, 0, 105, 68, 19, 0x80, ""},     {4006, 0x50010003, 4, 111, 59, 10, 0x80, "Lock channels"},
    };
    for (const Item& item : items) {
        // Every item starts on a 4-byte boundary. The font name ends at 54 here, and (54 + 3) & ~3
        // gives 56 for the first item.
        at = (at + 3) & ~size_t{3};
        SCOPED_TRACE(item.id);
        EXPECT_EQ(dword(at), item.style);
        EXPECT_EQ(dword(at + 4), 0u);
        EXPECT_EQ(static_cast<int16_t>(word(at + 8)), item.x);
        EXPECT_EQ(static_cast<int16_t>(word(at + 10)), item.y);
        EXPECT_EQ(static_cast<int16_t>(word(at + 12)), item.cx);
        EXPECT_EQ(static_cast<int16_t>(word(at + 14)), item.cy);
        EXPECT_EQ(word(at + 16), item.id);
        // Style 4, extended style 4, four coordinates 8 and the id 2 make the 18 fixed bytes of an
        // item.
        at += 18;
        // A class is stored either as 0xFFFF followed by an atom, 4 bytes in all, or as a
        // zero-terminated UTF-16 name.
        if (item.atom != 0) {
            EXPECT_EQ(word(at), 0xFFFFu);
            EXPECT_EQ(word(at + 2), item.atom);
            at += 4;
        } else {
            std::string cls;
            for (; word(at) != 0; at += 2) cls += static_cast<char>(word(at));
            at += 2;
            // The resource compiler stores class names in upper case; window
            // classes are looked up without regard to case.
            EXPECT_TRUE(PresetElement::SameName(cls, "msctls_trackbar32")) << cls;
        }
        std::string text;
        for (; word(at) != 0; at += 2) text += static_cast<char>(word(at));
        at += 2;
        EXPECT_EQ(text, item.text);
        // A zero count means that no extra bytes follow, so the next item is reached by alignment
        // alone.
        EXPECT_EQ(word(at), 0u) << "no creation data";
        at += 2;
    }
}

TEST_F(SettingsPanel, OpensOnTheInstancesValues) {
    EffectInstance* e = Instance({80, 80, 0});
    HWND p = Open(e);
    EXPECT_FALSE(IsWindowVisible(p)) << "created hidden";
    EXPECT_EQ(GetParent(p), host);
    EXPECT_EQ(Position(kLeftSlider), 120);
    EXPECT_EQ(Position(kRightSlider), 120);
    EXPECT_EQ(Text(kLeftLabel), "80 %");
    EXPECT_EQ(Text(kRightLabel), "80 %");
    EXPECT_FALSE(Checked());
    EXPECT_TRUE(RightEnabled());
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(p, kLeftSlider)));
    // Setting up the controls must not look like a user's change to the host.
    EXPECT_EQ(Notifications(), 0);
    EXPECT_EQ(Stored(e), (Values{80, 80, 0}));
}

// Opening writes back to the instance: targets are limited to 0..200, a set lock copies left to
// right, and any nonzero lock becomes 1. None of this notifies the host.
TEST_F(SettingsPanel, OpeningBringsTheInstanceIntoRange) {
    struct Case {
        Values before;
        int left, right;
        const char *leftText, *rightText;
        bool checked;
        Values after;
    };
    // The largest uint32_t comes out as 0, as -1 would, and not as 200. In the last row lock 7
    // becomes 1 and the right 40 takes the left 80.
    const Case cases[] = {
        {{250, 80, 0}, 0, 120, "200 %", "80 %", false, {200, 80, 0}},
        {{4294967295u, 80, 0}, 200, 120, "0 %", "80 %", false, {0, 80, 0}},
        {{60, 90, 1}, 140, 140, "60 %", "60 %", true, {60, 60, 1}},
        {{80, 40, 7}, 120, 120, "80 %", "80 %", true, {80, 80, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        EffectInstance* e = Instance(c.before);
        Open(e);
        EXPECT_EQ(Position(kLeftSlider), c.left);
        EXPECT_EQ(Position(kRightSlider), c.right);
        EXPECT_EQ(Text(kLeftLabel), c.leftText);
        EXPECT_EQ(Text(kRightLabel), c.rightText);
        EXPECT_EQ(Checked(), c.checked);
        EXPECT_EQ(RightEnabled(), !c.checked);
        EXPECT_EQ(Stored(e), c.after);
        EXPECT_EQ(Notifications(), 0);
        // Each round opens a new panel on the same host, so the old one is removed first. Its
        // instance stays until TearDown.
        DestroyWindow(panel);
    }
}

TEST_F(SettingsPanel, DraggingStoresOnlyOnRelease) {
    EffectInstance* e = Instance({80, 80, 0});
    Open(e);
    // Position 50 shows 200 - 50 = 150 %, but tracking changes the label and leaves the stored
    // target at 80.
    Scroll(kLeftSlider, 50, TB_THUMBTRACK);
    EXPECT_EQ(Text(kLeftLabel), "150 %") << "the label follows the thumb";
    Scroll(kLeftSlider, 30, TB_THUMBTRACK);
    EXPECT_EQ(Text(kLeftLabel), "170 %");
    EXPECT_EQ(Stored(e), (Values{80, 80, 0}));
    EXPECT_EQ(Notifications(), 0);

    Scroll(kLeftSlider, 30, TB_THUMBPOSITION);
    EXPECT_EQ(Stored(e), (Values{170, 80, 0}));
    EXPECT_EQ(Notifications(), 1);
    // The position is the same as before, yet the end of tracking notifies again: an unchanged
    // value is not filtered out.
    Scroll(kLeftSlider, 30, TB_ENDTRACK);
    EXPECT_EQ(Notifications(), 1) << "the release reports 4 and then 8: two notifications";

    Scroll(kRightSlider, 0, TB_THUMBPOSITION);
    Scroll(kLeftSlider, 200, TB_ENDTRACK);
    EXPECT_EQ(Stored(e), (Values{0, 200, 0})) << "top is 200 %, bottom 0 %";
    EXPECT_EQ(Text(kRightLabel), "200 %");
    EXPECT_EQ(Text(kLeftLabel), "0 %");
    EXPECT_EQ(Notifications(), 2);
}

TEST_F(SettingsPanel, LineAndPageStepsStoreAtTheEndOnly) {
    EffectInstance* e = Instance({80, 80, 0});
    Open(e);
    // Every code gets its own position so that the label has to change each time: TB_PAGEDOWN is
    // 3, giving position 103 and 97 %.
    for (WORD code : {TB_LINEUP, TB_LINEDOWN, TB_PAGEUP, TB_PAGEDOWN, TB_TOP, TB_BOTTOM}) {
        Scroll(kRightSlider, 100 + code, code);
        EXPECT_EQ(Text(kRightLabel), std::to_string(100 - code) + " %") << code;
    }
    EXPECT_EQ(Stored(e), (Values{80, 80, 0}));
    EXPECT_EQ(Notifications(), 0);
    // Position 107 is where TB_BOTTOM left the thumb; the end of tracking is what stores it, as
    // 200 - 107 = 93.
    Scroll(kRightSlider, 107, TB_ENDTRACK);
    EXPECT_EQ(Stored(e), (Values{80, 93, 0}));
    EXPECT_EQ(Notifications(), 1);
}

TEST_F(SettingsPanel, LockingAndUnlocking) {
    EffectInstance* e = Instance({60, 90, 0});
    Open(e);
    // Left wins when the lock is set: the right 90 is replaced by 60 in slider, label and
    // instance, with one notification for the click.
    ClickLock();
    EXPECT_TRUE(Checked());
    EXPECT_EQ(Position(kRightSlider), Position(kLeftSlider));
    EXPECT_FALSE(RightEnabled());
    EXPECT_EQ(Text(kRightLabel), "60 %");
    EXPECT_EQ(Stored(e), (Values{60, 60, 1}));
    EXPECT_EQ(Notifications(), 1);

    Scroll(kLeftSlider, 150, TB_THUMBTRACK);
    EXPECT_EQ(Position(kRightSlider), 150) << "while locked the right thumb follows";
    Scroll(kLeftSlider, 150, TB_ENDTRACK);
    EXPECT_EQ(Stored(e), (Values{50, 50, 1}));
    EXPECT_EQ(Notifications(), 1);

    // Unlocking does not bring back the earlier right value of 90; both stay at 50 and the right
    // slider can be used again.
    ClickLock();
    EXPECT_FALSE(Checked());
    EXPECT_TRUE(RightEnabled());
    EXPECT_EQ(Position(kRightSlider), 150) << "enabled where it stands";
    EXPECT_EQ(Stored(e), (Values{50, 50, 0}));
    EXPECT_EQ(Notifications(), 1);
}

TEST_F(SettingsPanel, FollowsALockChangedFromOutside) {
    EffectInstance* e = Instance({60, 90, 0});
    Open(e);
    PresetElement locked;
    locked.SetChildValueUInt("TargL", 60);
    locked.SetChildValueUInt("TargR", 90);
    locked.SetChildValueUInt("LochCh", 1);
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    // The temporary path ends in a backslash, so the name can follow directly. A full path matters
    // because the profile functions look for a bare file name in the Windows directory.
    const std::string ini = std::string(path) + "targeton-panel-test.ini";
    WritePrivateProfileStringA("P", "TargL", "60", ini.c_str());
    WritePrivateProfileStringA("P", "TargR", "90", ini.c_str());
    WritePrivateProfileStringA("P", "LochCh", "1", ini.c_str());
    // Changes the lock in the instance while the panel is open and without telling it, so box and
    // flag now disagree.
    ASSERT_EQ(Plugin().LoadPreset(ini.c_str(), "P", nullptr, e), 1u);
    DeleteFileA(ini.c_str());

    Scroll(kLeftSlider, 100, TB_THUMBTRACK);
    EXPECT_EQ(Position(kRightSlider), 100) << "the refresh follows the instance's flag";
    EXPECT_FALSE(Checked()) << "the box keeps its state until clicked";
    EXPECT_TRUE(RightEnabled());
}

TEST_F(SettingsPanel, DestroyingTheHostDestroysThePanelWithoutNotifying) {
    EffectInstance* e = Instance({80, 80, 0});
    HWND p = Open(e);
    Scroll(kLeftSlider, 10, TB_ENDTRACK);
    // Empties the queue, so that the peek after the destruction can find just what the destruction
    // itself posted.
    EXPECT_EQ(Notifications(), 1);
    DestroyWindow(host);
    EXPECT_FALSE(IsWindow(p));
    MSG msg;
    // The host handle is no longer valid, so the peek takes messages for any window of this
    // thread.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    // Keeps TearDown from destroying the host a second time.
    host = nullptr;
    EXPECT_EQ(Stored(e), (Values{190, 80, 0})) << "the instance keeps the last stored values";
}

TEST_F(SettingsPanel, NoWindowNoPanel) {
    EffectInstance* e = Instance({80, 80, 0});
    // Called directly and not through Open(), which expects a panel. The handle is a made-up
    // number standing for no window.
    EXPECT_EQ(Plugin().CreateSettingsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0001)), e), nullptr);
    EXPECT_EQ(Stored(e), (Values{80, 80, 0}));
}

// A processing thread scales blocks of 1.0 while the panel stores targets: the
// peak is 1.0, so every block comes out at exactly target x 0.01 for one whole
// target that the panel stored.
uint32_t TARGETON_CALL Ones(uintptr_t, SampleBlock* block) {
    // Constant full-scale input makes the output equal the gain itself.
    for (uint32_t i = 0; i < block->Count; ++i) block->Left[i] = block->Right[i] = 1.0;
    return block->Count;
}

TEST_F(SettingsPanel, ProcessingSeesOnlyWholeTargets) {
    EffectInstance* e = Instance({100, 100, 0});
    Open(e);
    WAVEFORMATEX format{};
    format.nChannels = 2;
    Plugin().SetStreamCallBack(Ones, 0, e);
    Plugin().OpenStream(e, &format);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, blocks{0};
    // The thread uses the test's locals by reference, so it must be joined before they go out of
    // scope.
    std::thread processing([&] {
        std::vector<double> left(256), right(256);
        while (!stop) {
            SampleBlock block{256, left.data(), right.data()};
            Plugin().ProcessStream(&block, e);
            // The nearest whole target is recomputed with the same arithmetic and compared
            // exactly. An output of 0.93 gives t = 93 and matches; 0.925 also rounds to 93 but
            // differs from 0.93 and counts as torn.
            const double t = std::round(left[0] * 100.0);
            if (t < 0 || t > 200 || left[0] != (t * 0.01) / 1.0) ++torn;
            ++blocks;
        }
    });
    // 37 and 201 share no factor, so the positions run through all of 0..200 before repeating,
    // while the two sliders take turns.
    for (int i = 0; i < 500; ++i) Scroll(i % 2 ? kLeftSlider : kRightSlider, (i * 37) % 201, TB_ENDTRACK);
    stop = true;
    // The join comes before CloseStream so that no block is processed on a closed stream.
    processing.join();
    Plugin().CloseStream(e);
    Notifications();
    EXPECT_EQ(torn.load(), 0);
    // Without one processed block, the zero count of torn blocks would prove nothing.
    EXPECT_GT(blocks.load(), 0);
}

}  // namespace
