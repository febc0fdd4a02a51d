// The global object window.__SHELL__, as a script that runs at the start of every document.
// The script is page_script.js, compiled in; the endpoint takes the place of its placeholder.
//
// Everything the object relies on is taken from the document before its own scripts run, so a
// page that later replaces fetch, JSON or Promise.prototype.then changes nothing for invoke. The
// object, its function and the global property are frozen and non-configurable, so no script
// can put another invoke in their place for the scripts that come after it.
//
// A call answers with the command's JSON (status 200) or rejects with the answer's text (any
// other status). When the answer can't be read at all (the shell refused the caller and gave it
// no header to read it with, or the request never left the page) it rejects with a text of its
// own.
#include <shell/detail/ipc.h>

#include <cstdlib>

#include "page_script_source.h"

namespace shell::detail {

std::string shell_page_script(std::string_view endpoint) {
    constexpr std::string_view placeholder = "__SHELL_IPC_ENDPOINT__";
    const std::string_view source = page_script_source();
    const std::size_t at = source.find(placeholder);
    if (at == std::string_view::npos) std::abort();  // page_script.js lost its placeholder
    std::string script(source.substr(0, at));
    script += Json(std::string(endpoint)).dump(-1, ' ', true);  // a quoted script string literal
    script += source.substr(at + placeholder.size());
    return script;
}

}  // namespace shell::detail
