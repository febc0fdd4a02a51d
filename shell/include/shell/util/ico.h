// A utility beside the shell's API: reading Windows icon files (.ico), just enough to take the
// first picture out of one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <shell/app.h>

namespace shell {

// The first image of an icon file as straight RGBA, when it is stored as an uncompressed
// 32-bit bitmap. A PNG-compressed first image, another pixel format, or a file that is broken or
// cut short gives nullopt.
std::optional<Image> first_ico_image(std::span<const std::uint8_t> ico);

}  // namespace shell
