// The navigation policy and the two hooks of the main window.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/navigation.h"

namespace tovenmark::test {
namespace {

using enum NavigationOutcome;

std::string_view name(NavigationOutcome outcome) {
    switch (outcome) {
    case Allow: return "Allow";
    case OpenInBrowser: return "OpenInBrowser";
    case DesktopSignIn: return "DesktopSignIn";
    case Refuse: return "Refuse";
    }
    return "?";
}

struct Decision {
    std::string target;
    NavigationOutcome outcome;
};

void PrintTo(const Decision& row, std::ostream* out) { *out << row.target << " -> " << name(row.outcome); }

class DecideNavigationTest : public ::testing::TestWithParam<Decision> {};

TEST_P(DecideNavigationTest, WithAServerOnTheNetwork) {
    EXPECT_EQ(name(decide_navigation(url(GetParam().target), url("https://app.example.com/"))), name(GetParam().outcome));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DecideNavigationTest,
    ::testing::Values(
        Decision{builtin("/index.html"), Allow}, Decision{builtin("/index.html?choose=1"), Allow},
        Decision{"https://app.localhost/index.html?choose=1", OpenInBrowser},
        Decision{"http://app.localhost:8080/", OpenInBrowser}, Decision{"app://elsewhere/index.html", OpenInBrowser},
        Decision{"http://localhost/index.html", OpenInBrowser},
        Decision{"https://app.example.com/projects/7", Allow}, Decision{"https://app.example.com:443/x", Allow},
        Decision{"https://app.example.com:8443/x", OpenInBrowser}, Decision{"http://app.example.com/x", OpenInBrowser},
        Decision{"https://api.example.com/items/7", Allow},
        Decision{"https://api.example.com/accounts/google/login/", DesktopSignIn},
        Decision{"https://api2.example.com/accounts/microsoft/login?next=%2F", DesktopSignIn},
        Decision{"http://api.example.com/accounts/google/login/", OpenInBrowser},
        Decision{"https://www.example.com/", OpenInBrowser},
        Decision{"https://accounts.google.com/o/oauth2/auth?x=1", Allow},
        Decision{"https://accounts.google.com:8443/", Allow}, Decision{"http://accounts.google.com/", OpenInBrowser},
        Decision{"https://login.microsoftonline.com/common", Allow}, Decision{"https://login.live.com/", Allow},
        Decision{"https://checkout.stripe.com/c/pay", Allow}, Decision{"https://billing.stripe.com/p/session", Allow},
        Decision{"https://eu.checkout.stripe.com/", OpenInBrowser}, Decision{"https://stripe.com/", OpenInBrowser},
        Decision{"about:blank", Allow}, Decision{"about:srcdoc", Allow},
        Decision{"blob:https://app.example.com/1234", Allow}, Decision{"blob:" + builtin("/1234"), Allow},
        Decision{"blob:https://www.example.com/1234", Refuse}, Decision{"blob:https://api.example.com/1234", Refuse},
        Decision{"blob:https://app.example.com:8443/1234", Refuse}, Decision{"blob:null/1234", Refuse},
        Decision{"mailto:someone@example.com", OpenInBrowser}, Decision{"tel:+3212345678", OpenInBrowser},
        Decision{"ftp://example.com/file", OpenInBrowser}, Decision{"tovenmark://invoices/42", OpenInBrowser},
        Decision{"javascript:void(0)", Refuse}, Decision{"vbscript:", Refuse}, Decision{"data:text/html,x", Refuse},
        Decision{"file:///C:/x", Refuse}),
    tovenmark::testing::PrintedCaseName());

// The built-in origin is one form per platform; the other platform's form is nobody's here.
INSTANTIATE_TEST_SUITE_P(
    BuiltinForms, DecideNavigationTest,
#ifdef _WIN32
    // The web view answers for http://app.localhost on its default port alone.
    ::testing::Values(Decision{"app://localhost/index.html", OpenInBrowser}, Decision{"app://localhost:8080/", OpenInBrowser},
                      Decision{"blob:app://localhost/1234", Refuse}),
#else
    ::testing::Values(Decision{"app://localhost:8080/style.css", Allow},
                      Decision{"http://app.localhost/index.html", OpenInBrowser},
                      Decision{"blob:http://app.localhost/1234", Refuse}),
#endif
    tovenmark::testing::PrintedCaseName());

class LoopbackServerTest : public ::testing::TestWithParam<Decision> {};

TEST_P(LoopbackServerTest, WithAServerOnThisMachine) {
    EXPECT_EQ(name(decide_navigation(url(GetParam().target), url("http://localhost:5173/"))), name(GetParam().outcome));
}

INSTANTIATE_TEST_SUITE_P(Targets, LoopbackServerTest,
                         ::testing::Values(Decision{"http://localhost:5173/anything", Allow},
                                           Decision{"http://127.0.0.1:8000/api/items", Allow},
                                           Decision{"https://[::1]:8443/", Allow},
                                           Decision{"http://localhost:8000/accounts/github/login/", DesktopSignIn},
                                           Decision{"http://127.0.0.2:8000/", OpenInBrowser},
                                           Decision{"https://app.example.com/", OpenInBrowser}),
    tovenmark::testing::PrintedCaseName());

struct ApiHost {
    std::string target;
    std::string server;
    bool api_host;
};

void PrintTo(const ApiHost& row, std::ostream* out) { *out << row.target << " on " << row.server; }

class ApiHostTest : public ::testing::TestWithParam<ApiHost> {};

TEST_P(ApiHostTest, IsOneLabelBeginningWithApiUnderTheParentDomain) {
    EXPECT_EQ(is_server_api_host(url(GetParam().target), url(GetParam().server)), GetParam().api_host);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ApiHostTest,
    ::testing::Values(ApiHost{"https://api.example.com/", "https://app.example.com/", true},
                      ApiHost{"https://api-eu.example.com/", "https://app.example.com/", true},
                      ApiHost{"https://api.example.com:9999/", "http://app.example.com:8080/", true},
                      ApiHost{"https://www.example.com/", "https://app.example.com/", false},
                      ApiHost{"https://api.eu.example.com/", "https://app.example.com/", false},
                      ApiHost{"https://example.com/", "https://app.example.com/", false},
                      ApiHost{"https://ap.example.com/", "https://app.example.com/", false},
                      ApiHost{"https://xapi.example.com/", "https://app.example.com/", false},
                      ApiHost{"https://apiexample.com/", "https://app.example.com/", false},
                      ApiHost{"http://api.example.com/", "https://app.example.com/", false},
                      ApiHost{"https://api.example.com/", "https://example.com/", false},
                      ApiHost{"https://api.com/", "https://example.com/", false},
                      ApiHost{"https://api.example.com/", "https://intranet/", false},
                      ApiHost{"https://localhost/", "http://[::1]:3000/", true},
                      ApiHost{"http://localhost/", "http://127.0.0.1/", true},
                      ApiHost{"ws://localhost/", "http://127.0.0.1/", false}),
    tovenmark::testing::PrintedCaseName());

struct SignInPath {
    std::string target;
    bool sign_in;
};

void PrintTo(const SignInPath& row, std::ostream* out) { *out << row.target; }

class SignInPathTest : public ::testing::TestWithParam<SignInPath> {};

TEST_P(SignInPathTest, IsAccountsNameLogin) {
    EXPECT_EQ(is_sign_in_path(url(GetParam().target)), GetParam().sign_in);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SignInPathTest,
    ::testing::Values(SignInPath{"https://api.example.com/accounts/google/login", true},
                      SignInPath{"https://api.example.com/accounts/google/login/", true},
                      SignInPath{"https://api.example.com/accounts/google/login//?process=login", true},
                      SignInPath{"https://api.example.com/accounts/open_id-2/login/#x", true},
                      SignInPath{"https://api.example.com/accounts/Google/login/", false},
                      SignInPath{"https://api.example.com/accounts//login/", false},
                      SignInPath{"https://api.example.com/en/accounts/google/login/", false},
                      SignInPath{"https://api.example.com/accounts/google/login/callback/", false},
                      SignInPath{"https://api.example.com/accounts/go%6Fgle/login/", false},
                      SignInPath{"https://api.example.com/accounts/google/logout/", false},
                      SignInPath{"https://api.example.com/", false}),
    tovenmark::testing::PrintedCaseName());

TEST(DesktopSignInAddressTest, CarriesTheSignInAddressFormEncoded) {
    auto address = desktop_sign_in_address(url("https://app.example.com/"),
                                           url("https://api.example.com/accounts/google/login/?process=login"));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->href(),
              "https://app.example.com/auth/desktop?to="
              "https%3A%2F%2Fapi.example.com%2Faccounts%2Fgoogle%2Flogin%2F%3Fprocess%3Dlogin");
}

TEST(DesktopSignInAddressTest, KeepsOnlyTheUnreservedBytes) {
    auto address = desktop_sign_in_address(url("http://localhost:5173/somewhere?q=1"),
                                           url("http://localhost:8000/accounts/a_b-c/login/?x=*.~ y"));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->href(),
              "http://localhost:5173/auth/desktop?to="
              "http%3A%2F%2Flocalhost%3A8000%2Faccounts%2Fa_b-c%2Flogin%2F%3Fx%3D*.%7E%2520y");
}

// ---- The hooks

struct HookCase {
    std::string target;
    bool loads;
    std::vector<std::string> requests;
};

void PrintTo(const HookCase& row, std::ostream* out) { *out << row.target; }

class NavigationHookTest : public ::testing::TestWithParam<HookCase> {};

TEST_P(NavigationHookTest, LetsThroughOrActs) {
    TestApp app(custom_server("https://app.example.com"));
    EXPECT_EQ(app.backend->load("main", url(GetParam().target)), GetParam().loads);
    EXPECT_EQ(app.backend->requests(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, NavigationHookTest,
    ::testing::Values(HookCase{"https://app.example.com/projects", true, {}},
                      HookCase{builtin("/index.html?choose=1"), true, {}},
                      HookCase{"https://www.example.com/a?b", false, {"open_url https://www.example.com/a?b"}},
                      HookCase{"mailto:someone@example.com", false, {"open_url mailto:someone@example.com"}},
                      HookCase{"javascript:alert(1)", false, {}}, HookCase{"file:///etc/passwd", false, {}}),
    tovenmark::testing::PrintedCaseName());

TEST(NavigationHookServerTest, ReadsTheServerAfreshForEveryLoad) {
    ConfigHome home;
    TestApp app;
    EXPECT_FALSE(app.backend->load("main", url("https://staging.tovenmark.com/x")));
    ASSERT_TRUE(app.backend->invoke("set_server", shell::Json{{"server", "staging"}}));
    EXPECT_TRUE(app.backend->load("main", url("https://staging.tovenmark.com/x")));
}

TEST(NavigationHookServerTest, OpenerFailureIsPassedOver) {
    TestApp app;
    app.backend->fail("open_url", "no browser");
    EXPECT_FALSE(app.backend->load("main", url("https://www.example.com/")));
}

TEST(NewWindowHookTest, LoadsAPermittedAddressInTheMainWindow) {
    TestApp app(custom_server("https://app.example.com"));
    app.backend->request_new_window("main", url("https://app.example.com/help"));
    EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"navigate main https://app.example.com/help"});
    EXPECT_EQ(app.backend->current_url_of("main"), url("https://app.example.com/help"));
    EXPECT_EQ(app.backend->window_labels(), std::vector<std::string>{"main"});
}

TEST(NewWindowHookTest, SendsAnOutsideAddressToTheBrowserAndLeavesTheWindow) {
    TestApp app(custom_server("https://app.example.com"));
    app.backend->request_new_window("main", url("https://www.example.com/"));
    EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"open_url https://www.example.com/"});
    EXPECT_EQ(app.backend->current_url_of("main"), url(builtin("/index.html")));
}

// A script's blank or blob window would only replace the web app: nothing happens, whoever made
// the blob.
TEST(NewWindowHookTest, LeavesTheWindowAsItIsForBlankAndBlobPages) {
    TestApp app(custom_server("https://app.example.com"));
    for (const std::string& target : {std::string("about:blank"), std::string("about:blank#x"),
                                      std::string("about:srcdoc"), std::string("blob:https://app.example.com/1234"),
                                      "blob:" + builtin("/1234"), std::string("blob:https://www.example.com/1234")}) {
        app.backend->request_new_window("main", url(target));
        EXPECT_EQ(app.backend->requests(), std::vector<std::string>{}) << target;
        EXPECT_EQ(app.backend->current_url_of("main"), url(builtin("/index.html"))) << target;
    }
}

TEST(NewWindowHookTest, IgnoresThePendingExpectedNavigation) {
    TestApp app(custom_server("https://app.example.com"));
    set_expected_navigation(app.state, url("https://www.example.com/"));
    app.backend->request_new_window("main", url("https://www.example.com/"));
    app.backend->request_new_window("main", url("data:text/html,x"));
    EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"open_url https://www.example.com/"});
    EXPECT_EQ(pending_expected_navigation(app.state), url("https://www.example.com/"));
}

TEST(NewWindowHookTest, DoesNothingWithoutAMainWindowForAPermittedAddress) {
    TestApp app(custom_server("https://app.example.com"), /*with_main_window=*/false);
    handle_new_window(app.app, url("https://app.example.com/help"));
    EXPECT_TRUE(app.backend->requests().empty());
}

}  // namespace
}  // namespace tovenmark::test
