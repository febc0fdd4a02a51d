// What the window shows from its first show until the web app has painted, on a new profile, as
// the display shows it: the start screen (or its page colour before it has painted) and then the
// web app's page, never a frame of the toolkit's grey, the web engine's white or nothing at all.
#include <array>
#include <cstdlib>
#include <sstream>

#include "fixture.h"

namespace start_screen_test {
namespace {

using Colour = std::array<std::uint8_t, 3>;

// The stand-in's page for the web app: one colour all over, which neither the start screen nor
// the toolkit nor the web engine shows.
constexpr Colour web_app_colour{0x2e, 0x6b, 0x4f};
constexpr std::string_view web_app_page = "/painted?background=2e6b4f";

struct Appearance {
    const char* name;
    const char* gtk_theme;  // as the desktop asks for a dark appearance, or nothing
    Colour start_screen;    // the start screen's page colour in it (ui/style.css)
    friend void PrintTo(const Appearance& row, std::ostream* out) { *out << row.name; }
};

std::string text_of(const Colour& colour) {
    std::ostringstream out;
    out << "rgb(" << int(colour[0]) << "," << int(colour[1]) << "," << int(colour[2]) << ")";
    return out.str();
}

// Points of the window beside the start screen's card (which lies in its middle), from edge to
// edge in height: there a frame shows the start screen's page colour or the web app's.
std::vector<Colour> margin_colours(const gt::Frame& frame) {
    std::vector<Colour> colours;
    for (double fx : {0.02, 0.1, 0.2, 0.8, 0.9, 0.98}) {
        for (double fy : {0.02, 0.15, 0.3, 0.5, 0.7, 0.85, 0.98}) {
            colours.push_back(frame.at_point(static_cast<int>(fx * frame.width), static_cast<int>(fy * frame.height)));
        }
    }
    return colours;
}

bool all_of_colour(const gt::Frame& frame, const Colour& colour) {
    return std::ranges::all_of(margin_colours(frame), [&](const Colour& seen) { return seen == colour; });
}

class FirstFramesTest : public StartScreenTest, public ::testing::WithParamInterface<Appearance> {};

TEST_P(FirstFramesTest, ShowOnlyTheStartScreenAndThenTheWebApp) {
    const Appearance& row = GetParam();
    // Read when the toolkit starts, which is in this test's own process (one test a process).
    if (row.gtk_theme) {
        setenv("GTK_THEME", row.gtk_theme, 1);
    } else {
        unsetenv("GTK_THEME");
    }
    TestServer server({"--root-as", std::string(web_app_page)});
    ASSERT_TRUE(server.ok()) << server.error();
    write_settings("custom", server.origin());

    gt::record_frames();
    EXPECT_EQ(run_program([&](AppHandle& app) {
        // Until the window shows the web app's page, and a while after that.
        EXPECT_TRUE(gt::wait_until([&] {
            const auto& frames = gt::recorded_frames();
            return !frames.empty() && all_of_colour(frames.back(), web_app_colour);
        }, 60s)) << window_address(app);
        gt::run_for(1s);
    }), 0);
    gt::stop_recording_frames();

    const std::vector<gt::Frame>& frames = gt::recorded_frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().when, gt::Frame::When::Mapped) << "the first picture is not the one at the map";
    const auto first = frames.front().at;
    int start_screen_frames = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const gt::Frame& frame = frames[i];
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(frame.at - first).count();
        bool start_screen = true;
        for (const Colour& seen : margin_colours(frame)) {
            // A frame half drawn may show both.
            if (seen != row.start_screen) start_screen = false;
            EXPECT_TRUE(seen == row.start_screen || seen == web_app_colour)
                << "frame " << i << " of " << frames.size() << " (" << ms << " ms after the map, "
                << (frame.when == gt::Frame::When::Mapped ? "at the map" : "drawn") << ") shows " << text_of(seen)
                << ", neither the start screen's " << text_of(row.start_screen) << " nor the web app's "
                << text_of(web_app_colour);
            if (seen != row.start_screen && seen != web_app_colour) break;
        }
        if (start_screen) ++start_screen_frames;
    }
    // The appearance reached the window at all.
    EXPECT_GT(start_screen_frames, 0);
    EXPECT_TRUE(all_of_colour(frames.back(), web_app_colour));
}

INSTANTIATE_TEST_SUITE_P(, FirstFramesTest,
                         ::testing::Values(Appearance{"Light", nullptr, {251, 247, 245}},
                                           Appearance{"Dark", "Adwaita:dark", {12, 22, 28}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace start_screen_test
