// The settings panel: a child dialog that edits TargL, TargR and LochCh of a
// live instance with two vertical sliders (top 200 %, bottom 0 %) and the
// "Lock channels" check box. Every stored change is in the instance before the
// parent window receives the posted notification (WM_COMMAND, wParam
// 0x04000000, lParam the panel's window). The object belongs to its window and
// is deleted with it; the instance is borrowed and must outlive the window.
#pragma once

#include <string>

#include "effect/effect_instance.h"
#include "platform/win32/dialog.h"

namespace targeton {

class SettingsPanel : public win32::Dialog {
public:
    explicit SettingsPanel(HWND parent);
    ~SettingsPanel() override = default;

    void SetInstance(EffectInstance* edited) { instance = edited; }

protected:
    void BindControls() override;
    void DoDataExchange(const win32::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnVScroll(UINT code, UINT position, HWND control) override;
    void OnButtonClicked(int id) override;
    void OnDestroy() override;

private:
    void InitSliders();
    void LoadFromInstance();
    void RefreshLabels();
    void StoreToInstance();
    void NotifyParent();
    void OnLockClicked();

    bool initializing = false;
    EffectInstance* instance = nullptr;
    // The only controls used beyond the exchange: both get their range, and
    // the right one is disabled while locked. The labels, the check box and the
    // frames are reached by id.
    win32::Slider rightSlider;
    win32::Slider leftSlider;
    int32_t rightPosition = 0;
    int32_t leftPosition = 0;
    std::string leftLabelText;
    std::string rightLabelText;
    int32_t lockState = 0;
};

}  // namespace targeton
