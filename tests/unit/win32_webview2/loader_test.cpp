// Finding the engine on a machine without the WebView2 runtime or without the loader: the
// factory fails with the program's own message, the runtime's when the loader is there (and finds
// no runtime), the loader's when it is missing or no DLL at all, and nothing crashes or asks the
// user on the way.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_home.h"
#include "webview2/loader.h"
#include "webview2/webview2.h"

namespace {

namespace fs = std::filesystem;
using shell::win32::missing_loader_message;
using shell::win32::missing_runtime_message;

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(WebView2Loader, MissingRuntimeMessageSaysWhatIsNeededAndWhere) {
    const std::string message = missing_runtime_message();
    EXPECT_NE(message.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << message;
    EXPECT_NE(message.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one sentence for a message box";
}

TEST(WebView2Loader, MissingLoaderMessageNamesTheFileAndItsFolder) {
    const fs::path loader = fs::path(L"C:\\Programs\\Tovenmark") / L"WebView2Loader.dll";
    const std::string message = shell::win32::missing_loader_message(loader);
    EXPECT_NE(message.find("WebView2Loader.dll"), std::string::npos) << message;
    EXPECT_NE(message.find("C:\\Programs\\Tovenmark"), std::string::npos) << message;
    EXPECT_EQ(message.find("Runtime"), std::string::npos) << "it is no runtime that is missing: " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one sentence for a message box";
}

TEST(WebView2Loader, TheLoaderBesideTheProgramIsFoundAndHasItsFunctions) {
    const fs::path beside = shell::win32::webview2::executable_folder() / "WebView2Loader.dll";
    ASSERT_TRUE(fs::exists(beside)) << "the build copies the loader beside the program";
    auto loader = shell::win32::webview2::load_loader(beside);
    ASSERT_TRUE(loader);
    EXPECT_NE(loader->create_environment, nullptr);
    EXPECT_NE(loader->browser_version, nullptr);
}

TEST(WebView2Loader, WithoutTheRuntimeEveryFactoryFailsWithTheProgramsMessage) {
    if (!under_wine()) GTEST_SKIP() << "needs a machine without the WebView2 runtime (Wine)";
    tovenmark::testing::TestHome home("webview2-loader");
    ASSERT_TRUE(home);
    const fs::path folder = home.path() / "loaders";
    fs::create_directories(folder);
    const fs::path not_a_dll = folder / "WebView2Loader.dll";
    std::ofstream(not_a_dll, std::ios::binary) << "MZ but nothing of a library";

    const fs::path missing = folder / "missing" / "WebView2Loader.dll";
    struct Case {
        const char* name;
        shell::win32::WebEngineFactory factory;
        std::string message;
    };
    const Case cases[] = {
        {"the loader beside the program, no runtime", shell::win32::webview2_engine(), missing_runtime_message()},
        // Without a loader the runtime may be there all the same: the message names the file.
        {"no loader at all", shell::win32::webview2_engine_from(missing), missing_loader_message(missing)},
        {"a file that is no DLL", shell::win32::webview2_engine_from(not_a_dll), missing_loader_message(not_a_dll)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = c.factory(home.path() / "engine" / "WebView2");
        ASSERT_FALSE(engine);
        EXPECT_EQ(engine.error().text(), c.message);
    }
    EXPECT_FALSE(fs::exists(home.path() / "engine")) << "nothing is written for an engine that isn't there";
}

}  // namespace
