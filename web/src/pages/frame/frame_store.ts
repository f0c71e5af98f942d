// The area frame's one piece of state: the rectangle shown, or none.
import { createStore } from 'zustand/vanilla';
import { frameFromPhysical, type PageFrame } from './frame_geometry';

export interface AreaFrameState {
  frame: PageFrame | null;
  /** Shows a rectangle in physical pixels (array or object form); anything else is ignored. */
  show(value: unknown, ratio: number): void;
  hide(): void;
}

export function createAreaFrameStore() {
  return createStore<AreaFrameState>()((set) => ({
    frame: null,
    show(value, ratio) {
      const frame = frameFromPhysical(value, ratio);
      if (frame) set({ frame });
    },
    hide() {
      set({ frame: null });
    },
  }));
}

export type AreaFrameStore = ReturnType<typeof createAreaFrameStore>;
