#include "recording_proxy.h"

#include <nlohmann/json.hpp>

#include "test_server.h"

namespace tovenmark::testing {

RecordingProxy::RecordingProxy() {
    port_ = start_server_process({.argv = {"python3", TOVENMARK_RECORDING_PROXY_SCRIPT}}, "the proxy", process_, error_);
}

std::optional<std::vector<std::string>> RecordingProxy::requests() const {
    const auto body = get_body("127.0.0.1", port_, "/requests");
    if (!body) return std::nullopt;
    auto parsed = nlohmann::json::parse(*body, nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    return parsed.get<std::vector<std::string>>();
}

}  // namespace tovenmark::testing
