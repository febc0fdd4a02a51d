// The window-state record as the backend uses it: shell/core's toolkit-free record and window
// placement, in the backend's namespace. The backend measures its windows, fills the record and
// places them where restored_place says.
#pragma once

#include <shell/detail/window_state.h>

namespace shell::gtk {

namespace window_state_flag = detail::window_state_flag;
using detail::read_window_state;
using detail::restored_place;
using detail::RestoredPlace;
using detail::ScreenArea;
using detail::window_state_path;
using detail::WindowRecord;
using detail::WindowStateRecord;
using detail::write_window_state;

}  // namespace shell::gtk
