// Pure operations on the editor's data: the zoom fragment list, the playhead and the
// texts the view shows. The store applies them; nothing here touches the page.
import { HAND_FRAGMENT_DEFAULTS, clamp, suggestZoomFragments, type ZoomFragment } from '../engine/zoom';
import type { CursorSample } from '../engine/cursor_track';
import type { Caption } from '../engine/scene';

/** A fragment shorter than this is never added by hand. */
export const SHORTEST_HAND_FRAGMENT_SEC = 0.8;
const HAND_FRAGMENT_SEC = 4;

/** Stable sort by start: fragments with equal starts keep their order. */
export function sortByStart(fragments: readonly ZoomFragment[]): ZoomFragment[] {
  return fragments
    .map((f, i) => [f, i] as const)
    .sort((a, b) => a[0].start - b[0].start || a[1] - b[1])
    .map(([f]) => f);
}

/** The fragment a press of "＋ 缩放片段" adds at the playhead, or null when there is no room. */
export function fragmentAtPlayhead(currentTime: number, duration: number, id: string): ZoomFragment | null {
  const start = Math.min(currentTime, Math.max(0, duration - 1));
  const end = Math.min(duration, start + HAND_FRAGMENT_SEC);
  if (!(end - start >= SHORTEST_HAND_FRAGMENT_SEC)) return null;
  return { id, start, end, ...HAND_FRAGMENT_DEFAULTS };
}

export interface FragmentEdit {
  fragments: ZoomFragment[];
  selectedFragmentId: string | null;
}

/** Adds a hand-made fragment at the playhead and selects it; null when nothing is added. */
export function addAtPlayhead(
  fragments: readonly ZoomFragment[],
  currentTime: number,
  duration: number,
  id: string,
): FragmentEdit | null {
  const added = fragmentAtPlayhead(currentTime, duration, id);
  if (!added) return null;
  return { fragments: sortByStart([...fragments, added]), selectedFragmentId: added.id };
}

/**
 * Appends the click suggestions and clears the selection; null when there are none.
 * A second request adds the same fragments with the same ids again (twins), which
 * selection, changes and deletion then treat as one, since they go by id.
 */
export function addSuggestions(
  fragments: readonly ZoomFragment[],
  samples: readonly CursorSample[],
  duration: number,
): FragmentEdit | null {
  if (samples.length === 0) return null;
  const suggested = suggestZoomFragments(samples, duration);
  if (suggested.length === 0) return null;
  return { fragments: sortByStart([...fragments, ...suggested]), selectedFragmentId: null };
}

/** Every fragment with the id removed. */
export function deleteById(fragments: readonly ZoomFragment[], id: string): ZoomFragment[] {
  return fragments.filter((f) => f.id !== id);
}

/** Every fragment with the id gets the changes; the order stays (start and end never change here). */
export function updateById(
  fragments: readonly ZoomFragment[],
  id: string,
  changes: Partial<Omit<ZoomFragment, 'id'>>,
): ZoomFragment[] {
  return fragments.map((f) => (f.id === id ? { ...f, ...changes } : f));
}

export function selectedFragment(fragments: readonly ZoomFragment[], id: string | null): ZoomFragment | null {
  if (id === null) return null;
  return fragments.find((f) => f.id === id) ?? null;
}

/** A seek target inside the recording. */
export function clampSeek(t: number, duration: number): number {
  return clamp(Number.isFinite(t) ? t : 0, 0, Math.max(0, duration));
}

/** Where a press on the timeline points, as a fraction 0..1 of its width. */
export function timelineFraction(pointerX: number, left: number, width: number): number {
  if (!(width > 0)) return 0;
  return clamp((pointerX - left) / width, 0, 1);
}

/** The playhead's place in percent of the timeline; 0 without a duration. */
export function playheadPercent(currentTime: number, duration: number): number {
  return duration > 0 ? (currentTime / duration) * 100 : 0;
}

/** "62:05" for 3725 s: minutes are not carried into hours; negative times give 00:00. */
export function formatClock(seconds: number): string {
  const s = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export interface ZoomChip {
  /** React key: twins share an id, so the position in the list is part of it. */
  key: string;
  id: string;
  leftPercent: number;
  widthPercent: number;
  label: string;
  tooltip: string;
}

export function zoomChips(fragments: readonly ZoomFragment[], duration: number): ZoomChip[] {
  const d = duration > 0 ? duration : 1;
  return fragments.map((f, index) => ({
    key: `${f.id}#${index}`,
    id: f.id,
    leftPercent: (f.start / d) * 100,
    widthPercent: ((f.end - f.start) / d) * 100,
    label: `缩放片段 ${f.start.toFixed(1)} 到 ${f.end.toFixed(1)} 秒`,
    tooltip: `×${f.targetScale.toFixed(1)} ${f.start.toFixed(1)}s–${f.end.toFixed(1)}s`,
  }));
}

/** "{done} / {total} 帧（{percent}%）" and the bar's width in percent. */
export function exportProgressText(done: number, total: number): { text: string; percent: number } {
  const percent = (done / Math.max(1, total)) * 100;
  return { text: `${done} / ${total} 帧（${Math.round(percent)}%）`, percent };
}

/** Frames an export of this duration renders at the export rate. */
export function exportFrameTotal(duration: number, fps: number): number {
  return Math.ceil(Math.max(0, duration) * fps);
}

export type EditorKeyAction = 'toggle-playback' | 'delete-fragment' | null;

/**
 * What a key press lands on: a control that edits text, a choice list, a button, a
 * slider, a tick box or other toggle, or none of these.
 */
export type KeyTargetKind = 'text' | 'list' | 'button' | 'slider' | 'toggle' | 'none';

const BUTTON_INPUTS = new Set(['button', 'submit', 'reset', 'image']);
const TOGGLE_INPUTS = new Set(['checkbox', 'radio', 'color', 'file']);

export function keyTargetKind(target: EventTarget | null): KeyTargetKind {
  if (!(target instanceof Element)) return 'none';
  if (target.closest('textarea, [contenteditable]:not([contenteditable="false"])')) return 'text';
  if (target.closest('select')) return 'list';
  if (target.closest('button')) return 'button';
  const input = target.closest('input');
  if (input) {
    const type = input.type.toLowerCase();
    if (type === 'range') return 'slider';
    if (BUTTON_INPUTS.has(type)) return 'button';
    if (TOGGLE_INPUTS.has(type)) return 'toggle';
    return 'text';
  }
  return 'none';
}

/**
 * Below this gap between a key's release and its next press, the press is the key's own
 * repeat: X sends a held key's repeats as release/press pairs of one time stamp, and on a
 * busy machine the view does not always mark them as repeats. No hand is that quick.
 */
export const REPEAT_GAP_MS = 30;

/** Whether a key press repeats a held key: marked so, or following its release at once. */
export function isKeyRepeat(marked: boolean, msSinceRelease: number): boolean {
  return marked || msSinceRelease < REPEAT_GAP_MS;
}

/**
 * What a key press does in the editor, by physical key. Space is left to every form
 * control and button (a focused button's own Space activates it). Delete and Backspace
 * are left only to text and choice lists: a mouse press focuses the button or slider it
 * hits, so after a chip press or "＋ 缩放片段" the key would otherwise never arrive.
 * A held Space toggles once: the key's auto-repeat (also what a press held past the X
 * server's repeat delay on a busy machine sends) would otherwise pause what it just played.
 */
export function editorKeyAction(code: string, target: KeyTargetKind, repeat = false): EditorKeyAction {
  if (code === 'Space') return target === 'none' && !repeat ? 'toggle-playback' : null;
  if (code === 'Delete' || code === 'Backspace') {
    return target === 'text' || target === 'list' ? null : 'delete-fragment';
  }
  return null;
}

/** Captions usable by the preview: elements with finite times and a text; others are left out. */
export function usableCaptions(value: unknown): Caption[] {
  if (!Array.isArray(value)) return [];
  const out: Caption[] = [];
  for (const c of value) {
    if (typeof c !== 'object' || c === null) continue;
    const { start, end, text } = c as Record<string, unknown>;
    if (typeof start !== 'number' || !Number.isFinite(start)) continue;
    if (typeof end !== 'number' || !Number.isFinite(end)) continue;
    if (typeof text !== 'string') continue;
    out.push({ start, end, text });
  }
  return out;
}

/** The captions panel's label for a caption job's phase. */
export function captionPhaseLabel(phase: string): string {
  switch (phase) {
    case 'downloading':
      return '下载模型';
    case 'transcribing':
      return '识别中';
    case 'verifying':
      return '校验模型';
    default:
      return '处理中';
  }
}

export function captionProgressText(phase: string, progress: number): string {
  return `${captionPhaseLabel(phase)} ${Math.round(progress * 100)}%`;
}

/** Slider labels of the look panel and the fragment settings. */
export const sliderLabels = {
  padding: (v: number) => `边距 ${Math.round(v * 100)}%`,
  cornerRadius: (v: number) => `圆角 ${Math.round(v * 100)}%`,
  targetScale: (v: number) => `缩放 ×${v.toFixed(1)}`,
  damping: (v: number) => `跟随惯性 ${v}`,
  ease: (easeIn: number, easeOut: number) => `缓入 ${easeIn.toFixed(1)}s / 缓出 ${easeOut.toFixed(1)}s`,
};
