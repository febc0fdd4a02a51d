// What the web view keeps of a session between runs: cookies in an SQLite store, local storage,
// IndexedDB and the rest of the sites' data under the user's data folder, the HTTP cache under
// the cache folder, both in a folder named after the program's identifier.
//
// These are the folders the engine used on its own for a program of this name (it names them
// after the program), so local storage and databases saved by earlier versions stay where they
// were and are read as before; only the cookies were never kept.
//
// Both folders hold what signs the user in and what the server answered for them alone (the HTTP
// cache keeps `Cache-Control: private` answers): they are the user's alone, 0700, on every start,
// also when an earlier version or the engine made them wider. The engine makes its own folders
// and files inside them with the process's umask (0755, 0644); behind a 0700 folder no other user
// reaches any of them, whenever the engine makes them. The cookie store itself is 0600 as well.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "gtk_backend.h"

namespace shell::gtk {
namespace {

// The folder, made when missing, is the user's alone. Failures are passed over: the engine then
// works with what there is, as it did before.
void make_private_folder(const std::filesystem::path& folder) {
    (void)g_mkdir_with_parents(folder.c_str(), 0700);
    (void)::chmod(folder.c_str(), 0700);
}

// The file, made empty when missing (an empty file is a store without cookies yet), and the
// journal files the store may have beside it are the user's alone.
void make_private_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        (void)::fchmod(fd, 0600);
        ::close(fd);
    }
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        (void)::chmod((file.string() + suffix).c_str(), 0600);
    }
}

}  // namespace

GObjectPtr<WebKitWebContext> make_persistent_web_context(const std::string& identifier,
                                                          WebKitMemoryPressureSettings* memory) {
    const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / identifier;
    const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / identifier;
    // Before the engine makes anything there.
    make_private_folder(data);
    make_private_folder(cache);
    auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                         "base-cache-directory", cache.c_str(), nullptr));
    auto context = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                         manager.get(), "memory-pressure-settings", memory,
                                                         nullptr)));

    // The cookie store is a file of the user's alone: it holds what signs them in.
    const std::filesystem::path cookies = data / "cookies.sqlite";
    make_private_file(cookies);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return context;
}

}  // namespace shell::gtk
