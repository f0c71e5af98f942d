import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountRecorder } from '../../../src/pages/recorder/recorder_mount';
import { chooseSource, createRecorderStore, type RecorderStore } from '../../../src/pages/recorder/recorder_store';
import type { CaptureSource } from '../../../src/pages/recorder/recorder_types';
import { FakeBridge, settle } from './fake_bridge';

const display = (n: number, isPrimary = false): CaptureSource => ({
  id: `display:${n}`,
  kind: 'display',
  title: `显示器 ${n}`,
  width: 1920,
  height: 1080,
  isPrimary,
});
const win = (n: number, isPrimary = false): CaptureSource => ({
  id: `window:${n}`,
  kind: 'window',
  title: `窗口 ${n}`,
  width: 800,
  height: 600,
  isPrimary,
});

let fake: FakeBridge;
let store: RecorderStore;

beforeEach(() => {
  fake = new FakeBridge();
  fake.install();
  store = createRecorderStore();
});

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
  vi.restoreAllMocks();
});

describe('source choice after a refresh', () => {
  it.each([
    ['keeps a selection still listed', [display(1, true), display(2)], 'display:2', 'display:2'],
    ['no primary display: the first source', [win(5), display(1), display(2)], null, 'window:5'],
    ['selection gone: the primary display', [display(1), display(2, true)], 'window:9', 'display:2'],
    ['a window marked primary is not the primary display', [win(5, true), display(3, true)], null, 'display:3'],
    ['empty list: none', [], 'display:1', null],
  ])('%s', (_, sources, current, chosen) => {
    expect(chooseSource(sources, current)).toBe(chosen);
  });
});

describe('loadSources', () => {
  it('sets the list and the selection, and clears a shown error', async () => {
    fake.answer('list_capture_sources', { value: [display(1), display(2, true), win(3)] });
    store.setState({ error: '旧的错误' });
    const loading = store.getState().loadSources();
    expect(store.getState().sourcesLoading).toBe(true);
    expect(store.getState().error).toBeNull();
    await loading;
    expect(store.getState()).toMatchObject({ sourcesLoading: false, selectedSourceId: 'display:2' });
    expect(store.getState().sources.map((s) => s.id)).toEqual(['display:1', 'display:2', 'window:3']);
  });

  it('a failure shows its message and keeps the old list', async () => {
    fake.answer('list_capture_sources', { value: [display(1, true)] }, { reject: '无法枚举窗口' });
    await store.getState().loadSources();
    await store.getState().loadSources();
    expect(store.getState()).toMatchObject({ sourcesLoading: false, error: '无法枚举窗口', selectedSourceId: 'display:1' });
    expect(store.getState().sources).toHaveLength(1);
  });

  // The crop belongs to the area's display: sending it with another source records the wrong place.
  it.each([
    ['display gone', [display(2, true)], 'display:2'],
    ['empty list', [], null],
  ])('drops the area when the selection leaves its display (%s)', async (_, sources, selected) => {
    store.getState().applyArea({ sourceId: 'display:1' }, { x: 1, y: 2, width: 300, height: 200 });
    fake.answer('list_capture_sources', { value: sources });
    await store.getState().loadSources();
    expect(store.getState().selectedSourceId).toBe(selected);
    expect(store.getState().area).toBeNull();
  });

  it('keeps the area while its display stays listed', async () => {
    store.getState().applyArea({ sourceId: 'display:1' }, { x: 1, y: 2, width: 300, height: 200 });
    fake.answer('list_capture_sources', { value: [display(1), display(2, true)] });
    await store.getState().loadSources();
    expect(store.getState().selectedSourceId).toBe('display:1');
    expect(store.getState().area?.crop).toEqual({ x: 1, y: 2, width: 300, height: 200 });
  });
});

describe('loadAudioDevices', () => {
  const devices = (ids: string[], outputDevice: string | null = 'TestSpeaker') => ({
    value: { microphones: ids.map((id) => ({ id, name: `麦克风 ${id}` })), outputDevice },
  });

  it('keeps a listed microphone and forgets one that vanished', async () => {
    fake.answer('list_audio_devices', devices(['0', '2']), devices(['0', '2'], null), devices(['0']));
    store.getState().selectMic('2');
    await store.getState().loadAudioDevices();
    expect(store.getState()).toMatchObject({ micDeviceId: '2', outputDevice: 'TestSpeaker' });
    await store.getState().loadAudioDevices();
    expect(store.getState()).toMatchObject({ micDeviceId: '2', outputDevice: null });
    await store.getState().loadAudioDevices();
    expect(store.getState().micDeviceId).toBeNull();
  });

  it('a failure only warns in the console', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.answer('list_audio_devices', devices(['4']), { reject: 'PulseAudio 不可用' });
    await store.getState().loadAudioDevices();
    store.getState().selectMic('4');
    await store.getState().loadAudioDevices();
    expect(warn).toHaveBeenCalledWith('音频设备枚举失败', 'PulseAudio 不可用');
    expect(store.getState()).toMatchObject({ micDeviceId: '4', outputDevice: 'TestSpeaker', error: null });
    expect(store.getState().microphones).toHaveLength(1);
  });
});

describe('camera toggle', () => {
  it('ignores a second click while the first is in flight', async () => {
    fake.answer('show_camera', 'open');
    const first = store.getState().toggleCamera();
    await store.getState().toggleCamera();
    expect(fake.commands()).toEqual(['show_camera']);
    expect(store.getState()).toMatchObject({ cameraStarting: true, cameraEnabled: false });
    fake.calls[0].resolve(null);
    await first;
    expect(store.getState()).toMatchObject({ cameraStarting: false, cameraEnabled: true });
    fake.answer('hide_camera', { value: null });
    await store.getState().toggleCamera();
    expect(fake.commands()).toEqual(['show_camera', 'hide_camera']);
    expect(store.getState().cameraEnabled).toBe(false);
  });

  it('a failed toggle shows the message and leaves the camera as it was', async () => {
    fake.answer('show_camera', { reject: '摄像头窗口不存在' });
    await store.getState().toggleCamera();
    expect(store.getState()).toMatchObject({ cameraEnabled: false, cameraStarting: false, error: '摄像头窗口不存在' });
  });
});

describe('area', () => {
  it('the pick waits for the hide and is skipped when the hide fails', async () => {
    fake.answer('hide_recorder', 'open');
    const pick = store.getState().startPickArea();
    await settle();
    expect(fake.commands()).toEqual(['hide_recorder']);
    fake.calls[0].reject('隐藏失败');
    await pick;
    expect(fake.commands()).toEqual(['hide_recorder']);
    expect(store.getState().error).toBe('隐藏失败');

    fake.answer('hide_recorder', { value: null });
    fake.answer('pick_capture_area', { reject: '选区窗口不存在' });
    await store.getState().startPickArea();
    expect(fake.commands()).toEqual(['hide_recorder', 'hide_recorder', 'pick_capture_area']);
    expect(store.getState().error).toBe('选区窗口不存在');
  });

  it('another source drops the area without hiding the frame; the clear button hides it', async () => {
    store.getState().applyArea({ sourceId: 'display:1' }, { x: 0, y: 0, width: 960, height: 540 });
    expect(store.getState().selectedSourceId).toBe('display:1');
    store.getState().selectSource('display:1');
    expect(store.getState().area).not.toBeNull();
    store.getState().selectSource('window:7');
    expect(store.getState()).toMatchObject({ area: null, selectedSourceId: 'window:7' });
    expect(fake.commands()).toEqual([]);

    fake.answer('hide_area_frame', { reject: '框选窗口不存在' });
    store.getState().applyArea({ sourceId: 'display:1' }, { x: 0, y: 0, width: 960, height: 540 });
    store.getState().clearArea();
    await settle();
    expect(store.getState()).toMatchObject({ area: null, selectedSourceId: 'display:1', error: null });
    expect(fake.commands()).toEqual(['hide_area_frame']);
  });
});

describe('start', () => {
  it.each([
    [
      'system sound, no microphone, no area',
      () => store.setState({ selectedSourceId: 'display:1' }),
      { sourceId: 'display:1', fps: 30, systemAudio: true, micDevice: null, crop: null },
    ],
    [
      'microphone and area, system sound off',
      () => {
        store.getState().applyArea({ sourceId: 'display:2' }, { x: 10, y: 20, width: 640, height: 360 });
        store.getState().selectMic('3');
        store.getState().toggleSystemAudio();
      },
      {
        sourceId: 'display:2',
        fps: 30,
        systemAudio: false,
        micDevice: '3',
        crop: { x: 10, y: 20, width: 640, height: 360 },
      },
    ],
  ])('sends exactly the arguments: %s', async (_, arrange, args) => {
    arrange();
    await store.getState().start();
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([['start_recording', args]]);
  });

  it('does nothing without a source, and shows a refusal as it comes', async () => {
    await store.getState().start();
    expect(fake.calls).toHaveLength(0);
    const refusal = '录制状态错误: 当前状态（recording）不能开始录制';
    fake.answer('start_recording', { reject: refusal });
    store.setState({ selectedSourceId: 'display:1' });
    await store.getState().start();
    expect(store.getState().error).toBe(refusal);
  });

  it.each([
    ['pause', 'pause_recording'],
    ['resume', 'resume_recording'],
    ['stop', 'stop_recording'],
  ] as const)('%s shows its failure', async (action, command) => {
    fake.answer(command, { reject: `${command} 失败` });
    await store.getState()[action]();
    expect(fake.commands()).toEqual([command]);
    expect(store.getState().error).toBe(`${command} 失败`);
  });

  it('a refused annotation shows in the toast; a library failure does not; the library opens with a null project', async () => {
    fake.answer('start_annotation', { reject: '没有运行中的合成管理器' });
    fake.answer('open_library', { reject: 'y' });
    await store.getState().annotate();
    expect(store.getState().error).toBe('没有运行中的合成管理器');
    store.getState().dismissError();
    await store.getState().openLibrary();
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([
      ['start_annotation', {}],
      ['open_library', { projectId: null }],
    ]);
    expect(store.getState().error).toBeNull();
  });
});

describe('the page start and its events', () => {
  const sources = { value: [display(1, true)] };
  const devices = { value: { microphones: [{ id: '0', name: 'FakeMic' }], outputDevice: 'TestSpeaker' } };

  it('asks for the status and listens at once; both lists follow the answer together', async () => {
    fake.answer('recorder_state', 'open');
    fake.answer('list_capture_sources', 'open');
    fake.answer('list_audio_devices', 'open');
    mountRecorder(store);
    await settle();
    expect(fake.commands()).toEqual(['recorder_state']);
    for (const e of ['recorder://state', 'recorder://level', 'recorder://shown', 'area://picked'])
      expect(fake.listenerCount(e)).toBe(1);
    fake.calls[0].resolve({ phase: 'paused', projectId: 'p', elapsedSec: 5, error: null });
    await settle();
    expect(store.getState().status).toEqual({ phase: 'paused', projectId: 'p', elapsedSec: 5, error: null });
    expect(fake.commands()).toEqual(['recorder_state', 'list_capture_sources', 'list_audio_devices']);
  });

  it('a failed first status skips the lists', async () => {
    fake.answer('recorder_state', { reject: '状态不可用' });
    mountRecorder(store);
    await settle();
    expect(fake.commands()).toEqual(['recorder_state']);
    expect(store.getState().error).toBeNull();
  });

  it('"recorder://state" takes only the four status keys', async () => {
    mountRecorder(store);
    await settle();
    fake.emit('recorder://state', { phase: 'recording', projectId: 'p1', elapsedSec: 3.5, error: null, extra: 1 });
    expect(store.getState().status).toEqual({ phase: 'recording', projectId: 'p1', elapsedSec: 3.5, error: null });
    fake.emit('recorder://state', { phase: 'finalizing', projectId: null, elapsedSec: 0, error: null });
    expect(store.getState().status.phase).toBe('finalizing');
  });

  it('"recorder://level" and "area://picked" set the level and the area', async () => {
    mountRecorder(store);
    await settle();
    fake.emit('recorder://level', { level: 42 });
    fake.emit('area://picked', { sourceId: 'display:3', x: 5, y: 6, width: 960, height: 540 });
    expect(store.getState()).toMatchObject({
      micLevel: 42,
      selectedSourceId: 'display:3',
      area: { sourceId: 'display:3', crop: { x: 5, y: 6, width: 960, height: 540 } },
    });
  });

  it('"recorder://shown" runs status, sources and devices one after the other', async () => {
    mountRecorder(store);
    await settle();
    fake.calls.length = 0;
    fake.answer('recorder_state', 'open');
    fake.answer('list_capture_sources', 'open');
    fake.answer('list_audio_devices', devices);
    fake.emit('recorder://shown', null);
    await settle();
    expect(fake.commands()).toEqual(['recorder_state']);
    fake.calls[0].resolve({ phase: 'idle', projectId: null, elapsedSec: 0, error: null });
    await settle();
    expect(fake.commands()).toEqual(['recorder_state', 'list_capture_sources']);
    fake.calls[1].resolve(sources.value);
    await settle();
    expect(fake.commands()).toEqual(['recorder_state', 'list_capture_sources', 'list_audio_devices']);
    expect(store.getState()).toMatchObject({ selectedSourceId: 'display:1', outputDevice: 'TestSpeaker' });
  });

  it('"recorder://shown" stops at a failed status', async () => {
    mountRecorder(store);
    await settle();
    fake.calls.length = 0;
    fake.answer('recorder_state', { reject: '状态不可用' });
    fake.emit('recorder://shown', null);
    await settle();
    expect(fake.commands()).toEqual(['recorder_state']);
  });

  it('a failed phase\'s text reaches the toast once, outlives the refreshes and leaves with a new recording', async () => {
    const kept = '磁盘空间不足，录制已停止并保存（/data/projects 剩余 0.0 MB）';
    const failed = { phase: 'failed', projectId: null, elapsedSec: 0, error: kept };
    fake.answer('recorder_state', { value: failed });
    fake.answer('list_capture_sources', sources);
    fake.answer('list_audio_devices', devices);
    mountRecorder(store);
    await settle();
    // Shown at the page's start, and the lists loaded after the status do not wipe it.
    expect(store.getState().notice).toBe(kept);
    store.getState().dismissError();
    fake.emit('recorder://shown', null);
    await settle();
    expect(store.getState().notice).toBeNull();

    fake.emit('recorder://state', { phase: 'recording', projectId: 'p2', elapsedSec: 0, error: null });
    fake.emit('recorder://state', { phase: 'finalizing', projectId: null, elapsedSec: 0, error: null });
    fake.emit('recorder://state', failed);
    expect(store.getState().notice).toBe(kept);  // the same text again, from a new recording
    fake.emit('recorder://state', { phase: 'recording', projectId: 'p3', elapsedSec: 0, error: null });
    expect(store.getState().notice).toBeNull();
  });

  it('the cleanup removes listeners whose registration completes after it', async () => {
    fake.holdListens = true;
    const cleanup = mountRecorder(store);
    cleanup();
    expect(fake.heldListens).toHaveLength(4);
    for (const register of fake.heldListens) register();
    await settle();
    for (const e of ['recorder://state', 'recorder://level', 'recorder://shown', 'area://picked'])
      expect(fake.listenerCount(e)).toBe(0);
  });
});
