// What the web view keeps of a session between runs: cookies in an SQLite store, local storage,
// IndexedDB and the rest of the sites' data under the user's data folder, the HTTP cache under
// the cache folder, both in a folder named after the program's identifier.
//
// These are the folders the engine used on its own for a program of this name (it names them
// after the program), so local storage and databases saved by earlier versions stay where they
// were and are read as before; only the cookies were never kept.
#include <glib/gstdio.h>

#include "gtk_backend.h"

namespace shell::gtk {

GObjectPtr<WebKitWebContext> make_persistent_web_context(const std::string& identifier,
                                                          WebKitMemoryPressureSettings* memory) {
    const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / identifier;
    const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / identifier;
    auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                         "base-cache-directory", cache.c_str(), nullptr));
    auto context = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                         manager.get(), "memory-pressure-settings", memory,
                                                         nullptr)));

    // The cookie store is a file of the user's alone: it holds what signs them in.
    (void)g_mkdir_with_parents(data.c_str(), 0700);
    const std::filesystem::path cookies = data / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return context;
}

}  // namespace shell::gtk
