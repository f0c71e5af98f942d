// A caption job started from the captions panel. Its results count only while its number
// is the editor's current caption generation: a newer job or closing the editor makes it
// stale, and the native job, which cannot be stopped, then runs to its end unheard.
import type { EventHandler, Unlisten } from '../bridge/types';
import { failureText, usableCaptions } from './editor_ops';
import type { CaptionProgress, EditorStore } from './editor_store';

export const CAPTION_PROGRESS_EVENT = 'captions://progress';
export const NO_SPEECH_TEXT = '未识别到语音，请确认录音中有清晰的人声。';

export interface CaptionJobDeps {
  generateCaptions(projectId: string): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

/** The progress an event carries for this project, or null for another project's or a malformed one. */
export function progressFor(projectId: string, payload: unknown): CaptionProgress | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { projectId: id, phase, progress } = payload as Record<string, unknown>;
  if (id !== projectId || typeof phase !== 'string' || typeof progress !== 'number' || !Number.isFinite(progress)) {
    return null;
  }
  return { phase, progress };
}

export async function startCaptionJob(store: EditorStore, deps: CaptionJobDeps): Promise<void> {
  const at = store.getState();
  if (at.captionProgress !== null) return;
  const projectId = at.project.id;
  const job = at.captionGeneration + 1;
  const current = () => store.getState().captionGeneration === job;
  store.setState({ captionGeneration: job, captionError: null, captionProgress: { phase: 'preparing', progress: 0 } });
  let unlisten: Unlisten | null = null;
  try {
    unlisten = await deps.listen(CAPTION_PROGRESS_EVENT, (event) => {
      const progress = progressFor(projectId, event.payload);
      if (progress && current()) store.setState({ captionProgress: progress });
    });
    if (!current()) return;
    const answer = await deps.generateCaptions(projectId);
    if (!current()) return;
    const captions = usableCaptions(answer);
    if (captions.length > 0) store.setState({ captions, captionsVisible: true });
    else store.setState({ captionError: NO_SPEECH_TEXT });
  } catch (failure) {
    if (current()) store.setState({ captionError: `字幕生成失败：${failureText(failure)}` });
  } finally {
    unlisten?.();
    if (current()) store.setState({ captionProgress: null });
  }
}
