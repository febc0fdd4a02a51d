// The badge count on the taskbar button: the picture drawn, the count kept until the button is
// there, cleared by 0 or nothing, and what the taskbar is told (a stand-in of ITaskbarList3 that
// records it); and the system's taskbar in Wine.
#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <shell/os/wide_text.h>

#include "icon_pictures.h"
#include "taskbar_badge.h"

namespace {

using namespace shell;
using namespace shell::win32;

// What SetOverlayIcon was called with: the icon's pixels (none: cleared) and the description.
struct OverlayCall {
    HWND window = nullptr;
    std::optional<Image> picture;
    std::wstring description;
};

// A COM object that the fixture owns. TaskbarBadge gets a pointer to it in place of the system's
// taskbar, and the tests then read `calls` and steer the result through `answer`.
class RecordingTaskbar final : public ITaskbarList3 {
public:
    std::vector<OverlayCall> calls;
    // Returned only after the call has been recorded, so a refused call shows up in `calls` as
    // well.
    HRESULT answer = S_OK;

    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON icon, LPCWSTR description) override {
        // The description may be null, from which a std::wstring can't be built; it is recorded as
        // empty.
        OverlayCall call{window, std::nullopt, description ? description : L""};
        // The pixels are read during the call, so the record doesn't depend on how long the caller
        // keeps the icon.
        if (icon) call.picture = image_of_icon(icon);
        calls.push_back(std::move(call));
        return answer;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Answers for each interface in the chain ITaskbarList3 inherits from. By COM's rules the
        // caller receives a reference of its own on success, and a null pointer on failure.
        if (iid == IID_IUnknown || iid == IID_ITaskbarList || iid == IID_ITaskbarList2 || iid == IID_ITaskbarList3) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }  // lives on the test's stack
    HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG, ULONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }

    // Starts at 1 for the fixture itself. Release only counts down and deletes nothing, so a test
    // can read the number after a badge has gone.
    ULONG references = 1;
};

struct Rgba {
    std::uint8_t r, g, b, a;
};
// Four bytes a pixel, rows without padding. x and y aren't checked and must lie inside the
// picture.
Rgba at(const Image& image, int x, int y) {
    const std::size_t i = (std::size_t(y) * image.width + std::size_t(x)) * 4;
    return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}
// Opaque and light: the number's strokes (the badge's colour is red).
bool is_text(Rgba p) { return p.a == 255 && p.r > 200 && p.g > 200 && p.b > 200; }
// The thresholds leave a gap between this and is_text: a blended pixel such as (220, 150, 150) at
// the rim of a stroke counts as neither.
bool is_badge(Rgba p) { return p.a == 255 && p.r > 150 && p.g < 90 && p.b < 90; }

// Every font family the system has, by name.
std::vector<std::wstring> font_families() {
    std::vector<std::wstring> families;
    HDC screen = GetDC(nullptr);
    LOGFONTW all{};
    // This character set with an empty face name asks for the families of every character set. A
    // family can then be reported several times, which is why the callback looks a name up before
    // adding it.
    all.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(
        screen, &all,
        [](const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM list) -> int {
            // The API takes a plain function pointer, so the lambda can't capture anything; the
            // list comes in through the LPARAM.
            auto& names = *reinterpret_cast<std::vector<std::wstring>*>(list);
            // Vertical ("@") faces are the same family on its side.
            if (font->lfFaceName[0] != L'@' && std::find(names.begin(), names.end(), font->lfFaceName) == names.end()) {
                names.emplace_back(font->lfFaceName);
            }
            // Anything but zero continues the enumeration.
            return 1;
        },
        reinterpret_cast<LPARAM>(&families), 0);
    ReleaseDC(nullptr, screen);
    return families;
}

// The number fits in the circle whatever the font: in the program's face with every count, and
// with the widest texts in every font family this machine has (another machine's fonts may be
// any of them: wide, narrow, pictures in place of digits) and a face no machine has. The
// program's face is one that the machine has, and its number is drawn.
TEST(BadgePicture, IsACircleInTheBadgesColourWithTheWholeNumberInWhiteInside) {
    struct Case {
        std::wstring face;
        int size;
        std::int64_t count;
    };
    std::vector<Case> cases;
    std::vector<std::wstring> families = font_families();
    const std::wstring own = shell::win32::badge_font_face();
    // An empty name is accepted too; any other must be among the installed families, or the system
    // would quietly draw with a substitute.
    EXPECT_TRUE(own.empty() || std::find(families.begin(), families.end(), own) != families.end())
        << shell::detail::from_wide(own);
    for (int size : {16, 24, 32}) {
        // Covers one digit, two digits and the "99+" that 100 turns into. The other families get
        // only the two wider texts, 42 and 100, which keeps the number of cases down.
        for (std::int64_t count : {1, 7, 42, 99, 100}) cases.push_back({own, size, count});
    }
    families.push_back(L"A face no machine has");
    for (const std::wstring& face : families) {
        for (int size : {16, 24, 32}) {
            for (std::int64_t count : {42, 100}) cases.push_back({face, size, count});
        }
    }
    for (const auto& [face, size, count] : cases) {
        // The failures below name only a pixel or a number, so the trace adds the count, size and
        // face they belong to.
        SCOPED_TRACE(std::to_string(count) + " at " + std::to_string(size) + " in " + shell::detail::from_wide(face));
        const Image picture = draw_badge(count, size, face);
        ASSERT_EQ(picture.width, std::uint32_t(size));
        ASSERT_EQ(picture.height, std::uint32_t(size));
        // Transparent in the corners, outside the circle.
        for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
            EXPECT_EQ(at(picture, x, y).a, 0) << x << "," << y;
        }
        // The number is drawn, and none of it reaches the circle's edge: a number cut off by
        // the edge would have its strokes there.
        const double radius = size / 2.0;
        int text = 0, at_edge = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const Rgba p = at(picture, x, y);
                // Measured from the pixel's centre, hence the halves. At size 16, pixel (0, 8) is
                // hypot(-7.5, 0.5), about 7.52, from the middle, so it falls in the rim that
                // starts at 8 - 1.5 = 6.5.
                const double distance = std::hypot(x + 0.5 - radius, y + 0.5 - radius);
                if (is_text(p)) ++text;
                // Less strict than is_text, which wants full opacity: pixels in the rim may be
                // partly transparent, and a light one there still means that a stroke has reached
                // the edge.
                if (distance >= radius - 1.5 && p.a > 0 && p.r > 200 && p.g > 200 && p.b > 200) ++at_edge;
                // Inside, it is the badge's colour where it isn't the number's.
                if (distance < radius - 1.5 && !is_text(p) && p.a == 255) {
                    EXPECT_GT(int(p.r), int(p.g)) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(at_edge, 0);
        // Asked only of the program's own face, since another family may draw something other than
        // digits. At size 16 more than 8 pixels must be text.
        if (face == own) EXPECT_GT(text, size / 2) << "the number is drawn";
        // At half height, one pixel in from either side, the badge must be solid red: the circle
        // spans nearly the whole picture, and the number stays clear of its sides.
        EXPECT_TRUE(is_badge(at(picture, 1, size / 2)));
        EXPECT_TRUE(is_badge(at(picture, size - 2, size / 2)));
    }
}

TEST(BadgePicture, ShowsTheCountUpTo99AndThenOnly99Plus) {
    // 99 and 100 stand on either side of the limit; the last count shows that the text grows no
    // longer after that.
    const std::pair<std::int64_t, std::string> texts[] = {{1, "1"}, {9, "9"}, {42, "42"}, {99, "99"},
                                                          {100, "99+"}, {123456789, "99+"}};
    for (const auto& [count, text] : texts) EXPECT_EQ(badge_text(count), text) << count;
    EXPECT_EQ(badge_description(1), "1 new item");
    EXPECT_EQ(badge_description(42), "42 new items");
    EXPECT_EQ(badge_description(100), "More than 99 new items");
    // Different numbers look different; every count above 99 looks alike.
    EXPECT_NE(draw_badge(1, 16).rgba, draw_badge(7, 16).rgba);
    EXPECT_NE(draw_badge(7, 16).rgba, draw_badge(77, 16).rgba);
    EXPECT_NE(draw_badge(99, 16).rgba, draw_badge(100, 16).rgba);
    // Both read "99+", so the pictures must match byte for byte.
    EXPECT_EQ(draw_badge(100, 16).rgba, draw_badge(5000, 16).rgba);
}

// Each test gets a fresh fixture, so it starts with an empty record, a reference count of 1 and a
// window of its own. Badges are locals of the test body and are gone before the taskbar they point
// to.
class BadgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"BadgeTestWindow";
        // Runs again for every test. Once the class exists, registering it fails and the existing
        // class is used, so the check is made on the window instead.
        RegisterClassExW(&window_class);
        // Created without WS_VISIBLE, so it stays hidden; the tests report the button's creation
        // themselves by calling button_created.
        window = CreateWindowExW(0, L"BadgeTestWindow", L"Badge", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                 nullptr, window_class.hInstance, nullptr);
        ASSERT_TRUE(window);
    }
    void TearDown() override {
        if (window) DestroyWindow(window);
    }
    HWND window = nullptr;
    RecordingTaskbar taskbar;
};

// Of the counts set before the button exists only the latest is kept: 3 is replaced by 12, and the
// taskbar gets a single call.
TEST_F(BadgeTest, ACountBeforeTheButtonExistsIsShownWhenItDoes) {
    TaskbarBadge badge(&taskbar);
    ASSERT_TRUE(badge.set_count(window, 3));
    ASSERT_TRUE(badge.set_count(window, 12));
    EXPECT_TRUE(taskbar.calls.empty());  // the taskbar is asked nothing before its button is there
    ASSERT_TRUE(badge.button_created(window));
    ASSERT_EQ(taskbar.calls.size(), 1u);
    EXPECT_EQ(taskbar.calls[0].window, window);
    ASSERT_TRUE(taskbar.calls[0].picture);
    // The comparison of pixels works because the badge is drawn at the system's small icon width,
    // with the same default face as draw_badge uses here.
    const int side = GetSystemMetrics(SM_CXSMICON);
    EXPECT_EQ(taskbar.calls[0].picture->rgba, draw_badge(12, side).rgba);
    EXPECT_EQ(taskbar.calls[0].description, L"12 new items");
}

TEST_F(BadgeTest, CountsGoStraightToAButtonAndZeroOrNothingClearsIt) {
    TaskbarBadge badge(&taskbar);
    ASSERT_TRUE(badge.button_created(window));
    EXPECT_TRUE(taskbar.calls.empty());  // no count: nothing to send to a new button
    // Shown and cleared take turns, so each clearing has a badge to remove. Both 0 and no value
    // must reach the taskbar as a call without an icon.
    const std::pair<std::optional<std::int64_t>, bool> counts[] = {
        {5, true}, {0, false}, {250, true}, {std::nullopt, false}};
    for (const auto& [count, shown] : counts) {
        // Emptied each round, so that exactly one call must come from this count.
        taskbar.calls.clear();
        ASSERT_TRUE(badge.set_count(window, count));
        ASSERT_EQ(taskbar.calls.size(), 1u);
        EXPECT_EQ(taskbar.calls[0].picture.has_value(), shown);
        if (shown) {
            EXPECT_EQ(taskbar.calls[0].description, count == 250 ? L"More than 99 new items" : L"5 new items");
        }
    }
}

TEST_F(BadgeTest, ANewButtonGetsTheCountAgainButNotACleared) {
    TaskbarBadge badge(&taskbar);
    ASSERT_TRUE(badge.button_created(window));
    ASSERT_TRUE(badge.set_count(window, 4));
    // Explorer started again: the window's new button has no badge.
    taskbar.calls.clear();
    // The second report of a button sends the kept count without another set_count.
    ASSERT_TRUE(badge.button_created(window));
    ASSERT_EQ(taskbar.calls.size(), 1u);
    EXPECT_TRUE(taskbar.calls[0].picture);
    ASSERT_TRUE(badge.set_count(window, 0));
    taskbar.calls.clear();
    // After a 0 nothing is kept, and since a new button starts without a badge, no clearing call
    // is sent either.
    ASSERT_TRUE(badge.button_created(window));
    EXPECT_TRUE(taskbar.calls.empty());
}

TEST_F(BadgeTest, FailuresAreSaidAndTheCountStaysForTheNextButton) {
    TaskbarBadge badge(&taskbar);
    ASSERT_TRUE(badge.button_created(window));
    // From here the taskbar refuses each call. set_count must pass the failure on and yet keep the
    // 2, which the next button_created delivers.
    taskbar.answer = E_FAIL;
    auto refused = badge.set_count(window, 2);
    ASSERT_FALSE(refused);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the system's wording after it open.
    EXPECT_EQ(refused.error().rfind("Couldn't set the badge count: ", 0), 0u) << refused.error();
    taskbar.answer = S_OK;
    taskbar.calls.clear();
    ASSERT_TRUE(badge.button_created(window));
    ASSERT_EQ(taskbar.calls.size(), 1u);
    EXPECT_TRUE(taskbar.calls[0].picture);

    // The handle keeps its old value for the next call, which has to notice that no window stands
    // behind it any more.
    DestroyWindow(window);
    auto gone = badge.set_count(window, 2);
    // Must come before the assertion: a failed ASSERT leaves the test at once, and TearDown would
    // then destroy the window a second time.
    window = nullptr;
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Couldn't set the badge count: the window is gone.");
}

TEST_F(BadgeTest, TheCommandsArgumentsFollowTheSharedRules) {
    TaskbarBadge badge(&taskbar);
    ASSERT_TRUE(badge.button_created(window));
    ASSERT_TRUE(set_badge_count_of(badge, window, Json{{"count", 6}}));
    ASSERT_EQ(taskbar.calls.size(), 1u);
    EXPECT_EQ(taskbar.calls[0].description, L"6 new items");
    // A negative number, a number as text and a fraction: each is refused with the same message,
    // before the taskbar is called.
    for (const Json& bad : {Json{{"count", -1}}, Json{{"count", "6"}}, Json{{"count", 1.5}}}) {
        auto refused = set_badge_count_of(badge, window, bad);
        ASSERT_FALSE(refused) << bad.dump();
        EXPECT_EQ(refused.error(),
                  "invalid argument `count` for command `window:set_badge_count`: expected a whole number of zero or "
                  "more, or null to clear");
    }
    EXPECT_EQ(taskbar.calls.size(), 1u);  // a refused argument leaves the badge as it was
    // A missing `count` clears the badge. The record isn't emptied in this test, so this is its
    // second call, after the one for 6.
    ASSERT_TRUE(set_badge_count_of(badge, window, Json::object()));
    ASSERT_EQ(taskbar.calls.size(), 2u);
    EXPECT_FALSE(taskbar.calls[1].picture);
}

TEST_F(BadgeTest, KeepsItsReferenceOnTheTaskbar) {
    {
        TaskbarBadge badge(&taskbar);
        TaskbarBadge moved = std::move(badge);
        // 2 is the fixture's reference and one badge's. Moving must hand the reference over:
        // taking another would give 3, and if the emptied badge released it as well, the count
        // after the block would fall below 1.
        EXPECT_EQ(taskbar.references, 2u);
        ASSERT_TRUE(moved.button_created(window));
        ASSERT_TRUE(moved.set_count(window, 1));
    }
    EXPECT_EQ(taskbar.references, 1u);
}

TEST_F(BadgeTest, TheSystemsTaskbarTakesTheBadge) {
    // COM has to be initialised on this thread before the system's taskbar object can be created.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        // The inner block ends the badge's life, and with it its hold on the taskbar object,
        // before CoUninitialize runs.
        auto badge = TaskbarBadge::create();
        ASSERT_TRUE(badge) << badge.error();
        EXPECT_NE(TaskbarBadge::button_created_message(), 0u);
        // Shows the window, which gives it a taskbar button, without taking the focus from
        // whatever is active.
        ShowWindow(window, SW_SHOWNOACTIVATE);
        // Called directly, because the test runs no message loop that could receive the taskbar's
        // own message.
        ASSERT_TRUE(badge->button_created(window));
        auto shown = badge->set_count(window, 8);
        EXPECT_TRUE(shown) << shown.error();
        auto cleared = badge->set_count(window, std::nullopt);
        EXPECT_TRUE(cleared) << cleared.error();
    }
    CoUninitialize();
}

}  // namespace
