// The tray icon's looks beyond its own small picture: the program's icon in the installed icon
// theme, and the picture in the sizes that larger and HiDPI panels draw.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <shell/app.h>

namespace shell::gtk {

// The sizes, in pixels, of the pictures that follow the 16 x 16 one.
inline constexpr int larger_tray_sizes[] = {22, 24, 32, 48};

// The pictures of the icon file (.ico) in these sizes: each one the file's own picture of the
// size, or else its smallest larger picture scaled down (its largest scaled up when none is
// larger). Sizes that the file has nothing for are left out; a broken file gives none.
std::vector<Image> tray_pictures_from_icon_file(std::span<const std::uint8_t> icon_file, std::span<const int> sizes);

// `name` when the installed hicolor icon theme has an icon of that name, else "".
std::string installed_icon_name(const std::string& name);

// The picture as a PNG file's bytes; "" when it can't be encoded.
std::string png_of(const Image& picture);

}  // namespace shell::gtk
