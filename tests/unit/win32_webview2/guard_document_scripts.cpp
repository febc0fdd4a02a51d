// For the JavaScript check of the top-frame guard (top_frame_guard_check.js): writes every
// script of the folder it is given (<name>.js) guarded as the engine adds it to a web view
// (<name>.js.guarded), and the shell's page script, guarded, as shell-page-script.js.guarded.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <shell/detail/ipc.h>

#include "webview2/mapping.h"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: guard_document_scripts <folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".js") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!write(entry.path().string() + ".guarded", shell::win32::webview2::top_frame_only(script))) return 1;
    }
    if (error) {
        std::cerr << "guard_document_scripts: " << folder.string() << ": " << error.message() << "\n";
        return 1;
    }
    const std::string page_script = shell::detail::shell_page_script("http://ipc.localhost/");
    return write(folder / "shell-page-script.js.guarded", shell::win32::webview2::top_frame_only(page_script)) ? 0 : 1;
}
