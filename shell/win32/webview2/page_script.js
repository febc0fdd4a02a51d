// window.__SHELL__ for the pages of the WebView2 engine: invoke(command, args) goes over the
// engine's web message channel (window.chrome.webview), whose sender the program knows from the
// engine itself. A cross-origin request to the command host would lose its body on the way: the
// engine hands the program such requests without it.
//
// A call posts {id, command, body} (body: the arguments as JSON text) and waits for the
// program's {shellReply: id, status, body}: 200 resolves with the body's JSON, any other status
// rejects with the body's text. Everything used here is taken before the document's own scripts
// run, so a page that replaces postMessage, JSON or Promise.prototype.then later changes nothing
// for invoke; the object and its function are frozen and non-configurable.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const ShellPromise = Promise;
  const ShellString = String;
  const ShellMap = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const channel = window.chrome && window.chrome.webview;
  const post = channel && channel.postMessage;
  const listen = channel && channel.addEventListener;
  const pending = new ShellMap();

  // The ids of this document's calls start with a random part, so that an answer meant for
  // another document never settles one of this one's.
  let prefix = "";
  try {
    const random = new Uint32Array(2);
    crypto.getRandomValues(random);
    prefix = random[0].toString(36) + random[1].toString(36) + ".";
  } catch (error) {
    prefix = ShellString(Math.random()).slice(2) + ".";
  }
  let count = 0;

  if (typeof listen === "function") {
    apply(listen, channel, ["message", function (event) {
      const data = event && event.data;
      if (!data || typeof data !== "object" || typeof data.shellReply !== "string") return;
      const call = apply(mapGet, pending, [data.shellReply]);
      if (!call) return;
      apply(mapDelete, pending, [data.shellReply]);
      const text = typeof data.body === "string" ? data.body : "";
      if (data.status === 200) {
        let value;
        try {
          value = parse(text);
        } catch (error) {
          call.reject("the answer of command " + call.name + " can't be read");
          return;
        }
        call.resolve(value);
      } else {
        call.reject(text || "command " + call.name + " failed");
      }
    }]);
  }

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
      if (typeof post !== "function" || typeof listen !== "function") {
        reject("command " + name + " was refused");
        return;
      }
      count += 1;
      const id = prefix + count;
      apply(mapSet, pending, [id, { name: name, resolve: resolve, reject: reject }]);
      try {
        apply(post, channel, [stringify({ id: id, command: name, body: body === undefined ? "null" : body })]);
      } catch (error) {
        apply(mapDelete, pending, [id]);
        reject("command " + name + " was refused");
      }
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
