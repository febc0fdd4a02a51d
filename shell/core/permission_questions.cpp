#include <shell/detail/permission_questions.h>

#include <algorithm>

namespace shell::detail {

std::vector<Capability> capabilities_of(PermissionRequest::Kind kind) {
    using Kind = PermissionRequest::Kind;
    switch (kind) {
        case Kind::Microphone: return {Capability::microphone};
        case Kind::Camera: return {Capability::camera};
        case Kind::CameraAndMicrophone: return {Capability::camera, Capability::microphone};
        case Kind::Screen: return {Capability::screen};
        case Kind::Clipboard: return {Capability::clipboard};
        case Kind::Location: return {Capability::location};
        default: return {};  // nothing the window asks the user about
    }
}

std::string permission_question(std::string_view host, const std::vector<Capability>& asked) {
    const auto has = [&](Capability capability) { return std::ranges::find(asked, capability) != asked.end(); };
    std::string what;
    if (has(Capability::camera) && has(Capability::microphone)) {
        what = "wants to use your camera and microphone.";
    } else if (has(Capability::camera)) {
        what = "wants to use your camera.";
    } else if (has(Capability::microphone)) {
        what = "wants to use your microphone.";
    } else if (has(Capability::screen)) {
        what = "wants to share your screen.";
    } else if (has(Capability::clipboard)) {
        what = "wants to read your clipboard.";
    } else if (has(Capability::downloads)) {
        what = "wants to download several files.";
    } else {
        what = "wants to know your location.";
    }
    return std::string(host) + " " + what;
}

}  // namespace shell::detail
