// The pages' one door to the native side: typed calls and events over window.__BRIVEL__, the
// command table the pages share, the window's moves and menus. Every rejection here is a
// BridgeError carrying the native text.
import type { CommandAnswer, CommandArgs, CommandName, StartRecordingArgs } from './command_map';
import { BridgeError, toBridgeError } from './errors';
import { EVENT_PARSERS, type EventMap, type EventName } from './events';
import { mediaUrl } from './native';
import type { BrivelBridge, InputRect, MenuItem, ResizeEdge } from './types';
import type { CropRect } from './wire';

const NO_BRIDGE = '页面桥不可用';

/** The bridge object, read at each call: tests and the app install it after this module loads. */
function bridge(): BrivelBridge {
  const b = window.__BRIVEL__;
  if (!b) throw new BridgeError(NO_BRIDGE);
  return b;
}

/** Runs a call on the bridge object; a missing bridge and every rejection become BridgeErrors. */
function through<T>(call: (b: BrivelBridge) => Promise<T>): Promise<T> {
  try {
    return call(bridge()).catch((e: unknown) => Promise.reject(toBridgeError(e)));
  } catch (e) {
    return Promise.reject(toBridgeError(e));
  }
}

/** True while the page runs inside the app (or a test installed a bridge). */
export function hasBridge(): boolean {
  return window.__BRIVEL__ !== undefined;
}

/** Calls a command; the answer is the table's type, as the native side sent it. */
export function invoke<K extends CommandName>(command: K, ...args: CommandArgs<K>): Promise<CommandAnswer<K>> {
  return through((b) => b.invoke<CommandAnswer<K>>(command, args[0] as Record<string, unknown> | undefined));
}

/** A listener: dispose() stops it, also before its registration has finished. */
export interface Subscription {
  dispose(): void;
  /** Settles once the listener is registered; rejects with the registration's BridgeError. */
  readonly ready: Promise<void>;
}

/**
 * Hears every emission of `event` whose payload its parser accepts, and hands the handler the
 * parsed payload. Disposing before the registration completes removes it once it does.
 */
export function listen<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): Subscription {
  let disposed = false;
  let stop: (() => void) | null = null;
  const parse = EVENT_PARSERS[event] as (payload: unknown) => EventMap[E] | null;
  const ready = through((b) =>
    b.listen(event, (e) => {
      const payload = parse(e.payload);
      if (payload !== null) handler(payload);
    }),
  ).then((unlisten) => {
    if (disposed) unlisten();
    else stop = unlisten;
  });
  // A registration nobody waits for may fail quietly; who awaits `ready` still hears it.
  ready.catch(() => {});
  return {
    ready,
    dispose() {
      disposed = true;
      stop?.();
      stop = null;
    },
  };
}

/** Moves the window with the pointer (a press on the page starts it). */
export function startDragging(): Promise<void> {
  return through((b) => b.window.startDragging());
}

/** Resizes the window from one edge with the pointer. */
export function startResizeDragging(edge: ResizeEdge): Promise<void> {
  return through((b) => b.window.startResizeDragging(edge));
}

/**
 * Sets the parts of the window that take the pointer; null when the bridge cannot (a plain
 * browser, an older shell), so the caller leaves the whole window taking it.
 */
export function inputRegionSetter(): ((rects: InputRect[] | null) => Promise<void>) | null {
  const windowOps = window.__BRIVEL__?.window;
  const setInputRegion = windowOps?.setInputRegion;
  if (!windowOps || !setInputRegion) return null;
  return (rects) => through(() => setInputRegion.call(windowOps, rects));
}

/** Pops a native menu up at (x, y) in the window's logical pixels; the chosen id or null. */
export function popupMenu(items: MenuItem[], x: number, y: number): Promise<string | null> {
  return through((b) => b.menu.popup(items, x, y));
}

/** The media scheme's address of a project's file. */
export function mediaFileUrl(projectId: string, file: string): string {
  return mediaUrl(`${projectId}/${file}`);
}

/** The same address as the bridge object gives it (the page tests serve it over http). */
export function bridgedMediaFileUrl(projectId: string, file: string): string {
  return window.__BRIVEL__?.mediaUrl(`${projectId}/${file}`) ?? mediaFileUrl(projectId, file);
}

export interface StartRecordingOptions {
  fps?: number;
  systemAudio?: boolean;
  micDevice?: string | null;
  crop?: CropRect | null;
}

export const commands = {
  listCaptureSources: () => invoke('list_capture_sources'),
  listAudioDevices: () => invoke('list_audio_devices'),
  recorderState: () => invoke('recorder_state'),
  startRecording: (sourceId: string, options: StartRecordingOptions = {}) => {
    const args: StartRecordingArgs = {
      sourceId,
      ...(options.fps !== undefined && { fps: options.fps }),
      ...(options.systemAudio !== undefined && { systemAudio: options.systemAudio }),
      micDevice: options.micDevice ?? null,
      crop: options.crop ?? null,
    };
    return invoke('start_recording', args);
  },
  pickCaptureArea: () => invoke('pick_capture_area'),
  completeAreaPick: (crop: CropRect) => invoke('complete_area_pick', crop),
  hideAreaFrame: () => invoke('hide_area_frame'),
  takeAreaFrame: () => invoke('take_area_frame'),
  cancelAreaPick: () => invoke('cancel_area_pick'),
  showCamera: () => invoke('show_camera'),
  hideCamera: () => invoke('hide_camera'),
  beginCameraFile: (projectId: string) => invoke('begin_camera_file', { projectId }),
  writeCameraChunk: (projectId: string, chunkB64: string) => invoke('write_camera_chunk', { projectId, chunkB64 }),
  finishCameraFile: (projectId: string, success: boolean) => invoke('finish_camera_file', { projectId, success }),
  startAnnotation: () => invoke('start_annotation'),
  stopAnnotation: () => invoke('stop_annotation'),
  generateCaptions: (projectId: string) => invoke('generate_captions', { projectId }),
  checkCaptionsEnv: () => invoke('check_captions_env'),
  pauseRecording: () => invoke('pause_recording'),
  resumeRecording: () => invoke('resume_recording'),
  stopRecording: () => invoke('stop_recording'),
  listProjects: () => invoke('list_projects'),
  renameProject: (id: string, title: string) => invoke('rename_project', { id, title }),
  deleteProject: (id: string) => invoke('delete_project', { id }),
  saveProjectVideoAs: (id: string) => invoke('save_project_video_as', { id }),
  revealProjectVideo: (id: string) => invoke('reveal_project_video', { id }),
  chooseExportPath: (projectId: string, format: string) => invoke('choose_export_path', { projectId, format }),
  openExportFolder: () => invoke('open_export_folder'),
  openLibrary: (projectId?: string | null) => invoke('open_library', { projectId: projectId ?? null }),
  takePendingOpen: () => invoke('take_pending_open'),
  recordShortcutRegistered: () => invoke('record_shortcut_registered'),
  showRecorder: () => invoke('show_recorder'),
  hideRecorder: () => invoke('hide_recorder'),
  mediaUrl: (id: string, file: string) => invoke('media_url', { id, file }),
};

export type Commands = typeof commands;

/** 5:09, 0:00, 1:05:09; negative and non-finite values count as 0. */
export function formatDuration(seconds: number): string {
  const t = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}
