// Tells the shell in which document the user acts: every trusted press of a key or a mouse
// button, or end of a touch, in any frame reports that frame's origin, and whether it is the top
// document. It runs in a world of the shell's own, where the pages' scripts can neither see nor
// imitate the report, nor replace what it reads (window.origin, window.top). A page's own
// listeners come after it: it is added before any of theirs.
//
// A frame also says that it is there, with its origin, as soon as its document starts: what a
// frame may do by itself can depend on whether the page holds frames of other sites.
(() => {
  const channel = window.webkit.messageHandlers.activation;
  if (window !== window.top) channel.postMessage('present ' + window.origin);
  const report = (event) => {
    if (!event.isTrusted || event.repeat) return;
    channel.postMessage((window === window.top ? 'top ' : 'frame ') + window.origin);
  };
  for (const type of ['mousedown', 'keydown', 'touchend']) addEventListener(type, report, true);
})();
