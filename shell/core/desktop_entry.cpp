#include <shell/detail/desktop_entry.h>

#include <algorithm>
#include <cstdlib>

namespace shell::detail {

namespace {

// A value of type string: backslash, newline, tab and carriage return are written as escapes.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// A single-line value that is not meant to be an argument: no line break may end the key early.
std::string one_line(std::string_view text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// The characters that an argument of an Exec key may hold only inside quotes.
bool is_reserved_in_exec(char c) {
    return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
    // Quoted only when it must be: the generic link opener of desktops without one of their own
    // (xdg-open's) takes the Exec key's first word as it stands, quotes and all, and so finds no
    // program behind a quoted path.
    const bool quote = argument.empty() || std::ranges::any_of(argument, is_reserved_in_exec);
    std::string text = quote ? "\"" : "";
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) text += '\\';
        if (c == '%') text += '%';
        text += c;
    }
    if (quote) text += '"';
    return escape_string_value(text);
}

std::string desktop_entry_text(const DesktopEntry& entry) {
    std::string mime_types;
    for (const std::string& scheme : entry.schemes) {
        mime_types += "x-scheme-handler/" + one_line(scheme) + ";";
    }
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + escape_string_value(one_line(entry.name)) + "\n";
    text += "Icon=" + escape_string_value(one_line(entry.icon)) + "\n";
    text += "Exec=" + desktop_exec_argument(entry.executable) + " %u\n";
    text += "Terminal=false\n";
    if (!entry.window_class.empty()) text += "StartupWMClass=" + escape_string_value(one_line(entry.window_class)) + "\n";
    text += entry.no_display ? "NoDisplay=true\n" : "NoDisplay=false\n";
    text += "MimeType=" + mime_types + "\n";
    return text;
}

std::optional<std::filesystem::path> user_applications_dir() {
    // A relative value of an XDG variable is invalid and is ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        return std::filesystem::path(data) / "applications";
    }
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return std::filesystem::path(home) / ".local" / "share" / "applications";
    }
    return std::nullopt;
}

}  // namespace shell::detail
