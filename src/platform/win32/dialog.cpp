/*
 * Ties a C++ dialog object to a modeless Win32 window and carries values between its controls and
 * members. Create hands the object over as the creation parameter; WM_INITDIALOG stores it in the
 * window's DWLP_USER slot, where Dispatch finds it for later messages and passes them to the
 * virtual handlers. The window owns the object, which is deleted at WM_NCDESTROY.
 */
#include "platform/win32/dialog.h"

#include <commctrl.h>

#include "platform/win32/module_state.h"

namespace targeton::win32 {

void Slider::SetRange(int minimum, int maximum, bool redraw) const {
    // Both ends travel as 16-bit halves of one LPARAM, so each must fit in 16 bits.
    SendMessageA(Handle(), TBM_SETRANGE, redraw ? TRUE : FALSE, MAKELPARAM(minimum, maximum));
}

void DataExchange::SliderPosition(const Slider& slider, int32_t& position) const {
    if (readControls) {
        position = static_cast<int32_t>(SendMessageA(slider.Handle(), TBM_GETPOS, 0, 0));
    } else {
        SendMessageA(slider.Handle(), TBM_SETPOS, TRUE, position);  // the track bar clamps into its range
    }
}

void DataExchange::Text(int id, std::string& text) const {
    HWND control = GetDlgItem(dialog, id);
    if (!readControls) {
        SetWindowTextA(control, text.c_str());
        return;
    }
    const int length = GetWindowTextLengthA(control);
    // One byte more than the length, for the terminator that GetWindowTextA writes; the resize
    // below drops it again.
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(control, buffer.data(), length + 1);
    buffer.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    text = std::move(buffer);
}

void DataExchange::CheckState(int id, int32_t& state) const {
    if (readControls) {
        state = IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0;
    } else {
        CheckDlgButton(dialog, id, state != 0 ? BST_CHECKED : BST_UNCHECKED);
    }
}

Dialog::~Dialog() {
    if (deletedFlag != nullptr) *deletedFlag = true;
}

HWND Dialog::Create(Dialog* dialog) {
    bool deleted = false;
    // The destructor sets this flag, so Create can tell whether the object is already gone without
    // touching it.
    dialog->deletedFlag = &deleted;
    HWND window = CreateDialogParamA(CurrentResourceModule(), MAKEINTRESOURCEA(dialog->templateId), dialog->parent,
                                     Procedure, reinterpret_cast<LPARAM>(dialog));
    if (window == nullptr) {
        // Destroyed during creation: WM_NCDESTROY has already deleted it.
        if (!deleted) delete dialog;
        return nullptr;
    }
    // The flag is a local of this function, so the object must not keep its address after the
    // return.
    dialog->deletedFlag = nullptr;
    return window;
}

bool Dialog::OnInitDialog() {
    BindControls();
    // Needs the bound controls, since sliders are written through their handles.
    UpdateData(false);
    return true;
}

void Dialog::OnVScroll(UINT, UINT, HWND) { Default(); }

void Dialog::OnButtonClicked(int) { Default(); }

// Passes on the message that Dispatch saved, so it is meaningful only inside a handler.
void Dialog::Default() { DefWindowProcA(window, currentMessage, currentWParam, currentLParam); }

INT_PTR CALLBACK Dialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ModuleStateGuard guard;
    try {
        return Dispatch(window, message, wParam, lParam);
    } catch (...) {  // no C++ exception may unwind through the system's frames
        return FALSE;
    }
}

INT_PTR Dialog::Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<Dialog*>(lParam);
        // Stored before OnInitDialog, so messages that the controls send while being filled
        // already find the object.
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        dialog->window = window;
        return dialog->OnInitDialog() ? TRUE : FALSE;
    }
    auto* dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrA(window, DWLP_USER));
    if (dialog == nullptr) return FALSE;  // messages before WM_INITDIALOG (WM_SETFONT)

    dialog->currentMessage = message;
    dialog->currentWParam = wParam;
    dialog->currentLParam = lParam;
    switch (message) {
        case WM_VSCROLL:
            dialog->OnVScroll(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            dialog->OnButtonClicked(LOWORD(wParam));
            return TRUE;
        case WM_DESTROY:
            dialog->OnDestroy();
            return FALSE;
        case WM_NCDESTROY:
            // Clears the slot before the delete, so a later message would find null and not a
            // freed object.
            SetWindowLongPtrA(window, DWLP_USER, 0);
            delete dialog;
            return FALSE;
        default:
            return FALSE;  // the platform's default dialog handling
    }
}

}  // namespace targeton::win32
