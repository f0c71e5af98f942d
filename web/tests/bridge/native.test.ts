// The page bridge over a stand-in native object (the real one is the app's QWebChannel
// object, driven by the end-to-end tests).
import { describe, expect, it } from 'vitest';
import { createBridge, installBridge, LONG_TEXT, mediaUrl, type NativeBridge } from '../../src/bridge/native';

type Handler = (...args: never[]) => void;

function fakeNative() {
  const slots: Record<string, Handler[]> = { answered: [], eventEmitted: [], menuClosed: [] };
  const signal = (name: string) => ({ connect: (h: Handler) => slots[name].push(h) });
  const calls: { callId: number; command: string; args: unknown; asText?: boolean }[] = [];
  const regions: unknown[] = [];
  const fire = (name: string, ...args: unknown[]) => slots[name].forEach((h) => (h as (...a: unknown[]) => void)(...args));
  const native: NativeBridge & { dragError: string } = {
    dragError: '',
    invoke(callId, command, argsJson) {
      calls.push({ callId, command, args: JSON.parse(argsJson) });
    },
    invokeText(callId, command, key, text) {
      calls.push({ callId, command, args: { [key]: text }, asText: true });
    },
    startDragging(done) {
      done(native.dragError);
    },
    startResizeDragging(_edge, done) {
      done(native.dragError);
    },
    setInputRegion(rectsJson, done) {
      regions.push(JSON.parse(rectsJson));
      done(native.dragError);
    },
    popupMenu(callId, itemsJson) {
      const items = JSON.parse(itemsJson) as { id: string }[];
      queueMicrotask(() => fire('menuClosed', callId, items[1]?.id ?? ''));
    },
    answered: signal('answered') as NativeBridge['answered'],
    eventEmitted: signal('eventEmitted') as NativeBridge['eventEmitted'],
    menuClosed: signal('menuClosed') as NativeBridge['menuClosed'],
  };
  return { native, calls, fire, regions };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('invoke', () => {
  it('answers each call by its id, in any order, and rejects with the bare message', async () => {
    const { native, calls, fire } = fakeNative();
    const bridge = createBridge(Promise.resolve(native));
    const a = bridge.invoke('list_projects');
    const b = bridge.invoke('rename_project', { id: 'p1', title: '新标题', gone: undefined, none: null });
    await tick();
    expect(calls.map((c) => c.command)).toEqual(['list_projects', 'rename_project']);
    expect(calls[0].args).toEqual({});
    expect(calls[1].args).toEqual({ id: 'p1', title: '新标题', none: null });
    fire('answered', calls[1].callId, false, JSON.stringify('项目不存在'));
    fire('answered', calls[0].callId, true, JSON.stringify([{ id: 'p1' }]));
    await expect(b).rejects.toBe('项目不存在');
    await expect(a).resolves.toEqual([{ id: 'p1' }]);
  });

  it('a null answer resolves to null', async () => {
    const { native, calls, fire } = fakeNative();
    const bridge = createBridge(Promise.resolve(native));
    const p = bridge.invoke('hide_recorder');
    await tick();
    fire('answered', calls[0].callId, true, 'null');
    await expect(p).resolves.toBeNull();
  });
});

describe('a call of one long text', () => {
  const long = 'QUJD'.repeat(LONG_TEXT / 4);
  it.each([
    ['a long sole text goes as it is', { chunkB64: long }, true],
    ['a text one short of the length goes as JSON', { chunkB64: long.slice(1) }, false],
    ['a long text beside another argument goes as JSON', { projectId: 'p1', chunkB64: long }, false],
    ['a long sole value that is no text goes as JSON', { items: [long] }, false],
  ])('%s', async (_name, args, asText) => {
    const { native, calls, fire } = fakeNative();
    const bridge = createBridge(Promise.resolve(native));
    const p = bridge.invoke('write_export_frame', args);
    await tick();
    expect(calls).toHaveLength(1);
    expect(calls[0].command).toBe('write_export_frame');
    expect(calls[0].args).toEqual(args);
    expect(calls[0].asText ?? false).toBe(asText);
    fire('answered', calls[0].callId, true, '1');
    await expect(p).resolves.toBe(1);
  });

  it('goes as JSON to a shell without the text call', async () => {
    const { native, calls } = fakeNative();
    delete native.invokeText;
    const bridge = createBridge(Promise.resolve(native));
    void bridge.invoke('write_export_frame', { chunkB64: long });
    await tick();
    expect(calls).toEqual([{ callId: 1, command: 'write_export_frame', args: { chunkB64: long } }]);
  });
});

describe('listen', () => {
  it('delivers every event in order to every listener until it stops listening', async () => {
    const { native, fire } = fakeNative();
    const bridge = createBridge(Promise.resolve(native));
    const a: unknown[] = [];
    const b: { event: string; id: number; payload: unknown }[] = [];
    const stopA = await bridge.listen('recorder://state', (e) => a.push(e.payload));
    await bridge.listen('recorder://state', (e) => b.push(e));
    await bridge.listen('other://x', () => a.push('wrong'));
    for (let i = 0; i < 5; i++) fire('eventEmitted', 'recorder://state', JSON.stringify({ n: i }));
    stopA();
    fire('eventEmitted', 'recorder://state', '"after"');
    expect(a).toEqual([0, 1, 2, 3, 4].map((n) => ({ n })));
    expect(b.map((e) => e.payload)).toEqual([...a, 'after']);
    expect(b[0].event).toBe('recorder://state');
    expect(typeof b[0].id).toBe('number');
  });

  it('a throwing listener does not stop the others', async () => {
    const { native, fire } = fakeNative();
    const bridge = createBridge(Promise.resolve(native));
    const got: unknown[] = [];
    await bridge.listen('e', () => {
      throw new Error('boom');
    });
    await bridge.listen('e', (e) => got.push(e.payload));
    const error = console.error;
    console.error = () => {};
    fire('eventEmitted', 'e', '1');
    console.error = error;
    expect(got).toEqual([1]);
  });
});

describe('window and menu', () => {
  it('a failed drag rejects with the reason; a menu answers the chosen id or null', async () => {
    const { native } = fakeNative();
    const bridge = createBridge(Promise.resolve(native));
    await expect(bridge.window.startDragging()).resolves.toBeUndefined();
    native.dragError = '无法开始移动窗口';
    await expect(bridge.window.startResizeDragging('BottomLeft')).rejects.toBe('无法开始移动窗口');
    await expect(
      bridge.menu.popup(
        [
          { id: 'a', text: 'A' },
          { id: 'b', text: 'B' },
        ],
        10,
        20,
      ),
    ).resolves.toBe('b');
    await expect(bridge.menu.popup([{ id: 'a', text: 'A' }], 0, 0)).resolves.toBeNull();
  });
});

describe('input region', () => {
  it('sends the rectangles\u2019 four numbers, or null, and rejects with the reason', async () => {
    const { native, regions } = fakeNative();
    const bridge = createBridge(Promise.resolve(native));
    const rect = { x: 1, y: 2, width: 3, height: 4, extra: 5 } as { x: number; y: number; width: number; height: number };
    await expect(bridge.window.setInputRegion!([rect])).resolves.toBeUndefined();
    native.dragError = '无效的输入区域';
    await expect(bridge.window.setInputRegion!(null)).rejects.toBe('无效的输入区域');
    expect(regions).toEqual([[{ x: 1, y: 2, width: 3, height: 4 }], null]);
  });
});

describe('mediaUrl and installation', () => {
  it('encodes the path as one component', () => {
    expect(mediaUrl('p1/screen.mp4')).toBe('media://localhost/p1%2Fscreen.mp4');
    expect(mediaUrl("a b/映(1)!~*'.json")).toBe("media://localhost/a%20b%2F%E6%98%A0(1)!~*'.json");
  });

  it('installs nothing outside the app, and the channel object inside it', async () => {
    const plain = {} as Window;
    expect(installBridge(plain)).toBeUndefined();
    const { native } = fakeNative();
    const inApp = {
      qt: { webChannelTransport: {} },
      QWebChannel: class {
        constructor(_t: unknown, ready: (c: { objects: Record<string, unknown> }) => void) {
          ready({ objects: { brivel: native } });
        }
      },
    } as unknown as Window;
    const bridge = installBridge(inApp);
    expect(bridge).toBeDefined();
    expect(inApp.__BRIVEL__).toBe(bridge);
    expect(installBridge(inApp)).toBe(bridge);
  });
});
