// The camera upload's flow, driven step by step: the camera request, every command answer
// and every recorder event is released by the test, so the order of calls is observable.
// The recorder is a scripted stand-in (no camera here); the test fires its events.
import { describe, expect, it } from 'vitest';
import { listen } from '../../../src/bridge/bindings';
import { createCameraStore, type CameraView } from '../../../src/pages/camera/camera_store';
import {
  createCameraController,
  type CameraRecorder,
  type RecorderOptions,
} from '../../../src/pages/camera/upload_controller';

type Entry = [string, ...unknown[]];

const settle = async () => {
  for (let i = 0; i < 8; i++) await new Promise((r) => setTimeout(r, 0));
};

class ScriptedRecorder implements CameraRecorder {
  state: 'inactive' | 'recording' | 'paused' = 'inactive';
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onstop: ((event: unknown) => void) | null = null;
  constructor(private readonly log: Entry[]) {}
  start(timeslice: number) {
    this.log.push(['recorder.start', timeslice]);
    this.state = 'recording';
  }
  stop() {
    this.log.push(['recorder.stop']);
    this.state = 'inactive';
  }
  pause() {
    this.log.push(['recorder.pause']);
    this.state = 'paused';
  }
  resume() {
    this.log.push(['recorder.resume']);
    this.state = 'recording';
  }
  /** What the encoder still holds: each request for data delivers the next of these. */
  held: number[][] = [];
  requestData() {
    this.log.push(['recorder.requestData']);
    const next = this.held.shift();
    if (next) this.ondataavailable!({ data: new Blob([new Uint8Array(next)]) });
  }
}

interface Open {
  command: string;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

function harness(supported: (type: string) => boolean = (t) => t.startsWith('video/webm')) {
  const log: Entry[] = [];
  const open: Open[] = [];
  const cameras: Open[] = [];
  const handlers = new Map<string, (e: { payload: unknown }) => void>();
  const recorders: ScriptedRecorder[] = [];
  const store = createCameraStore();
  const stream = { getTracks: () => [{ stop: () => log.push(['track.stop']) }] };
  const invoke = (command: string, args: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      log.push([command, args]);
      open.push({ command, resolve, reject });
    });
  // The events come through the page bridge's own listen, over a stand-in bridge object.
  (globalThis as { window?: unknown }).window = {
    __BRIVEL__: {
      listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
    },
  };
  const controller = createCameraController(
    {
      getUserMedia: (constraints) =>
        new Promise((resolve, reject) => {
          log.push(['getUserMedia', constraints]);
          cameras.push({ command: 'camera', resolve, reject });
        }),
      recorders: {
        isTypeSupported: supported,
        create: (s, options: RecorderOptions) => {
          expect(s).toBe(stream);
          log.push(['recorder.create', options]);
          const r = new ScriptedRecorder(log);
          recorders.push(r);
          return r;
        },
      },
      commands: {
        beginCameraFile: (projectId) => invoke('begin_camera_file', { projectId }),
        writeCameraChunk: (projectId, chunkB64) => invoke('write_camera_chunk', { projectId, chunkB64 }),
        finishCameraFile: (projectId, success) => invoke('finish_camera_file', { projectId, success }),
      },
      listen,
      console: { warn: (...data) => log.push(['warn', data[0]]) },
      wait: async (ms) => {
        log.push(['wait', ms]);
      },
    },
    store,
  );
  const take = (command: string) => {
    const i = open.findIndex((o) => o.command === command);
    if (i < 0) throw new Error(`no open ${command} call`);
    return open.splice(i, 1)[0];
  };
  const recorder = () => {
    const r = recorders.at(-1);
    if (!r) throw new Error('no recorder');
    return r;
  };
  const emit = (event: string, payload: unknown) => {
    const h = handlers.get(event);
    if (!h) throw new Error(`nobody listens to ${event}`);
    h({ payload });
  };
  return {
    log,
    store,
    controller,
    handlers,
    show: () => emit('camera://visibility', { visible: true }),
    hide: () => emit('camera://visibility', { visible: false }),
    phase: (phase: string, projectId: string | null = null) =>
      emit('recorder://state', { phase, projectId, elapsedSec: 1.2, error: null }),
    cameraOpens: () => cameras.shift()!.resolve(stream),
    cameraFails: () => cameras.shift()!.reject(new DOMException('Requested device not found', 'NotFoundError')),
    answer: (command: string, value: unknown = null) => {
      log.push(['answered', command]);
      take(command).resolve(value);
    },
    fail: (command: string, message: string) => {
      log.push(['rejected', command]);
      take(command).reject(message);
    },
    chunk: (bytes: number[]) => recorder().ondataavailable!({ data: new Blob([new Uint8Array(bytes)]) }),
    recorderStops: () => recorder().onstop!({}),
    encoderHolds: (chunks: number[][]) => {
      recorder().held = chunks;
    },
    recorderErrors: () => recorder().onerror!({ error: new DOMException('boom', 'UnknownError') }),
    open,
  };
}

type H = ReturnType<typeof harness>;
type Step = (h: H) => void;

const b64 = (bytes: number[]) => Buffer.from(bytes).toString('base64');
const C1 = [0x1a, 0x45, 0xdf, 0xa3];
const C2 = [1, 2, 3];
const C3 = [255];

const OPEN: Entry = ['getUserMedia', expect.anything()];
const begin = (p = 'p1'): Entry => ['begin_camera_file', { projectId: p }];
const write = (bytes: number[], p = 'p1'): Entry => ['write_camera_chunk', { projectId: p, chunkB64: b64(bytes) }];
const finish = (success: boolean, p = 'p1'): Entry => ['finish_camera_file', { projectId: p, success }];
const ok = (command: string): Entry => ['answered', command];
const no = (command: string): Entry => ['rejected', command];
const CREATE: Entry = ['recorder.create', { mimeType: 'video/webm;codecs=vp8', videoBitsPerSecond: 4_000_000 }];
const START: Entry = ['recorder.start', 1000];
const STOP: Entry = ['recorder.stop'];
const REQUEST: Entry = ['recorder.requestData'];
const WAIT: Entry = ['wait', 200];
// The end of the screen recording: paused, asked for data until twice nothing new came, stopped.
const DRAINED_STOP: Entry[] = [['recorder.pause'], REQUEST, WAIT, REQUEST, WAIT, STOP];
const TRACK_STOP: Entry = ['track.stop'];
const warn = (text: string): Entry => ['warn', text];

// Steps that several rows share.
const previewOpen: Step[] = [(h) => h.show(), (h) => h.cameraOpens()];
const uploading: Step[] = [...previewOpen, (h) => h.phase('recording', 'p1'), (h) => h.answer('begin_camera_file')];
const uploadingLog: Entry[] = [OPEN, begin(), ok('begin_camera_file'), CREATE, START];
const view = (expected: Partial<CameraView>): Step => (h) => expect(h.store.getState()).toMatchObject(expected);

const SAVE_FAILED = '摄像头保存失败，原始数据已保留';

interface Row {
  name: string;
  steps: Step[];
  log: Entry[];
  end: Partial<CameraView>;
  supported?: (type: string) => boolean;
}

const rows: Row[] = [
  {
    name: 'camera on while idle: preview only; the upload begins at the first recording event',
    steps: [
      ...previewOpen,
      view({ statusText: '预览中', recording: false, errorText: null }),
      (h) => h.phase('idle'),
      (h) => h.phase('recording', 'p1'),
      view({ recording: false }),
      (h) => h.answer('begin_camera_file'),
      view({ statusText: 'REC', recording: true }),
      (h) => h.chunk(C1),
      (h) => h.answer('write_camera_chunk', 4),
      (h) => h.phase('finalizing'),
      (h) => h.chunk(C2),
      (h) => h.recorderStops(),
      (h) => h.answer('write_camera_chunk', 7),
      (h) => h.answer('finish_camera_file', true),
    ],
    log: [
      OPEN, begin(), ok('begin_camera_file'), CREATE, START,
      write(C1), ok('write_camera_chunk'), ...DRAINED_STOP, write(C2), ok('write_camera_chunk'),
      finish(true), ok('finish_camera_file'),
    ],
    end: { statusText: '预览中', recording: false, errorText: null },
  },
  {
    name: 'camera on during a recording: the upload begins once the camera opens',
    steps: [(h) => h.phase('recording', 'p1'), (h) => h.show(), (h) => h.cameraOpens(), (h) => h.answer('begin_camera_file')],
    log: [OPEN, begin(), ok('begin_camera_file'), CREATE, START],
    end: { statusText: 'REC', recording: true },
  },
  {
    name: 'camera on during a pause: the upload begins at resume',
    steps: [
      (h) => h.phase('paused', 'p1'),
      ...previewOpen,
      view({ statusText: '预览中' }),
      (h) => h.phase('recording', 'p1'),
      (h) => h.answer('begin_camera_file'),
    ],
    log: [OPEN, begin(), ok('begin_camera_file'), CREATE, START],
    end: { statusText: 'REC', recording: true },
  },
  {
    name: 'pause and resume follow the screen recording',
    steps: [...uploading, (h) => h.phase('paused', 'p1'), (h) => h.phase('paused', 'p1'), (h) => h.phase('recording', 'p1')],
    log: [...uploadingLog, ['recorder.pause'], ['recorder.resume']],
    end: { statusText: 'REC', recording: true },
  },
  {
    name: 'a pause before begin answers finishes that upload at once; resume begins a new one',
    steps: [
      ...previewOpen,
      (h) => h.phase('recording', 'p1'),
      (h) => h.phase('paused', 'p1'),
      (h) => h.answer('begin_camera_file'),
      (h) => h.phase('recording', 'p1'),
      (h) => h.answer('finish_camera_file', false),
      view({ statusText: '预览中', recording: false, errorText: null }),
      (h) => h.phase('recording', 'p1'),
      (h) => h.answer('begin_camera_file'),
    ],
    log: [
      OPEN, begin(), ok('begin_camera_file'), finish(false), ok('finish_camera_file'),
      begin(), ok('begin_camera_file'), CREATE, START,
    ],
    end: { statusText: 'REC', recording: true },
  },
  {
    name: 'a second recording event while begin is in flight does not begin again',
    steps: [...previewOpen, (h) => h.phase('recording', 'p1'), (h) => h.phase('recording', 'p1'), (h) => h.phase('recording', 'p1')],
    log: [OPEN, begin()],
    end: { statusText: '预览中', recording: false },
  },
  {
    name: 'a failed second chunk: nothing after it is sent, the finish reports failure',
    steps: [
      ...uploading,
      (h) => h.chunk(C1),
      (h) => h.answer('write_camera_chunk', 4),
      (h) => h.chunk(C2),
      (h) => h.fail('write_camera_chunk', '写入摄像头数据失败: No space left on device'),
      (h) => h.chunk(C3),
      (h) => h.phase('finalizing'),
      (h) => h.recorderStops(),
      (h) => h.answer('finish_camera_file', false),
    ],
    log: [
      ...uploadingLog, write(C1), ok('write_camera_chunk'), write(C2), no('write_camera_chunk'),
      warn('摄像头分块写入失败'), ...DRAINED_STOP, finish(false), ok('finish_camera_file'),
    ],
    end: { errorText: SAVE_FAILED, recording: false },
  },
  {
    name: 'a zero-byte chunk is never sent',
    steps: [...uploading, (h) => h.chunk([]), (h) => h.chunk(C2), (h) => h.answer('write_camera_chunk', 3)],
    log: [...uploadingLog, write(C2), ok('write_camera_chunk')],
    end: { statusText: 'REC' },
  },
  {
    name: 'stop with writes in flight: one write at a time, in order, the finish after the last',
    steps: [
      ...uploading,
      (h) => h.chunk(C1),
      (h) => h.chunk(C2),
      (h) => h.phase('finalizing'),
      (h) => h.chunk(C3),
      (h) => h.recorderStops(),
      (h) => h.answer('write_camera_chunk', 4),
      (h) => h.answer('write_camera_chunk', 7),
      (h) => h.answer('write_camera_chunk', 8),
      (h) => h.answer('finish_camera_file', true),
    ],
    log: [
      ...uploadingLog, write(C1), ...DRAINED_STOP, ok('write_camera_chunk'), write(C2), ok('write_camera_chunk'),
      write(C3), ok('write_camera_chunk'), finish(true), ok('finish_camera_file'),
    ],
    end: { statusText: '预览中', errorText: null, recording: false },
  },
  {
    name: 'at the end of the recording, what the encoder still held reaches the file before the finish',
    steps: [
      ...uploading,
      (h) => h.chunk(C1),
      (h) => h.answer('write_camera_chunk', 4),
      (h) => h.encoderHolds([C2, C3]),
      (h) => h.phase('finalizing'),
      (h) => h.answer('write_camera_chunk', 7),
      (h) => h.answer('write_camera_chunk', 8),
      (h) => h.recorderStops(),
      (h) => h.answer('finish_camera_file', true),
    ],
    log: [
      ...uploadingLog, write(C1), ok('write_camera_chunk'),
      // C2 came at the first request and C3 at the second; two more bring nothing: stopped.
      ['recorder.pause'], REQUEST, WAIT, REQUEST, WAIT, REQUEST, WAIT, REQUEST, WAIT, write(C2), STOP,
      ok('write_camera_chunk'), write(C3), ok('write_camera_chunk'), finish(true), ok('finish_camera_file'),
    ],
    end: { statusText: '预览中', errorText: null, recording: false },
  },
  {
    name: 'a refused begin is retried at the next recording event, without a finish',
    steps: [
      ...previewOpen,
      (h) => h.phase('recording', 'p1'),
      (h) => h.fail('begin_camera_file', '上一段摄像头数据还未保存完成'),
      view({ statusText: '录制启动失败', recording: false }),
      (h) => h.phase('recording', 'p1'),
      (h) => h.answer('begin_camera_file'),
    ],
    log: [OPEN, begin(), no('begin_camera_file'), warn('摄像头录制启动失败'), begin(), ok('begin_camera_file'), CREATE, START],
    end: { statusText: 'REC', recording: true },
  },
  {
    name: 'a failed finish warns and shows the save failure',
    steps: [
      ...uploading,
      (h) => h.phase('idle'),
      (h) => h.recorderStops(),
      (h) => h.fail('finish_camera_file', '收尾摄像头文件失败: Input/output error'),
    ],
    log: [...uploadingLog, ...DRAINED_STOP, finish(true), no('finish_camera_file'), warn('摄像头文件收尾失败')],
    end: { errorText: SAVE_FAILED },
  },
  {
    name: 'finish answering false after a clean upload (too little arrived) is a failed save',
    steps: [
      ...uploading,
      (h) => h.phase('finalizing'),
      (h) => h.chunk([0]),
      (h) => h.recorderStops(),
      (h) => h.answer('write_camera_chunk', 1),
      (h) => h.answer('finish_camera_file', false),
    ],
    log: [...uploadingLog, ...DRAINED_STOP, write([0]), ok('write_camera_chunk'), finish(true), ok('finish_camera_file')],
    end: { errorText: SAVE_FAILED },
  },
  {
    name: 'a recorder error: chunks not yet sent are dropped and the finish reports failure',
    steps: [
      ...uploading,
      (h) => h.chunk(C1),
      (h) => h.recorderErrors(),
      (h) => h.answer('write_camera_chunk', 4),
      (h) => h.chunk(C2),
      (h) => h.recorderStops(),
      (h) => h.answer('finish_camera_file', false),
    ],
    log: [...uploadingLog, write(C1), ok('write_camera_chunk'), finish(false), ok('finish_camera_file')],
    end: { errorText: SAVE_FAILED },
  },
  {
    name: 'an old save failure is cleared when the next upload starts',
    steps: [
      ...uploading,
      (h) => h.recorderErrors(),
      (h) => h.phase('idle'),
      (h) => h.recorderStops(),
      (h) => h.answer('finish_camera_file', false),
      view({ errorText: SAVE_FAILED }),
      (h) => h.phase('recording', 'p2'),
      (h) => h.answer('begin_camera_file'),
    ],
    log: [...uploadingLog, ...DRAINED_STOP, finish(false), ok('finish_camera_file'), begin('p2'), ok('begin_camera_file'), CREATE, START],
    end: { errorText: null, statusText: 'REC' },
  },
  {
    name: 'disposed while begin is in flight: the upload finishes as failed, no text changes',
    steps: [...previewOpen, (h) => h.phase('recording', 'p1'), (h) => h.controller.dispose(), (h) => h.answer('begin_camera_file')],
    log: [OPEN, begin(), TRACK_STOP, ok('begin_camera_file'), finish(false)],
    end: { statusText: '预览中', errorText: null, recording: false, stream: null },
  },
  {
    name: 'disposed while the camera opens: its tracks are stopped at once',
    steps: [(h) => h.show(), (h) => h.controller.dispose(), (h) => h.cameraOpens()],
    log: [OPEN, TRACK_STOP],
    end: { statusText: '启动中…', stream: null },
  },
  {
    name: 'switched off while the camera opens: its tracks are stopped at once',
    steps: [(h) => h.show(), (h) => h.hide(), (h) => h.cameraOpens(), (h) => h.phase('recording', 'p1')],
    log: [OPEN, TRACK_STOP],
    end: { statusText: '启动中…', stream: null },
  },
  {
    name: 'disposed while uploading: the stopping upload still finishes, no text changes',
    steps: [
      ...uploading,
      (h) => h.chunk(C1),
      (h) => h.controller.dispose(),
      (h) => h.recorderStops(),
      (h) => h.fail('write_camera_chunk', '写入摄像头数据失败: x'),
      (h) => h.answer('finish_camera_file', false),
    ],
    log: [
      ...uploadingLog, write(C1), STOP, TRACK_STOP, no('write_camera_chunk'), warn('摄像头分块写入失败'),
      finish(false), ok('finish_camera_file'),
    ],
    end: { statusText: 'REC', errorText: null, recording: false },
  },
  {
    name: 'no supported type: the recorder is made without one',
    supported: () => false,
    steps: uploading,
    log: [OPEN, begin(), ok('begin_camera_file'), ['recorder.create', { videoBitsPerSecond: 4_000_000 }], START],
    end: { statusText: 'REC' },
  },
  {
    name: 'camera unavailable: both texts say so, and no upload is attempted',
    steps: [(h) => h.show(), (h) => h.cameraFails(), (h) => h.phase('recording', 'p1')],
    log: [OPEN, warn('getUserMedia 失败')],
    end: { statusText: '摄像头不可用', errorText: '摄像头不可用', stream: null },
  },
  {
    name: 'switched off while uploading: the upload finishes with what was sent',
    steps: [
      ...uploading,
      (h) => h.chunk(C1),
      (h) => h.answer('write_camera_chunk', 4),
      (h) => h.hide(),
      (h) => h.chunk(C2),
      (h) => h.recorderStops(),
      (h) => h.answer('write_camera_chunk', 7),
      (h) => h.answer('finish_camera_file', true),
    ],
    log: [
      ...uploadingLog, write(C1), ok('write_camera_chunk'), STOP, TRACK_STOP, write(C2), ok('write_camera_chunk'),
      finish(true), ok('finish_camera_file'),
    ],
    end: { recording: false, stream: null, errorText: null },
  },
  {
    name: 'a failed finish after a refused start check is followed by the failure step',
    steps: [
      ...previewOpen,
      (h) => h.phase('recording', 'p1'),
      (h) => h.phase('idle'),
      (h) => h.answer('begin_camera_file'),
      (h) => h.fail('finish_camera_file', '收尾摄像头文件失败: x'),
      (h) => h.answer('finish_camera_file', false),
    ],
    log: [
      OPEN, begin(), ok('begin_camera_file'), finish(false), no('finish_camera_file'), finish(false),
      warn('摄像头录制启动失败'), ok('finish_camera_file'),
    ],
    end: { statusText: '录制启动失败', recording: false },
  },
];

describe('camera upload controller', () => {
  it.each(rows)('$name', async ({ steps, log, end, supported }) => {
    const h = harness(supported);
    await h.controller.start();
    expect(h.store.getState().listening).toBe(true);
    for (const step of steps) {
      step(h);
      await settle();
    }
    expect(h.log).toEqual(log);
    expect(h.store.getState()).toMatchObject(end);
    // Every begun upload is finished: nothing is left waiting for an answer.
    expect(h.open.map((o) => o.command)).toEqual(rowLeavesOpen(log));
  });

  it('stops listening when disposed', async () => {
    const h = harness();
    await h.controller.start();
    h.controller.dispose();
    expect([...h.handlers.keys()]).toEqual([]);
  });
});

/** The calls of a log that got no answer (the test left them open on purpose). */
function rowLeavesOpen(log: Entry[]): string[] {
  const open: string[] = [];
  for (const [what, ...rest] of log) {
    if (what === 'answered' || what === 'rejected') open.splice(open.indexOf(rest[0] as string), 1);
    else if (what.endsWith('_file') || what.endsWith('_chunk')) open.push(what);
  }
  return open;
}
