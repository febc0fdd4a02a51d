// Tells the shell about Alt+Left and Alt+Right that the page left alone. The web view counts
// every arrow key as handled (it scrolls the page with it), so these keys never come back to the
// window the way the other shortcuts do when the page doesn't take them; instead, once the event
// has been through the page's own handlers, this script says whether one of them took it
// (preventDefault, as a web terminal does to move by words). It runs in a world of the shell's
// own, where the pages' scripts can neither see nor imitate the report; the shell acts on one
// only right after it let such a key of the user's go to the page.
(() => {
  const channel = window.webkit.messageHandlers.pageKeys;
  addEventListener('keydown', (event) => {
    if (!event.isTrusted || !event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    // The page's handlers have all run once the event's dispatch is over.
    setTimeout(() => { if (!event.defaultPrevented) channel.postMessage(event.key); }, 0);
  }, true);
})();
