// The tray icon's popup menu, made from the shell's Menu. Internal to shell/win32/desktop.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <shell/app.h>
#include <shell/result.h>

namespace shell::win32 {

struct MenuDelete {
    void operator()(HMENU menu) const {
        if (menu) DestroyMenu(menu);
    }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDelete>;

// The menu's entries in order: a separator for each Separator, a string for each Item (greyed
// when it is disabled), whose command is its position in menu.items plus one.
Result<MenuHandle> make_popup_menu(const Menu& menu);
// The text of an item's entry: the label with its "&" doubled (a menu would take the one
// after it for a mnemonic), then the accelerator after a tab, where menus show shortcuts.
std::wstring menu_entry_text(const MenuItem& item);
// The identifier of the enabled item that the command of make_popup_menu stands for;
// nothing for 0 (no choice), a separator, a disabled item or a command out of range.
std::optional<std::string> chosen_item(const Menu& menu, UINT command);

}  // namespace shell::win32
