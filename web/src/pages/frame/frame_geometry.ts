// The area frame's rectangle in page pixels and the four dimming panels around it.
import type { CSSProperties } from 'react';

export interface PageFrame {
  x: number;
  y: number;
  width: number;
  height: number;
}

function allFinite(values: unknown[]): values is number[] {
  return values.every((v) => typeof v === 'number' && Number.isFinite(v));
}

/**
 * A rectangle in physical pixels, as the array [x, y, width, height] of take_area_frame or the
 * object {x, y, width, height} of "area-frame://show", divided by the device-pixel ratio (1
 * when it is 0 or missing) and not rounded. Anything else gives null.
 */
export function frameFromPhysical(value: unknown, ratio: number): PageFrame | null {
  let values: unknown[];
  if (Array.isArray(value)) {
    if (value.length !== 4) return null;
    values = value;
  } else if (value !== null && typeof value === 'object') {
    const o = value as Record<string, unknown>;
    values = [o.x, o.y, o.width, o.height];
  } else {
    return null;
  }
  if (!allFinite(values)) return null;
  const r = ratio > 0 ? ratio : 1;
  const [x, y, width, height] = values.map((v) => v / r);
  return { x, y, width, height };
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
