// The recording forward proxy (recording_proxy.py) as a C++ test sees it: started on a free port
// of 127.0.0.1, stopped when the object goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace tovenmark::testing {

class RecordingProxy {
public:
    RecordingProxy();

    bool ok() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }

    // The absolute addresses the proxy was asked to fetch so far, in order; nothing when it
    // could not be asked.
    std::optional<std::vector<std::string>> requests() const;

private:
    std::optional<Process> process_;
    int port_ = 0;
    std::string error_;
};

}  // namespace tovenmark::testing
