// The logic every backend shares: what the services allow, the order in which a second start
// and a notification click reach the program, which addresses are readied ahead, the opener's
// bar while a hook runs without the user's gesture, the weak handle, and the error kinds.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <shell/detail/backend_base.h>
#include <shell/testing.h>

namespace shell_backend_test {
namespace {

using shell::AppHandle;
using shell::BuildOptions;
using shell::Context;
using shell::Service;
using shell::testing::RecordingBackend;
namespace services = shell::services;

// The weak-handle test reads this identifier back, and the second-start rows rely on "example"
// being the one deep-link scheme, so a change to either value changes what those tests expect.
Context context_with_scheme() {
    Context context;
    context.config.identifier = "io.example.test";
    context.config.deep_link_schemes = {"example"};
    return context;
}

// The shared pointer is needed as well as the options: the weak-handle test ends the application
// by letting go of the pointer returned here.
std::shared_ptr<RecordingBackend> backend_with(std::vector<Service> services) {
    BuildOptions options;
    options.services = std::move(services);
    return std::make_shared<RecordingBackend>(std::move(options), context_with_scheme());
}

// ---- A request of a service fails without the service, and only then.

struct ServiceCase {
    // Becomes the suffix of the test's name, so it has to be unique in the suite and made of
    // letters, digits or underscores.
    const char* name;
    // Takes the handle as an argument so that the same request can be made of two backends, one
    // without the service and one with it.
    std::function<shell::Result<void>(const AppHandle&)> request;
    // Used twice: its index picks what to leave out of the first backend, and its value is the
    // whole service list of the second.
    Service service;
    std::string refusal;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row by its name; without
// it the row would appear as raw bytes.
void PrintTo(const ServiceCase& row, std::ostream* out) { *out << row.name; }

class ServiceRequestTest : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceRequestTest, FailsWithoutItsServiceAndIsCarriedOutWithIt) {
    const ServiceCase& row = GetParam();
    // Every other service is there: only the one the request needs is missing.
    std::vector<Service> others = {services::SingleInstance{}, services::DeepLink{}, services::Notification{},
                                   services::Opener{}, services::WindowState{}};
    // Compares which alternative the variant holds, not its contents, so callbacks and flags play
    // no part. For the OpenUrl row the Opener goes and the other four stay.
    std::erase_if(others, [&](const Service& service) { return service.index() == row.service.index(); });

    auto without = backend_with(others);
    auto refused = row.request(without->handle());
    // Has to stop the test on an unexpected success, because the lines below read an error that
    // only a failed result holds.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), row.refusal);
    EXPECT_EQ(refused.error().kind(), shell::ErrorKind::Failed);
    EXPECT_EQ(without->requests().size(), 1u) << "the attempt is recorded all the same";

    // The second backend has the one service and nothing else, which shows that the request
    // depends on no other.
    auto with = backend_with({row.service});
    auto carried_out = row.request(with->handle());
    // The streamed error is evaluated only when the check fails, so a successful result is never
    // asked for the error it lacks.
    EXPECT_TRUE(carried_out) << carried_out.error();
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServiceRequestTest,
    ::testing::Values(
        ServiceCase{"OpenUrl", [](const AppHandle& app) { return app.open_url("https://example.com/"); },
                    services::Opener{}, "the opener service is not in use"},
        ServiceCase{"RegisterSchemes", [](const AppHandle& app) { return app.register_deep_link_schemes(); },
                    services::DeepLink{}, "the deep-link service is not in use"},
        ServiceCase{"StartLinks",
                    [](const AppHandle& app) -> shell::Result<void> {
                        // A successful start_links carries a value that the row's Result<void> has
                        // no place for; only the error is passed on, with its kind and text.
                        if (auto links = app.start_links(); !links) return std::unexpected(links.error());
                        return {};
                    },
                    services::DeepLink{}, "the deep-link service is not in use"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A second start: its link goes to the deep-link service before any single-instance
// callback, which every one of them gets with the arguments as they came.

struct SecondStartCase {
    const char* name;
    // Decides whether a DeepLink service is registered between the two single-instance ones.
    bool deep_link_service;
    std::vector<std::string> arguments;
    // The expected log in order of delivery: "link <address>" for a link, "<callback> <argument
    // count> <directory>" for a callback.
    std::vector<std::string> heard;
};

void PrintTo(const SecondStartCase& row, std::ostream* out) { *out << row.name; }

class SecondStartTest : public ::testing::TestWithParam<SecondStartCase> {};

// The link handler and both callbacks write to one vector, so comparing it with the row checks the
// order across them as well as the contents.
TEST_P(SecondStartTest, LinksComeBeforeTheSingleInstanceCallbacks) {
    const SecondStartCase& row = GetParam();
    std::vector<std::string> heard;
    // Makes a callback that logs under the given name. The name is copied because the parameter is
    // gone when the callback runs, while the log is held by reference and so is declared before
    // the backend.
    auto callback = [&heard](std::string name) {
        return [&heard, name](AppHandle&, const std::vector<std::string>& arguments, const std::string& cwd) {
            heard.push_back(name + " " + std::to_string(arguments.size()) + " " + cwd);
        };
    };
    std::vector<Service> registered = {services::SingleInstance{callback("first")}};
    // Registered after the first single-instance service on purpose: if links were handled in the
    // order of registration, "first" would be logged before the link.
    if (row.deep_link_service) registered.push_back(services::DeepLink{});
    registered.push_back(services::SingleInstance{callback("second")});
    auto backend = backend_with(std::move(registered));
    // Set in each row, with or without the service. In LinkWithoutTheService the handler is
    // therefore there, and the missing log entry shows that the service decides.
    backend->on_open_url([&heard](AppHandle&, const std::vector<shell::url::Url>& links) {
        for (const auto& link : links) heard.push_back("link " + link.href());
    });

    backend->second_instance(row.arguments, "/home");
    EXPECT_EQ(heard, row.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SecondStartTest,
    ::testing::Values(
        SecondStartCase{"Link", true, {"program", "example://a/b"},
                        {"link example://a/b", "first 2 /home", "second 2 /home"}},
        SecondStartCase{"LinkWithoutTheService", false, {"program", "example://a/b"},
                        {"first 2 /home", "second 2 /home"}},
        SecondStartCase{"OtherScheme", true, {"program", "https://example.com/"},
                        {"first 2 /home", "second 2 /home"}},
        SecondStartCase{"LinkAmongOtherArguments", true, {"program", "example://a", "more"},
                        {"first 3 /home", "second 3 /home"}},
        SecondStartCase{"NoArguments", true, {"program"}, {"first 1 /home", "second 1 /home"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Notification without a callback and the Opener stand between the two that listen, so the
// click has to pass over both and still reach the second, in the order of registration.
TEST(NotificationClickTest, ReachesEveryNotificationServicesCallbackWithTheWindow) {
    std::vector<std::string> heard;
    auto on_click = [&heard](std::string name) {
        return [&heard, name](AppHandle&, const std::string& label) { heard.push_back(name + " " + label); };
    };
    auto backend = backend_with({services::Notification{on_click("first")}, services::Notification{},
                                 services::Opener{}, services::Notification{on_click("second")}});
    backend->notification_clicked("main");
    EXPECT_EQ(heard, (std::vector<std::string>{"first main", "second main"}));
}

TEST(WindowStateServiceTest, FlagsAreTheServicesOrNoneWithoutIt) {
    using shell::WindowStateFlag;
    // No service gives an empty set, whereas a WindowState service built without flags, as in the
    // next check, gives all of them.
    EXPECT_TRUE(backend_with({})->window_state_flags().empty());
    EXPECT_EQ(backend_with({services::WindowState{}})->window_state_flags(), shell::WindowStateFlags::all());
    const auto some = WindowStateFlag::Size | WindowStateFlag::Maximized;
    // The service stands second and holds two flags, so neither looking at the first service alone
    // nor falling back to the full set would pass.
    EXPECT_EQ(backend_with({services::Opener{}, services::WindowState{some}})->window_state_flags(), some);
}

// ---- The run: the set-up hook, then Ready, unless the hook failed or asked to exit.

struct RunCase {
    const char* name;
    // An empty function stands for a program without a set-up hook, as in the NoHook row.
    std::function<shell::Result<void>(AppHandle&)> setup;
    // What run() returns: 0 after a normal set-up, the code given to exit(), or the fixed code for
    // a failed set-up.
    int exit_code;
    std::vector<std::string> events;
    // The whole of standard error, line end included; an empty string means that nothing may be
    // written there.
    std::string error_output;
};

void PrintTo(const RunCase& row, std::ostream* out) { *out << row.name; }

class RunTest : public ::testing::TestWithParam<RunCase> {};

// In the AsksToExit row the hook calls exit(3) and then returns success: the events are "2:3" and
// "3:3", run returns 3, and no "0:0" appears. In the Fails row there is no event at all, only the
// message and the exit code.
TEST_P(RunTest, ReadyFollowsASetUpThatNeitherFailedNorAskedToExit) {
    const RunCase& row = GetParam();
    BuildOptions options;
    options.setup = row.setup;
    auto backend = std::make_shared<RecordingBackend>(std::move(options), context_with_scheme());
    std::vector<std::string> events;
    ::testing::internal::CaptureStderr();
    const int code = backend->run(backend->handle(), [&events](AppHandle&, const shell::RunEvent& event) {
        events.push_back(std::to_string(static_cast<int>(event.kind())) + ":" + std::to_string(event.exit_code()));
    });
    // Ends the capture started before the run. GoogleTest allows one capture of standard error at
    // a time, so the next row depends on this call.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.error_output);
    EXPECT_EQ(code, row.exit_code);
    EXPECT_EQ(events, row.events);
}

// Events as kind:code; Ready 0, ExitRequested 2, Exit 3.
INSTANTIATE_TEST_SUITE_P(
    SetUps, RunTest,
    ::testing::Values(RunCase{"NoHook", {}, 0, {"0:0"}, ""},
                      RunCase{"Succeeds", [](AppHandle&) -> shell::Result<void> { return {}; }, 0, {"0:0"}, ""},
                      RunCase{"AsksToExit",
                              [](AppHandle& app) -> shell::Result<void> {
                                  // The call returns and the hook goes on to report success, so
                                  // the run has to look at the requested exit as well as at the
                                  // hook's result.
                                  app.exit(3);
                                  return {};
                              },
                              3, {"2:3", "3:3"}, ""},
                      RunCase{"Fails", [](AppHandle&) -> shell::Result<void> { return std::unexpected("it broke"); },
                              shell::detail::setup_failed_exit_code, {}, "Failed to setup app: it broke\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The small types of the API.

TEST(WindowStateFlagsTest, KeepTheStoredBitValuesAndDropUnknownBits) {
    using shell::WindowStateFlag;
    using shell::WindowStateFlags;
    // Six flags in the six lowest bits: 1 + 2 + 4 + 8 + 16 + 32 = 63.
    EXPECT_EQ(WindowStateFlags::all().bits(), 63u);
    EXPECT_EQ((WindowStateFlag::Size | WindowStateFlag::Position).bits(), 3u);
    EXPECT_EQ(WindowStateFlags(WindowStateFlag::Fullscreen).bits(), 32u);
    // 64 | 8 is 72; bit 64 lies outside the 63 of the known flags, so 8 is left.
    EXPECT_EQ(WindowStateFlags::from_bits(64 | 8).bits(), 8u);

    const WindowStateFlags flags = WindowStateFlags::from_bits(4 | 16);
    EXPECT_TRUE(flags.has(WindowStateFlag::Maximized));
    EXPECT_TRUE(flags.has(WindowStateFlag::Decorations));
    EXPECT_FALSE(flags.has(WindowStateFlag::Visible));
    // Masking with a single flag leaves that flag and clears the other of the two that are set.
    EXPECT_EQ(flags & WindowStateFlag::Decorations, WindowStateFlags(WindowStateFlag::Decorations));
    EXPECT_TRUE(WindowStateFlags().empty());
}

// Readying the way to a server is for web servers alone: the engine would take any other scheme
// for a page's address of its own kind (a built-in page, a file) and no connection goes there.
TEST(PreconnectTest, ReachesThePlatformForHttpAndHttpsAddressesOnly) {
    auto backend = backend_with({});
    const AppHandle app = backend->handle();
    for (const char* address : {"https://app.example.com/", "http://127.0.0.1:8080/x?y", "app://localhost/index.html",
                                "file:///etc/passwd", "example://invoices/1", "data:text/html,hi", "ws://a.example/"}) {
        // Each address has to parse, so that one missing from the record below was held back by
        // preconnect and not lost here.
        auto parsed = shell::url::Url::parse(address);
        ASSERT_TRUE(parsed) << address;
        app.preconnect(*parsed);
    }
    EXPECT_EQ(backend->requests(), (std::vector<std::string>{"preconnect https://app.example.com/",
                                                             "preconnect http://127.0.0.1:8080/x?y"}));
}

// Handing an address to the system is for the user to start: a hook that runs for a page's
// request without the user's gesture can't do it, a hook at the user's gesture can, and the bar
// lasts as long as the hook runs (nested hooks included).
TEST(HandoverTest, TheOpenerRefusesWhileAHookWithoutTheUsersGestureRuns) {
    // The Opener service is present, so a refusal below comes from the bar and not from a missing
    // service.
    auto backend = backend_with({services::Opener{}});
    const AppHandle app = backend->handle();
    const std::string refusal = "a page hands an address to the system only on its user's click or key";
    // The first argument says whether the hook runs at the user's gesture; the hook's own result
    // comes back through run_hook.
    EXPECT_TRUE(backend->run_hook(true, [&] { return app.open_url("https://elsewhere.example/a"); }));
    auto barred = backend->run_hook(false, [&] { return app.open_url("https://elsewhere.example/b"); });
    ASSERT_FALSE(barred);
    EXPECT_EQ(barred.error(), refusal);
    // The inner hook has the gesture, but the outer one has not: the inner call must not lift the
    // bar already in force, and its refusal passes out through both calls.
    auto nested = backend->run_hook(false, [&] {
        return backend->run_hook(true, [&] { return app.open_url("https://elsewhere.example/c"); });
    });
    ASSERT_FALSE(nested) << "a hook inside a barred one is barred too";
    // Both barred calls have returned, so the bar must be gone; the next line confirms it with a
    // request made outside a hook.
    EXPECT_FALSE(backend->handover_barred());
    EXPECT_TRUE(app.open_url("https://elsewhere.example/d"));
}

TEST(WeakAppHandleTest, LocksWhileTheApplicationLivesAndNotAfter) {
    auto backend = backend_with({});
    // The full handle is a temporary that ends with this statement, leaving the weak one as the
    // only handle.
    const shell::WeakAppHandle weak = backend->handle().weak();
    {
        // Held in a scope of its own, because a locked handle still alive at the reset below would
        // keep the application going.
        auto locked = weak.lock();
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked->config().identifier, "io.example.test");
    }
    backend.reset();
    EXPECT_FALSE(weak.lock()) << "the weak handle kept the application alive";
    // A weak handle that never belonged to an application locks to nothing, just like one whose
    // application is gone.
    EXPECT_FALSE(shell::WeakAppHandle().lock());
}

TEST(ErrorKindTest, TheFailuresCodeTellsApartHaveAKindAndTheirTexts) {
    auto backend = backend_with({});
    // No window was ever created, so the label cannot be found and the error text quotes it.
    auto address = backend->current_url("nowhere");
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().kind(), shell::ErrorKind::NoSuchWindow);
    EXPECT_EQ(address.error(), "there is no window labelled \"nowhere\"");

    const shell::Error ended = shell::detail::app_ended_error();
    EXPECT_EQ(ended.kind(), shell::ErrorKind::AppEnded);
    EXPECT_EQ(ended, "the application has ended");

    // A kind travels with the error through results; a plain text is a plain failure.
    shell::Result<int> result = std::unexpected(ended);
    // Moves the error from a Result<int> to a Result<void>; the kind would be lost if only the
    // text were handed on.
    shell::Result<void> passed_on = std::unexpected(result.error());
    EXPECT_EQ(passed_on.error().kind(), shell::ErrorKind::AppEnded);
    shell::Result<void> plain = std::unexpected(std::string("it broke"));
    EXPECT_EQ(plain.error().kind(), shell::ErrorKind::Failed);
    EXPECT_EQ(plain.error().text(), "it broke");
}

}  // namespace
}  // namespace shell_backend_test
