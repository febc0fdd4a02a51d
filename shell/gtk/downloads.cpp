// Downloads: every download of the web context (an attachment, a link with `download`, a blob:
// or data: address of a page, the context menu's entry) is saved in the desktop's downloads
// folder, else the home folder, under the suggested name made safe. The engine writes to a
// hidden temporary file of the program's in that folder; when it is complete the file is moved
// to its name, or to the next free "name (1).ext", ..., never over a file that is there. A
// download that fails leaves nothing behind. The desktop shows the progress on the launcher
// entry and a notification at the end.
#include <cmath>

#include <glib/gstdio.h>

#include <shell/util/downloads.h>

#include "gtk_backend.h"

namespace shell::gtk {

namespace {

struct Downloads;

struct Download {
    Downloads* owner = nullptr;
    GObjectPtr<WebKitDownload> download;
    std::string name;                            // the clean name
    std::filesystem::path folder;
    std::optional<std::filesystem::path> temporary;
    std::optional<std::string> refused;          // why the program itself stopped it
    bool failed = false;
};

// The downloads of one web context, kept on the context.
struct Downloads {
    detail::Lifeline<GtkBackend> backend;
    std::vector<std::unique_ptr<Download>> running;
    std::optional<double> shown_progress;        // what the launcher entry shows

    ~Downloads() { stop_all(); }

    // The program ends while these run: they are stopped and leave nothing behind.
    void stop_all() {
        for (auto& entry : running) {
            g_signal_handlers_disconnect_by_data(entry->download.get(), entry.get());
            if (!entry->failed) webkit_download_cancel(entry->download.get());
            remove_temporary(*entry);
        }
        running.clear();
        update_progress();
    }

    static void remove_temporary(Download& entry) {
        if (!entry.temporary) return;
        // The engine writes beside the destination under a name of its own until it is done.
        const std::string path = entry.temporary->string();
        (void)g_unlink((path + ".wkdownload").c_str());
        (void)g_unlink(path.c_str());
        entry.temporary.reset();
    }

    void update_progress() {
        std::optional<double> progress;
        double sum = 0;
        int counted = 0;
        for (const auto& entry : running) {
            if (entry->failed) continue;
            sum += webkit_download_get_estimated_progress(entry->download.get());
            ++counted;
        }
        if (counted > 0) progress = sum / counted;
        // Whole per cent steps are all a launcher's bar can show.
        const auto step = [](std::optional<double> value) { return value ? std::lround(*value * 100) : -1L; };
        if (step(progress) == step(shown_progress)) return;
        shown_progress = progress;
        if (auto self = backend.lock()) show_download_progress(self->desktop_services(), progress);
    }

    void forget(Download& entry) {
        std::erase_if(running, [&](const std::unique_ptr<Download>& held) {
            if (held.get() != &entry) return false;
            g_signal_handlers_disconnect_by_data(held->download.get(), held.get());
            return true;
        });
        update_progress();
    }
};

// The desktop's downloads folder (XDG user dirs), else the home folder.
std::filesystem::path downloads_folder() {
    if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && *folder) {
        return folder;
    }
    return g_get_home_dir();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto& entry = *static_cast<Download*>(data);
    entry.name = clean_download_name(suggested ? suggested : "");
    entry.folder = downloads_folder();
    if (g_mkdir_with_parents(entry.folder.c_str(), 0755) != 0) {
        entry.refused = "the folder " + entry.folder.string() + " can't be made (" + g_strerror(errno) + ")";
        webkit_download_cancel(download);
        return TRUE;
    }
    auto temporary = create_download_file(entry.folder);
    if (!temporary) {
        entry.refused = "nothing can be saved in " + entry.folder.string() + " (" + temporary.error() + ")";
        webkit_download_cancel(download);
        return TRUE;
    }
    entry.temporary = *temporary;
    // The temporary file is the program's own: the engine may write over it, and only over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, temporary->c_str());
    return TRUE;
}

void on_received_data(WebKitDownload*, guint64, gpointer data) {
    static_cast<Download*>(data)->owner->update_progress();
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto& entry = *static_cast<Download*>(data);
    entry.failed = true;
    Downloads::remove_temporary(entry);
    std::string name = entry.name;
    if (name.empty()) {
        // It failed before a name was chosen: the name the server or page would have given.
        const gchar* suggested = nullptr;
        if (WebKitURIResponse* response = webkit_download_get_response(download)) {
            suggested = webkit_uri_response_get_suggested_filename(response);
        }
        name = clean_download_name(suggested ? suggested : "");
    }
    const std::string reason = entry.refused ? *entry.refused : (error && error->message ? error->message : "");
    if (auto backend = entry.owner->backend.lock()) {
        notify_download_failed(backend->desktop_services(), *backend, name, reason);
    }
}

void on_finished(WebKitDownload*, gpointer data) {
    auto& entry = *static_cast<Download*>(data);
    Downloads& owner = *entry.owner;
    if (entry.failed || !entry.temporary) {
        Downloads::remove_temporary(entry);
        owner.forget(entry);
        return;
    }
    auto saved = move_download_into_place(*entry.temporary, entry.folder, entry.name);
    auto backend = owner.backend.lock();
    if (saved) {
        entry.temporary.reset();
        if (backend) {
            WebKitWebView* view = webkit_download_get_web_view(entry.download.get());
            WebWindow* window = view ? backend->find_window(view) : nullptr;
            notify_download_finished(backend->desktop_services(), *backend, *saved, window ? window->label() : "");
        }
    } else {
        Downloads::remove_temporary(entry);
        if (backend) {
            notify_download_failed(backend->desktop_services(), *backend, entry.name,
                                   "it couldn't be saved in " + entry.folder.string() + " (" + saved.error() + ")");
        }
    }
    owner.forget(entry);  // the entry is gone after this
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& owner = *static_cast<Downloads*>(data);
    auto entry = std::make_unique<Download>();
    entry->owner = &owner;
    entry->download = retain(download);
    Download* held = entry.get();
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), held);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), held);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), held);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), held);
    owner.running.push_back(std::move(entry));
    owner.update_progress();
}

// A link to a data: address saves its data, with or without a download attribute: the engine
// never shows such an address in the top frame, so the click is a download or nothing. It is
// started here, before the navigation policy (which refuses data: addresses as navigations)
// sees the click.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || g_ascii_strncasecmp(uri, "data:", 5) != 0) return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
}

}  // namespace

void connect_download_links(WebWindow& window) {
    window.connect(window.web_view(), "decide-policy", G_CALLBACK(on_decide_policy));
}

void connect_downloads(GtkBackend& backend, WebKitWebContext* context) {
    auto* downloads = new Downloads;
    downloads->backend = detail::Lifeline(backend);
    g_object_set_data_full(G_OBJECT(context), "shell-downloads", downloads,
                           [](gpointer data) { delete static_cast<Downloads*>(data); });
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), downloads);
    // At the end of the run, whether or not the engine lets go of the context then.
    if (GApplication* application = g_application_get_default()) {
        g_signal_connect_object(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer context) {
                                    auto* held = g_object_get_data(G_OBJECT(context), "shell-downloads");
                                    if (held) static_cast<Downloads*>(held)->stop_all();
                                }),
                                context, G_CONNECT_DEFAULT);
    }
}

}  // namespace shell::gtk
