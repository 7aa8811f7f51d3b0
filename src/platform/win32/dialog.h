// The least dialog framework the settings panel needs, over plain Win32: a
// modeless child dialog from a template in the library's own resources,
// control objects bound once by id, two-way data exchange, and dispatch of
// the few messages the panel handles. Windows only; runs on the thread that created
// the dialog.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace targeton::win32 {

// A control of a dialog, bound once to its window by id.
class Control {
public:
    HWND Handle() const { return window; }
    void Bind(HWND dialog, int id) { window = GetDlgItem(dialog, id); }
    void Enable(bool enabled) const { EnableWindow(window, enabled ? TRUE : FALSE); }

private:
    HWND window = nullptr;
};

// A vertical or horizontal track bar ("msctls_trackbar32").
class Slider : public Control {
public:
    void SetRange(int minimum, int maximum, bool redraw) const;
};

// One transfer between a dialog's controls and its members, in one direction:
// read (controls to members) or write (members to controls).
class DataExchange {
public:
    DataExchange(HWND dialog, bool readControls) : dialog(dialog), readControls(readControls) {}

    // Writing a position outside the range puts the thumb at the nearest end.
    void SliderPosition(const Slider& slider, int32_t& position) const;
    void Text(int id, std::string& text) const;
    // Writing any nonzero state ticks the box; reading gives 0 or 1.
    void CheckState(int id, int32_t& state) const;

private:
    HWND dialog;
    bool readControls;
};

class Dialog {
public:
    Dialog(int templateId, HWND parent) : templateId(templateId), parent(parent) {}
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Creates the window as a modeless child from the template in the current
    // resource module; OnInitDialog runs before this returns. Returns the
    // window, or null, in which case the object is deleted: a dialog object
    // always belongs to its window, and without a window to nobody.
    static HWND Create(Dialog* dialog);

    HWND Handle() const { return window; }

protected:
    // Binds the control objects to their windows, once, when the dialog is
    // created (from the base OnInitDialog, before the first exchange).
    virtual void BindControls() {}
    virtual void DoDataExchange(const DataExchange&) {}
    // The base binds the controls and writes every exchanged value once.
    virtual bool OnInitDialog();
    virtual void OnVScroll(UINT code, UINT position, HWND control);
    virtual void OnButtonClicked(int id);
    // At WM_DESTROY. The object itself is deleted after the window's last
    // message (WM_NCDESTROY), so no handler ever runs on a freed object.
    virtual void OnDestroy() {}

    // Read (true) or write (false) every exchanged value.
    void UpdateData(bool readControls) { DoDataExchange(DataExchange(window, readControls)); }
    // The platform's default handling of the message being dispatched.
    void Default();

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    int templateId;
    HWND parent;
    HWND window = nullptr;
    bool* deletedFlag = nullptr;
    UINT currentMessage = 0;
    WPARAM currentWParam = 0;
    LPARAM currentLParam = 0;
};

}  // namespace targeton::win32
