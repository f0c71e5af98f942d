// The picker's geometry in page pixels, and the step to the physical pixels of the display
// that the native side crops by.
import type { CropRect } from '../../bridge/wire';

export interface PagePoint {
  x: number;
  y: number;
}

/** The rubber band in page pixels; w and h are never negative. */
export interface PageRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type { CropRect };

/** A band narrower or lower than this (page pixels) is dropped. */
export const MIN_PICK_SIZE = 10;

/** The band between the drag's origin and the pointer, whichever way the drag went. */
export function bandBetween(origin: PagePoint, pointer: PagePoint): PageRect {
  return {
    x: Math.min(origin.x, pointer.x),
    y: Math.min(origin.y, pointer.y),
    w: Math.abs(pointer.x - origin.x),
    h: Math.abs(pointer.y - origin.y),
  };
}

/** The pointer held inside the window: a captured pointer reports positions beyond its edges. */
export function clampToWindow(point: PagePoint, width: number, height: number): PagePoint {
  return {
    x: Math.min(Math.max(point.x, 0), Math.max(width, 0)),
    y: Math.min(Math.max(point.y, 0), Math.max(height, 0)),
  };
}

export function isPickable(rect: PageRect): boolean {
  return rect.w >= MIN_PICK_SIZE && rect.h >= MIN_PICK_SIZE;
}

/** Nearest integer, halves up (Math.round rounds -0.5 to -0, which never occurs here). */
function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

/** Page pixels times the device-pixel ratio (1 when the ratio is 0 or missing), rounded. */
export function toPhysical(rect: PageRect, ratio: number): CropRect {
  const r = ratio > 0 ? ratio : 1;
  return {
    x: roundHalfUp(rect.x * r),
    y: roundHalfUp(rect.y * r),
    width: roundHalfUp(rect.w * r),
    height: roundHalfUp(rect.h * r),
  };
}

/** The band's read-out in page pixels: "640 × 360". */
export function bandLabel(rect: PageRect): string {
  return `${Math.round(rect.w)} × ${Math.round(rect.h)}`;
}
