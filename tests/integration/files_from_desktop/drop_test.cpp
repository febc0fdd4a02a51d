// A file dropped on the window, from another program's window: a page's drop zone gets the drop
// (a drop of an address list), and anywhere else it doesn't take the window away from the web app
// (the engine would otherwise show the file itself).
#include <fstream>

#include "fixture.h"
#include "process.h"

namespace start_screen_test {
namespace {

struct DropCase {
    const char* name;
    bool drop_zone;  // the page takes drops
    friend void PrintTo(const DropCase& row, std::ostream* out) { *out << row.name; }
};

class DropTest : public StartScreenTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropTest, ADroppedFileLeavesTheWindowOnTheWebApp) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const auto file = home_ / "dropped.txt";
    std::ofstream(file) << "dropped\n";

    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        const Json ready = js(app, "const zone = " + Json(GetParam().drop_zone).dump() + R"js(;
            window.dragged = false;
            window.dropped = [];
            document.addEventListener("dragenter", () => { window.dragged = true; });
            if (zone) {
                document.addEventListener("dragover", (event) => event.preventDefault());
                document.addEventListener("drop", (event) => {
                    event.preventDefault();
                    window.dropped.push(event.dataTransfer.types.includes("text/uri-list"));
                });
            }
            return true;)js");
        ASSERT_EQ(ready, Json(true)) << ready.dump();

        auto source = tovenmark::testing::Process::start(
            {.argv = {FILE_DRAG_SOURCE, "file://" + file.string(), "1600", "40"}});
        ASSERT_TRUE(source) << source.error();
        ASSERT_EQ(source->read_line(10s), "ready");
        ASSERT_TRUE(gt::drag_to_web_view(app, "main", 1700, 140));
        gt::run_for(1s);
        EXPECT_EQ(window_address(app), server.url("/"));
        EXPECT_EQ(js(app, "return [window.dragged, window.dropped];"),
                  Json::array({true, GetParam().drop_zone ? Json::array({true}) : Json::array()}))
            << "the same page, which saw the drag";
    }), 0);
}

INSTANTIATE_TEST_SUITE_P(, DropTest,
                         ::testing::Values(DropCase{"OnADropZone", true}, DropCase{"OutsideADropZone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace start_screen_test
