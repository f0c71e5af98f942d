// The export button's flow: the target file first, then the frame exporter on a snapshot
// of the editor taken at the press, so that edits made meanwhile cannot change part of a file.
import { EXPORT_FPS, type ExportOptions, type ExportResult } from '../export/export_video';
import { exportFrameCount } from '../export/export_frames';
import type { ZoomFragment } from '../engine/zoom';
import { failureText } from '../bridge/errors';
import type { EditorStore } from './editor_store';

export interface ExportDeps {
  exportVideo(options: ExportOptions): Promise<ExportResult>;
  chooseExportPath(projectId: string, format: string): Promise<unknown>;
  alert(text: string): void;
  /** The media-scheme address of a project file. */
  fileUrl(projectId: string, file: string): string;
  /** True once the editor has closed: its late failures are shown to nobody. */
  closed(): boolean;
}

function isAbort(failure: unknown): boolean {
  return typeof failure === 'object' && failure !== null && (failure as { name?: unknown }).name === 'AbortError';
}

function pathOf(result: ExportResult): string | null {
  if (typeof result === 'object' && result !== null && typeof (result as { path?: unknown }).path === 'string') {
    return (result as { path: string }).path;
  }
  return null;
}

/** Seconds to export: the project's, or the editor's where the project has none. */
function exportDuration(projectSecs: number, editorSecs: number): number {
  return Number.isFinite(projectSecs) && projectSecs > 0 ? projectSecs : editorSecs;
}

/** The exporter's options from the editor as it is now, apart from progress and cancel. */
function snapshotOptions(store: EditorStore, deps: ExportDeps): Omit<ExportOptions, 'onProgress' | 'signal'> {
  const s = store.getState();
  const { project, look, keyframes } = s;
  const fragments = s.fragments.map((f) => ({ ...f }));
  return {
    projectId: project.id,
    // The recording's own length, not the video element's: a fragmented file reads longer there.
    duration: exportDuration(project.durationSecs, s.duration),
    format: s.exportFormat,
    resolution: s.exportResolution,
    look: { ...look, faceCamPos: { ...look.faceCamPos } },
    videoUrl: deps.fileUrl(project.id, 'screen.mp4'),
    faceCamUrl: project.hasCamera && look.faceCam ? deps.fileUrl(project.id, 'camera.mp4') : undefined,
    cursorSamples: s.cursorTrack?.samples ?? [],
    fragments,
    // The keyframe map of the press: later edits replace the store's map, never this one.
    getKeyframes: (fragment: ZoomFragment) => keyframes.get(fragment.id) ?? [],
    captions: s.captionsVisible && s.captions ? s.captions : undefined,
    hasAudio: project.hasAudio,
  };
}

export async function startExport(store: EditorStore, deps: ExportDeps): Promise<void> {
  const actions = () => store.getState();
  const options = snapshotOptions(store, deps);
  const signal = actions().exportStarted();
  if (signal === null) return;
  try {
    const path = await deps.chooseExportPath(options.projectId, options.format);
    // null: the user cancelled the dialog or declined to replace a file.
    if (typeof path !== 'string' || signal.aborted) return;
    actions().exportTargetChosen(exportFrameCount(options.duration, EXPORT_FPS));
    const result = await deps.exportVideo({
      ...options,
      signal,
      onProgress: (done, total) => actions().exportProgressed(signal, done, total),
    });
    actions().exportDone(pathOf(result));
  } catch (failure) {
    actions().exportFailed();
    if (!isAbort(failure) && !deps.closed()) deps.alert(`导出失败：${failureText(failure)}`);
  } finally {
    actions().exportSettled();
  }
}

export function cancelExport(store: EditorStore): void {
  store.getState().cancelExport();
}

export async function openExportFolder(
  store: EditorStore,
  deps: { openExportFolder(): Promise<unknown>; alert(text: string): void },
): Promise<void> {
  if (store.getState().lastExportPath === null) return;
  try {
    await deps.openExportFolder();
  } catch (failure) {
    deps.alert(`打开文件夹失败：${failureText(failure)}`);
  }
}
