#include <shell/util/ico.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace shell {

namespace {

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

constexpr std::size_t icon_dir_size = 6;
constexpr std::size_t icon_dir_entry_size = 16;
constexpr std::size_t bitmap_info_header_size = 40;
constexpr std::uint32_t bi_rgb = 0;
constexpr std::uint32_t max_side = 256;
constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

IcoEntry::Format format_of(std::span<const std::uint8_t> data) {
    if (data.size() >= std::size(png_signature) &&
        std::equal(std::begin(png_signature), std::end(png_signature), data.begin())) {
        return IcoEntry::Format::png;
    }
    // A bitmap starts with its header's own size, which the picture must have room for.
    if (data.size() >= bitmap_info_header_size) {
        const std::uint32_t header_size = read_u32(data, 0);
        if (header_size >= bitmap_info_header_size && header_size <= data.size()) return IcoEntry::Format::bitmap;
    }
    return IcoEntry::Format::unreadable;
}

}  // namespace

std::optional<std::vector<IcoEntry>> ico_entries(std::span<const std::uint8_t> ico) {
    // ICONDIR: reserved 0, type 1 (icon), image count; then one ICONDIRENTRY per image.
    if (ico.size() < icon_dir_size) return std::nullopt;
    if (read_u16(ico, 0) != 0 || read_u16(ico, 2) != 1) return std::nullopt;
    const std::size_t count = read_u16(ico, 4);
    if (count == 0 || ico.size() < icon_dir_size + count * icon_dir_entry_size) return std::nullopt;

    std::vector<IcoEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = icon_dir_size + i * icon_dir_entry_size;
        IcoEntry entry;
        entry.width = ico[at] == 0 ? max_side : ico[at];
        entry.height = ico[at + 1] == 0 ? max_side : ico[at + 1];
        const std::uint32_t data_size = read_u32(ico, at + 8);
        const std::uint32_t data_offset = read_u32(ico, at + 12);
        if (data_offset <= ico.size() && data_size <= ico.size() - data_offset) {
            const auto data = ico.subspan(data_offset, data_size);
            entry.format = format_of(data);
            if (entry.format != IcoEntry::Format::unreadable) entry.bytes = data;
        }
        entries.push_back(entry);
    }
    return entries;
}

std::optional<Image> ico_bitmap_image(std::span<const std::uint8_t> data) {
    // A BITMAPINFOHEADER; a PNG image starts with its own signature instead and is not read here.
    if (data.size() < bitmap_info_header_size) return std::nullopt;
    const std::uint32_t header_size = read_u32(data, 0);
    const auto width = static_cast<std::int32_t>(read_u32(data, 4));
    const auto double_height = static_cast<std::int32_t>(read_u32(data, 8));
    const std::uint16_t planes = read_u16(data, 12);
    const std::uint16_t bit_count = read_u16(data, 14);
    const std::uint32_t compression = read_u32(data, 16);
    const std::uint32_t colours_used = read_u32(data, 32);
    if (header_size < bitmap_info_header_size || header_size > data.size()) return std::nullopt;
    if (planes != 1 || bit_count != 32 || compression != bi_rgb) return std::nullopt;
    // The height counts the colour rows and the mask rows; the rows are stored bottom-up.
    if (width <= 0 || double_height <= 0 || double_height % 2 != 0) return std::nullopt;
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(double_height / 2);
    if (w > max_side || h > max_side) return std::nullopt;

    // Colour table (optional for 32 bits per pixel), BGRA rows, then the 1-bit AND mask with rows
    // padded to 32 bits.
    const std::size_t pixels_at = std::size_t{header_size} + std::size_t{colours_used} * 4;
    const std::size_t pixels_size = std::size_t{w} * h * 4;
    const std::size_t mask_stride = (w + 31) / 32 * 4;
    const std::size_t mask_size = mask_stride * h;
    if (colours_used > max_side || pixels_at + pixels_size + mask_size > data.size()) return std::nullopt;
    const auto pixels = data.subspan(pixels_at, pixels_size);
    const auto mask = data.subspan(pixels_at + pixels_size, mask_size);

    Image image;
    image.width = w;
    image.height = h;
    image.rgba.resize(pixels_size);
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < h; ++y) {
        const auto source = pixels.subspan(std::size_t{h - 1 - y} * w * 4, std::size_t{w} * 4);
        auto* target = image.rgba.data() + std::size_t{y} * w * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            target[x * 4 + 0] = source[x * 4 + 2];
            target[x * 4 + 1] = source[x * 4 + 1];
            target[x * 4 + 2] = source[x * 4 + 0];
            target[x * 4 + 3] = source[x * 4 + 3];
            any_alpha = any_alpha || source[x * 4 + 3] != 0;
        }
    }
    // Old 32-bit icons leave the alpha bytes at zero and keep transparency in the mask alone.
    if (!any_alpha) {
        for (std::uint32_t y = 0; y < h; ++y) {
            const auto row = mask.subspan(std::size_t{h - 1 - y} * mask_stride, mask_stride);
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool transparent = row[x / 8] & (0x80 >> (x % 8));
                image.rgba[(std::size_t{y} * w + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return image;
}

std::optional<Image> first_ico_image(std::span<const std::uint8_t> ico) {
    const auto entries = ico_entries(ico);
    if (!entries || entries->front().format != IcoEntry::Format::bitmap) return std::nullopt;
    return ico_bitmap_image(entries->front().bytes);
}

}  // namespace shell
