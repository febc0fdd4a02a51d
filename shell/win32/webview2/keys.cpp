// The browser keys: key presses before the page has them (by their place on the keyboard), the
// key script's reports of those the page left alone, and the zoom.
#include "view_core.h"

namespace shell::win32::webview2 {

namespace {

// The web's name (KeyboardEvent.code) of a key by its scan code, for the keys that the browser
// keys use; empty for any other.
std::string key_code(UINT scan, bool extended) {
    switch (scan) {
        case 0x13: return "KeyR";
        case 0x21: return "KeyF";
        case 0x19: return "KeyP";
        case 0x11: return "KeyW";
        case 0x10: return "KeyQ";
        case 0x0D: return "Equal";
        case 0x0C: return "Minus";
        case 0x0B: return "Digit0";
        case 0x3D: return "F3";
        case 0x3F: return "F5";
        case 0x57: return "F11";
        case 0x4E: return "NumpadAdd";
        case 0x4A: return "NumpadSubtract";
        case 0x52: return extended ? "" : "Numpad0";
        case 0x4B: return extended ? "ArrowLeft" : "";
        case 0x4D: return extended ? "ArrowRight" : "";
        default: return {};
    }
}

}  // namespace

void ViewCore::subscribe_keys() {
    ViewCore* self = this;
    // A web view made again (its browser process ended) keeps the zoom it had.
    if (zoom_ != 1.0) controller_->put_ZoomFactor(zoom_);
    subscribe(controller_, &ICoreWebView2Controller::add_AcceleratorKeyPressed,
              &ICoreWebView2Controller::remove_AcceleratorKeyPressed,
              WEBVIEW2_HANDLER(ICoreWebView2AcceleratorKeyPressedEventHandler)(
                  [self](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
                      COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
                      args->get_KeyEventKind(&kind);
                      if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
                          return S_OK;
                      }
                      COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
                      args->get_PhysicalKeyStatus(&status);
                      KeyPress key;
                      key.code = key_code(status.ScanCode, status.IsExtendedKey != FALSE);
                      if (key.code.empty() || !self->events_.key_pressed) return S_OK;
                      key.ctrl = GetKeyState(VK_CONTROL) < 0;
                      key.shift = GetKeyState(VK_SHIFT) < 0;
                      key.alt = GetKeyState(VK_MENU) < 0;
                      if (self->events_.key_pressed(key)) args->put_Handled(TRUE);
                      return S_OK;
                  }));
    subscribe(controller_, &ICoreWebView2Controller::add_ZoomFactorChanged,
              &ICoreWebView2Controller::remove_ZoomFactorChanged,
              WEBVIEW2_HANDLER(ICoreWebView2ZoomFactorChangedEventHandler)(
                  [self](ICoreWebView2Controller* sender, IUnknown*) -> HRESULT {
                      double level = 1.0;
                      if (FAILED(sender->get_ZoomFactor(&level)) || level == self->zoom_) return S_OK;
                      self->zoom_ = level;
                      if (self->events_.zoom_changed) self->events_.zoom_changed(level);
                      return S_OK;
                  }));
}

// A report comes from the top document over the web view's own channel, or from a frame the
// engine watches, and that is still there, over the frame's (frames.cpp); a key typed into either
// is the page's.
bool ViewCore::key_report(ICoreWebView2WebMessageReceivedEventArgs* args) {
    const std::string json = string_property(args, &ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson);
    const auto message = Json::parse(json, nullptr, false);
    if (!message.is_object() || !message.contains("shellKey")) return false;
    const auto& key = message["shellKey"];
    if (!key.is_object() || !events_.page_left_key) return true;
    KeyPress press;
    press.code = key.value("code", "");
    press.ctrl = key.value("ctrl", false);
    press.shift = key.value("shift", false);
    press.alt = key.value("alt", false);
    events_.page_left_key(press);
    return true;
}

void ViewCore::set_zoom(double level) {
    zoom_ = level;
    if (controller_) controller_->put_ZoomFactor(level);
}

}  // namespace shell::win32::webview2
