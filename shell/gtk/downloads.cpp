// Downloads: every download of the web context (an attachment, a link with `download`, a blob:
// or data: address of a page, the context menu's entry) is saved in the desktop's downloads
// folder, else the home folder, under the suggested name made safe. The engine writes to a
// hidden temporary file of the program's in that folder; when it is complete the file is moved
// to its name, or to the next free "name (1).ext", ..., never over a file that is there. A
// download that fails leaves nothing behind. A download that the user has already given a file
// of their choosing (save_download_as) is written there instead. The desktop shows the progress
// on the launcher entry and a notification at the end.
//
// Who may start one: a frame of another site inside the page may not by itself, as in a
// browser. WebKit doesn't say which document started a download, so the shell judges by what
// it is told: whether the user's click or key started the load (WebKit's gesture flag), and the
// document that did, as far as the request names it (its Referer, a blob: address's creator).
// A download the user's gesture started goes, in any frame; one without goes when the document
// that started it is of the top document's origin; and when nothing names that document (a
// data: address, a page that sends no referrer), only while the page holds no frame of another
// site (activation.h). A refused download is never begun: nothing is saved and nothing shown.
// The shell's own downloads (the context menu's entry) are the user's.
//
// As in a browser, a page may start one download by itself; when it starts another before the
// user has clicked in it again, the window asks once whether that site may download several
// files (the permission bar), and the download waits for the answer, which holds for the run.
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include <glib/gstdio.h>

#include <shell/util/downloads.h>

#include "activation.h"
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
    std::optional<std::filesystem::path> chosen;  // the file the user chose for it
    bool failed = false;
    bool barred = false;                         // not the page's to start: stopped unannounced
    // Whether the user's answer to several downloads is awaited, and the name the engine
    // suggested meanwhile when it asked for the destination.
    bool awaiting_answer = false;
    std::optional<std::string> suggested;
};

// The file the user chose for a download, kept on the download itself: it is the download's,
// which may outlive the window that started it.
constexpr const char* chosen_file_key = "shell-chosen-file";

// The downloads of one web context, kept on the context: they are the context's, which every
// window shares and which lasts as long as its downloads may.
struct Downloads {
    detail::Lifeline<GtkBackend> backend;
    std::vector<std::unique_ptr<Download>> running;
    std::optional<double> shown_progress;        // what the launcher entry shows
    // Expires with this record, for the answers that come later.
    std::shared_ptr<void> alive = std::make_shared<int>(0);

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

void choose_destination(Download& entry, const std::string& suggested) {
    WebKitDownload* download = entry.download.get();
    if (const auto* chosen = static_cast<const gchar*>(g_object_get_data(G_OBJECT(download), chosen_file_key))) {
        // The user chose this file, and agreed to replace one that is there.
        entry.chosen = std::filesystem::path(chosen);
        entry.name = entry.chosen->filename().string();
        entry.folder = entry.chosen->parent_path();
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, chosen);
        return;
    }
    entry.name = clean_download_name(suggested);
    entry.folder = downloads_folder();
    if (g_mkdir_with_parents(entry.folder.c_str(), 0755) != 0) {
        entry.refused = "the folder " + entry.folder.string() + " can't be made (" + g_strerror(errno) + ")";
        webkit_download_cancel(download);
        return;
    }
    auto temporary = create_download_file(entry.folder);
    if (!temporary) {
        entry.refused = "nothing can be saved in " + entry.folder.string() + " (" + temporary.error() + ")";
        webkit_download_cancel(download);
        return;
    }
    entry.temporary = *temporary;
    // The temporary file is the program's own: the engine may write over it, and only over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, temporary->c_str());
}

// The engine waits for a destination as long as the handler says it will give one.
gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
    auto& entry = *static_cast<Download*>(data);
    if (entry.awaiting_answer) {
        entry.suggested = suggested ? suggested : "";
    } else {
        choose_destination(entry, suggested ? suggested : "");
    }
    return TRUE;
}

void on_received_data(WebKitDownload*, guint64, gpointer data) {
    static_cast<Download*>(data)->owner->update_progress();
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto& entry = *static_cast<Download*>(data);
    entry.failed = true;
    Downloads::remove_temporary(entry);
    if (entry.barred) return;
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
    // The window the download came from, for the notice's click.
    const auto window_label = [&](GtkBackend& backend) {
        WebKitWebView* view = webkit_download_get_web_view(entry.download.get());
        WebWindow* window = view ? backend.find_window(view) : nullptr;
        return window ? window->label() : std::string();
    };
    if (entry.chosen && !entry.failed) {
        if (auto backend = owner.backend.lock()) {
            notify_download_finished(backend->desktop_services(), *backend, *entry.chosen, window_label(*backend));
        }
        owner.forget(entry);
        return;
    }
    if (entry.failed || !entry.temporary) {
        Downloads::remove_temporary(entry);
        owner.forget(entry);
        return;
    }
    auto saved = move_download_into_place(*entry.temporary, entry.folder, entry.name);
    auto backend = owner.backend.lock();
    if (saved) {
        entry.temporary.reset();
        if (backend) notify_download_finished(backend->desktop_services(), *backend, *saved, window_label(*backend));
    } else {
        Downloads::remove_temporary(entry);
        if (backend) {
            notify_download_failed(backend->desktop_services(), *backend, entry.name,
                                   "it couldn't be saved in " + entry.folder.string() + " (" + saved.error() + ")");
        }
    }
    owner.forget(entry);  // the entry is gone after this
}

// ---- Who may start a download

// How a load that may become a download began: links clicked in the window's page, by the user
// or by a script (a click on a link with a download attribute becomes a download without a
// response to judge it by), and the responses let through as downloads.
struct PageStart {
    std::string uri;
    bool gesture = false;
    std::optional<std::string> starter;  // the origin of the document that started it, when known
};

// What a window keeps of its page's downloads.
struct PageStarts {
    std::deque<PageStart> starts;
    // The site that has had its one download without the user's click, and when.
    std::string spent_by;
    gint64 spent_at = 0;
};
constexpr std::size_t max_page_starts = 32;

}  // namespace

struct PageDownloads : PageStarts {};

template <>
void PartDelete<PageDownloads>::operator()(PageDownloads* kept) const {
    delete kept;
}

PageDownloads& WebWindow::page_downloads() { return made(page_downloads_); }

namespace {

PageStarts& page_downloads_of(WebWindow& window) { return window.page_downloads(); }

void note_start(WebWindow& window, PageStart start) {
    auto& starts = page_downloads_of(window).starts;
    starts.push_back(std::move(start));
    if (starts.size() > max_page_starts) starts.pop_front();
}

// The origin of the document that asked for the request, as far as the request names it: its
// Referer (which a page may leave out, never forge), or the creator of a blob: address.
std::optional<std::string> starter_of(WebKitURIRequest* request) {
    const gchar* uri = webkit_uri_request_get_uri(request);
    if (uri && g_ascii_strncasecmp(uri, "blob:", 5) == 0) return origin_of(uri);
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    if (!referrer || !*referrer) return std::nullopt;
    return origin_of(referrer);
}

// Whether a download that the page started may go (see the top of this file).
bool page_may_download(WebWindow& window, bool gesture, const std::optional<std::string>& starter) {
    if (gesture) return true;
    if (starter) {
        auto top = committed_address(window.web_view());
        return top && *starter != "null" && *starter == top->origin();
    }
    return !page_holds_other_origins(window);
}

bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (!disposition) return false;
    while (*disposition == ' ' || *disposition == '\t') ++disposition;
    return g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// A response that the engine turns into a download is judged before anything of it is saved.
gboolean decide_download_response(WebWindow& window, WebKitPolicyDecision* decision) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response_decision) && !is_attachment(response)) {
        return FALSE;
    }
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
    const gchar* raw = webkit_uri_request_get_uri(request);
    const std::string_view uri = raw ? raw : "";
    // The load's navigation decision knew whether the user's gesture started it; loads the shell
    // or the user started are decided then and go.
    const NavigationState::Entry* deferred = window.navigation().find(NavigationState::Kept::Deferred, uri);
    const bool gesture = !deferred || deferred->gesture;
    const bool main = webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
    std::optional<std::string> starter = starter_of(request);
    // The top document's own load: refused only when it names another site that started it
    // without the user (a frame that moves the window to an attachment).
    if ((main && !starter) || page_may_download(window, gesture, starter)) {
        note_start(window, {.uri = std::string(uri), .gesture = gesture || (main && !starter), .starter = starter});
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A link to a data: address saves its data, with or without a download attribute: the engine
// never shows such an address in the top frame, so the click is a download or nothing. It is
// started here, before the navigation policy (which refuses data: addresses as navigations)
// sees the click. Other links' clicks are noted, for the download one may start.
gboolean decide_link_click(WebWindow& window, WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = webkit_uri_request_get_uri(request);
    if (!uri) return FALSE;
    PageStart click{.uri = uri, .gesture = static_cast<bool>(webkit_navigation_action_is_user_gesture(action)),
                    .starter = starter_of(request)};
    if (g_ascii_strncasecmp(uri, "data:", 5) == 0) {
        if (page_may_download(window, click.gesture, click.starter)) {
            note_start(window, std::move(click));
            webkit_policy_decision_download(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    note_start(window, std::move(click));
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return decide_link_click(window, decision);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_download_response(window, decision);
        default:
            return FALSE;
    }
}

// What becomes of a download the engine has begun: it goes, it is barred (a link's click with
// a download attribute, which no response decision judged), or it waits for the user's answer
// about several downloads.
enum class Verdict { Go, Barred, Ask };

struct Judged {
    Verdict verdict = Verdict::Go;
    WebWindow* window = nullptr;
    std::optional<url::Url> page;  // whose question it is
};

Judged judge_started(GtkBackend& backend, WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebWindow* window = view ? backend.find_window(view) : nullptr;
    if (!window) return {};
    const gchar* raw = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string_view uri = raw ? raw : "";
    PageStarts& kept = page_downloads_of(*window);
    // The latest start of that address; none: the shell's own download.
    auto it = std::ranges::find_if(kept.starts.rbegin(), kept.starts.rend(),
                                   [&](const PageStart& start) { return start.uri == uri; });
    if (it == kept.starts.rend()) return {};
    const PageStart start = *it;
    kept.starts.erase(std::next(it).base());
    if (!page_may_download(*window, start.gesture, start.starter)) return {.verdict = Verdict::Barred};
    if (start.gesture) return {};
    // The page's own, without the user: one is free until the user acts in the page again.
    auto page = committed_address(window->web_view());
    if (!page) return {.verdict = Verdict::Barred};
    const gint64 now = g_get_monotonic_time();
    if (kept.spent_by == page->origin() && kept.spent_at != 0 && last_activation_at(*window) <= kept.spent_at) {
        return {.verdict = Verdict::Ask, .window = window, .page = std::move(*page)};
    }
    kept.spent_by = page->origin();
    kept.spent_at = now;
    return {};
}

// The user's answer about several downloads, for the download that waits for it (if it still
// runs: the engine's download object finds its entry).
void answer_download(Downloads* owner, WebKitDownload* download, bool allowed) {
    auto it = std::ranges::find_if(owner->running, [&](const std::unique_ptr<Download>& entry) {
        return entry->download.get() == download;
    });
    if (it == owner->running.end() || !(*it)->awaiting_answer) return;
    Download& entry = **it;
    entry.awaiting_answer = false;
    if (!allowed) {
        entry.barred = true;
        webkit_download_cancel(download);
        return;
    }
    if (entry.suggested) choose_destination(entry, *entry.suggested);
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
    auto backend = owner.backend.lock();
    Judged judged = backend ? judge_started(*backend, download) : Judged{};
    if (judged.verdict == Verdict::Barred) {
        held->barred = true;
        webkit_download_cancel(download);
        return;
    }
    owner.update_progress();
    if (judged.verdict == Verdict::Ask) {
        held->awaiting_answer = true;
        std::shared_ptr<WebKitDownload> waiting(WEBKIT_DOWNLOAD(g_object_ref(download)),
                                                [](WebKitDownload* kept) { g_object_unref(kept); });
        // The answer may be known: it comes at once.
        ask_about_downloads(*judged.window, *judged.page,
                            [waiting, owner = &owner, alive = std::weak_ptr<void>(owner.alive)](bool allowed) {
                                if (alive.lock()) answer_download(owner, waiting.get(), allowed);
                            });
    }
}

}  // namespace

// The desktop's downloads folder (XDG user dirs), else the home folder.
std::filesystem::path downloads_folder() {
    if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && *folder) {
        return folder;
    }
    return g_get_home_dir();
}

void save_download_as(WebKitDownload* download, const std::filesystem::path& file) {
    g_object_set_data_full(G_OBJECT(download), chosen_file_key, g_strdup(file.c_str()), g_free);
}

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
