// A utility beside the shell's API: reading Windows icon files (.ico). The one reader of their
// directory for every backend: what each picture is and where its bytes lie, and the first
// picture decoded, which is the windows' own icon.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <shell/app.h>

namespace shell {

// One picture of an icon file, as its directory entry describes it.
struct IcoEntry {
    // How the picture's bytes are stored: PNG-compressed (a whole PNG file), a bitmap (a
    // BITMAPINFOHEADER and its pixels, without a bitmap file's header), or something that is
    // neither, or that the entry places outside the file.
    enum class Format { png, bitmap, unreadable };
    Format format = Format::unreadable;
    // The size the directory gives; its 0 stands for 256. A PNG's own header may say otherwise,
    // and decoders go by that.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The picture's bytes inside the file read; empty when unreadable.
    std::span<const std::uint8_t> bytes;
};

// The directory's entries, in the file's order (one for each picture, the unreadable ones
// included, so that the first entry is the first picture); nullopt when the file is no icon
// file (a cursor file, a reserved field set), has no picture, or is cut short inside its
// directory. The entries point into `ico`, which must outlive them.
std::optional<std::vector<IcoEntry>> ico_entries(std::span<const std::uint8_t> ico);

// A bitmap entry's picture as straight RGBA, when it is an uncompressed 32-bit bitmap of at most
// 256 x 256; another pixel format, or bytes that are broken or cut short, give nullopt.
std::optional<Image> ico_bitmap_image(std::span<const std::uint8_t> bitmap);

// The first picture of an icon file as straight RGBA, when it is stored as an uncompressed 32-bit
// bitmap. A PNG-compressed first picture, another pixel format, or a file that is broken or cut
// short gives nullopt.
std::optional<Image> first_ico_image(std::span<const std::uint8_t> ico);

}  // namespace shell
