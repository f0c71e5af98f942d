// The picker's state: the band as last drawn and the origin of the drag under way. Nothing
// here is reset when the window hides: a re-opened picker shows the last band.
import { createStore } from 'zustand/vanilla';
import { bandBetween, isPickable, toPhysical, type CropRect, type PagePoint, type PageRect } from './area_geometry';

export interface AreaPickerState {
  rectangle: PageRect | null;
  origin: PagePoint | null;
  /** A press of the primary button starts a band at the pointer; other buttons do nothing. */
  press(point: PagePoint, button: number): boolean;
  /** Stretches the band to the pointer while a drag is under way. */
  move(point: PagePoint): void;
  /**
   * Ends the drag: the band to send in physical pixels, or null when there was no drag,
   * no band, or a band under the minimum size (which is then dropped).
   */
  release(ratio: number): CropRect | null;
  /** Forgets the drag under way (Escape), so its release completes nothing; the band stays. */
  abandonDrag(): void;
}

export function createAreaPickerStore() {
  return createStore<AreaPickerState>()((set, get) => ({
    rectangle: null,
    origin: null,
    press(point, button) {
      if (button !== 0) return false;
      set({ origin: point, rectangle: { x: point.x, y: point.y, w: 0, h: 0 } });
      return true;
    },
    move(point) {
      const { origin } = get();
      if (!origin) return;
      set({ rectangle: bandBetween(origin, point) });
    },
    release(ratio) {
      const { origin, rectangle } = get();
      if (!origin) return null;
      set({ origin: null });
      if (!rectangle) return null;
      if (!isPickable(rectangle)) {
        set({ rectangle: null });
        return null;
      }
      return toPhysical(rectangle, ratio);
    },
    abandonDrag() {
      if (get().origin) set({ origin: null });
    },
  }));
}

export type AreaPickerStore = ReturnType<typeof createAreaPickerStore>;
