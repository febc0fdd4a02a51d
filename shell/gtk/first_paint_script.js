(() => {
  // The window shows the page it leaves until this one has painted something of its own.
  const channel = window.webkit.messageHandlers.firstPaint;
  try {
    const observer = new PerformanceObserver((entries) => {
      if (!entries.getEntriesByName('first-contentful-paint').length) return;
      observer.disconnect();
      channel.postMessage('');
    });
    observer.observe({ type: 'paint', buffered: true });
  } catch (error) {
    // Without paint entries the window waits for the end of the load.
  }
})();
