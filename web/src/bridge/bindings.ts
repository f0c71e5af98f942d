// The command table the library and recorder pages share, and two small helpers.
import { mediaUrl } from './native';
import type { BrivelBridge } from './types';

function bridge(): BrivelBridge {
  const b = window.__BRIVEL__;
  if (!b) throw new Error('页面桥不可用');
  return b;
}

/** Calls a command through the page bridge (a missing bridge rejects). */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke<T>(command, args);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : e);
  }
}

export interface StartRecordingOptions {
  fps?: number;
  systemAudio?: boolean;
  micDevice?: string | null;
  crop?: unknown;
}

export const commands = {
  listCaptureSources: () => invoke('list_capture_sources'),
  listAudioDevices: () => invoke('list_audio_devices'),
  recorderState: () => invoke('recorder_state'),
  startRecording: (sourceId: string, options: StartRecordingOptions = {}) => {
    const args: Record<string, unknown> = { sourceId };
    if (options.fps !== undefined) args.fps = options.fps;
    if (options.systemAudio !== undefined) args.systemAudio = options.systemAudio;
    args.micDevice = options.micDevice ?? null;
    args.crop = options.crop ?? null;
    return invoke('start_recording', args);
  },
  pickCaptureArea: () => invoke('pick_capture_area'),
  hideAreaFrame: () => invoke('hide_area_frame'),
  takeAreaFrame: () => invoke('take_area_frame'),
  cancelAreaPick: () => invoke('cancel_area_pick'),
  showCamera: () => invoke('show_camera'),
  hideCamera: () => invoke('hide_camera'),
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
  showRecorder: () => invoke('show_recorder'),
  hideRecorder: () => invoke('hide_recorder'),
  mediaUrl: (id: string, file: string) => invoke('media_url', { id, file }),
};

/** The media scheme's address of a project's file. */
export function mediaFileUrl(projectId: string, file: string): string {
  return mediaUrl(`${projectId}/${file}`);
}

/** 5:09, 0:00, 1:05:09; negative and non-finite values count as 0. */
export function formatDuration(seconds: number): string {
  const t = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}
