// A small program on the GTK backend for the tests that need processes of their own. It uses
// the program's services and prints, one JSON object a line, what reaches it:
//   {"event": "setup", "start_links": [...]}             the set-up hook ran
//   {"event": "ready"}                                   the loop handed out Ready
//   {"event": "open-url", "links": [...]}                the deep-link service's later links
//   {"event": "second-instance", "args": [...], "cwd": "..."}
// A second start whose arguments include "exit-now" makes it end with exit code 7.
// Environment: INSTANCE_APP_FAIL_SETUP=<text> fails the set-up hook with that text;
// INSTANCE_APP_EXIT_WHEN_READY=1 ends it with code 0 as soon as it is ready.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <shell/app.h>
#include <shell/gtk.h>

#include "harness_assets.h"

namespace {

void print(const shell::Json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

shell::Json hrefs(const std::vector<shell::url::Url>& links) {
    shell::Json out = shell::Json::array();
    for (const auto& link : links) out.push_back(link.href());
    return out;
}

}  // namespace

int main() {
    auto second_instance = [](shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
        print({{"event", "second-instance"}, {"args", args}, {"cwd", cwd}});
        if (std::ranges::find(args, "exit-now") != args.end()) app.exit(7);
    };
    auto setup = [](shell::AppHandle& app) -> shell::Result<void> {
        if (const char* failure = std::getenv("INSTANCE_APP_FAIL_SETUP")) return std::unexpected(std::string(failure));
        auto links = app.start_links();
        print({{"event", "setup"}, {"start_links", links ? hrefs(*links) : shell::Json(links.error())}});
        app.on_open_url([](shell::AppHandle&, const std::vector<shell::url::Url>& later) {
            print({{"event", "open-url"}, {"links", hrefs(later)}});
        });
        auto window = app.create_window(shell_gtk_test::main_window());
        if (!window) return std::unexpected(window.error());
        return {};
    };

    auto app = shell::Builder::with_defaults()
                   .service(shell::services::SingleInstance{second_instance})
                   .service(shell::services::DeepLink{})
                   .service(shell::services::Opener{})
                   .service(shell::services::WindowState{})
                   .setup(setup)
                   .build(shell_gtk_test::test_context(), shell::gtk::make_backend);
    if (!app) {
        std::fprintf(stderr, "the shell can't be built: %s\n", app.error().c_str());
        return 2;
    }
    return app->run([](shell::AppHandle& handle, const shell::RunEvent& event) {
        if (event.kind() != shell::RunEvent::Kind::Ready) return;
        print({{"event", "ready"}});
        if (std::getenv("INSTANCE_APP_EXIT_WHEN_READY")) handle.exit(0);
    });
}
