(() => {
  const channel = window.webkit.messageHandlers.frameLink;
  addEventListener('click', (event) => {
    if (window === window.top) return;
    if (!event.isTrusted || event.button !== 0 || event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) =>
      node instanceof Element && (node.localName === 'a' || node.localName === 'area') && node.hasAttribute('href'));
    if (!link) return;
    let target = link.getAttribute('target');
    if (target === null) {
      const base = document.querySelector('base[target]');
      target = base ? base.getAttribute('target') : '';
    }
    target = target.trim().toLowerCase();
    if (target === '' || target === '_self') channel.postMessage('link ' + link.href);
  }, true);
  // A form's submission, by the user or by a script, builds its entry list first: a frame's
  // form for that frame, or any form for a frame or window of another name, is reported.
  let submitter = null;
  addEventListener('submit', (event) => { submitter = event.isTrusted ? event.submitter : null; }, true);
  addEventListener('formdata', (event) => {
    if (!event.isTrusted) return;
    const form = event.target;
    const by = submitter && submitter.form === form ? submitter : null;
    submitter = null;
    let target = by && by.hasAttribute('formtarget') ? by.getAttribute('formtarget') : form.getAttribute('target');
    if (target === null) {
      const base = document.querySelector('base[target]');
      target = base ? base.getAttribute('target') : '';
    }
    target = target.trim().toLowerCase();
    const own = window !== window.top && (target === '' || target === '_self');
    const named = target !== '' && !target.startsWith('_');
    if (own || named) channel.postMessage('form ' + (by ? by.formAction : form.action));
  }, true);
})();