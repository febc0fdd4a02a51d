// Spelling: text fields are checked in the user's languages (those of the desktop's locale that
// have a dictionary installed), with the engine's suggestions in the context menu. Loading the
// dictionaries takes a while, so it happens once the first page has loaded, not at start.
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

void enable_spell_checking(WebKitWebContext* context) {
    const std::vector<std::string> languages = locale_languages();
    std::vector<const gchar*> names;
    for (const std::string& language : languages) names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    // Languages without a dictionary are passed over by the engine.
    webkit_web_context_set_spell_checking_languages(context, names.data());
}

constexpr const char* spelling_key = "shell-gtk-spelling";

void on_first_load(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(web_view, reinterpret_cast<gpointer>(on_first_load), nullptr);
    WebKitWebContext* context = webkit_web_view_get_context(web_view);
    if (g_object_get_data(G_OBJECT(context), spelling_key)) return;
    g_object_set_data(G_OBJECT(context), spelling_key, GINT_TO_POINTER(1));
    // After the page has been drawn.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            enable_spell_checking(WEBKIT_WEB_CONTEXT(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(context), g_object_unref);
}

}  // namespace

void enable_spell_checking_later(WebKitWebView* web_view) {
    // The first web view of the context to finish a load turns spelling on for all of them.
    WebKitWebContext* context = webkit_web_view_get_context(web_view);
    if (!context || g_object_get_data(G_OBJECT(context), spelling_key)) return;
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_first_load), nullptr);
}

}  // namespace shell::gtk
