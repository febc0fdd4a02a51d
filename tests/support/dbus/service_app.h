// The application the D-Bus services are made for in these tests: the recording backend with the
// program's configuration, which is all the services read of the shell.
#pragma once

#include <memory>

#include <shell/testing.h>

namespace dbus_test {

// The configuration the program builds the shell with, as far as these services read it.
inline shell::AppConfig program_config() {
    shell::AppConfig config;
    config.product_name = "Tovenmark";
    config.version = "0.1.0";
    config.identifier = "io.tovenmark.desktop";
    config.package_name = "tovenmark-desktop";
    return config;
}

inline shell::AppHandle fake_app() {
    return shell::AppHandle(
        std::make_shared<shell::testing::RecordingBackend>(shell::BuildOptions{}, shell::Context{.config = program_config()}));
}

}  // namespace dbus_test
