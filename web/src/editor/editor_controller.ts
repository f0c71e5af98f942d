// One open editor: its store, the page elements the preview hands back, and the
// operations that need them. Listeners, the opening's late answers and the flows all
// read the store when they run, never a value captured by an earlier render.
import { bridgedMediaFileUrl, commands, listen } from '../bridge/bindings';
import type { ProjectSummary } from '../bridge/wire';
import { readCursorTrack } from '../engine/cursor_track';
import { clamp } from '../engine/zoom';
import { exportVideo as defaultExportVideo, type ExportOptions, type ExportResult } from '../export/export_video';
import { startCaptionJob } from './caption_job';
import { clampSeek, editorKeyAction, keyTargetKind, timelineFraction, usableCaptions } from './editor_ops';
import { createEditorStore, type EditorStore } from './editor_store';
import { openExportFolder, startExport } from './export_flow';
import { KeyHolds } from './key_holds';
import { loadMediaJson } from './media_text';

export const VIDEO_ERROR_TEXT = '视频加载失败，请返回媒体库后重试。';
/** The face cam's centre stays inside these fractions of the frame. */
const FACE_CAM_MIN = 0.05;
const FACE_CAM_MAX = 0.95;

export interface EditorDeps {
  exportVideo(options: ExportOptions): Promise<ExportResult>;
  chooseExportPath(projectId: string, format: string): Promise<unknown>;
  openExportFolder(): Promise<unknown>;
  generateCaptions(projectId: string): Promise<unknown>;
  listen: typeof listen;
  alert(text: string): void;
  fileUrl(projectId: string, file: string): string;
}

export function defaultEditorDeps(exportVideo: EditorDeps['exportVideo'] = defaultExportVideo): EditorDeps {
  return {
    exportVideo,
    chooseExportPath: commands.chooseExportPath,
    openExportFolder: commands.openExportFolder,
    generateCaptions: commands.generateCaptions,
    listen,
    alert: (text) => window.alert(text),
    // Through the bridge, which knows the scheme's address (the page tests serve it over http).
    fileUrl: bridgedMediaFileUrl,
  };
}

interface ElementRef<T> {
  current: T | null;
}

/** What the face-cam handlers read of a pointer event. */
export interface FaceCamPointer {
  button: number;
  pointerId: number;
  clientX: number;
  clientY: number;
  currentTarget: EventTarget | null;
}

export class EditorController {
  readonly store: EditorStore;
  readonly video: ElementRef<HTMLVideoElement> = { current: null };
  readonly faceCam: ElementRef<HTMLVideoElement> = { current: null };
  readonly stage: ElementRef<HTMLDivElement> = { current: null };
  readonly timeline: ElementRef<HTMLDivElement> = { current: null };
  /** Ends when the editor closes: late failures of its export are shown to nobody. */
  private life = new AbortController();
  /** The keys held down, to tell a held key's repeats from presses. */
  private readonly keys = new KeyHolds();

  constructor(
    readonly project: ProjectSummary,
    private readonly deps: EditorDeps,
  ) {
    this.store = createEditorStore(project);
  }

  /** The timeline element's callback ref. */
  attachTimeline = (element: HTMLDivElement | null): void => {
    this.timeline.current = element;
  };

  /** The media-scheme address of one of the project's files. */
  fileUrl(file: string): string {
    return this.deps.fileUrl(this.project.id, file);
  }

  /** The mount effect: loads the project's files and listens; the answer closes the editor. */
  open(): () => void {
    // Each run of the effect has its own signal: under strict mode the first run closes at once.
    const life = new AbortController();
    this.life = life;
    void this.loadFiles(life.signal);

    const video = this.video.current;
    const onPlay = () => {
      this.store.getState().setPlaying(true);
      const face = this.faceCam.current;
      if (face && face.paused) face.play().catch(() => {});
    };
    const onPause = () => {
      this.store.getState().setPlaying(false);
      this.faceCam.current?.pause();
    };
    video?.addEventListener('play', onPlay);
    video?.addEventListener('pause', onPause);
    video?.addEventListener('ended', onPause);
    const onKey = (event: KeyboardEvent) => this.handleKey(event);
    const onKeyUp = (event: KeyboardEvent) => this.keys.release(event.code, event.timeStamp);
    const onBlur = () => this.keys.clear();
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('blur', onBlur);

    return () => {
      life.abort();
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('blur', onBlur);
      video?.removeEventListener('play', onPlay);
      video?.removeEventListener('pause', onPause);
      video?.removeEventListener('ended', onPause);
      video?.pause();
      this.store.getState().retireJobs();
    };
  }

  private async loadFiles(closed: AbortSignal): Promise<void> {
    const { id } = this.project;
    const cursor = await loadMediaJson(this.deps.fileUrl(id, 'cursor.json'));
    if (closed.aborted) return;
    if (cursor !== undefined) {
      const read = readCursorTrack(cursor);
      if (read.ok) this.store.getState().setCursorTrack(read.track);
    }
    const captions = await loadMediaJson(this.deps.fileUrl(id, 'captions.json'));
    if (closed.aborted) return;
    // An element without finite times or a text would throw in the preview's loop.
    const usable = usableCaptions(captions);
    if (usable.length > 0) this.store.getState().setCaptions(usable);
  }

  handleKey(event: KeyboardEvent): void {
    const repeat = this.keys.press(event.code, event.repeat, event.timeStamp);
    // While an export runs the overlay owns the window.
    if (this.store.getState().exporting) return;
    const action = editorKeyAction(event.code, keyTargetKind(event.target), repeat);
    if (action === 'toggle-playback') {
      event.preventDefault();
      this.togglePlayback();
    } else if (action === 'delete-fragment') {
      this.store.getState().deleteSelectedFragment();
    }
  }

  togglePlayback(): void {
    const video = this.video.current;
    if (!video) return;
    if (video.paused) video.play().catch((failure) => console.error('播放失败', failure));
    else video.pause();
  }

  seekTo(t: number): void {
    const target = clampSeek(t, this.store.getState().duration);
    const video = this.video.current;
    if (video) video.currentTime = target;
    this.store.getState().setCurrentTime(target);
    const face = this.faceCam.current;
    if (face && Number.isFinite(face.duration)) face.currentTime = Math.min(target, face.duration);
  }

  pressTimeline(clientX: number): void {
    const timeline = this.timeline.current;
    if (!timeline) return;
    const box = timeline.getBoundingClientRect();
    this.seekTo(timelineFraction(clientX, box.left, box.width) * this.store.getState().duration);
  }

  onLoadedMetadata = (): void => {
    const video = this.video.current;
    if (!video) return;
    video.volume = 1;
    const duration = Number.isFinite(video.duration) ? video.duration : this.project.durationSecs;
    this.store.getState().videoLoaded(duration);
  };

  onTimeUpdate = (): void => {
    const video = this.video.current;
    if (video) this.store.getState().setCurrentTime(video.currentTime);
  };

  onVideoError = (): void => {
    this.store.getState().videoFailed(VIDEO_ERROR_TEXT);
  };

  onFaceCamPointerDown = (event: FaceCamPointer): void => {
    if (event.button !== 0) return;
    this.store.getState().setDraggingFaceCam(true);
    const bubble = event.currentTarget as Element | null;
    try {
      bubble?.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the drag ends with its up.
    }
  };

  onFaceCamPointerMove = (event: FaceCamPointer): void => {
    if (!this.store.getState().draggingFaceCam) return;
    const stage = this.stage.current;
    if (!stage) return;
    const box = stage.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return;
    const x = clamp((event.clientX - box.left) / box.width, FACE_CAM_MIN, FACE_CAM_MAX);
    const y = clamp((event.clientY - box.top) / box.height, FACE_CAM_MIN, FACE_CAM_MAX);
    this.store.getState().setLook({ faceCamPos: { x, y } });
  };

  onFaceCamPointerUp = (): void => {
    this.store.getState().setDraggingFaceCam(false);
  };

  startExport(): Promise<void> {
    return startExport(this.store, {
      exportVideo: this.deps.exportVideo,
      chooseExportPath: this.deps.chooseExportPath,
      alert: this.deps.alert,
      fileUrl: this.deps.fileUrl,
      closed: () => this.life.signal.aborted,
    });
  }

  cancelExport(): void {
    this.store.getState().cancelExport();
  }

  openExportFolder(): Promise<void> {
    return openExportFolder(this.store, this.deps);
  }

  closeExportCard(): void {
    this.store.getState().closeExportCard();
  }

  startCaptionJob(): Promise<void> {
    return startCaptionJob(this.store, this.deps);
  }
}
