#include "taskbar_badge.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <shell/detail/badge_count.h>
#include <shell/os/wide_text.h>

#include <shell/os/error_text.h>
#include "icon_pictures.h"

namespace shell::win32 {
namespace {

constexpr COLORREF badge_color = RGB(0xD1, 0x2C, 0x2C);
constexpr COLORREF text_color = RGB(0xFF, 0xFF, 0xFF);
// The circle is drawn this many times larger and shrunk, for a smooth edge (GDI's own is not).
constexpr int edge_sampling = 4;

// A 32-bit top-down bitmap selected into a memory device context, for drawing.
class Canvas {
public:
    explicit Canvas(int side) : side_(side) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = side;
        info.bmiHeader.biHeight = -side;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        if (dc_ && bitmap_) previous_ = SelectObject(dc_, bitmap_);
    }
    ~Canvas() {
        if (previous_) SelectObject(dc_, previous_);
        if (bitmap_) DeleteObject(bitmap_);
        if (dc_) DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool ready() const { return previous_ != nullptr && bits_ != nullptr; }
    HDC dc() const { return dc_; }
    // Blue, green, red and an unused byte per pixel, rows from the top.
    const std::uint8_t* pixels() const {
        GdiFlush();
        return bits_;
    }
    void fill(COLORREF color) {
        HBRUSH brush = CreateSolidBrush(color);
        RECT all{0, 0, side_, side_};
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }
    void circle(COLORREF color) {
        HBRUSH brush = CreateSolidBrush(color);
        HPEN pen = CreatePen(PS_SOLID, 1, color);
        HGDIOBJ old_brush = SelectObject(dc_, brush);
        HGDIOBJ old_pen = SelectObject(dc_, pen);
        Ellipse(dc_, 0, 0, side_, side_);
        SelectObject(dc_, old_pen);
        SelectObject(dc_, old_brush);
        DeleteObject(pen);
        DeleteObject(brush);
    }

private:
    int side_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    std::uint8_t* bits_ = nullptr;
};

}  // namespace

std::string badge_text(std::int64_t count) { return count > 99 ? std::string("99+") : std::to_string(count); }

std::string badge_description(std::int64_t count) {
    if (count > 99) return "More than 99 new items";
    return std::to_string(count) + (count == 1 ? " new item" : " new items");
}

namespace {

// Where a font's text lands when drawn with DrawTextW centred in a square of `side` pixels at
// (0, 0): the box of its strokes (pixels it covers by more than a quarter), from the pixels.
struct Ink {
    std::vector<std::pair<int, int>> pixels;
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
    bool empty() const { return pixels.empty(); }
};

Ink ink_of(HFONT font, const std::wstring& text, int side) {
    Ink ink;
    Canvas scratch(side);
    if (!scratch.ready()) return ink;
    scratch.fill(RGB(0, 0, 0));
    HGDIOBJ previous = SelectObject(scratch.dc(), font);
    SetBkMode(scratch.dc(), TRANSPARENT);
    SetTextColor(scratch.dc(), RGB(0xFF, 0xFF, 0xFF));
    RECT all{0, 0, side, side};
    DrawTextW(scratch.dc(), text.c_str(), int(text.size()), &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
    SelectObject(scratch.dc(), previous);
    const std::uint8_t* pixels = scratch.pixels();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const std::uint8_t* p = pixels + (std::size_t(y) * side + x) * 4;
            if (std::max({p[0], p[1], p[2]}) <= 64) continue;
            if (ink.empty()) {
                ink.left = ink.right = x;
                ink.top = ink.bottom = y;
            }
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            ink.pixels.emplace_back(x, y);
        }
    }
    return ink;
}

HFONT badge_font(int height, const std::wstring& face) {
    return CreateFontW(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, face.c_str());
}

bool font_family_exists(const std::wstring& face) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    if (face.size() >= LF_FACESIZE) return false;
    face.copy(wanted.lfFaceName, face.size());
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(
        screen, &wanted, [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
            *reinterpret_cast<bool*>(found) = true;
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

}  // namespace

std::wstring badge_font_face() {
    // Asked for a face it lacks, the system gives whatever font it likes best, which may be any
    // of the machine's: the faces that Windows itself has come first.
    static const std::wstring face = [] {
        for (const wchar_t* candidate : {L"Segoe UI", L"Tahoma", L"Arial", L"Microsoft Sans Serif"}) {
            if (font_family_exists(candidate)) return std::wstring(candidate);
        }
        return std::wstring();
    }();
    return face;
}

Image draw_badge(std::int64_t count, int size, const std::wstring& font_face) {
    Image image;
    if (size <= 0 || size > 256) return image;
    // The shape's coverage: a white circle on black, drawn larger and averaged down.
    Canvas shape(size * edge_sampling);
    // The colours: the text in white over the badge's colour.
    Canvas colors(size);
    if (!shape.ready() || !colors.ready()) return image;
    shape.fill(RGB(0, 0, 0));
    shape.circle(RGB(0xFF, 0xFF, 0xFF));
    colors.fill(badge_color);

    // The largest font whose strokes, centred, stay inside a circle clear of the badge's edge.
    // What a font's text measures (its advance) says little of where its strokes go, and the
    // font the system gives for the face differs between machines: the strokes are drawn and
    // looked at. The text is drawn on a square twice the badge's side, so that none is cut off.
    const std::wstring text = detail::to_wide(badge_text(count));
    const double centre = size / 2.0;
    const double inside = centre - std::max(1.5, size / 10.0);
    const int scratch = size * 2;
    HFONT font = nullptr;
    int shift_x = 0, shift_y = 0;
    for (int height = size * 13 / 16; height >= 4 && !font; --height) {
        HFONT candidate = badge_font(height, font_face);
        if (!candidate) continue;
        const Ink ink = ink_of(candidate, text, scratch);
        // The strokes' middle onto the badge's.
        shift_x = int(std::lround(centre - (ink.left + ink.right + 1) / 2.0));
        shift_y = int(std::lround(centre - (ink.top + ink.bottom + 1) / 2.0));
        const bool fits = !ink.empty() && std::all_of(ink.pixels.begin(), ink.pixels.end(), [&](const auto& p) {
            return std::hypot(p.first + shift_x + 0.5 - centre, p.second + shift_y + 0.5 - centre) < inside;
        });
        if (fits) {
            font = candidate;
        } else {
            DeleteObject(candidate);
        }
    }
    if (font) {
        HGDIOBJ old_font = SelectObject(colors.dc(), font);
        SetBkMode(colors.dc(), TRANSPARENT);
        SetTextColor(colors.dc(), text_color);
        RECT place{shift_x, shift_y, shift_x + scratch, shift_y + scratch};
        DrawTextW(colors.dc(), text.c_str(), int(text.size()), &place, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
        SelectObject(colors.dc(), old_font);
        DeleteObject(font);
    }

    const std::uint8_t* coverage = shape.pixels();
    const std::uint8_t* painted = colors.pixels();
    const int wide = size * edge_sampling;
    image.width = std::uint32_t(size);
    image.height = std::uint32_t(size);
    image.rgba.resize(std::size_t(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int sum = 0;
            for (int dy = 0; dy < edge_sampling; ++dy) {
                for (int dx = 0; dx < edge_sampling; ++dx) {
                    sum += coverage[(std::size_t(y * edge_sampling + dy) * wide + std::size_t(x * edge_sampling + dx)) * 4];
                }
            }
            const std::size_t at = (std::size_t(y) * size + x) * 4;
            image.rgba[at] = painted[at + 2];
            image.rgba[at + 1] = painted[at + 1];
            image.rgba[at + 2] = painted[at];
            image.rgba[at + 3] = std::uint8_t(sum / (edge_sampling * edge_sampling));
        }
    }
    return image;
}

struct TaskbarBadge::State {
    ITaskbarList3* taskbar = nullptr;
    struct Button {
        std::optional<std::int64_t> count;  // one or more; nullopt: no badge
        bool created = false;               // the taskbar has said that the button is there
    };
    std::map<HWND, Button> buttons;

    ~State() {
        if (taskbar) taskbar->Release();
    }

    Result<void> apply(HWND window, const Button& button) {
        HRESULT result = S_OK;
        if (button.count) {
            const int side = GetSystemMetrics(SM_CXSMICON);
            auto icon = icon_from_image(draw_badge(*button.count, side));
            if (!icon) return std::unexpected("Couldn't set the badge count: " + icon.error());
            const std::wstring description = detail::to_wide(badge_description(*button.count));
            // The taskbar keeps a copy of the icon.
            result = taskbar->SetOverlayIcon(window, icon->get(), description.c_str());
        } else {
            result = taskbar->SetOverlayIcon(window, nullptr, nullptr);
        }
        if (FAILED(result)) {
            return std::unexpected("Couldn't set the badge count: " + detail::windows_error_text(DWORD(result)));
        }
        return {};
    }
};

Result<TaskbarBadge> TaskbarBadge::create() {
    ITaskbarList3* taskbar = nullptr;
    HRESULT result = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                      reinterpret_cast<void**>(&taskbar));
    if (SUCCEEDED(result)) result = taskbar->HrInit();
    if (FAILED(result)) {
        if (taskbar) taskbar->Release();
        return std::unexpected("The taskbar isn't available for the badge count: " +
                               detail::windows_error_text(DWORD(result)));
    }
    TaskbarBadge badge(taskbar);
    taskbar->Release();  // the badge holds its own reference
    return badge;
}

TaskbarBadge::TaskbarBadge(ITaskbarList3* taskbar) : state_(std::make_unique<State>()) {
    state_->taskbar = taskbar;
    if (taskbar) taskbar->AddRef();
}

TaskbarBadge::TaskbarBadge(TaskbarBadge&&) noexcept = default;
TaskbarBadge& TaskbarBadge::operator=(TaskbarBadge&&) noexcept = default;
TaskbarBadge::~TaskbarBadge() = default;

Result<void> TaskbarBadge::set_count(HWND window, std::optional<std::int64_t> count) {
    if (!window || !IsWindow(window)) {
        return std::unexpected(std::string("Couldn't set the badge count: the window is gone."));
    }
    if (!state_->taskbar) return std::unexpected(std::string("Couldn't set the badge count: there is no taskbar."));
    State::Button& button = state_->buttons[window];
    button.count = count && *count > 0 ? count : std::nullopt;
    if (!button.created) return {};  // it goes to the button when the button is there
    return state_->apply(window, button);
}

UINT TaskbarBadge::button_created_message() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

Result<void> TaskbarBadge::button_created(HWND window) {
    if (!state_->taskbar) return std::unexpected(std::string("Couldn't set the badge count: there is no taskbar."));
    State::Button& button = state_->buttons[window];
    button.created = true;
    // A new button (also one of a restarted Explorer) has no badge: only a count needs sending.
    if (!button.count) return {};
    return state_->apply(window, button);
}

void TaskbarBadge::forget(HWND window) { state_->buttons.erase(window); }

Result<void> set_badge_count_of(TaskbarBadge& badge, HWND window, const Json& args) {
    auto count = detail::badge_count_argument(args);
    if (!count) return std::unexpected(count.error());
    return badge.set_count(window, *count);
}

}  // namespace shell::win32
