// Pure view functions of the recorder bar: labels, cuts, the level meter, the input badges
// and which view a phase shows.
import type { CaptureSource, Microphone, PickedArea, RecorderStatus } from './recorder_types';

export type RecorderView = 'setup' | 'recording' | 'saving';

/** A failed phase shows the set-up view (a new recording may start) with its text in the toast. */
export function viewForPhase(phase: string): RecorderView {
  if (phase === 'idle' || phase === 'failed') return 'setup';
  if (phase === 'recording' || phase === 'paused') return 'recording';
  return 'saving';
}

/**
 * The text a status change brings to the toast: a failed phase's error, once per failure, so
 * a dismissed notice does not come back with the next refresh of the same status.
 */
export function failureToShow(previous: RecorderStatus, next: RecorderStatus): string | null {
  if (next.phase !== 'failed' || !next.error) return null;
  if (previous.phase === 'failed' && previous.error === next.error) return null;
  return next.error;
}

/**
 * The first `max` UTF-16 units and "…" when the text is longer; a cut that would split a
 * surrogate pair keeps one unit less, so no half character shows.
 */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}

export const WINDOW_TITLE_MAX = 22;
export const MIC_NAME_MAX = 20;

export function displayLabel(s: CaptureSource): string {
  const { name, detail } = sourceLabelParts(s);
  return `${name} · ${detail}`;
}

/**
 * A source's label as the closed picker shows it: the name may give way (an ellipsis), the
 * detail (a display's size) never does.
 */
export interface SourceLabelParts {
  name: string;
  detail: string | null;
}

export function sourceLabelParts(s: CaptureSource): SourceLabelParts {
  if (s.kind === 'window') return { name: windowLabel(s), detail: null };
  return { name: `${s.title}${s.isPrimary ? '（主屏）' : ''}`, detail: `${s.width}×${s.height}` };
}

/**
 * What the closed source picker shows: the selected source, else (as the select itself does
 * when its value matches no option) the first entry of the list.
 */
export function shownSourceLabel(
  sources: readonly CaptureSource[],
  selectedId: string | null,
  loading: boolean,
): SourceLabelParts {
  const empty = emptySourceText(sources, loading);
  if (empty !== null) return { name: empty, detail: null };
  const displays = sources.filter((s) => s.kind === 'display');
  const windows = sources.filter((s) => s.kind === 'window');
  const shown = sources.find((s) => s.id === selectedId) ?? [...displays, ...windows][0];
  return sourceLabelParts(shown);
}

export function windowLabel(s: CaptureSource): string {
  return cutText(s.title, WINDOW_TITLE_MAX);
}

export function micLabel(m: Microphone): string {
  return cutText(m.name, MIC_NAME_MAX);
}

/** The lone entry of an empty source list, or null when there are sources. */
export function emptySourceText(sources: readonly CaptureSource[], loading: boolean): string | null {
  if (sources.length > 0) return null;
  return loading ? '正在加载…' : '无可用录制源';
}

export function chosenMic(microphones: readonly Microphone[], id: string | null): Microphone | null {
  if (id === null) return null;
  return microphones.find((m) => m.id === id) ?? null;
}

export function systemAudioText(on: boolean): string {
  return on ? '系统声音' : '系统声音 · 关';
}

export function systemAudioTitle(outputDevice: string | null): string {
  return outputDevice !== null ? `系统声音（来自 ${outputDevice}）` : '系统声音（未检测到输出设备）';
}

export function cameraText(on: boolean): string {
  return on ? '摄像头' : '摄像头 · 关';
}

export function micTitle(mic: Microphone | null): string {
  return mic ? `麦克风：${mic.name}` : '选择麦克风';
}

export function areaText(area: PickedArea): string {
  return `${area.crop.width}×${area.crop.height}`;
}

export const METER_HEIGHTS = [6, 10, 14, 18] as const;

/** Bar k is lit when the level is above 25 × k. */
export function litBars(level: number): boolean[] {
  return METER_HEIGHTS.map((_, k) => level > 25 * k);
}

export function showsMeter(phase: string, micListed: boolean): boolean {
  return phase === 'recording' && micListed;
}

export interface BadgeInputs {
  systemAudio: boolean;
  outputDevice: string | null;
  micListed: boolean;
  cameraEnabled: boolean;
  areaSet: boolean;
}

/** The marks of the inputs in use, or null when the group is absent (it can show empty). */
export function inputBadges(i: BadgeInputs): string[] | null {
  if (!i.systemAudio && !i.micListed && !i.cameraEnabled) return null;
  const marks: string[] = [];
  if (i.systemAudio && i.outputDevice !== null) marks.push('声');
  if (i.micListed) marks.push('麦');
  if (i.cameraEnabled) marks.push('摄');
  if (i.areaSet) marks.push('框');
  return marks;
}
