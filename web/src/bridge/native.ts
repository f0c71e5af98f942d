// window.__BRIVEL__ over the native bridge object ("brivel" on the page's QWebChannel).
// Calls carry an id and answer through signals, so a command may take as long as it needs;
// events arrive in the order the native side emitted them and go to every listener.
import type { BridgeEvent, BrivelBridge, EventHandler, InputRect, MenuItem, ResizeEdge, Unlisten } from './types';

interface Signal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
}

/** The native object as QWebChannel presents it: methods take a callback for their result. */
export interface NativeBridge {
  invoke(callId: number, command: string, argsJson: string): void;
  /** A call whose only argument is one long text, passed without a JSON text around it. */
  invokeText?(callId: number, command: string, key: string, text: string): void;
  startDragging(done: (error: string) => void): void;
  startResizeDragging(edge: string, done: (error: string) => void): void;
  setInputRegion(rectsJson: string, done: (error: string) => void): void;
  popupMenu(callId: number, itemsJson: string, x: number, y: number): void;
  answered: Signal<[number, boolean, string]>;
  eventEmitted: Signal<[string, string]>;
  menuClosed: Signal<[number, string]>;
}

/** From this length on, a call's sole text goes to the shell as it is (see soleLongText). */
export const LONG_TEXT = 16 * 1024;

/**
 * The key and text of arguments that are one long text and nothing else ({chunkB64: '…'}
 * of an export frame): written into a JSON text, the shell's channel would have to escape
 * and read it over again, a few milliseconds a frame. Anything else: null.
 */
export function soleLongText(args: Record<string, unknown>): [string, string] | null {
  const keys = Object.keys(args);
  if (keys.length !== 1) return null;
  const value = args[keys[0]];
  return typeof value === 'string' && value.length >= LONG_TEXT ? [keys[0], value] : null;
}

/** Percent-encodes a path as one URI component (letters, digits and -_.!~*'() stay). */
export function mediaUrl(path: string): string {
  return `media://localhost/${encodeURIComponent(path)}`;
}

export function createBridge(native: Promise<NativeBridge>): BrivelBridge {
  let nextCall = 1;
  let nextListener = 1;
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  const menus = new Map<number, (id: string | null) => void>();
  const listeners = new Map<string, Map<number, EventHandler>>();

  const ready = native.then((n) => {
    n.answered.connect((callId, ok, json) => {
      const call = pending.get(callId);
      if (!call) return;
      pending.delete(callId);
      let value: unknown = null;
      try {
        value = JSON.parse(json);
      } catch {
        value = json;
      }
      if (ok) call.resolve(value);
      else call.reject(value);
    });
    n.eventEmitted.connect((name, json) => {
      const handlers = listeners.get(name);
      if (!handlers || handlers.size === 0) return;
      let payload: unknown = null;
      try {
        payload = JSON.parse(json);
      } catch {
        payload = null;
      }
      for (const [id, handler] of [...handlers]) {
        try {
          handler({ event: name, id, payload } as BridgeEvent);
        } catch (e) {
          console.error(e);
        }
      }
    });
    n.menuClosed.connect((callId, id) => {
      const done = menus.get(callId);
      menus.delete(callId);
      done?.(id === '' ? null : id);
    });
    return n;
  });

  const dragResult = (error: string) => (error === '' ? Promise.resolve() : Promise.reject(error));

  return {
    async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      const n = await ready;
      const callId = nextCall++;
      return new Promise<T>((resolve, reject) => {
        pending.set(callId, { resolve: resolve as (v: unknown) => void, reject });
        const sole = n.invokeText ? soleLongText(args ?? {}) : null;
        if (sole && n.invokeText) n.invokeText(callId, command, sole[0], sole[1]);
        else n.invoke(callId, command, JSON.stringify(args ?? {}));
      });
    },
    async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
      await ready;
      const id = nextListener++;
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Map()));
      handlers.set(id, handler as EventHandler);
      return () => {
        listeners.get(event)?.delete(id);
      };
    },
    window: {
      async startDragging() {
        const n = await ready;
        return new Promise<string>((r) => n.startDragging(r)).then(dragResult);
      },
      async startResizeDragging(edge: ResizeEdge) {
        const n = await ready;
        return new Promise<string>((r) => n.startResizeDragging(edge, r)).then(dragResult);
      },
      async setInputRegion(rects: InputRect[] | null) {
        const n = await ready;
        const json = JSON.stringify(rects === null ? null : rects.map(({ x, y, width, height }) => ({ x, y, width, height })));
        return new Promise<string>((r) => n.setInputRegion(json, r)).then(dragResult);
      },
    },
    menu: {
      async popup(items: MenuItem[], x: number, y: number) {
        const n = await ready;
        const callId = nextCall++;
        return new Promise<string | null>((resolve) => {
          menus.set(callId, resolve);
          n.popupMenu(callId, JSON.stringify(items.map(({ id, text }) => ({ id, text }))), x, y);
        });
      },
    },
    mediaUrl,
  };
}

interface QtGlobals {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: new (transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) => unknown;
}

/**
 * Installs window.__BRIVEL__ when the page runs inside the app (the shell injects Qt's
 * qwebchannel.js and the transport). Elsewhere (a plain browser) nothing is installed.
 */
export function installBridge(target: Window & QtGlobals = window as Window & QtGlobals): BrivelBridge | undefined {
  if (target.__BRIVEL__) return target.__BRIVEL__;
  const transport = target.qt?.webChannelTransport;
  const Channel = target.QWebChannel;
  if (!transport || !Channel) return undefined;
  const native = new Promise<NativeBridge>((resolve) => {
    new Channel(transport, (channel) => resolve(channel.objects.brivel as NativeBridge));
  });
  target.__BRIVEL__ = createBridge(native);
  return target.__BRIVEL__;
}
