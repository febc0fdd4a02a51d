// The global object window.__SHELL__, as a script that runs at the start of every document.
#include <shell/detail/ipc.h>

namespace shell::detail {
namespace {

// Everything the object relies on is taken from the document before its own scripts run, so a
// page that later replaces fetch, JSON or Promise.prototype.then changes nothing for invoke. The
// object, its function and the global property are frozen and non-configurable, so no script
// can put another invoke in their place for the scripts that come after it.
//
// A call answers with the command's JSON (status 200) or rejects with the answer's text (any
// other status). When the answer can't be read at all (the shell refused the caller and gave it
// no header to read it with, or the request never left the page) it rejects with a text of its
// own.
constexpr std::string_view script_head = R"js((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;
  const endpoint = )js";

constexpr std::string_view script_tail = R"js(;
  const apply = Reflect.apply;
  const fetch = window.fetch;
  const then = Promise.prototype.then;
  const responseJson = Response.prototype.json;
  const responseText = Response.prototype.text;
  const responseOk = Object.getOwnPropertyDescriptor(Response.prototype, "ok").get;
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
  const ShellPromise = Promise;
  const ShellString = String;

  function invoke(command, args) {
    const name = ShellString(command);
    return new ShellPromise(function (resolve, reject) {
      let body;
      try {
        body = stringify(args === undefined ? {} : args);
      } catch (error) {
        reject("the arguments of command " + name + " can't be sent: " + ShellString(error && error.message));
        return;
      }
      const request = apply(fetch, window, [endpoint + encode(name), {
        method: "POST",
        mode: "cors",
        credentials: "omit",
        cache: "no-store",
        headers: { "Content-Type": "text/plain" },
        body: body === undefined ? "null" : body,
      }]);
      apply(then, request, [function (response) {
        if (apply(responseOk, response, [])) {
          apply(then, apply(responseJson, response, []), [resolve, function () {
            reject("the answer of command " + name + " can't be read");
          }]);
        } else {
          apply(then, apply(responseText, response, []), [reject, function () {
            reject("command " + name + " failed");
          }]);
        }
      }, function () {
        reject("command " + name + " was refused");
      }]);
    });
  }

  Object.freeze(invoke);
  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)js";

}  // namespace

std::string shell_page_script(std::string_view endpoint) {
    std::string script(script_head);
    script += Json(std::string(endpoint)).dump(-1, ' ', true);  // a quoted script string literal
    script += script_tail;
    return script;
}

}  // namespace shell::detail
