// Spelling: text fields are checked in the user's languages (those of the desktop's locale that
// have a dictionary installed), with the engine's suggestions in the context menu. Loading the
// dictionaries blocks the main loop for a noticeable while (near a tenth of a second), so it
// happens neither at start nor during the hand-over to the web app: a moment after the first page
// of the web (not a built-in one) has loaded.
#include <set>
#include <string>
#include <vector>

#include "gtk_backend.h"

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

constexpr const char* spelling_key = "shell-gtk-spelling";

constexpr guint spelling_delay_ms = 1000;

void on_first_load(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const gchar* uri = webkit_web_view_get_uri(web_view);
    if (!uri || !(g_str_has_prefix(uri, "http:") || g_str_has_prefix(uri, "https:"))) return;
    g_signal_handlers_disconnect_by_func(web_view, reinterpret_cast<gpointer>(on_first_load), nullptr);
    WebKitWebContext* context = webkit_web_view_get_context(web_view);
    if (g_object_get_data(G_OBJECT(context), spelling_key)) return;
    g_object_set_data(G_OBJECT(context), spelling_key, GINT_TO_POINTER(1));
    // Once the page has been drawn and its own scripts have run.
    g_timeout_add_full(
        G_PRIORITY_LOW, spelling_delay_ms,
        [](gpointer data) -> gboolean {
            load_dictionaries(WEBKIT_WEB_CONTEXT(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(context), g_object_unref);
}

}  // namespace

void enable_spell_checking_later(WebKitWebView* web_view) {
    WebKitWebContext* context = webkit_web_view_get_context(web_view);
    if (!context || g_object_get_data(G_OBJECT(context), spelling_key)) return;
    // Checking is on from the start, at no cost: web processes learn it when they start, and
    // one started before it was on would not check. It checks nothing until the dictionaries
    // are there, which the first web view of the context to load a web page has loaded.
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_first_load), nullptr);
}

}  // namespace shell::gtk
