// Resolves once the page has painted its pending changes: the frame's callback runs before the
// paint, a task queued from it after. A window that paints nothing (hidden) resolves after
// the fallback, so nothing waits for ever.
const FALLBACK_MS = 200;

export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = window.setTimeout(resolve, FALLBACK_MS);
    requestAnimationFrame(() =>
      window.setTimeout(() => {
        window.clearTimeout(fallback);
        resolve();
      }, 0),
    );
  });
}
