// Pictures for the notification area and the taskbar: icons made from the shell's straight
// RGBA images and from icon files (.ico), and the pixels of an icon read back. Internal to
// shell/win32/desktop.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <shell/app.h>
#include <shell/result.h>

namespace shell::win32 {

struct IconDelete {
    void operator()(HICON icon) const {
        if (icon) DestroyIcon(icon);
    }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDelete>;

// An icon of the image (a 32-bit bitmap with its alpha); fails on a malformed image (empty,
// larger than 256 x 256, or a pixel buffer of another size).
Result<IconHandle> icon_from_image(const Image& image);
// An icon of `size` x `size` from the icon file's smallest picture at least that large (its
// largest when none is), bitmap or PNG; null when the file is broken or has none.
IconHandle icon_from_icon_file(std::span<const std::uint8_t> icon_file, int size);
// The icon's pixels as straight RGBA; an empty image when they can't be read.
Image image_of_icon(HICON icon);

// The text in UTF-16, cut to fit a buffer of `capacity` characters with its terminating NUL,
// never between the two halves of a surrogate pair.
std::wstring fit_text(std::string_view utf8, std::size_t capacity);

}  // namespace shell::win32
