// What a test asks of a window's page in the GTK backend: the answer of a script in its top frame
// (through the backend's testing access, testing_access.h).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <shell/app.h>

#include "testing_access.h"

namespace tovenmark::testing {

// The body of an async function run in the window's top frame: its answer, or
// {"script-error": text} when it had none. The order of an object's keys is not kept on the way
// out of the page, so answers compare as unordered objects.
inline nlohmann::json page_answer(const shell::AppHandle& app, std::string_view body, std::string_view label = "main",
                                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto answer = shell::gtk::testing::evaluate(app, label, body, limit);
    if (!answer) return nlohmann::json{{"script-error", answer.error()}};
    return nlohmann::json::parse(answer->dump());
}

// The window's address, or "<why there is none>".
inline std::string window_address(const shell::AppHandle& app, std::string_view label = "main") {
    auto window = app.get_window(label);
    if (!window) return "<no window " + std::string(label) + ">";
    auto address = window->url();
    return address ? address->href() : "<" + address.error() + ">";
}

// The main window's address is the document's own, and that document has loaded. (The address
// changes as soon as a load starts, while the document before it still answers scripts; a
// script sent to a document on its way out may never be answered, hence the short limit.)
inline bool main_window_shows(const shell::AppHandle& app, const std::string& address) {
    return window_address(app) == address &&
           page_answer(app, "return [location.href, document.readyState];", "main", std::chrono::seconds(2)) ==
               nlohmann::json::array({address, "complete"});
}

// Asks the main window's page until it answers `expected` (true) or 90 s pass (false). A script
// that runs while its page is being replaced never answers, so each try has a short limit.
inline bool page_answers_eventually(const shell::AppHandle& app, std::string_view body,
                                    const nlohmann::json& expected) {
    return shell::gtk::testing::wait_until(
        [&] { return page_answer(app, body, "main", std::chrono::seconds(10)) == expected; }, std::chrono::seconds(90));
}

}  // namespace tovenmark::testing
