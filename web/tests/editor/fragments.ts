// A hand-made zoom fragment with the engine's usual settings, for the editor's tables.
import type { ZoomFragment } from '../../src/engine/zoom';

export const frag = (id: string, start: number, end: number, extra: Partial<ZoomFragment> = {}): ZoomFragment => ({
  id,
  start,
  end,
  mode: 'follow-cursor',
  targetScale: 1.6,
  easeIn: 0.6,
  easeOut: 0.6,
  damping: 6,
  ...extra,
});
