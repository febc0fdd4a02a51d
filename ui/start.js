// The start screen: reads the server choice from the native side, checks that the server
// answers, then asks the native side to move the window there. The page never navigates the
// window itself; when the server can't be reached it says so and offers the server chooser.
"use strict";

(() => {
  const CHECK_TIMEOUT_MS = 8000;
  // How long an attempt to connect shows at the least before it says that it failed.
  const MIN_ATTEMPT_MS = 800;

  // The shell's global invoke function, read once. Absent in an ordinary browser.
  const shellObject = window.__SHELL__;
  const invoke =
    shellObject && typeof shellObject.invoke === "function"
      ? (command, args) => shellObject.invoke(command, args)
      : null;

  const connecting = document.getElementById("connecting");
  const connectingText = document.getElementById("connecting-text");
  const offline = document.getElementById("offline");
  const offlineHost = document.getElementById("offline-host");
  const chooser = document.getElementById("chooser");
  const stagingHost = document.getElementById("staging-host");
  const customUrl = document.getElementById("custom-url");
  const chooserError = document.getElementById("chooser-error");
  const version = document.getElementById("version");
  const sections = [connecting, offline, chooser];
  const serverRadios = Array.from(chooser.querySelectorAll('input[type="radio"][name="server"]'));

  // The last SettingsView that get_settings or set_server answered.
  let settings = null;

  function show(section) {
    for (const each of sections) {
      each.hidden = each !== section;
    }
  }

  // The host name, with the port when it isn't the scheme's default; the text itself when it
  // isn't an address.
  function hostOf(address) {
    try {
      return new URL(address).host;
    } catch {
      return String(address);
    }
  }

  // The native side asks the server for /health: any answer at all counts, whatever its status
  // and headers. (A request of this page's own would be another origin's to the server, and a
  // server that guards its answers from other origins would look unreachable.) No answer within
  // the limit counts as none.
  async function isReachable() {
    let timer;
    const timeUp = new Promise((resolve) => {
      timer = setTimeout(() => resolve(false), CHECK_TIMEOUT_MS);
    });
    try {
      return (await Promise.race([invoke("check_server", {}), timeUp])) === true;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  function pause(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  async function connect() {
    const host = hostOf(settings.serverUrl);
    show(connecting);
    connectingText.textContent = "Connecting to " + host + "…";
    const began = Date.now();
    if (await isReachable()) {
      // From here on the window belongs to the server.
      await invoke("open_server", {});
      return;
    }
    // A server that refuses at once would make "Try again" look as if it did nothing: the
    // attempt shows for a moment at least.
    await pause(MIN_ATTEMPT_MS - (Date.now() - began));
    showOffline();
  }

  function showOffline() {
    offlineHost.textContent = hostOf(settings.serverUrl);
    show(offline);
  }

  function openChooser() {
    for (const radio of serverRadios) {
      radio.checked = radio.value === settings.server;
    }
    customUrl.value = settings.customUrl ?? "";
    chooserError.hidden = true;
    show(chooser);
  }

  async function saveChooser(event) {
    event.preventDefault();
    const checked = serverRadios.find((radio) => radio.checked);
    const server = checked ? checked.value : "";
    const address = customUrl.value.trim();
    let view;
    try {
      view = await invoke("set_server", {
        server,
        customUrl: server === "custom" ? address : null,
      });
    } catch (message) {
      chooserError.textContent = String(message);
      chooserError.hidden = false;
      return;
    }
    settings = view;
    connect();
  }

  async function start() {
    if (!invoke) {
      connectingText.textContent = "Open this page from the Tovenmark desktop app.";
      return;
    }
    settings = await invoke("get_settings", {});
    stagingHost.textContent = hostOf(settings.servers.staging);
    version.textContent = "Version " + settings.version;

    document.getElementById("retry").addEventListener("click", () => connect());
    document.getElementById("show-chooser").addEventListener("click", () => openChooser());
    document.getElementById("cancel-chooser").addEventListener("click", () => connect());
    chooser.addEventListener("submit", saveChooser);
    customUrl.addEventListener("focus", () => {
      const custom = serverRadios.find((radio) => radio.value === "custom");
      if (custom) custom.checked = true;
    });
    window.addEventListener("online", () => {
      if (!offline.hidden) connect();
    });

    // The window comes back here with "offline" when the server stopped answering: it says so
    // at once, and Try again goes back to the page that was lost.
    const query = new URLSearchParams(window.location.search);
    if (query.has("choose")) {
      openChooser();
    } else if (query.has("offline")) {
      showOffline();
    } else {
      connect();
    }
  }

  start();
})();
