// The download notices of the Windows build (shell/win32/download_notices.h): what their
// balloons say, what a click does, and how they share the icon with the pages' notifications.
// The icon reports the end of a balloon either while it is called or later, as a system may.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <shell/win32/download_notices.h>

#include "recording_host.h"

namespace {

using shell::win32::BalloonChannels;
using shell::win32::DownloadNotices;
using tovenmark::testing::Balloon;
using tovenmark::testing::BalloonEvent;
using tovenmark::testing::RecordingHost;

Balloon titled(std::string title) {
    Balloon balloon;
    balloon.title = std::move(title);
    return balloon;
}

const std::filesystem::path saved = std::filesystem::path(L"C:\\Users\\ana\\Downloads") / L"report (1).pdf";

class DownloadNoticesTest : public testing::TestWithParam<bool> {
protected:
    DownloadNoticesTest() : host(GetParam()) {}

    DownloadNotices::Hooks hooks() {
        return {.show_window = [this](const std::string& label) { actions.push_back("window " + label); },
                .show_in_folder = [this](const std::filesystem::path& file) {
                    actions.push_back("folder " + file.filename().string());
                }};
    }

    RecordingHost host;
    std::vector<std::string> actions;
};

INSTANTIATE_TEST_SUITE_P(Hosts, DownloadNoticesTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "AtOnce" : "Later"; });

TEST_P(DownloadNoticesTest, TheBalloonsSayWhatWasSavedWhereOrWhyNot) {
    DownloadNotices notices(host, hooks());
    notices.finished(saved, "main");
    notices.failed("tool.zip", "the connection was lost");
    notices.failed("notes.txt", "");
    ASSERT_EQ(host.balloons.size(), 3u);
    EXPECT_EQ(host.balloons[0].title, "Download finished");
    EXPECT_EQ(host.balloons[0].body, "report (1).pdf \u2014 saved in Downloads");
    EXPECT_EQ(host.balloons[1].title, "Download failed");
    EXPECT_EQ(host.balloons[1].body, "tool.zip couldn't be downloaded: the connection was lost.");
    EXPECT_EQ(host.balloons[2].body, "notes.txt couldn't be downloaded.");
}

// A click brings the window forward and shows the file in its folder, never opening it; a
// failure's notice and a balloon that went away do nothing.
TEST_P(DownloadNoticesTest, AClickOnTheSavedOnesBalloonShowsItsWindowAndTheFileInItsFolder) {
    DownloadNotices notices(host, hooks());
    notices.finished(saved, "main");
    host.times_out();
    notices.failed("tool.zip", "the connection was lost");
    host.user_clicks();
    EXPECT_TRUE(actions.empty());

    notices.finished(saved, "other");
    notices.finished(std::filesystem::path(L"C:\\Users\\ana\\Downloads") / L"later.txt", "main");
    host.user_clicks();  // on the one shown: the later one
    EXPECT_EQ(actions, (std::vector<std::string>{"window main", "folder later.txt"}));
}

// The pages' notifications and the download notices on one icon: each hears only of its own
// balloons, and of one taken away by the other's as a close, once.
TEST_P(DownloadNoticesTest, PageNotificationsAndDownloadNoticesShareTheIcon) {
    BalloonChannels channels(host, 2);
    std::vector<BalloonEvent> page_events;
    // The ends of the page's balloons (a Shown may come late, after its balloon was taken away).
    channels.channel(0).on_balloon_event([&](BalloonEvent event) {
        if (event != BalloonEvent::Shown) page_events.push_back(event);
    });
    DownloadNotices notices(channels.channel(1), hooks());

    ASSERT_TRUE(channels.channel(0).show_balloon(titled("page")));
    notices.finished(saved, "main");  // takes the page's place
    host.deliver();
    EXPECT_EQ(page_events, std::vector<BalloonEvent>{BalloonEvent::Dismissed});
    // The page can't take away what isn't its balloon any more.
    const int hides = host.hides;
    channels.channel(0).hide_balloon();
    EXPECT_EQ(host.hides, hides);
    host.user_clicks();
    EXPECT_EQ(actions, (std::vector<std::string>{"window main", "folder report (1).pdf"}));
    EXPECT_EQ(page_events.size(), 1u);

    ASSERT_TRUE(channels.channel(0).show_balloon(titled("page again")));
    host.user_clicks();
    EXPECT_EQ(page_events, (std::vector<BalloonEvent>{BalloonEvent::Dismissed, BalloonEvent::Clicked}));
    EXPECT_EQ(actions.size(), 2u);

    notices.finished(saved, "main");
    ASSERT_TRUE(channels.channel(0).show_balloon(titled("page over the notice")));
    host.user_clicks();
    EXPECT_EQ(page_events.size(), 3u);
    EXPECT_EQ(page_events.back(), BalloonEvent::Clicked);
    EXPECT_EQ(actions.size(), 2u) << "the notice taken away by a page's balloon is no click";
}

}  // namespace
