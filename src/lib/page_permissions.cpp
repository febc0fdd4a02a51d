/*
 * Sorts a request by its kind first and by the page's address second, against the server URL
 * current at that moment, so a changed server counts from the next request on.
 */
#include "lib/page_permissions.h"

#include <memory>

#include "lib/app_state.h"
#include "lib/navigation.h"

namespace tovenmark {

using shell::PermissionAnswer;
using shell::PermissionRequest;
using shell::url::Url;

PermissionAnswer decide_permission(const PermissionRequest& request, const Url& server) {
    switch (request.kind) {
        case PermissionRequest::Kind::Microphone:
        case PermissionRequest::Kind::Camera:
        case PermissionRequest::Kind::CameraAndMicrophone:
        case PermissionRequest::Kind::Screen:
        case PermissionRequest::Kind::Clipboard:
        case PermissionRequest::Kind::Location:
            break;
        // A kind not listed above, including one the shell adds later, is refused whatever page
        // asks.
        default:
            return PermissionAnswer::Refuse;
    }
    // An outside page that the navigation policy lets into the window still gets no question
    // unless it passes one of these tests.
    const bool servers_page = shell::url::same_origin(request.page, server) || is_server_api_host(request.page, server);
    return servers_page ? PermissionAnswer::AskUser : PermissionAnswer::Refuse;
}

std::function<PermissionAnswer(const PermissionRequest&)> permission_hook(const shell::AppHandle& app) {
    // A weak handle: the shell owns the window that owns the hook.
    return [weak = app.weak()](const PermissionRequest& request) {
        auto locked = weak.lock();
        if (!locked) return PermissionAnswer::Refuse;
        return decide_permission(request, current_server_url(locked->state<AppState>()));
    };
}

}  // namespace tovenmark
