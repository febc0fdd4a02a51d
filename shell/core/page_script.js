(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;
  const endpoint = __SHELL_IPC_ENDPOINT__;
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
