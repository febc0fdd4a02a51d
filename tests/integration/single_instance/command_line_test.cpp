// The command line and the desktop entry, as plain functions.
#include <gtest/gtest.h>

#include <shell/detail/command_line.h>
#include <shell/detail/desktop_entry.h>

namespace shell_gtk_test {
namespace {

using namespace shell::detail;

TEST(CommandLineTest, ArgumentsCrossToTheRunningInstanceUnchanged) {
    const std::vector<std::vector<std::string>> lists = {
        {"/usr/bin/tovenmark-desktop"},
        {"/usr/bin/tovenmark-desktop", "tovenmark://invoices/42"},
        {"prog", "--help", "--gapplication-service", "--", "-", "", "=already marked", "=", "a b"},
    };
    for (const auto& arguments : lists) {
        const auto armoured = armour_arguments(arguments);
        ASSERT_EQ(armoured.size(), arguments.size());
        EXPECT_EQ(armoured.front(), arguments.front()) << "the program name stays as it is";
        for (std::size_t i = 1; i < armoured.size(); ++i) {
            EXPECT_FALSE(armoured[i].starts_with('-')) << "no argument looks like an option: " << armoured[i];
        }
        EXPECT_EQ(unarmour_arguments(armoured), arguments);
    }
}

TEST(CommandLineTest, OnlyOneLinkOfAConfiguredSchemeIsALink) {
    const std::vector<std::string> schemes = {"tovenmark"};
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {{"prog", "tovenmark://invoices/42"}, {"tovenmark://invoices/42"}},
        {{"prog", "tovenmark:invoices/42?tab=2#top"}, {"tovenmark:invoices/42?tab=2#top"}},
        {{"prog", "TOVENMARK://Projects/a%20b"}, {"tovenmark://Projects/a%20b"}},
        {{"prog"}, {}},
        {{}, {}},
        {{"prog", "https://app.tovenmark.com/"}, {}},
        {{"prog", "tovenmark://a", "tovenmark://b"}, {}},
        {{"prog", "--url", "tovenmark://a"}, {}},
        {{"prog", "invoices/42"}, {}},
        {{"prog", ""}, {}},
        {{"prog", "tovenmarkx://a"}, {}},
    };
    for (const Case& test : cases) {
        std::vector<std::string> found;
        for (const auto& link : links_of_arguments(test.arguments, schemes)) found.push_back(link.href());
        EXPECT_EQ(found, test.links) << (test.arguments.size() > 1 ? test.arguments[1] : "(no argument)");
    }
}

TEST(DesktopEntryTest, TheExecutableIsQuotedWhereTheDesktopEntryFormatAsks) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/tovenmark-desktop", "/usr/bin/tovenmark-desktop"},
        {"/home/a/build-1.0/src/tovenmark_desktop+x=y", "/home/a/build-1.0/src/tovenmark_desktop+x=y"},
        {"/home/100%/run", "/home/100%%/run"},
        {"/opt/Tovenmark Desktop/run", R"("/opt/Tovenmark Desktop/run")"},
        {"/opt/tab\there", "\"/opt/tab\\there\""},
        {"~/build/run", R"("~/build/run")"},
        {"/home/it's/run", R"("/home/it's/run")"},
        {"/home/a#b/(c)/x;y|z&w/<v>/*?/run", R"("/home/a#b/(c)/x;y|z&w/<v>/*?/run")"},
        {"/home/100% sure/run", R"("/home/100%% sure/run")"},
        {"/home/a\"b/run", R"("/home/a\\"b/run")"},
        {"/home/$HOME/`x`/run", R"("/home/\\$HOME/\\`x\\`/run")"},
        {"/home/back\\slash/run", R"("/home/back\\\\slash/run")"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(desktop_exec_argument(path), expected) << path;
}

TEST(DesktopEntryTest, TheEntryHandlesTheSchemesAndPassesTheLink) {
    const std::string text = desktop_entry_text({.name = "Tovenmark", .icon = "io.tovenmark.desktop",
                                                 .executable = "/usr/bin/tovenmark-desktop",
                                                 .window_class = "io.tovenmark.desktop",
                                                 .schemes = {"tovenmark", "tovenmark-dev"}});
    EXPECT_EQ(text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tovenmark\n"
              "Icon=io.tovenmark.desktop\n"
              "Exec=/usr/bin/tovenmark-desktop %u\n"
              "Terminal=false\n"
              "StartupWMClass=io.tovenmark.desktop\n"
              "NoDisplay=false\n"
              "MimeType=x-scheme-handler/tovenmark;x-scheme-handler/tovenmark-dev;\n");
}

}  // namespace
}  // namespace shell_gtk_test
