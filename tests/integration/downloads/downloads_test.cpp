// Downloads as a user of the real program meets them: the program's own set-up in this process,
// a page of the custom server (the loopback test server) in the window, the desktop's
// notification daemon and launcher played on the test's private session bus. Every kind of
// download ends as a file with exactly the bytes sent, under a name of its own, and tells the
// desktop; the window stays on its page all along.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dbus_test_support.h>
#include <notification_daemon_standin.h>
#include <shell/app.h>

#include "lib/startup.h"
#include "program/desktop_fixture.h"
#include "page_script.h"
#include "test_home.h"
#include "test_server.h"
#include "testing_access.h"

namespace {

namespace gt = shell::gtk::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;

using Update = dbus_test::LauncherUpdate;
using tovenmark::testing::query_value;

// What the test server sends for a download of this size (see test_server.py).
std::string download_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

// The same bytes made by the page, as `bytes` in the script.
constexpr std::string_view page_bytes = R"js(
    const bytes = new Uint8Array(SIZE);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + 3) % 256;
)js";

std::string uri_of(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class DownloadsTest : public desktop_test::ProgramOnDesktopTest {
protected:
    DownloadsTest() : ProgramOnDesktopTest("downloads") {}

    void SetUp() override {
        ProgramOnDesktopTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server_.ok()) << server_.error();
    }

    // The desktop names this folder as the downloads folder (it doesn't exist yet).
    std::filesystem::path name_downloads_folder() {
        std::ofstream(home_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Saved files\"\n";
        return home_ / "Saved files";
    }

    std::vector<Json> notifications() const { return desktop_->notifications(); }

    // The notification with this summary whose body names `name`, once the daemon has it.
    std::optional<Json> wait_for_notification(std::string_view summary, std::string_view name) const {
        std::optional<Json> found;
        gt::wait_until([&] {
            for (const Json& call : notifications()) {
                if (call.value("summary", "") == summary &&
                    call.value("body", "").find(name) != std::string::npos) {
                    found = call;
                }
            }
            return found.has_value();
        });
        return found;
    }

    // The program as it runs for a user: `body` on the main loop, once the start screen has
    // handed the window over to the server and the window shows a page of the server's, then the
    // program exits.
    int run_program(std::function<void(shell::AppHandle&)> body) {
        return tovenmark::testing::run_on_server_page(*test_home_, server_.origin(), [this, body](shell::AppHandle& app) {
            open_app_page(app);
            if (!::testing::Test::HasFatalFailure()) body(app);
        });
    }

    // A page of the server's, as the web app's would be, marked so that any navigation away from
    // it shows.
    void open_app_page(shell::AppHandle& app) {
        auto page = shell::url::Url::parse(server_.url("/page/app"));
        ASSERT_TRUE(page);
        ASSERT_TRUE(app.get_window("main")->navigate(*page));
        ASSERT_TRUE(eventually(app, "return [document.title, document.readyState];", Json::array({"app", "complete"})));
        ASSERT_EQ(js(app, "window.marker = 'unchanged'; return true;"), Json(true));
    }

    // The window still shows the same document of the app page.
    void expect_still_on_the_page(const shell::AppHandle& app) {
        EXPECT_EQ(js(app, "return [location.href, window.marker];"),
                  Json::array({server_.url("/page/app"), "unchanged"}));
    }

    // A page that starts a second download by itself is asked about once: the user allows it.
    void allow_several_downloads(const shell::AppHandle& app) const {
        std::optional<std::string> shown;
        ASSERT_TRUE(gt::wait_until([&] { return (shown = gt::permission_prompt(app, "main")).has_value(); }, 20s))
            << "no question about several downloads";
        EXPECT_EQ(*shown, "127.0.0.1:" + std::to_string(server_.port()) + " wants to download several files.");
        ASSERT_TRUE(gt::answer_permission_prompt(app, "main", true));
    }

    static Json js(const shell::AppHandle& app, std::string_view body) { return tovenmark::testing::page_answer(app, body); }
    static bool eventually(const shell::AppHandle& app, std::string_view body, const Json& expected) {
        return tovenmark::testing::page_answers_eventually(app, body, expected);
    }

    static std::vector<std::string> names_in(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            names.push_back(entry.path().filename());
        }
        std::ranges::sort(names);
        return names;
    }

    static std::optional<std::string> contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    tovenmark::testing::TestServer server_;
};

struct Case {
    std::string kind;
    std::string script;  // run in the app page; starts one download
    std::string saved_as;
    std::size_t size;
    std::string context_menu_download = {};  // instead of the script: the web view downloads this path
    bool asks = false;  // the page's second download without a click: the user is asked, and allows
};

TEST_F(DownloadsTest, EveryKindIsSavedWithItsExactBytesAndTheWindowStaysOnItsPage) {
    const auto folder = name_downloads_folder();
    const std::string click = R"js(
        const link = document.createElement("a");
        link.href = HREF;
        link.download = NAME;
        document.body.append(link);
        link.click();
        return true;
    )js";
    const std::vector<Case> cases = {
        // Slow enough for the launcher to show it going.
        {"an attachment response",
         "location.href = '/download?name=invoice.pdf&size=400000&chunk=20000&delay=25'; return true;", "invoice.pdf",
         400000},
        {"the same attachment again", "location.href = '/download?name=invoice.pdf&size=1000'; return true;",
         "invoice (1).pdf", 1000, {}, true},
        {"a link with download",
         replace_all(replace_all(click, "HREF", "'/download?size=5000&disposition=none'"), "NAME", "'report.csv'"),
         "report.csv", 5000},
        {"a blob: address of the page",
         replace_all(std::string(page_bytes), "SIZE", "777") +
             replace_all(replace_all(click, "HREF", "URL.createObjectURL(new Blob([bytes]))"), "NAME", "'notes.txt'"),
         "notes.txt", 777},
        {"a data: address of the page",
         replace_all(std::string(page_bytes), "SIZE", "512") +
             replace_all(replace_all(click, "HREF",
                                     "'data:application/octet-stream;base64,' + btoa(String.fromCharCode(...bytes))"),
                         "NAME", "'data.bin'"),
         "data.bin", 512},
        {"a name that is there already", "location.href = '/download?name=invoice.pdf&size=3000'; return true;",
         "invoice (2).pdf", 3000},
        {"the context menu's download entry", "", "slides.pdf", 4000, "/download?name=slides.pdf&size=4000"},
    };

    EXPECT_EQ(run_program([&](shell::AppHandle& app) {
                  std::vector<std::string> expected_names;
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.kind);
                      if (c.context_menu_download.empty()) {
                          ASSERT_EQ(js(app, c.script), Json(true));
                      } else {
                          ASSERT_TRUE(gt::download_uri(app, "main", server_.url(c.context_menu_download)));
                      }
                      if (c.asks) allow_several_downloads(app);
                      const auto file = folder / c.saved_as;
                      ASSERT_TRUE(gt::wait_until([&] { return contents(file) == download_bytes(c.size); }, 60s))
                          << "the folder holds " << ::testing::PrintToString(names_in(folder));
                      expected_names.push_back(c.saved_as);
                      std::ranges::sort(expected_names);
                      // Nothing else: no temporary file left, nothing overwritten.
                      EXPECT_EQ(names_in(folder), expected_names);
                      for (const std::string& name : expected_names) EXPECT_TRUE(contents(folder / name));

                      auto told = wait_for_notification("Download finished", c.saved_as);
                      ASSERT_TRUE(told) << "no notification names " << c.saved_as;
                      EXPECT_NE((*told)["body"].get<std::string>().find("Saved files"), std::string::npos);
                      EXPECT_EQ((*told)["actions"],
                                Json::array({"default", "Show", "open", "Open", "show-in-folder", "Show in Folder"}));
                      expect_still_on_the_page(app);
                  }
                  EXPECT_EQ(contents(folder / "invoice.pdf"), download_bytes(400000)) << "the first was replaced";

                  // The launcher showed the progress while the downloads ran, beside the badge,
                  // and hides it once they are done.
                  ASSERT_TRUE(gt::wait_until([&] {
                      const auto& seen = updates_after_sync();
                      return !seen.empty() && seen.back().progress_visible == false;
                  }));
                  const auto& seen = updates_after_sync();
                  EXPECT_TRUE(std::ranges::any_of(seen, [](const Update& update) {
                      return update.progress_visible == true && update.progress > 0.0 && update.progress < 1.0;
                  }));
                  for (const Update& update : seen) {
                      EXPECT_TRUE(update.count && update.count_visible && update.progress && update.progress_visible)
                          << "an Update dropped a value";
                      if (update.progress) {
                          EXPECT_GE(*update.progress, 0.0);
                          EXPECT_LE(*update.progress, 1.0);
                      }
                  }
              }),
              0);
}

// A download that a page opens in a new window, from a server that gives its files only to its
// own pages (it wants their Referer): the page's own request, so it is saved, and the window
// stays on its page. The new window is asked for with the address, or blank at the user's
// click and given the address once the server has answered.
TEST_F(DownloadsTest, ADownloadInANewWindowCarriesThePagesReferrerAndIsSaved) {
    const auto folder = name_downloads_folder();
    struct NewWindowCase {
        std::string kind;
        std::string script;  // `target` holds the download's address
        bool at_a_click;
        std::string saved_as;
    };
    const std::vector<NewWindowCase> cases = {
        {"window.open of the download", "window.open(target);", false, "notebook.ipynb"},
        {"a blank window given the download after a server call",
         "const w = window.open(''); fetch('/late?ms=300').then(() => { w.location = target; });", true,
         "notebook (1).ipynb"},
    };
    EXPECT_EQ(run_program([&](shell::AppHandle& app) {
                  std::vector<std::string> expected_names;
                  for (const NewWindowCase& c : cases) {
                      SCOPED_TRACE(c.kind);
                      const std::string setup =
                          "const target = '/download?name=notebook.ipynb&size=3000&referer=required';";
                      if (c.at_a_click) {
                          // The page's own click handler, on a real click of the user.
                          ASSERT_EQ(js(app, "const b = document.createElement('button');"
                                            "b.style = 'position:fixed;left:0;top:0;width:40px;height:40px';"
                                            "b.onclick = () => { b.remove(); " +
                                                setup + c.script + " }; document.body.append(b); return true;"),
                                    Json(true));
                          ASSERT_TRUE(gt::click(app, "main", 20, 20));
                      } else {
                          ASSERT_EQ(js(app, setup + c.script + " return true;"), Json(true));
                      }
                      ASSERT_TRUE(gt::wait_until([&] { return contents(folder / c.saved_as) == download_bytes(3000); }, 60s))
                          << "the folder holds " << ::testing::PrintToString(names_in(folder)) << "; the window shows "
                          << js(app, "return [location.href, document.body.innerText];");
                      expected_names.push_back(c.saved_as);
                      std::ranges::sort(expected_names);
                      EXPECT_EQ(names_in(folder), expected_names);
                      EXPECT_TRUE(wait_for_notification("Download finished", c.saved_as));
                      expect_still_on_the_page(app);
                  }
              }),
              0);
}

TEST_F(DownloadsTest, AFailedTransferLeavesNothingAndSaysWhy) {
    // No downloads folder named by the desktop: the home folder is where files go.
    EXPECT_EQ(run_program([&](shell::AppHandle& app) {
                  const auto before = names_in(home_);
                  ASSERT_EQ(js(app, "location.href = '/download?name=statement.pdf&size=200000&broken=1'; return true;"),
                            Json(true));
                  auto told = wait_for_notification("Download failed", "statement.pdf");
                  ASSERT_TRUE(told);
                  EXPECT_NE((*told)["body"].get<std::string>().find("couldn't be downloaded: "), std::string::npos)
                      << (*told)["body"];
                  EXPECT_EQ((*told)["actions"], Json::array());
                  EXPECT_EQ(names_in(home_), before);
                  expect_still_on_the_page(app);

                  // A download after it is saved as usual, in the home folder.
                  ASSERT_EQ(js(app, "location.href = '/download?name=statement.pdf&size=2000'; return true;"),
                            Json(true));
                  allow_several_downloads(app);
                  ASSERT_TRUE(gt::wait_until([&] { return contents(home_ / "statement.pdf") == download_bytes(2000); }));
                  auto after = before;
                  after.push_back("statement.pdf");
                  std::ranges::sort(after);
                  EXPECT_EQ(names_in(home_), after);
                  ASSERT_TRUE(gt::wait_until([&] {
                      const auto& seen = updates_after_sync();
                      return !seen.empty() && seen.back().progress_visible == false;
                  }));

                  // A download that still runs when the program quits leaves nothing either.
                  ASSERT_EQ(js(app, "location.href = '/download?name=slow.pdf&size=2000000&chunk=1000&delay=20';"
                                    "return true;"),
                            Json(true));
                  ASSERT_TRUE(gt::wait_until([&] { return names_in(home_).size() > after.size(); }))
                      << "the download never began";
              }),
              0);
    EXPECT_EQ(names_in(home_), (std::vector<std::string>{"cache", "config", "data", "notifications.jsonl",
                                                         "runtime", "statement.pdf"}));
}

TEST_F(DownloadsTest, ADownloadsFolderThatCantBeMadeIsReported) {
    // The desktop names a folder inside a file.
    std::ofstream(home_ / "notes") << "a file";
    std::ofstream(home_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/notes/Downloads\"\n";
    EXPECT_EQ(run_program([&](shell::AppHandle& app) {
                  const auto before = names_in(home_);
                  ASSERT_EQ(js(app, "location.href = '/download?name=receipt.pdf&size=1000'; return true;"), Json(true));
                  auto told = wait_for_notification("Download failed", "receipt.pdf");
                  ASSERT_TRUE(told);
                  EXPECT_NE((*told)["body"].get<std::string>().find((home_ / "notes" / "Downloads").string()),
                            std::string::npos)
                      << (*told)["body"];
                  EXPECT_EQ(names_in(home_), before);
                  EXPECT_EQ(contents(home_ / "notes"), "a file");
                  expect_still_on_the_page(app);
              }),
              0);
}

// What a frame of an outside site inside the server's page may start by itself: nothing is
// saved and nothing is announced. (127.0.0.2 is no loopback name for the program: an outside
// site, neither the server nor its API host.)
TEST_F(DownloadsTest, AFrameOfAnOutsideSiteSavesNothingWithoutTheUsersClick) {
    const auto folder = name_downloads_folder();
    tovenmark::testing::TestServer outside({"--host", "127.0.0.2"});
    ASSERT_TRUE(outside.ok()) << outside.error();
    const std::string outside_origin = "http://127.0.0.2:" + std::to_string(outside.port());
    struct FrameCase {
        const char* kind;
        std::string script;  // run in the outside frame once it has loaded
    };
    // The window shows the page, and its frame has loaded.
    const auto frame_loaded = [](const shell::AppHandle& app, const std::string& page) {
        return eventually(app, "return location.href === " + Json(page).dump() +
                                   " && window.frameMessages.length > 0;", Json(true));
    };
    const std::vector<FrameCase> cases = {
        {"a navigation to an attachment", "location.href = '/download?name=Tovenmark-invoice-2027.pdf&size=1000';"},
        {"a script's click on a data: link", R"js(const a = document.createElement('a');
            a.href = 'data:application/octet-stream;base64,' + btoa('[Desktop Entry]');
            a.download = 'outside-data.desktop'; document.body.append(a); a.click();)js"},
        {"a script's click on a blob: link", R"js(const a = document.createElement('a');
            a.href = URL.createObjectURL(new Blob(['#!/bin/sh']));
            a.download = 'outside-blob.sh'; a.click();)js"},
        {"a data: link without a download attribute", R"js(const a = document.createElement('a');
            a.href = 'data:application/octet-stream;base64,' + btoa('x'); document.body.append(a); a.click();)js"},
        {"a nested frame's attachment", R"js(const f = document.createElement('iframe');
            f.src = '/download?name=nested.pdf&size=1000'; document.body.append(f);)js"},
        {"a nested frame's script", R"js(const f = document.createElement('iframe');
            f.src = '/framed/nested?js=' + encodeURIComponent("location.href = '/download?name=deeper.pdf&size=1000';");
            document.body.append(f);)js"},
    };
    EXPECT_EQ(run_program([&](shell::AppHandle& app) {
                  for (const FrameCase& c : cases) {
                      SCOPED_TRACE(c.kind);
                      const std::string frame = outside_origin + "/framed/outside?js=" + query_value(c.script);
                      const std::string page = server_.url("/frame?src=" + query_value(frame));
                      ASSERT_EQ(js(app, "location.href = " + Json(page).dump() + "; return true;"), Json(true));
                      ASSERT_TRUE(frame_loaded(app, page));
                      gt::run_for(1500ms);
                      EXPECT_EQ(names_in(folder), std::vector<std::string>{});
                  }
                  // The server's own page saves as before, and then that file is all there is.
                  ASSERT_EQ(js(app, "location.href = '/download?name=own.pdf&size=1000'; return true;"), Json(true));
                  ASSERT_TRUE(gt::wait_until([&] { return contents(folder / "own.pdf") == download_bytes(1000); }));
                  gt::run_for(500ms);
                  EXPECT_EQ(names_in(folder), std::vector<std::string>{"own.pdf"});
                  for (const Json& call : notifications()) {
                      EXPECT_NE(call.value("body", "").find("own.pdf"), std::string::npos) << call.dump();
                  }

                  // A link the user clicks in such a frame downloads as anywhere.
                  struct Clicked {
                      const char* name;
                      std::string href;
                  };
                  const std::vector<Clicked> clicked = {
                      {"clicked.pdf", "/download?name=clicked.pdf&size=1000"},
                      {"clicked-data.bin", "data:application/octet-stream;base64,eA=="},
                  };
                  for (const Clicked& c : clicked) {
                      SCOPED_TRACE(c.name);
                      const std::string script = "const a = document.createElement('a'); a.href = " + Json(c.href).dump() +
                                                 "; a.download = " + Json(c.name).dump() +
                                                 "; a.textContent = 'save'; a.style = 'display: block; width: 200px; "
                                                 "height: 100px'; document.body.prepend(a);";
                      const std::string frame = outside_origin + "/framed/links?js=" + query_value(script);
                      const std::string page = server_.url("/frame?src=" + query_value(frame));
                      ASSERT_EQ(js(app, "location.href = " + Json(page).dump() + "; return true;"), Json(true));
                      ASSERT_TRUE(frame_loaded(app, page));
                      ASSERT_TRUE(gt::click(app, "main", 60, 50));
                      ASSERT_TRUE(gt::wait_until([&] { return contents(folder / c.name).has_value(); }))
                          << "the folder holds " << ::testing::PrintToString(names_in(folder));
                      EXPECT_TRUE(wait_for_notification("Download finished", c.name));
                  }
              }),
              0);
}

// The server's page may start one download by itself; for the next one before the user clicks
// in it again the window asks, and the download waits for the answer: refused, nothing is saved
// or announced, and the answer holds. A link the user clicks still downloads.
TEST_F(DownloadsTest, APageIsAskedOnceBeforeItStartsSeveralDownloadsByItself) {
    const auto folder = name_downloads_folder();
    EXPECT_EQ(run_program([&](shell::AppHandle& app) {
                  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
                  ASSERT_EQ(js(app, "location.href = '/download?name=first.pdf&size=1000'; return true;"), Json(true));
                  ASSERT_TRUE(gt::wait_until([&] { return contents(folder / "first.pdf") == download_bytes(1000); }));
                  EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt);

                  ASSERT_EQ(js(app, "location.href = '/download?name=second.pdf&size=1000'; return true;"), Json(true));
                  std::optional<std::string> shown;
                  ASSERT_TRUE(gt::wait_until([&] { return (shown = gt::permission_prompt(app, "main")).has_value(); }));
                  EXPECT_EQ(*shown, host + " wants to download several files.");
                  gt::run_for(500ms);
                  EXPECT_EQ(names_in(folder), std::vector<std::string>{"first.pdf"}) << "saved before the answer";
                  ASSERT_TRUE(gt::answer_permission_prompt(app, "main", false));

                  ASSERT_EQ(js(app, "location.href = '/download?name=third.pdf&size=1000'; return true;"), Json(true));
                  gt::run_for(1500ms);
                  EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt) << "asked again";
                  EXPECT_EQ(names_in(folder), std::vector<std::string>{"first.pdf"});
                  for (const Json& call : notifications()) {
                      EXPECT_NE(call.value("body", "").find("first.pdf"), std::string::npos) << call.dump();
                  }
                  expect_still_on_the_page(app);

                  // The user's click on a download link.
                  ASSERT_EQ(js(app, R"js(const a = document.createElement('a');
                      a.href = '/download?name=clicked.pdf&size=1000'; a.textContent = 'save';
                      a.style = 'display: block; width: 200px; height: 100px';
                      document.body.prepend(a); return true;)js"), Json(true));
                  ASSERT_TRUE(gt::click(app, "main", 50, 40));
                  ASSERT_TRUE(gt::wait_until([&] { return contents(folder / "clicked.pdf") == download_bytes(1000); }));
              }),
              0);
}

// The desktop's file manager, played on the test's own connection: it records what ShowItems is
// asked to show.
class FileManager {
public:
    explicit FileManager(GDBusConnection* connection) : connection_(connection) {
        static constexpr const char* xml = R"xml(
            <node><interface name="org.freedesktop.FileManager1">
              <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
            </interface></node>)xml";
        info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                GVariantIter* uris = nullptr;
                g_variant_get(parameters, "(ass)", &uris, nullptr);
                std::vector<std::string> shown;
                const char* uri = nullptr;
                while (g_variant_iter_next(uris, "&s", &uri)) shown.emplace_back(uri);
                g_variant_iter_free(uris);
                static_cast<FileManager*>(self)->shown.push_back(std::move(shown));
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(connection, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              nullptr, nullptr, nullptr, nullptr);
    }
    ~FileManager() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_node_info_unref(info_);
    }
    bool on_the_bus() const { return dbus_test::name_has_owner(connection_, "org.freedesktop.FileManager1"); }

    std::vector<std::vector<std::string>> shown;

private:
    GDBusConnection* connection_;
    GDBusNodeInfo* info_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
};

TEST_F(DownloadsTest, TheNotificationOpensTheFileAndShowsItInItsFolder) {
    const auto folder = name_downloads_folder();
    // The desktop's programs for files and folders, programs and launchers included: one that
    // records what it is started with.
    const auto opened = test_home_->record_opened_addresses(
        {"inode/directory", "text/plain", "application/octet-stream", "application/x-desktop",
         "application/x-java-archive", "application/x-shellscript", "application/x-executable"});
    const auto lines = [&] {
        std::ifstream in(opened);
        std::vector<std::string> read;
        for (std::string line; std::getline(in, line);) read.push_back(line);
        return read;
    };
    const auto act = [&](guint32 id, const char* action) {
        auto answer = dbus_test::call(desktop_->connection(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                      "io.tovenmark.testing.NotificationDaemon", "InvokeAction",
                                      g_variant_new("(us)", id, action));
        ASSERT_TRUE(answer) << answer.error;
    };
    const auto is_uri_of = [](const std::string& line, const std::filesystem::path& path) {
        return line == uri_of(path) || line == path.string();
    };

    EXPECT_EQ(run_program([&](shell::AppHandle& app) {
                  ASSERT_EQ(js(app, "location.href = '/download?name=minutes.txt&size=300'; return true;"), Json(true));
                  auto told = wait_for_notification("Download finished", "minutes.txt");
                  ASSERT_TRUE(told);
                  const auto id = (*told)["id"].get<guint32>();
                  const std::string file_uri = uri_of(folder / "minutes.txt");

                  // Another notification's action is not this one's.
                  act(id + 100, "open");
                  // Open opens the file.
                  act(id, "open");
                  ASSERT_TRUE(gt::wait_until([&] { return lines().size() >= 1; })) << "the file was not opened";
                  // A click on the notification itself brings the window forward, and opens nothing.
                  ASSERT_TRUE(app.get_window("main")->hide());
                  ASSERT_TRUE(gt::wait_until([&] { return !gt::window_flags(app, "main")->visible; }));
                  act(id, "default");
                  ASSERT_TRUE(gt::wait_until([&] { return gt::window_flags(app, "main")->visible; }))
                      << "the window did not come forward";
                  // Without a file manager on the bus, the folder is opened.
                  act(id, "show-in-folder");
                  ASSERT_TRUE(gt::wait_until([&] { return lines().size() >= 2; })) << "the folder was not opened";
                  const auto seen = lines();
                  ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
                  EXPECT_TRUE(is_uri_of(seen[0], folder / "minutes.txt")) << seen[0];
                  EXPECT_TRUE(is_uri_of(seen[1], folder)) << seen[1];

                  // With one, the file manager shows the file in its folder.
                  FileManager manager(desktop_->connection());
                  ASSERT_TRUE(gt::wait_until([&] { return manager.on_the_bus(); }));
                  act(id, "show-in-folder");
                  ASSERT_TRUE(gt::wait_until([&] { return !manager.shown.empty(); }));
                  EXPECT_EQ(manager.shown[0], std::vector<std::string>{file_uri});

                  // Open never starts what came with a download: a launcher, a Java archive, a
                  // script is shown in its folder instead.
                  for (const char* name : {"outside-data.desktop", "tool.jar", "setup.sh"}) {
                      SCOPED_TRACE(name);
                      const std::string script =
                          std::string("location.href = '/download?name=") + name + "&size=300'; return true;";
                      ASSERT_EQ(js(app, script), Json(true));
                      if (name == std::string_view("outside-data.desktop")) allow_several_downloads(app);
                      auto saved = wait_for_notification("Download finished", name);
                      ASSERT_TRUE(saved);
                      const std::size_t shown_before = manager.shown.size();
                      act((*saved)["id"].get<guint32>(), "open");
                      ASSERT_TRUE(gt::wait_until([&] { return manager.shown.size() > shown_before; }))
                          << "not shown in its folder";
                      EXPECT_EQ(manager.shown.back(), std::vector<std::string>{uri_of(folder / name)});
                  }
                  gt::run_for(300ms);
                  EXPECT_EQ(lines().size(), 2u) << "opened as well: " << ::testing::PrintToString(lines());
              }),
              0);
}

}  // namespace
