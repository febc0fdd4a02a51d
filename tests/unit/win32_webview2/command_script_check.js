// Runs the WebView2 engine's command script (window.__SHELL__ over the web message channel) in
// a JavaScript engine, with a stand-in of window.chrome.webview that behaves as the engine's
// does: postMessage hands the program a string, and the program's answers arrive as "message"
// events whose data is the JSON it posted.
//   node command_script_check.js <page_script.js>
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const vm = require("node:vm");

const [scriptPath] = process.argv.slice(2);
if (!scriptPath) {
  console.error("usage: node command_script_check.js <page_script.js>");
  process.exit(2);
}
const source = fs.readFileSync(scriptPath, "utf8");

// A document with the engine's channel (or without it), the script run at its start.
function documentWith({ channel = true } = {}) {
  const posted = [];
  const listeners = [];
  const window = { crypto: require("node:crypto").webcrypto };
  if (channel) {
    window.chrome = {
      webview: {
        postMessage(message) {
          posted.push(message);
        },
        addEventListener(type, listener) {
          if (type === "message") listeners.push(listener);
        },
      },
    };
  }
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(source, context);
  // The program answers: the event carries the parsed JSON, as the engine's does.
  const answer = (json) => {
    const data = vm.runInContext("(" + JSON.stringify(json) + ")", context);
    for (const listener of listeners) listener({ data });
  };
  const calls = () => posted.map((text) => (assert.equal(typeof text, "string"), JSON.parse(text)));
  return { window, context, posted, calls, answer };
}

const settle = (promise) =>
  promise.then(
    (value) => ({ value }),
    (error) => ({ error }),
  );

async function main() {
  // A call posts its command and arguments, and the answer of the program settles it.
  {
    const page = documentWith();
    const invoke = page.window.__SHELL__.invoke;
    const saved = settle(invoke("set_server", { server: "custom", customUrl: "https://x.example" }));
    const refused = settle(invoke("open_server"));
    const [first, second] = page.calls();
    assert.equal(first.command, "set_server");
    assert.deepEqual(JSON.parse(first.body), { server: "custom", customUrl: "https://x.example" });
    assert.equal(second.command, "open_server");
    assert.equal(second.body, "{}", "no arguments: an empty object");
    assert.notEqual(first.id, second.id);

    // Answers of other calls, of other shapes, or of nobody settle nothing.
    page.answer({ shellReply: "elsewhere.1", status: 200, body: "{}" });
    page.answer({ id: first.id, status: 200, body: "{}" });
    page.answer("not an object");
    page.answer({ shellReply: second.id, status: 403, body: "open_server is not allowed here" });
    page.answer({ shellReply: first.id, status: 200, body: '{"saved":true}' });
    page.answer({ shellReply: first.id, status: 400, body: "too late" });
    assert.deepEqual(JSON.parse(JSON.stringify((await saved).value)), { saved: true });
    assert.equal((await refused).error, "open_server is not allowed here");

    // An answer that isn't JSON, and a failure without a text.
    const broken = settle(invoke("get_settings"));
    const silent = settle(invoke("get_settings"));
    const [, , third, fourth] = page.calls();
    page.answer({ shellReply: third.id, status: 200, body: "{" });
    page.answer({ shellReply: fourth.id, status: 500, body: "" });
    assert.equal((await broken).error, "the answer of command get_settings can't be read");
    assert.equal((await silent).error, "command get_settings failed");

    // Arguments that can't be sent never leave the page.
    const cyclic = {};
    cyclic.self = cyclic;
    assert.match((await settle(invoke("set_server", cyclic))).error, /^the arguments of command set_server can't be sent/);
    assert.equal(page.posted.length, 4);
  }

  // What the page's own scripts change afterwards changes nothing for invoke.
  {
    const page = documentWith();
    vm.runInContext(
      `JSON.stringify = () => "forged"; JSON.parse = () => ({ forged: true });
       Promise.prototype.then = function () { throw new Error("replaced"); };
       Map.prototype.get = () => undefined;
       chrome.webview.postMessage = () => { throw new Error("replaced"); };
       try { window.__SHELL__ = { invoke: () => "mine" }; } catch (error) {}
       try { Object.defineProperty(window, "__SHELL__", { value: {} }); } catch (error) {}
       try { window.__SHELL__.invoke = () => "mine"; } catch (error) {}`,
      page.context,
    );
    const answered = page.window.__SHELL__.invoke("get_settings", { a: 1 });
    assert.equal(page.calls().length, 1);
    const [call] = page.calls();
    assert.equal(call.body, '{"a":1}');
    page.answer({ shellReply: call.id, status: 200, body: '{"server":"production"}' });
    // The page's then is broken now: the answer is read with this realm's own.
    const value = await new Promise((resolve, reject) => Reflect.apply(Promise.prototype.then, answered, [resolve, reject]));
    assert.deepEqual(JSON.parse(JSON.stringify(value)), { server: "production" });
    // A second run of the script leaves the first object in place.
    const first = page.window.__SHELL__;
    vm.runInContext(source, page.context);
    assert.equal(page.window.__SHELL__, first);
  }

  // Ids of two documents differ, so that an answer for one never settles the other's call.
  {
    const a = documentWith();
    const b = documentWith();
    a.window.__SHELL__.invoke("get_settings");
    b.window.__SHELL__.invoke("get_settings");
    assert.notEqual(a.calls()[0].id, b.calls()[0].id);
  }

  // Without the engine's channel every call is refused.
  {
    const page = documentWith({ channel: false });
    assert.equal((await settle(page.window.__SHELL__.invoke("get_settings"))).error, "command get_settings was refused");
  }
}

main().then(
  () => console.log("command script: all cases passed"),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
