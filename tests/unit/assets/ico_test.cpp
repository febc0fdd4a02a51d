// Reading icon files: the directory's entries (bitmap and PNG pictures, entries that point
// outside the file, a directory cut short) and the first picture, of the shipped window icon,
// small hand-made icons, and broken or cut-short files.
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

// ---- the directory

constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

TEST(IcoEntries, TheWindowIconHasItsBitmapFirstAndItsLargerPicturesAsPng) {
    const Bytes ico = read_icon_file();
    const auto entries = shell::ico_entries(ico);
    ASSERT_TRUE(entries);
    using Format = shell::IcoEntry::Format;
    struct Expected {
        std::uint32_t side;
        Format format;
    };
    // The last one's directory says 0: a 256-pixel picture.
    const Expected expected[] = {{16, Format::bitmap}, {24, Format::png},  {32, Format::png},
                                 {48, Format::png},    {64, Format::png},  {256, Format::png}};
    ASSERT_EQ(entries->size(), std::size(expected));
    for (std::size_t i = 0; i < entries->size(); ++i) {
        SCOPED_TRACE(i);
        const shell::IcoEntry& entry = (*entries)[i];
        EXPECT_EQ(entry.width, expected[i].side);
        EXPECT_EQ(entry.height, expected[i].side);
        EXPECT_EQ(entry.format, expected[i].format);
        // The bytes handed back are exactly the ones the directory points at, in the file itself.
        const std::size_t at = 6 + i * 16;
        EXPECT_EQ(entry.bytes.data(), ico.data() + u32_at(ico, at + 12));
        EXPECT_EQ(entry.bytes.size(), u32_at(ico, at + 8));
        if (entry.format == Format::png) {
            EXPECT_TRUE(std::ranges::equal(entry.bytes.first(8), png_signature));
        }
    }
    // The bitmap entry is the picture first_ico_image reads.
    const auto bitmap = shell::ico_bitmap_image((*entries)[0].bytes);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->rgba, shell::first_ico_image(ico)->rgba);
    EXPECT_FALSE(shell::ico_bitmap_image((*entries)[1].bytes)) << "a PNG is not read as a bitmap";
}

// An icon file of these pictures' bytes, each entry with the side given (0 for 256).
Bytes icon_file_of(const std::vector<std::pair<std::uint8_t, Bytes>>& pictures) {
    Bytes ico;
    put_u16(ico, 0);
    put_u16(ico, 1);
    put_u16(ico, static_cast<std::uint16_t>(pictures.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * pictures.size());
    for (const auto& [side, bytes] : pictures) {
        ico.insert(ico.end(), {side, side, 0, 0});
        put_u16(ico, 1);
        put_u16(ico, 32);
        put_u32(ico, static_cast<std::uint32_t>(bytes.size()));
        put_u32(ico, offset);
        offset += static_cast<std::uint32_t>(bytes.size());
    }
    for (const auto& picture : pictures) ico.insert(ico.end(), picture.second.begin(), picture.second.end());
    return ico;
}

// The bitmap bytes of the hand-made 2 x 2 icon (what follows its directory).
Bytes bitmap_bytes() {
    const Bytes ico = make_icon({}, picture, 0, 0);
    return {ico.begin() + 22, ico.end()};
}

Bytes png_bytes() {
    Bytes png(std::begin(png_signature), std::end(png_signature));
    png.insert(png.end(), {0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    return png;
}

TEST(IcoEntries, AnEntryOutsideTheFileIsUnreadableAndTheOthersStillServe) {
    using Format = shell::IcoEntry::Format;
    const Bytes good = icon_file_of({{2, bitmap_bytes()}, {0, png_bytes()}, {32, Bytes{1, 2, 3}}});
    auto patched = [&](std::size_t entry, std::size_t field, std::uint32_t value) {
        Bytes ico = good;
        for (int i = 0; i < 4; ++i) ico.at(6 + entry * 16 + field + i) = static_cast<std::uint8_t>(value >> (8 * i));
        return ico;
    };
    struct Case {
        const char* name;
        Bytes ico;
        std::vector<Format> formats;
    };
    const Case cases[] = {
        {"as made", good, {Format::bitmap, Format::png, Format::unreadable}},
        {"first offset past the end", patched(0, 12, static_cast<std::uint32_t>(good.size() + 1)),
         {Format::unreadable, Format::png, Format::unreadable}},
        {"first size past the end", patched(0, 8, static_cast<std::uint32_t>(good.size())),
         {Format::unreadable, Format::png, Format::unreadable}},
        {"second size wraps around", patched(1, 8, 0xffffffff),
         {Format::bitmap, Format::unreadable, Format::unreadable}},
        {"second offset wraps around", patched(1, 12, 0xfffffff0),
         {Format::bitmap, Format::unreadable, Format::unreadable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = shell::ico_entries(c.ico);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), c.formats.size());
        for (std::size_t i = 0; i < entries->size(); ++i) {
            const shell::IcoEntry& entry = (*entries)[i];
            EXPECT_EQ(entry.format, c.formats[i]) << i;
            EXPECT_EQ(entry.bytes.empty(), entry.format == Format::unreadable) << i;
            // What is handed back lies inside the file.
            if (!entry.bytes.empty()) {
                EXPECT_GE(entry.bytes.data(), c.ico.data()) << i;
                EXPECT_LE(entry.bytes.data() + entry.bytes.size(), c.ico.data() + c.ico.size()) << i;
            }
        }
        EXPECT_EQ((*entries)[1].width, 256u);
        // The first picture is the first entry's: when that is unreadable, no other stands in.
        EXPECT_EQ(shell::first_ico_image(c.ico).has_value(), c.formats[0] == Format::bitmap);
    }
}

TEST(IcoEntries, ADirectoryCutShortGivesNoEntriesAtAll) {
    const Bytes ico = read_icon_file();
    const std::size_t directory_end = 6 + 16 * std::size_t(ico[4] | ico[5] << 8);
    for (std::size_t length = 0; length < directory_end; ++length) {
        EXPECT_FALSE(shell::ico_entries(std::span(ico).first(length))) << "cut at " << length;
    }
    // The whole directory without any picture: every entry is there, and none is readable.
    const auto bare = shell::ico_entries(std::span(ico).first(directory_end));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->size(), 6u);
    for (const shell::IcoEntry& entry : *bare) EXPECT_EQ(entry.format, shell::IcoEntry::Format::unreadable);

    // A count larger than the directory that follows it.
    Bytes overcounted = make_icon({.count = 3}, picture, 0, 0);
    overcounted.resize(6 + 16 * 2);
    EXPECT_FALSE(shell::ico_entries(overcounted));
}

}  // namespace
