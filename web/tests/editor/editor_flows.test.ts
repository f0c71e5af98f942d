// The export and caption flows on a real store, with the native side and the frame
// exporter as fakes the test answers step by step.
import { describe, expect, it } from 'vitest';
import { listen } from '../../src/bridge/bindings';
import type { EventHandler } from '../../src/bridge/types';
import type { ProjectSummary } from '../../src/bridge/wire';
import type { ExportOptions } from '../../src/export/export_video';
import { startCaptionJob, progressFor, NO_SPEECH_TEXT } from '../../src/editor/caption_job';
import { createEditorStore } from '../../src/editor/editor_store';
import { cancelExport, startExport, type ExportDeps } from '../../src/editor/export_flow';

const project: ProjectSummary = {
  id: 'p1',
  title: 't',
  createdAt: '',
  durationSecs: 5,
  width: 1920,
  height: 1080,
  hasCursorTrack: false,
  hasAudio: true,
  hasCamera: true,
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function exportHarness() {
  const store = createEditorStore(project, () => 'hand');
  const alerts: string[] = [];
  const chosen = deferred<unknown>();
  const exported = deferred<unknown>();
  let options: ExportOptions | null = null;
  const deps: ExportDeps = {
    chooseExportPath: () => chosen.promise,
    exportVideo: (o) => {
      options = o;
      o.signal?.addEventListener('abort', () => exported.reject(Object.assign(new Error('导出已取消'), { name: 'AbortError' })));
      return exported.promise;
    },
    alert: (t) => alerts.push(t),
    fileUrl: (id, file) => `media://localhost/${id}%2F${file}`,
    closed: () => false,
  };
  return { store, alerts, chosen, exported, deps, options: () => options };
}

describe('export flow', () => {
  it('runs on the editor as it was at the press, whatever is edited meanwhile', async () => {
    const h = exportHarness();
    h.store.setState({ currentTime: 1 });
    h.store.getState().addFragmentAtPlayhead();
    h.store.getState().setLook({ faceCam: false });
    const run = startExport(h.store, h.deps);
    expect(h.store.getState()).toMatchObject({ choosingTarget: true, exportProgress: null });
    h.store.getState().setLook({ faceCam: true });
    h.chosen.resolve('/tmp/out.mp4');
    await tick();
    expect(h.store.getState()).toMatchObject({ choosingTarget: false, exportProgress: { done: 0, total: 150 } });
    const o = h.options()!;
    const keyframes = o.getKeyframes!(o.fragments[0]);
    h.store.getState().deleteSelectedFragment();
    expect(o).toMatchObject({ projectId: 'p1', duration: 5, format: 'mp4', resolution: 1080, hasAudio: true });
    expect(o.faceCamUrl).toBeUndefined();
    expect(o.fragments.map((f) => f.id)).toEqual(['hand']);
    expect(o.getKeyframes!(o.fragments[0])).toBe(keyframes);
    expect(keyframes.length).toBeGreaterThan(2);
    o.onProgress!(3, 150);
    expect(h.store.getState().exportProgress).toEqual({ done: 3, total: 150 });
    h.exported.resolve({ path: '/tmp/out.mp4' });
    await run;
    expect(h.store.getState()).toMatchObject({ exportProgress: 'done', lastExportPath: '/tmp/out.mp4', exporting: false });
    expect(h.alerts).toEqual([]);
  });

  it.each([
    ['a cancelled dialog', 'cancel-dialog', []],
    ['a cancel during the export', 'cancel-export', []],
    ['a failed export', 'fail-export', ['导出失败：编码失败']],
    ['a refused target', 'refuse-target', ['导出失败：已有导出正在进行']],
  ] as const)('%s leaves the editor free with the right message', async (_name, how, alerts) => {
    const h = exportHarness();
    const run = startExport(h.store, h.deps);
    if (how === 'cancel-dialog') h.chosen.resolve(null);
    else if (how === 'refuse-target') h.chosen.reject('已有导出正在进行');
    else {
      h.chosen.resolve('/tmp/out.mp4');
      await tick();
      if (how === 'cancel-export') cancelExport(h.store);
      else h.exported.reject(new Error('编码失败'));
    }
    await run;
    expect(h.store.getState()).toMatchObject({ exportProgress: null, choosingTarget: false, exporting: false });
    expect(h.alerts).toEqual(alerts);
  });

  it.each([
    // A fragmented recording's video element reads 12.44 s where the recording is 12.34 s.
    ['the recording, whatever the element says', 12.34, 12.44, 12.34, 371],
    ['the recording, a whole number of frames', 31 / 30, 1.1, 31 / 30, 31],
    ['the element, for a project without a length', 0, 2.5, 2.5, 75],
  ])('the export is as long as %s', async (_name, projectSecs, elementSecs, duration, frames) => {
    const h = exportHarness();
    h.store.setState({ project: { ...project, durationSecs: projectSecs } });
    h.store.getState().videoLoaded(elementSecs);
    const run = startExport(h.store, h.deps);
    h.chosen.resolve('/tmp/out.mp4');
    await tick();
    expect(h.options()?.duration).toBe(duration);
    expect(h.store.getState().exportProgress).toEqual({ done: 0, total: frames });
    h.exported.resolve({ path: '/tmp/out.mp4' });
    await run;
  });

  it('a second press while one runs does nothing', async () => {
    const h = exportHarness();
    let asked = 0;
    const deps = { ...h.deps, chooseExportPath: () => (asked++, h.chosen.promise) };
    const run = startExport(h.store, deps);
    await startExport(h.store, deps);
    expect(asked).toBe(1);
    h.chosen.resolve(null);
    await run;
  });

  it('a cancel while the dialog is open starts no export', async () => {
    const h = exportHarness();
    const run = startExport(h.store, h.deps);
    cancelExport(h.store);
    h.chosen.resolve('/tmp/out.mp4');
    await run;
    expect(h.options()).toBeNull();
    expect(h.store.getState().exportProgress).toBeNull();
  });
});

function captionHarness() {
  const store = createEditorStore(project);
  const handlers = new Set<EventHandler>();
  const answer = deferred<unknown>();
  const deps = {
    generateCaptions: () => answer.promise,
    listen,
  };
  // The events come through the page bridge's own listen, over a stand-in bridge object.
  (globalThis as { window?: unknown }).window = {
    __BRIVEL__: {
      listen: async (_event: string, handler: EventHandler) => {
        handlers.add(handler);
        return () => handlers.delete(handler);
      },
    },
  };
  const emit = (payload: unknown) => handlers.forEach((h) => h({ event: 'captions://progress', id: 1, payload }));
  return { store, handlers, answer, deps, emit };
}

describe('caption job', () => {
  it.each([
    [{ projectId: 'p1', phase: 'downloading', progress: 0.37 }, { phase: 'downloading', progress: 0.37 }],
    [{ projectId: 'p2', phase: 'downloading', progress: 0.37 }, null],
    [{ projectId: 'p1', phase: 7, progress: 0.37 }, null],
    [{ projectId: 'p1', phase: 'done', progress: '1' }, null],
    [null, null],
  ])('event %j gives %j', (payload, expected) => {
    expect(progressFor('p1', payload)).toEqual(expected);
  });

  it('follows its project’s events, takes the answer and stops listening', async () => {
    const h = captionHarness();
    h.store.setState({ captionsVisible: false, captionError: 'old' });
    const run = startCaptionJob(h.store, h.deps);
    expect(h.store.getState()).toMatchObject({ captionProgress: { phase: 'preparing', progress: 0 }, captionError: null });
    await tick();
    h.emit({ projectId: 'p1', phase: 'extracting', progress: 0.05 });
    h.emit({ projectId: 'other', phase: 'transcribing', progress: 0.1 });
    expect(h.store.getState().captionProgress).toEqual({ phase: 'extracting', progress: 0.05 });
    h.answer.resolve([{ start: 0, end: 1, text: '你好' }, { start: 'x' }]);
    await run;
    expect(h.store.getState()).toMatchObject({
      captions: [{ start: 0, end: 1, text: '你好' }],
      captionsVisible: true,
      captionProgress: null,
    });
    expect(h.handlers.size).toBe(0);
  });

  it.each([
    ['an empty list', (h: ReturnType<typeof captionHarness>) => h.answer.resolve([]), NO_SPEECH_TEXT],
    ['a failure', (h: ReturnType<typeof captionHarness>) => h.answer.reject('启动 whisper-cli 失败: 没有那个文件'), '字幕生成失败：启动 whisper-cli 失败: 没有那个文件'],
  ])('%s ends in the panel’s error line', async (_name, settle, text) => {
    const h = captionHarness();
    const run = startCaptionJob(h.store, h.deps);
    await tick();
    settle(h);
    await run;
    expect(h.store.getState()).toMatchObject({ captions: null, captionError: text, captionProgress: null });
  });

  it('a job gone stale (the editor closed) changes nothing when it answers', async () => {
    const h = captionHarness();
    const run = startCaptionJob(h.store, h.deps);
    await tick();
    h.store.getState().retireJobs();
    h.emit({ projectId: 'p1', phase: 'transcribing', progress: 0.1 });
    h.answer.resolve([{ start: 0, end: 1, text: 'late' }]);
    await run;
    expect(h.store.getState().captions).toBeNull();
    expect(h.store.getState().captionProgress).toEqual({ phase: 'preparing', progress: 0 });
    expect(h.handlers.size).toBe(0);
  });

  it('a second start while one runs does nothing', async () => {
    const h = captionHarness();
    let calls = 0;
    const deps = { ...h.deps, generateCaptions: () => (calls++, h.answer.promise) };
    const run = startCaptionJob(h.store, deps);
    await tick();
    await startCaptionJob(h.store, deps);
    expect(calls).toBe(1);
    h.answer.resolve([]);
    await run;
  });
});
