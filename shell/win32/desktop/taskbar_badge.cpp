#include "taskbar_badge.h"

#include <algorithm>
#include <vector>

#include <shell/detail/badge_count.h>
#include <shell/detail/wide_text.h>

#include <shell/detail/error_text.h>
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

Image draw_badge(std::int64_t count, int size) {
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

    const std::wstring text = detail::to_wide(badge_text(count));
    // The largest font whose text fits in the circle's middle, clear of its edge.
    const int room = size - 2 * std::max(1, size / 8);
    HFONT font = nullptr;
    for (int height = size * 13 / 16; height >= 5; --height) {
        HFONT candidate = CreateFontW(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                      VARIABLE_PITCH | FF_SWISS, L"Segoe UI");
        HGDIOBJ previous = SelectObject(colors.dc(), candidate);
        SIZE extent{};
        const bool measured = GetTextExtentPoint32W(colors.dc(), text.c_str(), int(text.size()), &extent);
        SelectObject(colors.dc(), previous);
        if (font) DeleteObject(font);
        font = candidate;
        if (measured && extent.cx <= room) break;
    }
    HGDIOBJ old_font = SelectObject(colors.dc(), font);
    SetBkMode(colors.dc(), TRANSPARENT);
    SetTextColor(colors.dc(), text_color);
    RECT all{0, 0, size, size};
    DrawTextW(colors.dc(), text.c_str(), int(text.size()), &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
    SelectObject(colors.dc(), old_font);
    DeleteObject(font);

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
