// A server that stops answering, and the permission requests of pages, as the program decides
// them.
#include "app_fixture.h"

#include "lib/connection.h"
#include "lib/page_permissions.h"

namespace tovenmark::test {
namespace {

using Kind = shell::PermissionRequest::Kind;
using shell::PermissionAnswer;

// ---- A lost connection

TEST(ConnectionTest, AFailedPageOfTheServerBecomesTheStartPathOfTheOfflineView) {
    TestApp app(custom_server("https://example.com"));
    const shell::WindowConfig window = *app.backend->window("main");
    ASSERT_TRUE(window.on_load_failed);

    window.on_load_failed(url("https://example.com/invoices/42?tab=2#notes"));
    EXPECT_EQ(app.backend->requests(), (std::vector<std::string>{
                                           "builtin_url index.html?offline",
                                           "navigate main " + builtin("/index.html?offline"),
                                       }));
    EXPECT_EQ(pending_start_path(app.state), "/invoices/42?tab=2#notes");

    // Coming back goes there, with the same limit as any hand-over.
    app.backend->clear_requests();
    ASSERT_TRUE(app.backend->invoke("open_server"));
    EXPECT_EQ(app.backend->requests(),
              std::vector<std::string>{"navigate main https://example.com/invoices/42?tab=2#notes"});
    EXPECT_EQ(app.backend->response_limit_of("main"), handover_response_limit);
    EXPECT_EQ(handover_response_limit, std::chrono::seconds(30));
}

// A page elsewhere can't be a start path: a path that waited already is kept, else coming back
// goes to the server itself.
TEST(ConnectionTest, AFailedPageElsewhereKeepsThePendingStartPath) {
    TestApp app(custom_server("https://example.com"));
    set_start_path(app.state, "/invoices/7");
    app.backend->window("main")->on_load_failed(url("https://api.example.com/items"));
    EXPECT_EQ(pending_start_path(app.state), "/invoices/7");
    EXPECT_EQ(app.backend->current_url_of("main"), url(builtin("/index.html?offline")));

    EXPECT_EQ(start_path_of_page(url("https://example.com:443/a/b?c#d"), url("https://example.com/")), "/a/b?c#d");
    EXPECT_EQ(start_path_of_page(url("https://example.com/"), url("https://example.com/")), "/");
    EXPECT_EQ(start_path_of_page(url("http://example.com/a"), url("https://example.com/")), std::nullopt);
    EXPECT_EQ(start_path_of_page(url("https://www.example.com/a"), url("https://example.com/")), std::nullopt);
}

// ---- Permission requests

struct PermissionCase {
    std::string page;
    Kind kind;
    PermissionAnswer answer;
};

void PrintTo(const PermissionCase& row, std::ostream* out) {
    const char* kind = "another kind";
    switch (row.kind) {
    case Kind::Microphone: kind = "microphone"; break;
    case Kind::Camera: kind = "camera"; break;
    case Kind::CameraAndMicrophone: kind = "camera and microphone"; break;
    case Kind::Screen: kind = "screen"; break;
    case Kind::Clipboard: kind = "clipboard"; break;
    case Kind::Location: kind = "location"; break;
    case Kind::PointerLock: kind = "pointer lock"; break;
    case Kind::DeviceInfo: kind = "device info"; break;
    case Kind::MediaKeys: kind = "media keys"; break;
    case Kind::Other: break;
    }
    *out << kind << " on " << row.page << (row.answer == PermissionAnswer::AskUser ? " asks" : " is refused");
}

class DecidePermissionTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(DecidePermissionTest, OnlyTheServersPagesAreAskedAboutWhatTheUserCanGrant) {
    const auto& row = GetParam();
    EXPECT_EQ(decide_permission({.kind = row.kind, .page = url(row.page)}, url("https://app.example.com/")), row.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecidePermissionTest,
    ::testing::Values(
        PermissionCase{"https://app.example.com/call/7", Kind::Microphone, PermissionAnswer::AskUser},
        PermissionCase{"https://app.example.com:443/", Kind::Camera, PermissionAnswer::AskUser},
        PermissionCase{"https://app.example.com/", Kind::CameraAndMicrophone, PermissionAnswer::AskUser},
        PermissionCase{"https://app.example.com/", Kind::Screen, PermissionAnswer::AskUser},
        PermissionCase{"https://app.example.com/", Kind::Clipboard, PermissionAnswer::AskUser},
        PermissionCase{"https://app.example.com/", Kind::Location, PermissionAnswer::AskUser},
        PermissionCase{"https://api.example.com/x", Kind::Microphone, PermissionAnswer::AskUser},
        PermissionCase{"https://app.example.com/", Kind::PointerLock, PermissionAnswer::Refuse},
        PermissionCase{"https://app.example.com/", Kind::DeviceInfo, PermissionAnswer::Refuse},
        PermissionCase{"https://app.example.com/", Kind::MediaKeys, PermissionAnswer::Refuse},
        PermissionCase{"https://app.example.com/", Kind::Other, PermissionAnswer::Refuse},
        PermissionCase{"http://app.example.com/", Kind::Microphone, PermissionAnswer::Refuse},
        PermissionCase{"https://app.example.com:8443/", Kind::Microphone, PermissionAnswer::Refuse},
        PermissionCase{"https://www.example.com/", Kind::Camera, PermissionAnswer::Refuse},
        PermissionCase{"https://accounts.google.com/", Kind::Microphone, PermissionAnswer::Refuse},
        PermissionCase{"https://checkout.stripe.com/", Kind::Location, PermissionAnswer::Refuse},
        PermissionCase{builtin("/index.html"), Kind::Clipboard, PermissionAnswer::Refuse},
        PermissionCase{"about:blank", Kind::Microphone, PermissionAnswer::Refuse}),
    tovenmark::testing::PrintedCaseName());

// The hook reads the server afresh: a server chosen later takes over the question.
TEST(PermissionHookTest, FollowsTheCurrentServer) {
    TestApp app(custom_server("https://one.example"));
    const auto hook = app.backend->window("main")->on_permission_request;
    ASSERT_TRUE(hook);
    const shell::PermissionRequest request{.kind = Kind::Microphone, .page = url("https://one.example/call")};
    EXPECT_EQ(hook(request), PermissionAnswer::AskUser);
    {
        std::lock_guard lock(app.state.settings_lock);
        app.state.settings = custom_server("https://two.example");
    }
    EXPECT_EQ(hook(request), PermissionAnswer::Refuse);
}

}  // namespace
}  // namespace tovenmark::test
