#include "icon_pictures.h"

#include <vector>

#include <shell/os/wide_text.h>
#include <shell/util/ico.h>

namespace shell::win32 {
namespace {

constexpr std::uint32_t largest_icon_side = 256;

struct BitmapDelete {
    void operator()(HBITMAP bitmap) const {
        if (bitmap) DeleteObject(bitmap);
    }
};
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDelete>;

BITMAPINFO top_down_32bit(std::uint32_t width, std::uint32_t height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = LONG(width);
    info.bmiHeader.biHeight = -LONG(height);  // rows from the top, as Image keeps them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

}  // namespace

Result<IconHandle> icon_from_image(const Image& image) {
    const std::size_t expected = std::size_t(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.width > largest_icon_side ||
        image.height > largest_icon_side || image.rgba.size() != expected) {
        return std::unexpected("The icon's picture is malformed: " + std::to_string(image.width) + "x" +
                               std::to_string(image.height) + " pixels (at most " +
                               std::to_string(largest_icon_side) + " a side) need " + std::to_string(expected) +
                               " bytes, not " + std::to_string(image.rgba.size()) + ".");
    }
    BITMAPINFO info = top_down_32bit(image.width, image.height);
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    BitmapHandle color(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(nullptr, screen);
    if (!color || !bits) return std::unexpected(std::string("Couldn't make the icon's bitmap."));
    // Icons hold straight (not premultiplied) alpha in blue, green, red, alpha order.
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < expected; i += 4) {
        out[i] = image.rgba[i + 2];
        out[i + 1] = image.rgba[i + 1];
        out[i + 2] = image.rgba[i];
        out[i + 3] = image.rgba[i + 3];
    }
    // The mask is unused where the colour bitmap has alpha, but an icon must have one.
    const std::vector<std::uint8_t> mask_bits((std::size_t(image.width + 15) / 16) * 2 * image.height, 0);
    BitmapHandle mask(CreateBitmap(int(image.width), int(image.height), 1, 1, mask_bits.data()));
    if (!mask) return std::unexpected(std::string("Couldn't make the icon's mask."));
    ICONINFO parts{};
    parts.fIcon = TRUE;
    parts.hbmColor = color.get();
    parts.hbmMask = mask.get();
    IconHandle icon(CreateIconIndirect(&parts));  // copies both bitmaps
    if (!icon) return std::unexpected(std::string("Couldn't make the icon from its picture."));
    return icon;
}

IconHandle icon_from_icon_file(std::span<const std::uint8_t> file, int size) {
    if (size <= 0) return nullptr;
    const auto entries = ico_entries(file);
    if (!entries) return nullptr;
    // The smallest picture at least this large (scaling down keeps it sharp), else the largest.
    const IcoEntry* best = nullptr;
    const auto wanted = std::uint32_t(size);
    for (const IcoEntry& entry : *entries) {
        if (entry.format == IcoEntry::Format::unreadable) continue;
        const bool large_enough = entry.width >= wanted;
        const bool better = !best || (large_enough && (best->width < wanted || entry.width < best->width)) ||
                            (!large_enough && best->width < wanted && entry.width > best->width);
        if (better) best = &entry;
    }
    if (!best) return nullptr;
    // The system reads the picture (a bitmap without its file header, or PNG) from a buffer of
    // its own, aligned as a resource would be.
    std::vector<BYTE> picture(best->bytes.begin(), best->bytes.end());
    return IconHandle(CreateIconFromResourceEx(picture.data(), DWORD(picture.size()), TRUE, 0x00030000, size, size,
                                               LR_DEFAULTCOLOR));
}

Image image_of_icon(HICON icon) {
    Image image;
    ICONINFO parts{};
    if (!icon || !GetIconInfo(icon, &parts)) return image;
    BitmapHandle color(parts.hbmColor), mask(parts.hbmMask);
    BITMAP described{};
    HBITMAP source = color ? color.get() : mask.get();
    if (!source || !GetObjectW(source, sizeof described, &described)) return image;
    const std::uint32_t width = std::uint32_t(described.bmWidth);
    // A monochrome icon keeps its mask and colours one above the other.
    const std::uint32_t height = std::uint32_t(color ? described.bmHeight : described.bmHeight / 2);
    if (width == 0 || height == 0) return image;
    HDC screen = GetDC(nullptr);
    auto read = [&](HBITMAP bitmap, std::uint32_t rows) {
        std::vector<std::uint8_t> pixels(std::size_t(width) * rows * 4);
        BITMAPINFO info = top_down_32bit(width, rows);
        const int lines = GetDIBits(screen, bitmap, 0, UINT(rows), pixels.data(), &info, DIB_RGB_COLORS);
        if (lines != int(rows)) pixels.clear();
        return pixels;
    };
    const auto colors = read(source, height);
    const auto mask_pixels = mask ? read(mask.get(), color ? height : height * 2) : std::vector<std::uint8_t>();
    ReleaseDC(nullptr, screen);
    if (colors.empty()) return image;
    const std::size_t count = std::size_t(width) * height;
    bool has_alpha = false;
    for (std::size_t i = 3; i < colors.size() && !has_alpha; i += 4) has_alpha = colors[i] != 0;
    image.width = width;
    image.height = height;
    image.rgba.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        image.rgba[i * 4] = colors[i * 4 + 2];
        image.rgba[i * 4 + 1] = colors[i * 4 + 1];
        image.rgba[i * 4 + 2] = colors[i * 4];
        if (has_alpha) {
            image.rgba[i * 4 + 3] = colors[i * 4 + 3];
        } else {
            // Without alpha the mask says it: white (set) where the icon is transparent.
            const bool transparent = !mask_pixels.empty() && mask_pixels[i * 4] != 0;
            image.rgba[i * 4 + 3] = transparent ? 0 : 255;
        }
    }
    return image;
}

std::wstring fit_text(std::string_view utf8, std::size_t capacity) {
    std::wstring text = detail::to_wide(utf8);
    if (capacity == 0) return {};
    if (text.size() < capacity) return text;
    std::size_t cut = capacity - 1;
    if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;  // a pair's first half
    text.resize(cut);
    return text;
}

}  // namespace shell::win32
