#include <shell/detail/desktop_entry.h>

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

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escape_string_value(quoted);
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
