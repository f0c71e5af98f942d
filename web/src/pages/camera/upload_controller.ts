// Opens the camera for the bubble and uploads its recording to the project while the
// screen recording runs. Created once at page start, outside React; every outside
// facility comes in through `CameraDeps`, so the whole flow runs under test without a
// browser.
import type { Commands, listen as bridgeListen } from '../../bridge/bindings';
import type { RecorderStatus } from '../../bridge/wire';
import {
  CAMERA_CHUNK_INTERVAL_MS,
  CAMERA_CONSTRAINTS,
  CAMERA_VIDEO_BITS_PER_SECOND,
  chunkToBase64,
  pickCameraMimeType,
} from './camera_media';
import type { CameraStore, CameraStream } from './camera_store';

export const TEXT = {
  unavailable: '摄像头不可用',
  preview: '预览中',
  recording: 'REC',
  paused: '已暂停',
  startFailed: '录制启动失败',
  saveFailed: '摄像头保存失败，原始数据已保留',
} as const;

export const WARNING = {
  getUserMedia: 'getUserMedia 失败',
  chunk: '摄像头分块写入失败',
  start: '摄像头录制启动失败',
  finish: '摄像头文件收尾失败',
} as const;

/** The part of a MediaRecorder the upload drives. */
export interface CameraRecorder {
  readonly state: 'inactive' | 'recording' | 'paused';
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onstop: ((event: unknown) => void) | null;
  start(timeslice: number): void;
  stop(): void;
  pause(): void;
  resume(): void;
  requestData(): void;
}

/**
 * At the end of the screen recording the web view's encoder may still hold frames captured
 * before it (under load, up to a couple of seconds), and stop() would drop them. Paused, the
 * recorder takes no new frame but still writes those; once asking for data twice in a row
 * brings nothing new, all of them are in. Bounded, so the saving never waits on a stuck one.
 */
export const DRAIN_POLL_MS = 200;
export const DRAIN_MAX_POLLS = 25;

export interface RecorderOptions {
  mimeType?: string;
  videoBitsPerSecond: number;
}

export interface RecorderFactory {
  isTypeSupported(type: string): boolean;
  create(stream: CameraStream, options: RecorderOptions): CameraRecorder;
}

export type CameraCommands = Pick<Commands, 'beginCameraFile' | 'writeCameraChunk' | 'finishCameraFile'>;

export interface CameraDeps {
  getUserMedia(constraints: MediaStreamConstraints): Promise<CameraStream>;
  recorders: RecorderFactory;
  commands: CameraCommands;
  listen: typeof bridgeListen;
  console: { warn(...data: unknown[]): void };
  /** Waits between the drain's requests; a timer unless a test steps it. */
  wait?: (ms: number) => Promise<void>;
}

interface Upload {
  projectId: string;
  chain: Promise<void>;
  failed: boolean;
  failure: unknown;
  chunks: number; // non-empty chunks delivered so far
}

export interface CameraController {
  /** Listens to the two events; resolves once both listeners are in place. */
  start(): Promise<void>;
  startCameraPreview(): Promise<void>;
  stopCameraPreview(): void;
  /** `drain`: let the encoder's last frames reach the file first (the screen recording ended). */
  stopCameraUpload(drain?: boolean): void;
  beginCameraUpload(projectId: string): Promise<void>;
  onVisibility(visible: boolean): void;
  onRecorderState(status: RecorderStatus): void;
  /** Teardown: stops the listeners, any upload and the camera. */
  dispose(): void;
}

export function createCameraController(deps: CameraDeps, store: CameraStore): CameraController {
  let stream: CameraStream | null = null;
  let recorder: CameraRecorder | null = null;
  let upload: Upload | null = null; // the recorder's
  const wait = deps.wait ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  // Ends at dispose(): late answers then change nothing the page shows.
  const life = new AbortController();
  const { signal } = life;
  let uploadStarting = false;
  let lastStatus: RecorderStatus | null = null;
  // The camera is wanted (shown) and a request is under way: a second show waits for that
  // request, and a hide meanwhile closes what it brings.
  let wanted = false;
  let opening = false;
  const subscriptions: { dispose(): void }[] = [];

  const set = store.setState;
  const stopTracks = (s: CameraStream) => {
    for (const track of s.getTracks()) track.stop();
  };

  async function startCameraPreview(): Promise<void> {
    wanted = true;
    if (stream || opening || signal.aborted) return;
    opening = true;
    let opened: CameraStream;
    try {
      opened = await deps.getUserMedia(CAMERA_CONSTRAINTS);
    } catch (e) {
      opening = false;
      if (!signal.aborted) set({ errorText: TEXT.unavailable, statusText: TEXT.unavailable });
      deps.console.warn(WARNING.getUserMedia, e);
      return;
    }
    opening = false;
    if (signal.aborted || !wanted) {
      stopTracks(opened);
      return;
    }
    stream = opened;
    set({ stream: opened, errorText: null, statusText: TEXT.preview });
    if (lastStatus?.phase === 'recording' && lastStatus.projectId) {
      void beginCameraUpload(lastStatus.projectId);
    }
  }

  async function drainThenStop(rec: CameraRecorder, up: Upload): Promise<void> {
    if (rec.state === 'recording') rec.pause();
    let quiet = 0;
    for (let polls = 0; quiet < 2 && polls < DRAIN_MAX_POLLS && rec.state !== 'inactive'; polls++) {
      const seen = up.chunks;
      rec.requestData();
      await wait(DRAIN_POLL_MS);
      quiet = up.chunks === seen ? quiet + 1 : 0;
    }
    // Switched off meanwhile: its tracks ended it already.
    if (rec.state !== 'inactive') rec.stop();
  }

  function stopCameraUpload(drain = false): void {
    const rec = recorder;
    const up = upload;
    if (rec && rec.state !== 'inactive') {
      if (drain && up) void drainThenStop(rec, up);
      else rec.stop();
    }
    const hadRecorder = recorder !== null;
    recorder = null;
    upload = null;
    set({ recording: false, paused: false });
    // The upload is over but the camera stays open: back to the preview's own text.
    if (hadRecorder && stream && !signal.aborted) set({ statusText: TEXT.preview });
  }

  function stopCameraPreview(): void {
    wanted = false;
    stopCameraUpload();
    if (stream) stopTracks(stream);
    stream = null;
    set({ stream: null });
  }

  function finishUpload(upload: Upload): void {
    void upload.chain.then(async () => {
      try {
        const saved = await deps.commands.finishCameraFile(upload.projectId, !upload.failed);
        // false without a failure: too little arrived to make a camera track.
        if ((upload.failed || saved === false) && !signal.aborted) set({ errorText: TEXT.saveFailed });
      } catch (e) {
        deps.console.warn(WARNING.finish, e);
        if (!signal.aborted) set({ errorText: TEXT.saveFailed });
      }
    });
  }

  function wireRecorder(rec: CameraRecorder, upload: Upload): void {
    rec.ondataavailable = (event) => {
      const chunk = event.data;
      if (!chunk || chunk.size === 0) return;
      upload.chunks += 1;
      upload.chain = upload.chain.then(async () => {
        if (upload.failed) return;
        try {
          const chunkB64 = await chunkToBase64(chunk);
          await deps.commands.writeCameraChunk(upload.projectId, chunkB64);
        } catch (e) {
          upload.failed = true;
          upload.failure = e;
          deps.console.warn(WARNING.chunk, e);
        }
      });
    };
    rec.onerror = (event) => {
      if (upload.failed) return;
      upload.failed = true;
      upload.failure = (event as { error?: unknown } | null)?.error ?? event;
    };
    rec.onstop = () => finishUpload(upload);
  }

  async function beginCameraUpload(projectId: string): Promise<void> {
    if (uploadStarting || recorder || !stream || signal.aborted) return;
    uploadStarting = true;
    let begun = false;
    try {
      await deps.commands.beginCameraFile(projectId);
      begun = true;
      if (signal.aborted || lastStatus?.phase !== 'recording' || lastStatus.projectId !== projectId || !stream) {
        await deps.commands.finishCameraFile(projectId, false);
        return;
      }
      const mimeType = pickCameraMimeType((t) => deps.recorders.isTypeSupported(t));
      const options: RecorderOptions = { videoBitsPerSecond: CAMERA_VIDEO_BITS_PER_SECOND };
      if (mimeType) options.mimeType = mimeType;
      const rec = deps.recorders.create(stream, options);
      const made: Upload = { projectId, chain: Promise.resolve(), failed: false, failure: undefined, chunks: 0 };
      wireRecorder(rec, made);
      rec.start(CAMERA_CHUNK_INTERVAL_MS);
      recorder = rec;
      upload = made;
      // A failure of an earlier upload would otherwise cover the one being recorded now.
      set({ recording: true, paused: false, statusText: TEXT.recording, errorText: null });
    } catch (e) {
      if (begun) deps.commands.finishCameraFile(projectId, false).catch(() => {});
      deps.console.warn(WARNING.start, e);
      if (!signal.aborted) set({ statusText: TEXT.startFailed });
    } finally {
      uploadStarting = false;
    }
  }

  function onRecorderState(status: RecorderStatus): void {
    lastStatus = status;
    const rec = recorder;
    switch (status.phase) {
      case 'recording':
        if (rec?.state === 'paused') rec.resume();
        else if (!rec && status.projectId) void beginCameraUpload(status.projectId);
        if (rec && store.getState().paused) set({ paused: false, statusText: TEXT.recording });
        break;
      case 'paused':
        if (rec?.state === 'recording') rec.pause();
        // Nothing is being recorded: no REC and no pulsing dot until the recording resumes.
        if (rec && !store.getState().paused) set({ paused: true, statusText: TEXT.paused });
        break;
      default:
        if (rec) stopCameraUpload(true);
    }
  }

  function onVisibility(visible: boolean): void {
    if (visible) void startCameraPreview();
    else stopCameraPreview();
  }

  return {
    async start() {
      const visibility = deps.listen('camera://visibility', onVisibility);
      const state = deps.listen('recorder://state', onRecorderState);
      subscriptions.push(visibility, state);
      if (signal.aborted) {
        visibility.dispose();
        state.dispose();
        return;
      }
      await Promise.all([visibility.ready, state.ready]);
      if (!signal.aborted) set({ listening: true });
    },
    startCameraPreview,
    stopCameraPreview,
    stopCameraUpload,
    beginCameraUpload,
    onVisibility,
    onRecorderState,
    dispose() {
      if (signal.aborted) return;
      life.abort();
      for (const s of subscriptions.splice(0)) s.dispose();
      stopCameraPreview();
    },
  };
}
