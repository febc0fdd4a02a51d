// Reading the first picture of an icon file: the shipped window icon, small hand-made icons,
// and broken or cut-short files.
#include <builtin_files.h>
#include <shell/util/ico.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_icon_file() {
    std::ifstream in(std::filesystem::path(TOVENMARK_ICONS_DIR) / "icon.ico", std::ios::binary);
    EXPECT_TRUE(in) << "icons/icon.ico is missing";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

struct IconLayout {
    std::uint16_t type = 1;
    std::uint16_t count = 1;
    std::uint16_t bit_count = 32;
    std::uint32_t compression = 0;
    std::int32_t width = 2;
    std::int32_t height = 4;  // doubled: colour rows and mask rows
};

// One 32-bit bitmap entry. The 2 x 2 picture is given top row first; the file stores rows
// bottom-up in BGRA order, followed by the 1-bit mask (rows padded to 4 bytes).
Bytes make_icon(const IconLayout& layout, const std::uint8_t (&rgba)[2][2][4], std::uint8_t mask_top,
                std::uint8_t mask_bottom) {
    Bytes image;
    put_u32(image, 40);
    put_u32(image, static_cast<std::uint32_t>(layout.width));
    put_u32(image, static_cast<std::uint32_t>(layout.height));
    put_u16(image, 1);
    put_u16(image, layout.bit_count);
    put_u32(image, layout.compression);
    for (int i = 0; i < 5; ++i) put_u32(image, 0);
    for (int row : {1, 0}) {
        for (int x = 0; x < 2; ++x) {
            const auto* p = rgba[row][x];
            image.insert(image.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    for (std::uint8_t mask_row : {mask_bottom, mask_top}) image.insert(image.end(), {mask_row, 0, 0, 0});

    Bytes ico;
    put_u16(ico, 0);
    put_u16(ico, layout.type);
    put_u16(ico, layout.count);
    ico.insert(ico.end(), {2, 2, 0, 0});
    put_u16(ico, 1);
    put_u16(ico, 32);
    put_u32(ico, static_cast<std::uint32_t>(image.size()));
    put_u32(ico, 6 + 16);
    ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}

constexpr std::uint8_t picture[2][2][4] = {
    {{255, 0, 0, 255}, {0, 255, 0, 128}},
    {{0, 0, 255, 64}, {10, 20, 30, 0}},
};

TEST(FirstIcoImage, TheWindowIconIsA16PixelPictureOf1024Bytes) {
    const Bytes ico = read_icon_file();
    const auto image = shell::first_ico_image(ico);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 16u);
    EXPECT_EQ(image->height, 16u);
    ASSERT_EQ(image->rgba.size(), 1024u);
    // The rounded square leaves the corners clear and fills the middle.
    EXPECT_EQ(image->rgba[3], 0);
    EXPECT_EQ(image->rgba[(8 * 16 + 8) * 4 + 3], 255);

    const auto compiled_in = tovenmark::window_icon_ico();
    EXPECT_TRUE(std::ranges::equal(compiled_in, ico)) << "the compiled-in icon differs from icons/icon.ico";
}

TEST(FirstIcoImage, ConvertsBottomUpBgraToTopDownRgba) {
    const auto image = shell::first_ico_image(make_icon({}, picture, 0, 0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 64, 10, 20, 30, 0}));
}

TEST(FirstIcoImage, TakesTransparencyFromTheMaskWhenNoPixelHasAlpha) {
    std::uint8_t opaque_less[2][2][4];
    std::memcpy(opaque_less, picture, sizeof picture);
    for (auto& row : opaque_less)
        for (auto& pixel : row) pixel[3] = 0;
    // Mask bit set = transparent: top-left and bottom-right.
    const auto image = shell::first_ico_image(make_icon({}, opaque_less, 0x80, 0x40));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba[3], 0);
    EXPECT_EQ(image->rgba[7], 255);
    EXPECT_EQ(image->rgba[11], 255);
    EXPECT_EQ(image->rgba[15], 0);
}

TEST(FirstIcoImage, RefusesEveryCutShortCopyOfTheWindowIcon) {
    const Bytes ico = read_icon_file();
    ASSERT_GE(ico.size(), 22u);
    const std::uint32_t first_end = (ico[14] | ico[15] << 8 | ico[16] << 16 | ico[17] << 24) +
                                    (ico[18] | ico[19] << 8 | ico[20] << 16 | ico[21] << 24);
    ASSERT_LE(first_end, ico.size());
    for (std::size_t length = 0; length < first_end; ++length) {
        EXPECT_FALSE(shell::first_ico_image(std::span(ico).first(length))) << "cut at " << length;
    }
    EXPECT_TRUE(shell::first_ico_image(std::span(ico).first(first_end)));
}

TEST(FirstIcoImage, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        Bytes ico;
    };
    auto patched = [](Bytes ico, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t byte : bytes) ico.at(at++) = byte;
        return ico;
    };
    const Bytes good = make_icon({}, picture, 0, 0);
    const Bytes png_first = patched(good, 22, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a});
    const Case cases[] = {
        {"png entry", png_first},
        {"cursor file", make_icon({.type = 2}, picture, 0, 0)},
        {"no images", make_icon({.count = 0}, picture, 0, 0)},
        {"24 bits per pixel", make_icon({.bit_count = 24}, picture, 0, 0)},
        {"compressed bitmap", make_icon({.compression = 3}, picture, 0, 0)},
        {"odd height", make_icon({.height = 3}, picture, 0, 0)},
        {"negative width", make_icon({.width = -2}, picture, 0, 0)},
        {"larger than its data", make_icon({.width = 4, .height = 8}, picture, 0, 0)},
        {"offset past the end", patched(good, 18, {0xff, 0xff, 0x00, 0x00})},
        {"size wraps around", patched(good, 14, {0xff, 0xff, 0xff, 0xff})},
        {"reserved field set", patched(good, 0, {1})},
        {"header size past the data", patched(good, 22, {0xff, 0xff, 0, 0})},
        {"empty", {}},
    };
    ASSERT_TRUE(shell::first_ico_image(good));
    for (const Case& c : cases) EXPECT_FALSE(shell::first_ico_image(c.ico)) << c.name;
}

}  // namespace
