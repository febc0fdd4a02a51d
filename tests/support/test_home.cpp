#include "test_home.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <shell/util/paths.h>
#endif

namespace tovenmark::testing {

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    if (std::ranges::any_of(saved_, [&](const auto& entry) { return entry.first == name; })) return;
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

TestHome::TestHome(std::string_view prefix) {
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::string pattern = (temporary / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    for (const char* folder : {"config", "data", "cache", "runtime"}) {
        std::filesystem::create_directories(path_ / folder);
    }
    std::filesystem::permissions(path_ / "runtime", std::filesystem::perms::owner_all);
    environment_.set("HOME", path_.string());
    environment_.set("XDG_CONFIG_HOME", config().string());
    environment_.set("XDG_DATA_HOME", data().string());
    environment_.set("XDG_CACHE_HOME", cache().string());
    environment_.set("XDG_RUNTIME_DIR", runtime().string());
#ifdef _WIN32
    // Windows' user folders are the known folders, which the system moves for a whole user only:
    // the shell's folders (shell/util/paths.h) answer the home's instead. The variables say the
    // same, for what the test starts.
    environment_.set("APPDATA", config().string());
    environment_.set("LOCALAPPDATA", data().string());
    shell::set_user_folders_for_testing(config(), data());
#endif
}

void TestHome::write_custom_server(std::string_view origin) const {
    const auto folder = config() / "io.tovenmark.desktop";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << "{\n  \"server\": \"custom\",\n  \"customUrl\": \"" << origin << "\"\n}";
}

std::filesystem::path TestHome::record_opened_addresses(const std::vector<std::string>& types) const {
    const auto recording = path_ / "opened.txt";
    const auto recorder = path_ / "recorder";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << recording.string() << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(data() / "applications");
    std::ofstream entry(data() / "applications" / "recorder.desktop");
    entry << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" << recorder.string()
          << " %u\nMimeType=";
    std::ofstream defaults(config() / "mimeapps.list");
    defaults << "[Default Applications]\n";
    for (const std::string& type : types) {
        entry << type << ';';
        defaults << type << "=recorder.desktop\n";
    }
    entry << '\n';
    return recording;
}

TestHome::~TestHome() {
    if (path_.empty()) return;
#ifdef _WIN32
    shell::set_user_folders_for_testing(std::nullopt, std::nullopt);
#endif
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tovenmark::testing
