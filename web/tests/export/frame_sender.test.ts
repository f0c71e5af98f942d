// The sender and the export's failure table with stand-ins for the workers, the video source
// and the native session: renders that finish out of order, an invoke that records order.
import { describe, expect, it } from 'vitest';
import { DEFAULT_LOOK } from '../../src/engine/scene';
import { exportVideo, type Composer, type ExportOptions } from '../../src/export/export_video';
import { sendFramesInOrder } from '../../src/export/frame_sender';
import type { FrameSource } from '../../src/export/frame_source';

const tick = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A native session stand-in: records calls, checks one in flight, fails where told. */
function fakeNative(fail: Partial<Record<string, string>> = {}, onWrite?: (n: number) => void) {
  const calls: { command: string; args?: Record<string, unknown> }[] = [];
  let open = 0;
  let maxOpen = 0;
  let writes = 0;
  const invoke = async (command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args });
    open++;
    maxOpen = Math.max(maxOpen, open);
    try {
      await tick(command === 'write_export_frame' ? (writes % 3) : 0);
      if (command === 'write_export_frame') {
        onWrite?.(writes);
        writes++;
        if (fail.write_export_frame && writes === 3) throw fail.write_export_frame;
        return writes;
      }
      if (fail[command]) throw fail[command];
      return command === 'finish_export' ? '/out/demo.mp4' : null;
    } finally {
      open--;
    }
  };
  return { invoke, calls, maxOpen: () => maxOpen, commands: () => calls.map((c) => c.command) };
}

describe('sendFramesInOrder', () => {
  it('sends frames rendered out of order in frame order, one write at a time, within the bound', async () => {
    const written: string[] = [];
    let writing = 0;
    let rendering = 0;
    let maxRendering = 0;
    const progress: number[] = [];
    await sendFramesInOrder({
      total: 40,
      ahead: 6,
      render: async (i) => {
        rendering++;
        maxRendering = Math.max(maxRendering, rendering);
        await tick((i * 7) % 5);
        rendering--;
        return `png${i}`;
      },
      write: async (text) => {
        expect(writing).toBe(0);
        writing++;
        await tick(1);
        written.push(text);
        writing--;
      },
      onProgress: (done, total) => {
        expect(total).toBe(40);
        progress.push(done);
      },
    });
    expect(written).toEqual(Array.from({ length: 40 }, (_, i) => `png${i}`));
    expect(progress).toEqual(Array.from({ length: 40 }, (_, i) => i + 1));
    expect(maxRendering).toBeLessThanOrEqual(7);
    expect(maxRendering).toBeGreaterThan(1);
  });

  it('stops at a failed render without writing it or rendering far past it', async () => {
    const written: number[] = [];
    const rendered: number[] = [];
    const run = sendFramesInOrder({
      total: 100,
      ahead: 3,
      render: async (i) => {
        rendered.push(i);
        if (i === 5) throw new Error('帧编码失败');
        return String(i);
      },
      write: async (t) => void written.push(Number(t)),
    });
    await expect(run).rejects.toThrow('帧编码失败');
    expect(written).toEqual([0, 1, 2, 3, 4]);
    expect(Math.max(...rendered)).toBeLessThanOrEqual(8);
  });

  it('gives up waiting for a stalled render at the cancel', async () => {
    const controller = new AbortController();
    const run = sendFramesInOrder({
      total: 3,
      ahead: 1,
      signal: controller.signal,
      render: () => new Promise<string>(() => {}),
      write: async () => {},
    });
    setTimeout(() => controller.abort(), 5);
    await expect(run).rejects.toMatchObject({ name: 'AbortError', message: '导出已取消' });
  });
});

const blankSource = (): FrameSource & { closed: number } => ({
  videoWidth: 1920,
  videoHeight: 1080,
  closed: 0,
  async frame() {
    return { screen: null, face: null };
  },
  close() {
    this.closed++;
  },
});

/** Compose stand-in whose frames finish out of order; counts closes. */
function fakeComposer(fail?: { frame: number; message: string }) {
  const state = { closed: 0, composed: 0 };
  const make = (): Composer => ({
    async compose(i) {
      await tick((i * 5) % 4);
      if (fail && i === fail.frame) throw new Error(fail.message);
      state.composed++;
      return { b64: `frame-${i}`, bytes: 10, timings: { convert: 0, draw: 0, paint: 0, read: 0, filter: 0, deflate: 0, base64: 0, toI420: 0, room: 0, send: 0, idle: 0 } };
    },
    close() {
      state.closed++;
    },
  });
  return { make, state };
}

function options(extra: Partial<ExportOptions> = {}): ExportOptions {
  return {
    projectId: 'p1',
    duration: 10 / 30,
    format: 'webm',
    resolution: 1440,
    look: { ...DEFAULT_LOOK },
    videoUrl: 'media://localhost/p1%2Fscreen.mp4',
    cursorSamples: [],
    fragments: [],
    hasAudio: true,
    ...extra,
  };
}

describe('exportVideo', () => {
  it('begins with the chosen size, sends every frame in order and finishes with the path', async () => {
    const native = fakeNative();
    const composer = fakeComposer();
    const source = blankSource();
    const progress: [number, number][] = [];
    const result = await exportVideo(options({ onProgress: (d, t) => progress.push([d, t]) }), {
      invoke: native.invoke,
      openSource: async () => source,
      makeComposer: composer.make,
    });
    expect(result).toEqual({ path: '/out/demo.mp4' });
    expect(native.calls[0]).toEqual({
      command: 'begin_export',
      args: { projectId: 'p1', format: 'webm', width: 2560, height: 1440, fps: 30, hasAudio: true },
    });
    const frames = native.calls.filter((c) => c.command === 'write_export_frame').map((c) => c.args?.chunkB64);
    expect(frames).toEqual(Array.from({ length: 10 }, (_, i) => `frame-${i}`));
    expect(native.commands().at(-1)).toBe('finish_export');
    expect(native.maxOpen()).toBe(1);
    expect(progress.at(-1)).toEqual([10, 10]);
    expect(source.closed).toBe(1);
    expect(composer.state.closed).toBe(1);
  });

  it('passes a finish answer that is not a text on unchanged', async () => {
    const native = fakeNative();
    const invoke = async (c: string, a?: Record<string, unknown>) => (c === 'finish_export' ? { odd: 1 } : native.invoke(c, a));
    const result = await exportVideo(options({ duration: 0 }), { invoke, openSource: async () => blankSource(), makeComposer: fakeComposer().make });
    expect(result).toEqual({ odd: 1 });
  });

  it.each([
    ['begin_export refused', { begin_export: '已有导出正在进行' }, undefined, '已有导出正在进行', ['begin_export']],
    ['a write refused', { write_export_frame: '写入导出帧失败: Broken pipe' }, undefined, '写入导出帧失败: Broken pipe', ['abort_export']],
    ['finish refused', { finish_export: '编码器错误: 没有写入任何帧' }, undefined, '编码器错误: 没有写入任何帧', ['finish_export', 'abort_export']],
    ['finish and abort refused', { finish_export: 'ffmpeg 导出失败', abort_export: 'no' }, undefined, 'ffmpeg 导出失败', ['finish_export', 'abort_export']],
    ['no PNG from a frame', {}, { frame: 4, message: '帧编码失败' }, '帧编码失败', ['abort_export']],
    ['reading a PNG failed', {}, { frame: 0, message: 'PNG 编码读取失败' }, 'PNG 编码读取失败', ['abort_export']],
  ])('%s fails the export with its message', async (_name, fail, composeFail, message, last) => {
    const native = fakeNative(fail);
    const composer = fakeComposer(composeFail);
    const source = blankSource();
    const run = exportVideo(options(), { invoke: native.invoke, openSource: async () => source, makeComposer: composer.make });
    await expect(run).rejects.toThrow(message);
    expect(native.commands().slice(-last.length)).toEqual(last);
    expect(native.commands().filter((c) => c === 'abort_export').length).toBe(last.includes('abort_export') ? 1 : 0);
    expect(source.closed).toBe(1);
    expect(composer.state.closed).toBe(1);
  });

  it('fails without starting a session when the source does not load', async () => {
    const native = fakeNative();
    const run = exportVideo(options(), {
      invoke: native.invoke,
      openSource: async () => {
        throw new Error('视频加载失败: media://localhost/p1%2Fscreen.mp4');
      },
      makeComposer: fakeComposer().make,
    });
    await expect(run).rejects.toThrow('视频加载失败: media://localhost/p1%2Fscreen.mp4');
    expect(native.calls).toEqual([]);
  });

  it.each([0, 3, 9])('a cancel during write %s leaves it the last write, aborts and rejects with AbortError', async (k) => {
    const controller = new AbortController();
    const native = fakeNative({}, (n) => n === k && controller.abort());
    const source = blankSource();
    const run = exportVideo(options({ signal: controller.signal }), {
      invoke: native.invoke,
      openSource: async () => source,
      makeComposer: fakeComposer().make,
    });
    // A cancel in the last write comes too late to be seen: the export finishes.
    if (k === 9) {
      await expect(run).resolves.toEqual({ path: '/out/demo.mp4' });
      return;
    }
    await expect(run).rejects.toMatchObject({ name: 'AbortError', message: '导出已取消' });
    expect(native.commands().filter((c) => c === 'write_export_frame')).toHaveLength(k + 1);
    expect(native.commands().at(-1)).toBe('abort_export');
    expect(source.closed).toBe(1);
  });
});
