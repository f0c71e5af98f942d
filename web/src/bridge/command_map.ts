// Every command a page sends: its arguments (void: none) and its answer. The native side
// checks the arguments again; this table keeps the pages' calls and answers in one place.
import type { AudioDevices, CaptureSource, CropRect, ProjectSummary, RecorderStatus } from './wire';

type NoArgs = undefined;

export type StartRecordingArgs = {
  sourceId: string;
  fps?: number;
  systemAudio?: boolean;
  micDevice: string | null;
  crop: CropRect | null;
};

export type BeginExportArgs = {
  projectId: string;
  format: string;
  width: number;
  height: number;
  fps: number;
  hasAudio: boolean;
};

export interface CommandMap {
  list_capture_sources: { args: NoArgs; answer: CaptureSource[] };
  list_audio_devices: { args: NoArgs; answer: AudioDevices };
  recorder_state: { args: NoArgs; answer: RecorderStatus };
  start_recording: { args: StartRecordingArgs; answer: unknown };
  pause_recording: { args: NoArgs; answer: unknown };
  resume_recording: { args: NoArgs; answer: unknown };
  stop_recording: { args: NoArgs; answer: unknown };
  pick_capture_area: { args: NoArgs; answer: unknown };
  complete_area_pick: { args: CropRect; answer: unknown };
  cancel_area_pick: { args: NoArgs; answer: unknown };
  /** The rectangle announced before the frame page listened: [x, y, width, height] or null. */
  take_area_frame: { args: NoArgs; answer: unknown };
  hide_area_frame: { args: NoArgs; answer: unknown };
  show_camera: { args: NoArgs; answer: unknown };
  hide_camera: { args: NoArgs; answer: unknown };
  begin_camera_file: { args: { projectId: string }; answer: unknown };
  write_camera_chunk: { args: { projectId: string; chunkB64: string }; answer: unknown };
  /** false: too little arrived to make a camera track. */
  finish_camera_file: { args: { projectId: string; success: boolean }; answer: unknown };
  start_annotation: { args: NoArgs; answer: unknown };
  stop_annotation: { args: NoArgs; answer: unknown };
  show_recorder: { args: NoArgs; answer: unknown };
  hide_recorder: { args: NoArgs; answer: unknown };
  open_library: { args: { projectId: string | null }; answer: unknown };
  list_projects: { args: NoArgs; answer: ProjectSummary[] };
  /** A project id, or null when none waits. */
  take_pending_open: { args: NoArgs; answer: unknown };
  /** Whether Alt+Shift+R is this instance's: true or false. */
  record_shortcut_registered: { args: NoArgs; answer: unknown };
  rename_project: { args: { id: string; title: string }; answer: unknown };
  delete_project: { args: { id: string }; answer: unknown };
  /** The saved file's path, or null when the dialog was cancelled. */
  save_project_video_as: { args: { id: string }; answer: unknown };
  reveal_project_video: { args: { id: string }; answer: unknown };
  media_url: { args: { id: string; file: string }; answer: unknown };
  /** The chosen path, or null when the user cancelled or declined to replace a file. */
  choose_export_path: { args: { projectId: string; format: string }; answer: unknown };
  open_export_folder: { args: NoArgs; answer: unknown };
  begin_export: { args: BeginExportArgs; answer: unknown };
  write_export_frame: { args: { chunkB64: string }; answer: unknown };
  /** The loopback frame endpoint's address and token, or null when the native side has none. */
  open_export_frame_socket: { args: { connections: number }; answer: { url: string; token: string } | null };
  finish_export: { args: NoArgs; answer: unknown };
  abort_export: { args: NoArgs; answer: unknown };
  generate_captions: { args: { projectId: string }; answer: unknown };
  check_captions_env: { args: NoArgs; answer: unknown };
}

export type CommandName = keyof CommandMap;
/** The commands of an export session, in the order a run sends them. */
export type ExportCommand =
  | 'begin_export'
  | 'open_export_frame_socket'
  | 'write_export_frame'
  | 'finish_export'
  | 'abort_export';
/** The rest arguments of invoke for a command: none, or its one arguments object. */
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'] extends undefined ? [] : [CommandMap[K]['args']];
export type CommandAnswer<K extends CommandName> = CommandMap[K]['answer'];
