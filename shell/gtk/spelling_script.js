// Tells the shell when the focus goes into a field whose spelling the engine checks, or the user
// edits one, so that the dictionaries are loaded only for a user who writes. It runs in a world of
// the shell's own, where the pages' scripts can neither see nor imitate the report; the shell
// still asks for the user's own click, key or touch in the window before it acts on one.
(() => {
  const channel = window.webkit.messageHandlers.spelling;
  const checked_inputs = new Set(['text', 'search']);
  const checked = (node) => {
    if (!(node instanceof HTMLElement) || !node.spellcheck) return false;
    if (node.isContentEditable) return true;
    if (node.localName === 'textarea') return !node.readOnly && !node.disabled;
    if (node.localName === 'input') return checked_inputs.has(node.type) && !node.readOnly && !node.disabled;
    return false;
  };
  // Each focus of such a field is reported, an edit once a document: it comes with every key.
  let edited = false;
  addEventListener('focusin', (event) => {
    if (event.isTrusted && checked(event.composedPath()[0])) channel.postMessage('focus');
  }, true);
  addEventListener('beforeinput', (event) => {
    if (edited || !event.isTrusted || !checked(event.composedPath()[0])) return;
    edited = true;
    channel.postMessage('edit');
  }, true);
})();
