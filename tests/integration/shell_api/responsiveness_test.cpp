// A page that keeps its web process busy: the window stays responsive, says so after a while and
// offers to wait or to reload, and Reload brings a working page back.
#include <algorithm>

#include "harness.h"

namespace shell_gtk_test {
namespace {

using shell::AppHandle;
using Json = nlohmann::json;

class ResponsivenessTest : public ShellTest {};

// Starts a script that never ends, without waiting for it.
void spin_page(const AppHandle& app) {
    (void)gt::evaluate(app, "main", "setTimeout(() => { for (;;) {} }, 0); return true;", 1s);
}

TEST_F(ResponsivenessTest, ASpinningPageIsOfferedAWaitOrAReloadAndReloadBringsItBack) {
    gt::set_unresponsive_offer_delay(200ms);
    run({.setup = open_main_window, .body = [](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             EXPECT_EQ(gt::unresponsive_offer_shown(app, "main"), false);
             ASSERT_TRUE(gt::evaluate(app, "main", "window.marker = 1; return true;"));
             const auto view = gt::web_view_allocation(app, "main");
             spin_page(app);

             // WebKit finds out when the page doesn't answer; the window offers soon after.
             // The user types into the frozen page.
             ASSERT_TRUE(gt::press_key(app, "main"));
             ASSERT_TRUE(gt::wait_until([&] { return gt::unresponsive_offer_shown(app, "main") == true; }, 60s));
             auto texts = gt::unresponsive_offer_texts(app, "main");
             std::ranges::sort(texts);
             EXPECT_EQ(texts, (std::vector<std::string>{"Reload", "The page isn't responding.", "Wait"}));
             // The offer lies over the page: the page, which can't paint anew, neither moves nor
             // changes its size under the pointer.
             EXPECT_FALSE(gt::wait_until([&] {
                 const auto now = gt::web_view_allocation(app, "main");
                 return now->y != view->y || now->height != view->height || now->width != view->width;
             }, 2s)) << "the page moved";
             // The window itself answers meanwhile.
             EXPECT_TRUE(app.get_window("main")->hide());
             EXPECT_TRUE(app.get_window("main")->show());

             // Waiting hides the offer; it comes back while the page still doesn't answer.
             ASSERT_TRUE(gt::answer_unresponsive_offer(app, "main", false));
             EXPECT_EQ(gt::unresponsive_offer_shown(app, "main"), false);
             ASSERT_TRUE(gt::press_key(app, "main"));
             ASSERT_TRUE(gt::wait_until([&] { return gt::unresponsive_offer_shown(app, "main") == true; }, 60s));

             // Reload: a new web process, the page fresh and answering.
             const int loads = gt::finished_loads(app, "main");
             ASSERT_TRUE(gt::answer_unresponsive_offer(app, "main", true));
             EXPECT_EQ(gt::unresponsive_offer_shown(app, "main"), false);
             ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
             EXPECT_EQ(js(app, "return window.marker === undefined;"), Json(true));
             EXPECT_EQ(gt::web_process_responsive(app, "main"), true);
             EXPECT_EQ(app.get_window("main")->url()->href(), "app://localhost/index.html");
         }});
}

// The engine's memory limit is in force: a page that allocates past it has its web process ended,
// and the window loads the page again as after a crash.
TEST_F(ResponsivenessTest, APageThatAllocatesPastTheMemoryLimitIsEndedAndLoadedAgain) {
    const unsigned machine_share = gt::web_process_memory_limit_mib();
    EXPECT_GE(machine_share, 256u);
    EXPECT_LE(machine_share, 3072u);
    gt::set_web_process_memory_limit(200);
    run({.setup = open_main_window, .body = [](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             const int loads = gt::finished_loads(app, "main");
             EXPECT_EQ(js(app, R"js(
                 window.hog = [];
                 window.grow = setInterval(() => {
                   if (window.hog.length < 40) window.hog.push(new Uint8Array(16 << 20).fill(1));
                 }, 20);
                 return true;)js"),
                       Json(true));
             ASSERT_TRUE(gt::wait_for_load(app, "main", loads, 60s)) << "the page kept its memory";
             EXPECT_EQ(js(app, "return window.hog === undefined;"), Json(true));
         }});
    gt::set_web_process_memory_limit(0);
}

}  // namespace
}  // namespace shell_gtk_test
