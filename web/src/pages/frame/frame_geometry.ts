// The area frame's rectangle in page pixels and the four dimming panels around it.
import type { CSSProperties } from 'react';
import { parseCropRect } from '../../bridge/events';

export interface PageFrame {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * A rectangle in physical pixels, as the array [x, y, width, height] of take_area_frame or the
 * object {x, y, width, height} of "area-frame://show", divided by the device-pixel ratio (1
 * when it is 0 or missing) and not rounded. Anything else gives null.
 */
export function frameFromPhysical(value: unknown, ratio: number): PageFrame | null {
  const rect = parseCropRect(value);
  if (!rect) return null;
  const r = ratio > 0 ? ratio : 1;
  return { x: rect.x / r, y: rect.y / r, width: rect.width / r, height: rect.height / r };
}

export interface FramePanels {
  above: CSSProperties;
  below: CSSProperties;
  left: CSSProperties;
  right: CSSProperties;
}

/** The darkened panels around the frame; a frame at an edge leaves that side's panel empty. */
export function framePanels(f: PageFrame): FramePanels {
  const bottom = f.y + f.height;
  const right = f.x + f.width;
  return {
    above: { left: 0, top: 0, width: '100%', height: f.y },
    below: { left: 0, top: bottom, width: '100%', height: `calc(100% - ${bottom}px)` },
    left: { left: 0, top: f.y, width: f.x, height: f.height },
    right: { left: right, top: f.y, width: `calc(100% - ${right}px)`, height: f.height },
  };
}

/** "640 × 360"; unrounded values in their shortest form ("667.3333333333334"). */
export function frameLabel(f: PageFrame): string {
  return `${String(f.width)} × ${String(f.height)}`;
}
