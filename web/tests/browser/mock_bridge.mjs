// A stand-in for the native page bridge, for page tests in headless Chromium: it is
// installed before the page's own scripts (evaluateOnNewDocument), so the page keeps it
// instead of looking for Qt's channel. Everything it hears is kept in window.__mock:
//   calls      [{n, command, args, settled}]   every invoke, in order (n counts from 0)
//   drags      ['move' | edge]                 startDragging / startResizeDragging
//   menus      [{n, items, x, y}]              menu.popup (answered by answerMenu(n, id),
//                                               failed by rejectMenu(n, message))
//   listeners  how many listeners each event has now
// A command's answer comes from `answers` (a value, or {reject: message}, or
// {defer: true} to leave it open until the test settles it with __mock.resolve(n, v)
// or __mock.reject(n, message)); a command with no entry answers null.
// Tests emit events with __mock.emit(event, payload).

/** The script that installs the mock; `options` is JSON-serialisable. */
function installScript(options) {
  const answers = { ...(options.answers ?? {}) };
  const mock = {
    calls: [],
    drags: [],
    menus: [],
    listeners: {},
    answers,
    pending: new Map(),
    menuPending: new Map(),
    menuRejects: new Map(),
    handlers: new Map(),
    dragError: options.dragError ?? null,
    nextListener: 1,
    resolve(n, value) {
      const p = mock.pending.get(n);
      if (!p) throw new Error(`call ${n} is not open`);
      mock.pending.delete(n);
      mock.calls[n].settled = true;
      p.resolve(value);
    },
    reject(n, message) {
      const p = mock.pending.get(n);
      if (!p) throw new Error(`call ${n} is not open`);
      mock.pending.delete(n);
      mock.calls[n].settled = true;
      p.reject(message);
    },
    answerMenu(n, id) {
      const done = mock.menuPending.get(n);
      mock.menuPending.delete(n);
      done?.(id);
    },
    /** Fails popup n as a bridge without its native side would. */
    rejectMenu(n, message) {
      const fail = mock.menuRejects.get(n);
      mock.menuPending.delete(n);
      mock.menuRejects.delete(n);
      fail?.(message);
    },
    emit(event, payload = null) {
      const handlers = mock.handlers.get(event);
      if (!handlers) return 0;
      let id = 0;
      for (const [listenerId, handler] of [...handlers]) {
        id = listenerId;
        handler({ event, id, payload });
      }
      return id === 0 ? 0 : handlers.size;
    },
    /** Calls of one command, in order. */
    callsOf(command) {
      return mock.calls.filter((c) => c.command === command);
    },
  };
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const bridge = {
    invoke(command, args = {}) {
      const n = mock.calls.length;
      mock.calls.push({ n, command, args: clone(args ?? {}), settled: false });
      const answer = Object.prototype.hasOwnProperty.call(mock.answers, command) ? mock.answers[command] : null;
      const queued = Array.isArray(answer?.sequence) ? answer.sequence.shift() : answer;
      return new Promise((resolve, reject) => {
        if (queued && typeof queued === 'object' && queued.defer === true) {
          mock.pending.set(n, { resolve, reject });
          return;
        }
        mock.calls[n].settled = true;
        if (queued && typeof queued === 'object' && 'reject' in queued) reject(queued.reject);
        else resolve(clone(queued ?? null));
      });
    },
    async listen(event, handler) {
      await Promise.resolve();
      const id = mock.nextListener++;
      if (!mock.handlers.has(event)) mock.handlers.set(event, new Map());
      mock.handlers.get(event).set(id, handler);
      mock.listeners[event] = mock.handlers.get(event).size;
      return () => {
        mock.handlers.get(event)?.delete(id);
        mock.listeners[event] = mock.handlers.get(event)?.size ?? 0;
      };
    },
    window: {
      async startDragging() {
        mock.drags.push('move');
        if (mock.dragError) throw mock.dragError;
      },
      async startResizeDragging(edge) {
        mock.drags.push(edge);
        if (mock.dragError) throw mock.dragError;
      },
    },
    menu: {
      popup(items, x, y) {
        const n = mock.menus.length;
        mock.menus.push({ n, items: clone(items), x, y });
        return new Promise((resolve, reject) => {
          mock.menuPending.set(n, resolve);
          mock.menuRejects.set(n, reject);
        });
      },
    },
    mediaUrl(path) {
      return `${options.mediaBase ?? 'media://localhost/'}${encodeURIComponent(path)}`;
    },
  };
  window.__mock = mock;
  window.__BRIVEL__ = bridge;
}

/**
 * Installs the mock bridge in `page` for every document it loads from now on.
 * options: { answers?: {command: answer}, mediaBase?: string, dragError?: string }
 */
export async function installMockBridge(page, options = {}) {
  await page.evaluateOnNewDocument(installScript, options);
}
