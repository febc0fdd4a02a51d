/*
 * Builds a Win32 popup menu from the shell's Menu and maps the command picked in it back to an
 * item's identifier. Both directions count positions in menu.items, so chosen_item needs the same,
 * unchanged Menu that make_popup_menu was given.
 */
#include "tray_menu.h"

#include <shell/os/wide_text.h>

namespace shell::win32 {

std::wstring menu_entry_text(const MenuItem& item) {
    std::wstring text;
    for (wchar_t c : detail::to_wide(item.label)) {
        if (c == L'&') text += L'&';
        text += c;
    }
    if (item.accelerator && !item.accelerator->empty()) text += L'\t' + detail::to_wide(*item.accelerator);
    return text;
}

Result<MenuHandle> make_popup_menu(const Menu& menu) {
    MenuHandle popup(CreatePopupMenu());
    if (!popup) return std::unexpected(std::string("Couldn't make the tray icon's menu."));
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        const MenuItem& item = menu.items[i];
        BOOL added = FALSE;
        if (item.kind == MenuItem::Kind::Separator) {
            added = AppendMenuW(popup.get(), MF_SEPARATOR, 0, nullptr);
        } else {
            // Items {Open, separator, Quit} get the commands 1 and 3: the separator is added with
            // 0 but still uses up a position, so chosen_item can index with command - 1.
            const std::wstring text = menu_entry_text(item);
            added = AppendMenuW(popup.get(), MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), UINT_PTR(i + 1),
                                text.c_str());
        }
        // Returning here destroys the half-built menu through popup.
        if (!added) return std::unexpected(std::string("Couldn't make the tray icon's menu."));
    }
    return popup;
}

std::optional<std::string> chosen_item(const Menu& menu, UINT command) {
    if (command == 0 || command > menu.items.size()) return std::nullopt;
    const MenuItem& item = menu.items[command - 1];
    if (item.kind != MenuItem::Kind::Item || !item.enabled) return std::nullopt;
    return item.id;
}

}  // namespace shell::win32
