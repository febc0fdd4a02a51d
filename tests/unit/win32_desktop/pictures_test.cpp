// The pictures of the notification area and the taskbar: icons from the shell's images and
// from icon files, read back pixel for pixel; texts cut to the system's buffers; the menu.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builtin_files.h"
#include "icon_pictures.h"
#include "tray_menu.h"

namespace {

using shell::Image;
using namespace shell::win32;

// The buffer holds four bytes a pixel, so solid(16, ...) makes 16 * 16 * 4 = 1024 of them. Tests
// that need a malformed image start from this consistent one and break a single property.
Image solid(std::uint32_t side, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Image image{side, side, {}};
    for (std::uint32_t i = 0; i < side * side; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, a});
    return image;
}

// The pixel at (x, y) as {r, g, b, a}.
std::vector<std::uint8_t> pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
    // Rows follow each other without padding: (1, 1) in an image 3 pixels wide starts at byte (1 *
    // 3 + 1) * 4 = 16. Nothing checks x and y, so they must lie inside the image.
    const auto at = image.rgba.begin() + std::ptrdiff_t((y * image.width + x) * 4);
    return {at, at + 4};
}

// A round trip through a real icon handle. If the colours came back multiplied by alpha, {0, 255,
// 0, 128} would return as {0, 128, 0, 128}, and the transparent blue would lose its colour
// altogether.
TEST(IconPictures, AnImageBecomesAnIconWithItsPixelsAndStraightAlpha) {
    // Opaque, half and fully transparent pixels, each of its own colour.
    Image image{3, 2, {}};
    // Six different pixels in an image that isn't square, so that swapped sides, mirrored rows or
    // exchanged colour channels can't go unnoticed.
    const std::vector<std::vector<std::uint8_t>> pixels = {
        {255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {10, 20, 30, 255}, {200, 100, 50, 64}, {1, 2, 3, 255}};
    for (const auto& p : pixels) image.rgba.insert(image.rgba.end(), p.begin(), p.end());
    auto icon = icon_from_image(image);
    ASSERT_TRUE(icon) << icon.error();
    const Image back = image_of_icon(icon->get());
    ASSERT_EQ(back.width, 3u);
    ASSERT_EQ(back.height, 2u);
    EXPECT_EQ(back.rgba, image.rgba);
}

TEST(IconPictures, RefusesMalformedImagesSayingWhy) {
    Image short_buffer = solid(16, 1, 2, 3);
    short_buffer.rgba.pop_back();
    // In order: an empty image, a buffer of 1023 bytes where 1024 are needed, a side one past 256
    // with a buffer that does match it, and a width of zero. The third shows that the size alone
    // is reason enough to refuse.
    const Image bad[] = {Image{}, short_buffer, solid(257, 0, 0, 0), Image{0, 4, {}}};
    for (const Image& image : bad) {
        auto icon = icon_from_image(image);
        ASSERT_FALSE(icon) << image.width << "x" << image.height;
        EXPECT_NE(icon.error().find("malformed"), std::string::npos) << icon.error();
    }
}

// An icon file of bitmap pictures, one solid colour per size.
std::vector<std::uint8_t> icon_file(const std::vector<std::pair<int, std::uint32_t>>& pictures) {
    // The file is a 6-byte header, a 16-byte directory entry for each picture, then the pictures
    // themselves. Offsets in the directory are worked out from that layout, so the parts must be
    // written in exactly this order.
    std::vector<std::uint8_t> file;
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file.push_back(std::uint8_t(value >> (8 * i)));
    };
    // The header: a reserved zero, type 1 for icons, and the number of pictures, each two bytes
    // with the low byte first.
    put(0, 2);
    put(1, 2);
    put(std::uint32_t(pictures.size()), 2);
    // The pictures are built before the directory is written, because each entry states its
    // picture's size in bytes.
    std::vector<std::vector<std::uint8_t>> bodies;
    for (const auto& [side, bgra] : pictures) {
        std::vector<std::uint8_t> body;
        auto add = [&](std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) body.push_back(std::uint8_t(value >> (8 * i)));
        };
        // BITMAPINFOHEADER, the height counting the colours and the mask.
        add(40, 4), add(std::uint32_t(side), 4), add(std::uint32_t(side * 2), 4), add(1, 2), add(32, 2);
        // The six remaining header fields, from the compression (0 is uncompressed) to the colour
        // counts. With the 16 bytes above they make up the 40 the header announces.
        add(0, 4), add(0, 4), add(0, 4), add(0, 4), add(0, 4), add(0, 4);
        for (int i = 0; i < side * side; ++i) add(bgra, 4);
        // The mask has one bit a pixel, and its rows are padded to four bytes: a side of 16 or 32
        // takes 4 bytes a row, 48 takes 8. It is all zeros, so it masks nothing out.
        const int mask_row = ((side + 31) / 32) * 4;
        body.insert(body.end(), std::size_t(mask_row * side), 0);
        bodies.push_back(std::move(body));
    }
    // The first picture follows the directory: with three pictures that is 6 + 16 * 3 = 54. A
    // 16-pixel picture takes 40 + 1024 + 64 = 1128 bytes, so the next one would start at 1182.
    std::uint32_t offset = 6 + 16 * std::uint32_t(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const int side = pictures[i].first;
        // Width and height have one byte each, and the format writes 256 as 0, which the remainder
        // gives.
        put(std::uint32_t(side % 256), 1), put(std::uint32_t(side % 256), 1), put(0, 1), put(0, 1);
        put(1, 2), put(32, 2), put(std::uint32_t(bodies[i].size()), 4), put(offset, 4);
        offset += std::uint32_t(bodies[i].size());
    }
    for (const auto& body : bodies) file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(IconPictures, AnIconFileGivesItsSmallestPictureAtLeastThatLargeInTheSizeAskedFor) {
    constexpr std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;  // 0xAARRGGBB, as a bitmap stores it
    // Deliberately not in order of size: for 20, taking the first picture that is large enough
    // would give the blue 48 instead of the green 32.
    const auto file = icon_file({{16, red}, {48, blue}, {32, green}});
    struct Case {
        int size;
        std::vector<std::uint8_t> rgba;  // of the picture it comes from
    };
    const Case cases[] = {
        {16, {255, 0, 0, 255}},  // its own size
        {20, {0, 255, 0, 255}},  // 32 shrunk, not 16 blown up
        {32, {0, 255, 0, 255}},
        {40, {0, 0, 255, 255}},
        {64, {0, 0, 255, 255}},  // none is larger: the largest
    };
    for (const Case& c : cases) {
        IconHandle icon = icon_from_icon_file(file, c.size);
        ASSERT_TRUE(icon) << c.size;
        const Image image = image_of_icon(icon.get());
        ASSERT_EQ(image.width, std::uint32_t(c.size));
        ASSERT_EQ(image.height, std::uint32_t(c.size));
        // The pictures are of one colour each, so scaling leaves the middle as it was and its
        // colour tells which picture was chosen.
        EXPECT_EQ(pixel(image, std::uint32_t(c.size / 2), std::uint32_t(c.size / 2)), c.rgba) << c.size;
    }
}

TEST(IconPictures, TheProgramsIconFileGivesItsPngPictures) {
    // The compiled-in icon keeps its larger pictures PNG-compressed.
    for (int size : {24, 32, 40}) {
        IconHandle icon = icon_from_icon_file(tovenmark::window_icon_ico(), size);
        ASSERT_TRUE(icon) << size;
        const Image image = image_of_icon(icon.get());
        EXPECT_EQ(image.width, std::uint32_t(size));
        bool opaque = false;
        // Looks at the alpha bytes only, every fourth from index 3. One opaque pixel is enough to
        // tell a decoded picture from a blank one.
        for (std::size_t i = 3; i < image.rgba.size(); i += 4) opaque = opaque || image.rgba[i] == 255;
        EXPECT_TRUE(opaque) << size;
    }
}

TEST(IconPictures, ABrokenIconFileGivesNone) {
    auto cut = icon_file({{16, 0xFFFFFFFF}});
    // Takes the last 10 of 1150 bytes, which belong to the mask, while the directory entry still
    // claims the full 1128 bytes for the picture.
    cut.resize(cut.size() - 10);
    auto wrong_type = icon_file({{16, 0xFFFFFFFF}});
    wrong_type[2] = 2;  // a cursor file
    auto past_the_end = icon_file({{16, 0xFFFFFFFF}});
    // The first entry starts at byte 6 and its offset field 12 bytes further on. The offset goes
    // from 22 to 255, and 255 + 1128 lies past the file's 1150 bytes.
    past_the_end[6 + 12] = 0xFF;  // the picture's offset
    const std::vector<std::uint8_t> broken[] = {{}, {0, 0, 1, 0}, cut, wrong_type, past_the_end};
    for (const auto& file : broken) EXPECT_FALSE(icon_from_icon_file(file, 16)) << file.size();
}

// The capacity counts UTF-16 units with the terminating NUL among them, not characters or UTF-8
// bytes. The bell takes two units: "ab" and the bell need 2 + 2 + 1 = 5 and fit, while "abc" and
// the bell need 6, and a plain cut after four units would leave a lone high surrogate.
TEST(FitText, CutsToTheBufferWithItsNulAndNeverSplitsASurrogatePair) {
    struct Case {
        std::string text;
        std::size_t capacity;
        std::wstring fitted;
    };
    const Case cases[] = {
        {"Tovenmark", 128, L"Tovenmark"},
        {"abcd", 5, L"abcd"},
        {"abcde", 5, L"abcd"},
        {"ab\xF0\x9F\x94\x94", 5, L"ab\xD83D\xDD14"},  // the bell fits whole
        {"abc\xF0\x9F\x94\x94", 5, L"abc"},            // half of it would fit: none of it goes
        {"\xC3\xA9t\xC3\xA9", 3, L"\u00E9t"},
        {"", 64, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_text(c.text, c.capacity), c.fitted) << c.text << " in " << c.capacity;
}

shell::MenuItem item(std::string id, std::string label, bool enabled = true) {
    return shell::MenuItem{.kind = shell::MenuItem::Kind::Item, .id = std::move(id), .label = std::move(label),
                           .enabled = enabled, .accelerator = std::nullopt};
}
shell::MenuItem separator() {
    shell::MenuItem separator;
    separator.kind = shell::MenuItem::Kind::Separator;
    return separator;
}

// Win32 menus take a single ampersand as the mark of a mnemonic, so one meant to be seen must be
// doubled. The tab sets the accelerator apart in a column of its own.
TEST(TrayMenu, EntryTextsKeepAmpersandsAndShowTheAccelerator) {
    shell::MenuItem quit = item("quit", "Quit");
    quit.accelerator = "Ctrl+Q";
    const std::pair<shell::MenuItem, std::wstring> cases[] = {
        {item("a", "Open Tovenmark"), L"Open Tovenmark"},
        {item("b", "Save & Quit"), L"Save && Quit"},
        {item("c", "Change Server\u2026"), L"Change Server\u2026"},
        {quit, L"Quit\tCtrl+Q"},
    };
    for (const auto& [entry, text] : cases) EXPECT_EQ(menu_entry_text(entry), text) << entry.label;
}

// A command is the entry's position plus one, and separators use up a number too: "Quit" at index
// 3 is command 4. That leaves 0 free to mean that nothing was chosen.
TEST(TrayMenu, ThePopupHasTheMenusEntriesAndItsCommandsComeBackAsIdentifiers) {
    const shell::Menu menu{{item("open", "Open"), separator(), item("later", "Later", false), item("quit", "Quit")}};
    auto popup = make_popup_menu(menu);
    ASSERT_TRUE(popup) << popup.error();
    ASSERT_EQ(GetMenuItemCount(popup->get()), 4);
    struct Expected {
        bool separator;
        bool grayed;
        UINT command;
        std::wstring text;
    };
    // The separator's command and text are fillers; only its type is compared below.
    const Expected expected[] = {{false, false, 1, L"Open"}, {true, false, 0, L""}, {false, true, 3, L"Later"},
                                 {false, false, 4, L"Quit"}};
    for (UINT i = 0; i < 4; ++i) {
        wchar_t text[64] = {};
        // Made anew for each entry, because the call overwrites cch with the text's length, and
        // the next call needs the buffer's size there again.
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 64;
        ASSERT_TRUE(GetMenuItemInfoW(popup->get(), i, TRUE, &info)) << i;
        EXPECT_EQ((info.fType & MFT_SEPARATOR) != 0, expected[i].separator) << i;
        if (!expected[i].separator) {
            EXPECT_EQ((info.fState & MFS_GRAYED) != 0, expected[i].grayed) << i;
            EXPECT_EQ(info.wID, expected[i].command) << i;
            EXPECT_EQ(std::wstring(text), expected[i].text) << i;
        }
    }
    // Only an enabled item's command is a choice.
    const std::pair<UINT, std::optional<std::string>> choices[] = {
        {0, std::nullopt}, {1, "open"}, {2, std::nullopt}, {3, std::nullopt}, {4, "quit"}, {5, std::nullopt}};
    // 0 is no choice, 2 the separator, 3 the disabled item, and 5 lies past the last entry.
    for (const auto& [command, id] : choices) EXPECT_EQ(chosen_item(menu, command), id) << command;
}

}  // namespace
