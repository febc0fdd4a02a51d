// A home of a test's own: a fresh folder under the temporary folder, with the XDG folders in
// it, made this process's HOME and XDG folders for as long as the test keeps it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovenmark::testing {

// Sets environment variables for a while: each goes back to the value it had before the first
// set() of it (or is unset again, when it had none) when the object goes.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Makes "<prefix>-XXXXXX" under the temporary folder with config, data, cache and runtime (only
// the owner may enter runtime) in it, and points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR there. When it goes, the folder is removed and every
// variable it set (set() included) is back as it was. It is false when the folder couldn't be
// made; the environment is then left alone.
class TestHome {
public:
    explicit TestHome(std::string_view prefix);
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    explicit operator bool() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path config() const { return path_ / "config"; }
    std::filesystem::path data() const { return path_ / "data"; }
    std::filesystem::path cache() const { return path_ / "cache"; }
    std::filesystem::path runtime() const { return path_ / "runtime"; }

    // The program's settings file naming origin as the custom server, as the program writes it.
    void write_custom_server(std::string_view origin) const;

    // Makes a recorder the desktop's default handler of these types (e.g.
    // "x-scheme-handler/https"), in place of a browser: every address it is started with becomes
    // a line of the file it returns.
    std::filesystem::path record_opened_addresses(const std::vector<std::string>& types) const;

    // Another variable for the home's lifetime, put back like the others.
    void set(const std::string& name, const std::string& value) { environment_.set(name, value); }
    void unset(const std::string& name) { environment_.unset(name); }

private:
    std::filesystem::path path_;
    ScopedEnvironment environment_;
};

}  // namespace tovenmark::testing
