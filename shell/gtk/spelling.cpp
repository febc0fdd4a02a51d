// Spelling: text fields are checked in the user's languages (those of the desktop's locale that
// have a dictionary installed), with the engine's suggestions in the context menu. The
// dictionaries take memory (several MiB for one language) and loading them blocks the main loop
// for a noticeable while, so they are loaded only when the user first goes into a field that is
// checked or edits one (spelling_script.js tells): a user who never writes pays nothing.
#include <set>
#include <string>
#include <vector>

#include "gtk_backend.h"
#include "page_scripts.h"

namespace shell::gtk {

namespace {

// A language that the locale names without a country ("de") is checked with an installed
// dictionary of that language ("de_DE"), as the engine's checker only finds exact names.
std::string with_installed_dictionary(const std::string& language) {
    std::vector<std::string> folders;
    folders.push_back(std::string(g_get_user_config_dir()) + "/enchant/hunspell");
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) {
        folders.push_back(std::string(*dir) + "/hunspell");
    }
    std::string found;
    for (const std::string& folder : folders) {
        GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
        if (!dir) continue;
        for (const gchar* name = nullptr; (name = g_dir_read_name(dir));) {
            const std::string file(name);
            if (file == language + ".dic") {
                found = language;
                break;
            }
            if (file.starts_with(language + "_") && file.ends_with(".dic") && (found.empty() || file < found + ".dic")) {
                found = file.substr(0, file.size() - 4);
            }
        }
        g_dir_close(dir);
        if (!found.empty()) return found;
    }
    return language;
}

// The locale's languages, most wanted first, one name for each language: "en_US" from
// "en_US.UTF-8", then "en" is the same language.
std::vector<std::string> locale_languages() {
    std::vector<std::string> languages;
    std::set<std::string> seen;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
        std::string tag(*name);
        tag = tag.substr(0, tag.find_first_of(".@"));
        if (tag.empty() || tag == "C" || tag == "POSIX") continue;
        const std::string language = tag.substr(0, tag.find('_'));
        if (!seen.insert(language).second) continue;
        languages.push_back(tag.find('_') == std::string::npos ? with_installed_dictionary(tag) : tag);
    }
    // No language of its own (the C locale): the dictionary that is always installed with the
    // program.
    if (languages.empty()) languages.emplace_back("en_US");
    return languages;
}

void load_dictionaries(WebKitWebContext* context) {
    const std::vector<std::string> languages = locale_languages();
    std::vector<const gchar*> names;
    for (const std::string& language : languages) names.push_back(language.c_str());
    names.push_back(nullptr);
    // Languages without a dictionary are passed over by the engine.
    webkit_web_context_set_spell_checking_languages(context, names.data());
}

// Whether the dictionaries are loaded, kept on the web context: they are the context's, which
// every window shares.
constexpr const char* loaded_key = "shell-gtk-spelling";
constexpr const char* spelling_channel = "spelling";

// The page reported a focus in, or an edit of, a checked field. The report alone is not enough:
// a page focuses a field of its own accord (autofocus), which is no sign that anyone will write.
// Only once the user has clicked, typed or touched in the window does it count.
void on_spelling_report(WebKitUserContentManager* content, WebKitJavascriptResult*, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    if (!window.browser().user_input_seen()) return;
    WebKitWebContext* context = webkit_web_view_get_context(window.web_view());
    if (!g_object_get_data(G_OBJECT(context), loaded_key)) {
        g_object_set_data(G_OBJECT(context), loaded_key, GINT_TO_POINTER(1));
        load_dictionaries(context);
    }
    // The window's later documents need not report any more; its present ones' reports are
    // passed over above.
    if (WebKitUserScript* script = window.browser().take_spelling_script()) {
        webkit_user_content_manager_remove_script(content, script);
        webkit_user_script_unref(script);
    }
}

gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WebWindow*>(data)->browser().note_user_input();
    return FALSE;
}

}  // namespace

void watch_input_for_spelling(WebWindow& window) {
    WebKitWebView* web_view = window.web_view();
    window.connect(web_view, "button-press-event", G_CALLBACK(on_user_input));
    window.connect(web_view, "key-press-event", G_CALLBACK(on_user_input));
    window.connect(web_view, "touch-event", G_CALLBACK(on_user_input));
}

void enable_spell_checking_on_demand(WebWindow& window) {
    WebKitWebView* web_view = window.web_view();
    WebKitWebContext* context = webkit_web_view_get_context(web_view);
    if (!context) return;
    // Checking is on from the start, at no cost: web processes learn it when they start, and
    // one started before it was on would not check. It checks nothing until the dictionaries
    // are there.
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    if (g_object_get_data(G_OBJECT(context), loaded_key)) return;

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web_view);
    if (!webkit_user_content_manager_register_script_message_handler_in_world(content, spelling_channel,
                                                                               shell_script_world)) {
        return;
    }
    WebKitUserScript* script = webkit_user_script_new_for_world(
        spelling_script().data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        shell_script_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    window.browser().keep_spelling_script(script);
    const std::string signal = std::string("script-message-received::") + spelling_channel;
    window.connect(content, signal.c_str(), G_CALLBACK(on_spelling_report));
}

}  // namespace shell::gtk
