// The typed layer over the bridge object: rejections as BridgeErrors with the native text,
// listeners that can be disposed before they are registered, and each event's parser.
import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen, popupMenu, startDragging } from '../../src/bridge/bindings';
import { BridgeError, failureText } from '../../src/bridge/errors';
import { parseAreaPicked, parseCaptionProgress, parseCropRect, parseRecorderStatus } from '../../src/bridge/events';
import type { EventHandler } from '../../src/bridge/types';

type Held = { event: string; handler: EventHandler; register(): void };

function install(bridge: Record<string, unknown>) {
  (globalThis as { window?: unknown }).window = { __BRIVEL__: bridge };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('rejections', () => {
  it.each([
    ['a command', () => invoke('list_projects')],
    ['a drag', () => startDragging()],
    ['a menu', () => popupMenu([], 0, 0)],
  ])('%s rejects with a BridgeError holding the native text', async (_what, call) => {
    install({
      invoke: () => Promise.reject('项目目录不可读'),
      window: { startDragging: () => Promise.reject('项目目录不可读') },
      menu: { popup: () => Promise.reject('项目目录不可读') },
    });
    const failure = await call().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BridgeError);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('项目目录不可读');
  });

  it.each<[string, unknown, string]>([
    ['a native text', '没有那个文件', '没有那个文件'],
    ['a BridgeError', new BridgeError('没有那个文件'), '没有那个文件'],
    ['a page error', new TypeError('x is null'), 'x is null'],
    ['a number', 404, '404'],
    ['an object', { code: 2 }, '{"code":2}'],
    ['nothing', undefined, 'undefined'],
  ])('%s reads as failureText %j, with no kind in front', (_what, failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});

describe('listen', () => {
  const held: Held[] = [];
  const listeners = new Set<EventHandler>();
  const bridge = {
    listen: (event: string, handler: EventHandler) =>
      new Promise<() => void>((resolve) => {
        held.push({
          event,
          handler,
          register: () => {
            listeners.add(handler);
            resolve(() => listeners.delete(handler));
          },
        });
      }),
  };
  const emit = (payload: unknown) => {
    for (const h of [...listeners]) h({ event: 'recorder://state', id: 1, payload });
  };
  afterEach(() => {
    held.length = 0;
    listeners.clear();
  });

  it('hands over parsed payloads and drops those the parser refuses', async () => {
    install(bridge);
    const heard: unknown[] = [];
    const subscription = listen('recorder://state', (status) => heard.push(status));
    held[0].register();
    await subscription.ready;
    emit({ phase: 'recording', projectId: 'p1', elapsedSec: 2, error: null, extra: 1 });
    emit({ projectId: 'p1' });
    emit('idle');
    expect(heard).toEqual([{ phase: 'recording', projectId: 'p1', elapsedSec: 2, error: null }]);
    subscription.dispose();
    emit({ phase: 'idle' });
    expect(heard).toHaveLength(1);
  });

  it('a dispose before the registration completes removes the listener once it does', async () => {
    install(bridge);
    const heard: unknown[] = [];
    const subscription = listen('recorder://state', (status) => heard.push(status));
    subscription.dispose();
    held[0].register();
    await subscription.ready;
    expect(listeners.size).toBe(0);
    emit({ phase: 'idle' });
    expect(heard).toEqual([]);
  });

  it('without a bridge, ready rejects with a BridgeError and dispose still works', async () => {
    (globalThis as { window?: unknown }).window = {};
    const subscription = listen('recorder://shown', () => {});
    subscription.dispose();
    await expect(subscription.ready).rejects.toBeInstanceOf(BridgeError);
  });
});

describe('event parsers', () => {
  it.each([
    [{ phase: 'paused', projectId: 'p', elapsedSec: 5, error: null }, { phase: 'paused', projectId: 'p', elapsedSec: 5, error: null }],
    [{ phase: 'idle', projectId: '', elapsedSec: '5', error: 3 }, { phase: 'idle', projectId: null, elapsedSec: null, error: null }],
    [{ phase: 7 }, null],
    [null, null],
  ])('recorder status %j → %j', (payload, status) => {
    expect(parseRecorderStatus(payload)).toEqual(status);
  });

  it.each([
    [[1, 2, 3, 4], { x: 1, y: 2, width: 3, height: 4 }],
    [{ x: 1, y: 2, width: 3, height: 4, extra: 0 }, { x: 1, y: 2, width: 3, height: 4 }],
    [[1, 2, 3], null],
    [{ x: 1, y: 2, width: Number.NaN, height: 4 }, null],
    ['1,2,3,4', null],
  ])('rectangle %j → %j', (value, rect) => {
    expect(parseCropRect(value)).toEqual(rect);
  });

  it('area picked needs a text source id and a whole rectangle', () => {
    expect(parseAreaPicked({ sourceId: 'display:1', x: 0, y: 0, width: 10, height: 20 })).toEqual({
      sourceId: 'display:1', x: 0, y: 0, width: 10, height: 20,
    });
    expect(parseAreaPicked({ sourceId: 1, x: 0, y: 0, width: 10, height: 20 })).toBeNull();
    expect(parseAreaPicked({ sourceId: 'display:1', x: 0 })).toBeNull();
  });

  it('caption progress needs a project, a phase and a finite progress', () => {
    expect(parseCaptionProgress({ projectId: 'p', phase: 'done', progress: 1 })).toEqual({ projectId: 'p', phase: 'done', progress: 1 });
    expect(parseCaptionProgress({ projectId: 'p', phase: 'done', progress: Infinity })).toBeNull();
  });
});
