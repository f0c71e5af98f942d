// The ink as data: strokes in fractions of the window, the eraser's hit rule, undo and the
// keys. Pure functions; the store and the canvas build on them.

/** [x, y], each a fraction of the window's width or height. */
export type InkPoint = [number, number];

export interface Stroke {
  color: string;
  /** 3, 6 or 12: a unit that drawing scales to the canvas height. */
  width: number;
  /** 1 for the pen, HIGHLIGHTER_ALPHA for the highlighter. */
  alpha: number;
  points: InkPoint[];
}

export type Tool = 'pen' | 'highlighter' | 'eraser';

export const ANNOTATION_COLORS = ['#ff5459', '#ffb020', '#38d996', '#4f9cf9', '#b18cff', '#ffffff'] as const;

export const ANNOTATION_WIDTHS = [
  { label: '细', value: 3 },
  { label: '中', value: 6 },
  { label: '粗', value: 12 },
] as const;

export const HIGHLIGHTER_ALPHA = 0.35;
/** How close (in fraction units, straight-line) a press must come to a stroke's point to erase it. */
export const ERASER_REACH = 0.012;

export const INITIAL_TOOL: Tool = 'pen';
export const INITIAL_COLOR: string = ANNOTATION_COLORS[0];
export const INITIAL_WIDTH = 6;

/** The primary button: the only one that draws or erases. */
const PRIMARY = 0;
/** The buttons bitmask of a move with exactly the primary button held. */
const PRIMARY_ONLY = 1;

export function inkPoint(clientX: number, clientY: number, innerWidth: number, innerHeight: number): InkPoint {
  return [clientX / innerWidth, clientY / innerHeight];
}

export function touches(stroke: Stroke, p: InkPoint): boolean {
  return stroke.points.some(([x, y]) => Math.hypot(x - p[0], y - p[1]) < ERASER_REACH);
}

/** The strokes without the newest one the eraser touches at `p`; null when it touches none. */
export function eraseAt(strokes: Stroke[], p: InkPoint): Stroke[] | null {
  for (let i = strokes.length - 1; i >= 0; i--) {
    if (touches(strokes[i], p)) return [...strokes.slice(0, i), ...strokes.slice(i + 1)];
  }
  return null;
}

/** The strokes without the newest; null when there is none. */
export function undoLast(strokes: Stroke[]): Stroke[] | null {
  return strokes.length === 0 ? null : strokes.slice(0, -1);
}

export function startStroke(tool: Exclude<Tool, 'eraser'>, color: string, width: number, p: InkPoint): Stroke {
  return { color, width, alpha: tool === 'highlighter' ? HIGHLIGHTER_ALPHA : 1, points: [p] };
}

/** Ctrl+Z or Meta+Z, Shift or not (there is no redo). */
export function isUndoKey(e: { key: string; ctrlKey: boolean; metaKey: boolean }): boolean {
  return (e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z';
}

/** The finished strokes and the one being drawn. */
export interface Ink {
  strokes: Stroke[];
  current: Stroke | null;
}

export interface Pen {
  tool: Tool;
  color: string;
  width: number;
}

/** A press: the ink after it, or null when it changes nothing (a secondary button, a missed erase). */
export function pressInk(ink: Ink, pen: Pen, button: number, p: InkPoint): Ink | null {
  if (button !== PRIMARY) return null;
  if (pen.tool === 'eraser') {
    const strokes = eraseAt(ink.strokes, p);
    return strokes ? { ...ink, strokes } : null;
  }
  return { ...ink, current: startStroke(pen.tool, pen.color, pen.width, p) };
}

/** A move extends the stroke being drawn, or erases with the primary button alone held. */
export function moveInk(ink: Ink, pen: Pen, buttons: number, p: InkPoint): Ink | null {
  if (ink.current) return { ...ink, current: { ...ink.current, points: [...ink.current.points, p] } };
  if (pen.tool !== 'eraser' || buttons !== PRIMARY_ONLY) return null;
  const strokes = eraseAt(ink.strokes, p);
  return strokes ? { ...ink, strokes } : null;
}

/** A release finishes the stroke being drawn, even one of a single point. */
export function releaseInk(ink: Ink): Ink | null {
  if (!ink.current) return null;
  return { strokes: [...ink.strokes, ink.current], current: null };
}
