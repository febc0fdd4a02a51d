// The start screen's files, compiled in at build time by embed_files (see tools/CMakeLists.txt,
// where the source that defines these is generated).
#pragma once

#include <cstdint>
#include <span>

#include <shell/assets.h>

namespace tovenmark {

// Every file of ui/, Brotli-compressed, with the content policy and the digests of its scripts.
shell::Assets builtin_assets();

// icons/icon.ico as it is on disk; the default window icon is its first image.
std::span<const std::uint8_t> window_icon_ico();

}  // namespace tovenmark
