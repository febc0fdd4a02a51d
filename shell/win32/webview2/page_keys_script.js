// Tells the program about the key presses the page left alone. The engine hands the program a
// key before the page has it; the program's browser keys (reload, zoom, find, print, closing)
// act only once the page's own handlers have had the key and none took it (preventDefault, as
// a web terminal does with Ctrl+W or an editor with Ctrl+F). Only keys with Ctrl or Alt, and the
// function keys, are reported; the program acts on a report only right after the user pressed
// that key. It runs in every frame: a key typed into a frame is reported from there.
(() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const defer = window.setTimeout.bind(window);
  addEventListener('keydown', (event) => {
    if (!event.isTrusted) return;
    if (!event.ctrlKey && !event.altKey && !/^F[0-9]+$/.test(event.code)) return;
    const key = { code: event.code, ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey };
    // The page's handlers have all run once the event's dispatch is over.
    defer(() => { if (!event.defaultPrevented) post({ shellKey: key }); }, 0);
  }, true);
})();
