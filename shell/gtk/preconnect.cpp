// Readying the way to a server before a window's page asks for it: the program may ask before
// there is a window, whose web process the connection's view shares (view_swap.cpp); and the
// load of a window's page ahead of its hand-over (view_swap.cpp).
#include "gtk_backend.h"

namespace shell::gtk {

void GtkBackend::preconnect_now(const url::Url& address) {
    auto origin = url::Url::parse(address.origin() + "/");
    if (!origin) return;
    preconnect_address_ = std::move(*origin);
    connect_ahead();
}

void GtkBackend::connect_ahead() {
    // Before the first window there is no web process to share: its creation asks again.
    if (!preconnect_address_ || windows_.empty()) return;
    windows_.begin()->second->connect_ahead(*preconnect_address_);
    preconnect_address_.reset();
}

Result<void> GtkBackend::load_ahead_now(std::string_view label, const std::optional<url::Url>& target) {
    WebWindow* window = find_window(label);
    if (!window) return std::unexpected(detail::no_window_error(label));
    if (target) {
        window->load_ahead(*target);
    } else {
        window->end_load_ahead();
    }
    return {};
}

}  // namespace shell::gtk
