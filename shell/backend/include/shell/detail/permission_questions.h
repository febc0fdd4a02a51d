// What the window asks the user about a page's permission request, the same in every backend:
// the capabilities a request is answered for, and the words of the question
// ("app.tovenmark.com wants to use your microphone."). Internal to the backends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <shell/app.h>

namespace shell::detail {

// What the user is asked about; a request for camera and microphone is two of them. Downloads:
// several, one after another, that the page starts without the user's click.
enum class Capability { microphone, camera, screen, clipboard, location, downloads };

// The capabilities the user answers for a request of this kind (none: nobody is asked).
std::vector<Capability> capabilities_of(PermissionRequest::Kind kind);

// The question's words for the page's host: "<host> wants to use your camera and microphone."
// and the like.
std::string permission_question(std::string_view host, const std::vector<Capability>& asked);

}  // namespace shell::detail
