// Runs the document scripts as the WebView2 engine guards them (WebView2 runs every document
// script in every frame) in a JavaScript engine: in a top frame each does what it did unguarded,
// in any other frame nothing at all. The guarded texts come from the engine's own code, through
// guard_document_scripts.exe (run with the emulator that runs Windows programs here).
//   node top_frame_guard_check.js <emulator> <guard_document_scripts.exe>
"use strict";
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const vm = require("node:vm");

const [emulator, guardProgram] = process.argv.slice(2);
if (!emulator || !guardProgram) {
  console.error("usage: node top_frame_guard_check.js <emulator> <guard_document_scripts.exe>");
  process.exit(2);
}

// Each script, and what a top frame has after it ran (a frame has none of it).
const cases = {
  "sets-a-global": {
    script: "window.ran = (window.ran || 0) + 1;",
    check: (w) => assert.equal(w.ran, 1),
  },
  "ends-in-a-line-comment": {
    script: "window.ended = true; // nothing may follow on this line",
    check: (w) => assert.equal(w.ended, true),
  },
  "calls-a-function-declared-later": {
    script: "window.answer = helper();\nfunction helper() { return 42; }",
    check: (w) => assert.equal(w.answer, 42),
  },
  "declares-a-global-variable": {
    script: "var shared = 'kept';",
    check: (w) => assert.equal(w.shared, "kept"),
  },
  "strict-function-of-its-own": {
    script: "(function () { 'use strict'; window.strict = (function () { return this; })() === undefined; })();",
    check: (w) => assert.equal(w.strict, true),
  },
};

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "top-frame-guard-"));
try {
  for (const [name, { script }] of Object.entries(cases)) fs.writeFileSync(path.join(folder, name + ".js"), script);
  // The Windows program reaches this machine's files through drive Z:.
  execFileSync(emulator, [guardProgram, "Z:" + folder], { stdio: ["ignore", "inherit", "inherit"] });

  // A window of a frame: its own global object, with the top frame's window as window.top.
  function frame(top) {
    const sandbox = { Response, fetch: () => new Promise(() => {}) };
    const context = vm.createContext(sandbox);
    sandbox.window = sandbox;
    sandbox.top = top || sandbox;
    return context;
  }
  const run = (context, name) => vm.runInContext(fs.readFileSync(path.join(folder, name + ".js.guarded"), "utf8"), context);

  let failures = 0;
  const check = (label, body) => {
    try {
      body();
      console.log("ok   " + label);
    } catch (error) {
      failures += 1;
      console.log("FAIL " + label + "\n     " + String(error && error.message).split("\n").join("\n     "));
    }
  };
  for (const [name, { check: expect }] of Object.entries(cases)) {
    check(name + " in the top frame", () => {
      const top = frame();
      run(top, name);
      expect(top);
    });
    check(name + " in a frame", () => {
      const child = frame(frame());
      const names = () => vm.runInContext("Object.getOwnPropertyNames(globalThis)", child);
      const before = new Set(names());
      run(child, name);
      // A variable or function the script declares exists in a frame too, as undefined (a
      // script's declarations are made before any of it runs); nothing of the script ran there.
      for (const added of names().filter((n) => !before.has(n))) {
        assert.equal(vm.runInContext("globalThis[" + JSON.stringify(added) + "]", child), undefined,
                     "the script gave " + added + " a value in a frame");
      }
    });
  }

  // The shell's own page script: the command channel in the top frame only, and working there.
  check("the shell's page script in the top frame", () => {
    const top = frame();
    const requests = [];
    top.fetch = (address, options) => {
      requests.push([address, options.method]);
      return new Promise(() => {});
    };
    run(top, "shell-page-script");
    assert.equal(typeof top.__SHELL__.invoke, "function");
    top.__SHELL__.invoke("window:set_badge_count", { count: 1 });
    assert.deepEqual(requests, [["http://ipc.localhost/window%3Aset_badge_count", "POST"]]);
  });
  check("the shell's page script in a frame", () => {
    const child = frame(frame());
    run(child, "shell-page-script");
    assert.equal(child.__SHELL__, undefined);
  });
  if (failures > 0) {
    console.log(failures + " check(s) failed");
    process.exitCode = 1;
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
