#include <shell/util/downloads.h>

#include <shell/utf8.h>

#include <cstdio>
#include <cstdlib>

namespace shell {

namespace {

constexpr std::string_view fallback_name = "download";

// C0 and C1 controls, DEL, and the invisible marks that reorder text on the screen, with which a
// name can show an extension it doesn't have.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200E && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

struct SplitName {
    std::string_view stem;
    std::string_view extension;  // with its dot; empty when there is none
};

// "report.pdf" is "report" and ".pdf"; a compressed archive keeps both of its extensions
// together ("logs" and ".tar.gz"), so that a number goes before them.
SplitName split_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    std::size_t start = dot;
    constexpr std::string_view tar = ".tar";
    if (name.size() - dot <= 5 && dot > tar.size() && name.substr(dot - tar.size(), tar.size()) == tar) {
        start = dot - tar.size();
    }
    return {name.substr(0, start), name.substr(start)};
}

// stem + middle + extension in at most `limit` bytes: the stem is shortened first, so that the
// extension stays while at least one character of the stem fits before it.
std::string fit(std::string_view stem, std::string_view middle, std::string_view extension, std::size_t limit) {
    if (stem.size() + middle.size() + extension.size() <= limit) {
        return std::string(stem) + std::string(middle) + std::string(extension);
    }
    if (middle.size() + extension.size() < limit) {
        std::string_view shorter = utf8::truncate(stem, limit - middle.size() - extension.size());
        if (!shorter.empty()) return std::string(shorter) + std::string(middle) + std::string(extension);
    }
    const std::string whole = std::string(stem) + std::string(extension);
    return std::string(utf8::truncate(whole, limit - middle.size())) + std::string(middle);
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
    // Valid UTF-8 without controls.
    std::string text;
    text.reserve(suggested.size());
    for (std::size_t at = 0; at < suggested.size();) {
        const utf8::Decoded decoded = utf8::decode(suggested, at);
        if (!decoded.well_formed) {
            // Each byte of a broken sequence stands for itself.
            text += '_';
            ++at;
            continue;
        }
        const char32_t c = decoded.code_point;
        if (c == '\t' || c == '\n' || c == '\r') {
            text += ' ';
        } else if (!is_control(c)) {
            text.append(suggested.substr(at, decoded.length));
        }
        at += decoded.length;
    }

    // Only the last component of a path; a name that ends in a separator keeps what it has.
    std::string_view name = text;
    if (const std::size_t last = name.find_last_of("/\\"); last != std::string_view::npos) {
        std::string_view tail = name.substr(last + 1);
        if (tail.find_first_not_of(". ") != std::string_view::npos) {
            name = tail;
        } else {
            for (char& c : text) {
                if (is_separator(c)) c = '_';
            }
            name = text;
        }
    }

    // No hidden file, nothing that looks like the folder itself or its parent, no spaces around.
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) return std::string(fallback_name);

    const SplitName parts = split_extension(name);
    std::string fitted = fit(parts.stem, {}, parts.extension, max_download_name_bytes);
    // A cut may end the name in a space.
    while (fitted.back() == ' ') fitted.pop_back();
    return fitted;
}

bool download_runs_code(std::string_view name, std::string_view first_bytes) {
    // Programs, scripts of the interpreters a desktop has, launchers, installers and archives a
    // runtime starts, on Linux and elsewhere (a file manager may hand those to Wine or Mono).
    static constexpr std::string_view runnable[] = {
        "appimage", "apk", "app", "bash", "bat", "bin", "cmd", "com", "command", "cpl", "csh", "deb", "desktop",
        "dll", "elf", "exe", "fish", "flatpak", "flatpakref", "flatpakrepo", "hta", "jar", "jnlp", "js", "jse",
        "ksh", "lnk", "lua", "msi", "msix", "msp", "out", "php", "pif", "pl", "pm", "ps1", "psm1", "py", "pyc",
        "pyw", "pyz", "rb", "reg", "rpm", "run", "scr", "sh", "snap", "so", "tcl", "vbe", "vbs", "wsf", "zsh"};
    // A name may end in dots or spaces that some systems don't count.
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
        std::string extension(name.substr(dot + 1));
        for (char& c : extension) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        for (std::string_view known : runnable) {
            if (extension == known) return true;
        }
    }
    return first_bytes.starts_with("#!") || first_bytes.starts_with("\x7F" "ELF") || first_bytes.starts_with("MZ");
}

std::string numbered_download_name(std::string_view name, int n) {
    const SplitName parts = split_extension(name);
    return fit(parts.stem, " (" + std::to_string(n) + ")", parts.extension, max_download_name_bytes);
}

}  // namespace shell
