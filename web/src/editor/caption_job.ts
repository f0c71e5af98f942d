// A caption job started from the captions panel. Its results count only while its number
// is the editor's current caption generation: a newer job or closing the editor makes it
// stale, and the native job, which cannot be stopped, then runs to its end unheard.
import type { listen as bridgeListen, Subscription } from '../bridge/bindings';
import { parseCaptionProgress } from '../bridge/events';
import { failureText } from '../bridge/errors';
import { usableCaptions } from './editor_ops';
import type { CaptionProgress, EditorStore } from './editor_store';

export const CAPTION_PROGRESS_EVENT = 'captions://progress';
export { NO_SPEECH_TEXT } from './editor_store';

export interface CaptionJobDeps {
  generateCaptions(projectId: string): Promise<unknown>;
  listen: typeof bridgeListen;
}

/** The progress an event carries for this project, or null for another project's or a malformed one. */
export function progressFor(projectId: string, payload: unknown): CaptionProgress | null {
  const event = parseCaptionProgress(payload);
  if (event === null || event.projectId !== projectId) return null;
  return { phase: event.phase, progress: event.progress };
}

export async function startCaptionJob(store: EditorStore, deps: CaptionJobDeps): Promise<void> {
  const actions = () => store.getState();
  const projectId = actions().project.id;
  const job = actions().captionJobStarted();
  if (job === null) return;
  let subscription: Subscription | null = null;
  try {
    subscription = deps.listen(CAPTION_PROGRESS_EVENT, (event) => {
      const progress = progressFor(projectId, event);
      if (progress) actions().captionJobProgressed(job, progress);
    });
    await subscription.ready;
    if (!actions().isCurrentCaptionJob(job)) return;
    const answer = await deps.generateCaptions(projectId);
    actions().captionJobAnswered(job, usableCaptions(answer));
  } catch (failure) {
    actions().captionJobFailed(job, `字幕生成失败：${failureText(failure)}`);
  } finally {
    subscription?.dispose();
    actions().captionJobEnded(job);
  }
}
