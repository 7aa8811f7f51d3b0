#include "settings_panel/settings_panel.h"

#include <commctrl.h>

#include "settings_panel/settings_panel_ids.h"
#include "targeton/value_text.h"

namespace targeton {
namespace {

// The track bars run 0..200 with 0 at the top, so a slider shows 200 - target.
constexpr int32_t kSliderTop = static_cast<int32_t>(TARGETON_TARGET_MAX);
constexpr WPARAM kChangeNotification = TARGETON_PANEL_CHANGED;

// Modulo 2^32, taken as signed: a target of 250 gives -50 and 2^32 - 1 gives
// 201; the track bar then clamps both into its range.
int32_t PositionOf(uint32_t target) { return static_cast<int32_t>(static_cast<uint32_t>(kSliderTop) - target); }
uint32_t TargetOf(int32_t position) { return static_cast<uint32_t>(kSliderTop - position); }

// "%i %%", independent of the process locale.
std::string LabelText(int32_t position) { return text::FormatInt(kSliderTop - position) + " %"; }

}  // namespace

SettingsPanel::SettingsPanel(HWND parent) : Dialog(IDD_SETTINGS_PANEL, parent) {}

void SettingsPanel::BindControls() {
    rightSlider.Bind(Handle(), IDC_RIGHT_SLIDER);
    leftSlider.Bind(Handle(), IDC_LEFT_SLIDER);
}

void SettingsPanel::DoDataExchange(const win32::DataExchange& dx) {
    dx.SliderPosition(rightSlider, rightPosition);
    dx.SliderPosition(leftSlider, leftPosition);
    dx.Text(IDC_LEFT_LABEL, leftLabelText);
    dx.Text(IDC_RIGHT_LABEL, rightLabelText);
    dx.CheckState(IDC_LOCK_CHECK, lockState);
}

bool SettingsPanel::OnInitDialog() {
    Dialog::OnInitDialog();
    initializing = true;
    InitSliders();
    LoadFromInstance();
    StoreToInstance();
    RefreshLabels();
    initializing = false;
    return true;
}

void SettingsPanel::InitSliders() {
    leftSlider.SetRange(0, kSliderTop, true);
    rightSlider.SetRange(0, kSliderTop, true);
    UpdateData(false);
}

void SettingsPanel::LoadFromInstance() {
    leftPosition = PositionOf(LoadRelaxed(instance->TargL));
    rightPosition = PositionOf(LoadRelaxed(instance->TargR));
    lockState = static_cast<int32_t>(LoadRelaxed(instance->LochCh));
    UpdateData(false);
    OnLockClicked();
}

void SettingsPanel::RefreshLabels() {
    UpdateData(true);
    if (LoadRelaxed(instance->LochCh) != 0) rightPosition = leftPosition;  // the instance's flag, not the box
    leftLabelText = LabelText(leftPosition);
    rightLabelText = LabelText(rightPosition);
    UpdateData(false);
}

void SettingsPanel::StoreToInstance() {
    UpdateData(true);
    StoreRelaxed(instance->TargL, TargetOf(leftPosition));
    StoreRelaxed(instance->TargR, TargetOf(rightPosition));
    NotifyParent();
}

void SettingsPanel::NotifyParent() {
    if (initializing) return;
    PostMessageA(GetParent(Handle()), WM_COMMAND, kChangeNotification, reinterpret_cast<LPARAM>(Handle()));
}

void SettingsPanel::OnLockClicked() {
    UpdateData(true);
    StoreRelaxed(instance->LochCh, static_cast<uint32_t>(lockState));
    RefreshLabels();
    rightSlider.Enable(lockState == 0);
    StoreToInstance();
}

void SettingsPanel::OnVScroll(UINT code, UINT position, HWND control) {
    RefreshLabels();
    Dialog::OnVScroll(code, position, control);
    if (code == TB_THUMBPOSITION || code == TB_ENDTRACK) StoreToInstance();
}

void SettingsPanel::OnButtonClicked(int id) {
    if (id == IDC_LOCK_CHECK) OnLockClicked();
}

void SettingsPanel::OnDestroy() {
    // The default destroy handling; the object is deleted by the dialog base
    // once the window's last message has been handled.
    Default();
}

}  // namespace targeton
