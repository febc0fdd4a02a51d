// Files from the desktop: a page's file input opens the desktop's file chooser with the input's
// filters and choice of one or many files, and a file dropped on the window never takes it away
// from the web app.
#include <fstream>

#include "fixture.h"

namespace start_screen_test {
namespace {

class FileChooserTest : public StartScreenTest {};

// Puts a file input with these attributes in the page and clicks it.
void click_file_input(const AppHandle& app, std::string_view attributes) {
    const Json clicked = js(app, "document.body.innerHTML = '<input type=file id=files " + std::string(attributes) + R"js(>';
        const input = document.getElementById("files");
        window.changes = 0;
        input.addEventListener("change", () => { window.changes += 1; });
        setTimeout(() => input.click(), 50);
        return true;)js");
    ASSERT_EQ(clicked, Json(true)) << clicked.dump();
}

std::optional<gt::FileChooser> wait_for_chooser(const AppHandle& app) {
    std::optional<gt::FileChooser> shown;
    poll_until([&] { return (shown = gt::file_chooser(app, "main")).has_value(); }, 10s);
    return shown;
}

TEST_F(FileChooserTest, AFileInputOpensTheChooserWithItsFiltersAndACancelLeavesThePageAsItWas) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const auto file = home_ / "notes.pdf";
    std::ofstream(file) << "%PDF-1.4\n";

    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {

        click_file_input(app, "accept=\"image/png,.pdf\" multiple");
        auto chooser = wait_for_chooser(app);
        ASSERT_TRUE(chooser) << "no file chooser";
        EXPECT_TRUE(chooser->select_multiple);
        EXPECT_TRUE(chooser->modal);
        EXPECT_TRUE(chooser->transient_for_window);
        EXPECT_EQ(chooser->title, "Open Files");
        EXPECT_EQ(chooser->filter, "Supported files: image/png") << "the engine passes on the media types";
        EXPECT_EQ(chooser->filters, (std::vector<std::string>{"Supported files: image/png", "All files: *"}));

        ASSERT_TRUE(gt::close_file_chooser());
        ASSERT_TRUE(poll_until([&] { return !gt::file_chooser(app, "main"); }, 5s));
        EXPECT_EQ(js(app, "return [document.getElementById('files').files.length, window.changes];"),
                  Json::array({0, 0}));
        EXPECT_EQ(window_address(app), server.url("/"));

        // One file, chosen: the page gets it.
        click_file_input(app, "");
        chooser = wait_for_chooser(app);
        ASSERT_TRUE(chooser) << "no file chooser";
        EXPECT_FALSE(chooser->select_multiple);
        EXPECT_EQ(chooser->title, "Open File");
        EXPECT_EQ(chooser->filters, std::vector<std::string>{}) << "an input that accepts anything has no filter";
        ASSERT_TRUE(gt::close_file_chooser({file.string()}));
        ASSERT_TRUE(poll_until([&] { return js(app, "return window.changes;") == Json(1); }, 10s));
        EXPECT_EQ(js(app, "return Array.from(document.getElementById('files').files, (f) => f.name);"),
                  Json::array({"notes.pdf"}));
    }), 0);
}

}  // namespace
}  // namespace start_screen_test
