// Scene composition: the screen as a rounded rectangle on a coloured background,
// zoomed by the camera, with the cursor, the mirrored round face cam and the
// current caption. The geometry is pure; the drawing works on any 2D context, so
// the exporter renders with exactly what is defined here.
import type { CursorSample } from './cursor_track';
import { cursorPositionAt, fragmentAt, viewTransformAt, type Keyframe, type ViewTransform, type ZoomFragment } from './zoom';

export interface Look {
  background: string;
  padding: number;
  cornerRadius: number;
  faceCam: boolean;
  faceCamScale: number;
  faceCamPos: { x: number; y: number };
}

export const DEFAULT_LOOK: Readonly<Look> = Object.freeze({
  background: '#141828',
  padding: 0.06,
  cornerRadius: 0.02,
  faceCam: true,
  faceCamScale: 0.22,
  faceCamPos: Object.freeze({ x: 0.84, y: 0.76 }),
});

export const BACKGROUND_SWATCHES = ['#141828', '#0b0d14', '#2b1d4e', '#134e4a', '#7c2d12', '#1e3a8a'] as const;

export const STAGE_WIDTH = 1920;
export const STAGE_HEIGHT = 1080;

/** Outside the scene's rounded corners an exported picture is this colour. */
export const EXPORT_MATTE = '#0a0c10';

export interface SceneLayout {
  rect: { x: number; y: number; width: number; height: number };
  radius: number;
  sceneRadius: number;
  cursorSize: number;
  faceDiameter: number;
}

export interface Caption {
  start: number;
  end: number;
  text: string;
}

export type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/**
 * Where the screen, its corners, the cursor and the face cam go in a W x H output.
 * A video size that is not known yet (0, or not a number) is laid out as 16:9,
 * as every caller would substitute anyway.
 */
export function layoutScene(W: number, H: number, vw: number, vh: number, look: Look): SceneLayout {
  const known = vw > 0 && vh > 0 && Number.isFinite(vw / vh);
  const aspect = known ? vw / vh : 16 / 9;
  const pad = look.padding * Math.min(W, H);
  const freeWidth = W - 2 * pad;
  const freeHeight = H - 2 * pad;
  let width = freeWidth;
  let height = width / aspect;
  if (height > freeHeight) {
    height = freeHeight;
    width = height * aspect;
  }
  const radius = look.cornerRadius * Math.min(width, height);
  return {
    rect: { x: (W - width) / 2, y: (H - height) / 2, width, height },
    radius,
    sceneRadius: radius + pad * 0.5,
    cursorSize: Math.max(18, height * 0.038),
    faceDiameter: Math.min(width, height) * look.faceCamScale,
  };
}

/** The arrow cursor in units of its size, tip first. */
export const CURSOR_GLYPH: readonly (readonly [number, number])[] = [
  [0, 0],
  [0, 0.86],
  [0.24, 0.66],
  [0.4, 1.02],
  [0.55, 0.95],
  [0.39, 0.6],
  [0.68, 0.58],
];

export const CURSOR_FILL = '#111114';
export const CURSOR_STROKE = '#ffffff';

/** The cursor outline's width in pixels for a cursor of size s: thin cursors keep 1.5 px. */
export function cursorStrokeWidth(s: number): number {
  return Math.max(1.5, 0.07 * s);
}

/** Draws the arrow cursor of size s with its tip at (x, y) in the current transform. */
export function drawCursorGlyph(ctx: Context2D, x: number, y: number, s: number): void {
  ctx.save();
  ctx.translate(x, y);
  ctx.beginPath();
  CURSOR_GLYPH.forEach(([gx, gy], i) => (i === 0 ? ctx.moveTo(gx * s, gy * s) : ctx.lineTo(gx * s, gy * s)));
  ctx.closePath();
  ctx.fillStyle = CURSOR_FILL;
  ctx.fill();
  ctx.strokeStyle = CURSOR_STROKE;
  ctx.lineWidth = cursorStrokeWidth(s);
  ctx.lineJoin = 'round';
  ctx.stroke();
  ctx.restore();
}

export const FACE_CAM_RING_COLOUR = '#ffffff';
/** The face cam is drawn mirrored left to right, as the user sees themself in a mirror. */
export const FACE_CAM_MIRROR_X = -1;

/** The white ring's width around a face cam of diameter d. */
export function faceCamRing(d: number): number {
  return Math.max(2, 0.05 * d);
}

/** Adds a rounded rectangle to the current path (radius limited to half the shorter side). */
function traceRoundedRect(ctx: Context2D, x: number, y: number, w: number, h: number, r: number): void {
  const k = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.moveTo(x + k, y);
  ctx.arcTo(x + w, y, x + w, y + h, k);
  ctx.arcTo(x + w, y + h, x, y + h, k);
  ctx.arcTo(x, y + h, x, y, k);
  ctx.arcTo(x, y, x + w, y, k);
  ctx.closePath();
}

/** The first caption in list order with start <= t < end. */
export function captionAt(captions: readonly Caption[], t: number): Caption | null {
  for (const c of captions) {
    if (c.start <= t && t < c.end) return c;
  }
  return null;
}

// Noto Sans CJK SC comes first: it is the CJK face that Linux systems ship, and the
// Windows faces after it are absent there.
export const CAPTION_FONT_FAMILIES = '"Noto Sans CJK SC", "Segoe UI", "Microsoft YaHei", system-ui, sans-serif';
const CAPTION_BOX_COLOUR = 'rgba(10, 12, 18, 0.78)';

/** Where a caption line may not start: closing punctuation stays with the text before it. */
const NO_LINE_START = new Set(Array.from('，。、！？；：）」』》〉】”’…,.!?;:)]}%'));
const isWide = (ch: string) => /[\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef\u3000-\u303f]/.test(ch);

/** Indices i where a line may break before chars[i]: at blanks, and beside wide (CJK) characters. */
function breakPoints(chars: readonly string[]): number[] {
  const points: number[] = [];
  for (let i = 1; i < chars.length; i++) {
    const before = chars[i - 1];
    const after = chars[i];
    if (before === ' ' || after === ' ') points.push(i);
    else if ((isWide(before) || isWide(after)) && !NO_LINE_START.has(after)) points.push(i);
  }
  return points;
}

/**
 * The caption's text as one line, or as two when one would be wider than maxWidth: broken
 * where the wider of the two is narrowest, at a blank or beside a CJK character (anywhere
 * in a single long word). A second line that still does not fit ends with an ellipsis.
 */
export function captionLines(text: string, maxWidth: number, measure: (s: string) => number): string[] {
  if (measure(text) <= maxWidth) return [text];
  const chars = Array.from(text);
  let points = breakPoints(chars);
  if (points.length === 0) points = chars.map((_, i) => i).slice(1);
  if (points.length === 0) return [text];
  const split = (i: number) => [chars.slice(0, i).join('').trimEnd(), chars.slice(i).join('').trimStart()];
  let best: string[] = [text];
  let bestWidth = Infinity;
  let firstFit: string[] | null = null;
  for (const i of points) {
    const lines = split(i);
    const first = measure(lines[0]);
    if (first <= maxWidth) firstFit = lines;
    const wider = Math.max(first, measure(lines[1]));
    if (wider <= bestWidth) {
      bestWidth = wider;
      best = lines;
    }
  }
  if (bestWidth <= maxWidth) return best;
  // Too long for two lines: the first line as full as it gets, the rest cut short.
  const [first, rest] = firstFit ?? split(points[0]);
  const restChars = Array.from(rest);
  let n = restChars.length;
  while (n > 0 && measure(restChars.slice(0, n).join('').trimEnd() + '…') > maxWidth) n--;
  return [first, restChars.slice(0, n).join('').trimEnd() + '…'];
}

/** The caption box for lines of the given widths on a W x H output. */
export interface CaptionBox {
  fontSize: number;
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
  /** The vertical middle of each line. */
  lineCentres: number[];
}

export function captionBox(W: number, H: number, lineWidths: readonly number[]): CaptionBox {
  const fs = Math.round(H * 0.036);
  const padX = 0.7 * fs;
  const padY = 0.42 * fs;
  const lineStep = 1.25 * fs;
  const n = Math.max(1, lineWidths.length);
  const width = Math.min(Math.max(0, ...lineWidths) + 2 * padX, 0.86 * W);
  const height = fs + (n - 1) * lineStep + 2 * padY;
  const y = H - height - 0.055 * H;
  const lineCentres = Array.from({ length: n }, (_, k) => y + padY + fs / 2 + k * lineStep + 1);
  return { fontSize: fs, x: (W - width) / 2, y, width, height, radius: Math.min(height / 2, 18), lineCentres };
}

/** The widest text a caption line holds on a W x H output: the box's cap less its padding. */
export function captionTextWidth(W: number, H: number): number {
  return 0.86 * W - 2 * 0.7 * Math.round(H * 0.036);
}

// The last caption's lines: a caption stays on for many frames, and breaking it measures
// the text at every break point.
let lastCaption: { key: string; lines: string[]; widths: number[] } | null = null;

function laidOutCaption(ctx: Context2D, text: string, maxWidth: number): { lines: string[]; widths: number[] } {
  const key = `${ctx.font}|${maxWidth}|${text}`;
  if (lastCaption?.key !== key) {
    const lines = captionLines(text, maxWidth, (s) => ctx.measureText(s).width);
    lastCaption = { key, lines, widths: lines.map((line) => ctx.measureText(line).width) };
  }
  return lastCaption;
}

/** Draws the caption that applies at t, if any, for a W x H output, in one box of one or two lines. */
export function drawCaption(ctx: Context2D, W: number, H: number, captions: readonly Caption[], t: number): void {
  const caption = captionAt(captions, t);
  if (!caption || caption.text === '') return;
  const text = caption.text.replace(/\r\n|\r|\n/g, ' ');
  const fs = Math.round(H * 0.036);
  ctx.save();
  ctx.font = `600 ${fs}px ${CAPTION_FONT_FAMILIES}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  const maxWidth = captionTextWidth(W, H);
  const { lines, widths } = laidOutCaption(ctx, text, maxWidth);
  const box = captionBox(W, H, widths);
  ctx.fillStyle = CAPTION_BOX_COLOUR;
  ctx.beginPath();
  traceRoundedRect(ctx, box.x, box.y, box.width, box.height, box.radius);
  ctx.fill();
  ctx.fillStyle = '#ffffff';
  lines.forEach((line, k) => ctx.fillText(line, W / 2, box.lineCentres[k], maxWidth));
  ctx.restore();
}

/** A frame of the face-cam video and the video's own size (0 while unknown). */
export interface FaceCamFrame {
  image: CanvasImageSource;
  width: number;
  height: number;
}

/**
 * The screen already sampled at the output's own pixels (the exporter does so from the decoded
 * planes): its first width × height pixels are copied to (x, y) as they are, under the same
 * clip. Only for a context whose transform starts as the identity.
 */
export interface PlacedScreen {
  placed: CanvasImageSource;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Everything one output picture is composed from. */
export interface ScenePicture {
  width: number;
  height: number;
  t: number;
  layout: SceneLayout;
  look: Look;
  /** The screen video's current frame; null draws no screen (the background shows). */
  screen: CanvasImageSource | PlacedScreen | null;
  /** The face-cam frame, or null for a project without a camera or one that did not load. */
  faceCam: FaceCamFrame | null;
  fragments: readonly ZoomFragment[];
  keyframesOf: ((fragment: ZoomFragment) => readonly Keyframe[] | null | undefined) | null;
  cursorSamples: readonly CursorSample[];
  captions: readonly Caption[] | null;
}

const UNKNOWN_CAMERA_SIZE = { width: 1280, height: 720 };

function drawFaceCam(ctx: Context2D, p: ScenePicture, face: FaceCamFrame): void {
  const d = p.layout.faceDiameter;
  const ring = faceCamRing(d);
  const cx = p.look.faceCamPos.x * p.width;
  const cy = p.look.faceCamPos.y * p.height;
  ctx.save();
  ctx.fillStyle = FACE_CAM_RING_COLOUR;
  ctx.beginPath();
  ctx.arc(cx, cy, d / 2, 0, Math.PI * 2);
  ctx.fill();
  ctx.beginPath();
  ctx.arc(cx, cy, Math.max(0, d / 2 - ring), 0, Math.PI * 2);
  ctx.clip();
  // Mirrored about the centre.
  ctx.translate(2 * cx, 0);
  ctx.scale(FACE_CAM_MIRROR_X, 1);
  const known = face.width > 0 && face.height > 0;
  const cw = known ? face.width : UNKNOWN_CAMERA_SIZE.width;
  const ch = known ? face.height : UNKNOWN_CAMERA_SIZE.height;
  const q = Math.max(d / cw, d / ch);
  ctx.drawImage(face.image, cx - (cw * q) / 2, cy - (ch * q) / 2, cw * q, ch * q);
  ctx.restore();
}

/** The camera's zoom at p.t: the screen rectangle is moved by (x, y) and scaled about its corner. */
export function screenViewAt(p: Pick<ScenePicture, 't' | 'layout' | 'fragments' | 'keyframesOf'>): ViewTransform {
  const fragment = fragmentAt(p.fragments, p.t);
  const keyframes = fragment && p.keyframesOf ? p.keyframesOf(fragment) : null;
  return viewTransformAt(p.t, keyframes, p.layout.rect.width, p.layout.rect.height);
}

function drawScreen(ctx: Context2D, screen: CanvasImageSource | PlacedScreen, rect: SceneLayout['rect']): void {
  if (!('placed' in screen)) {
    ctx.drawImage(screen, 0, 0, rect.width, rect.height);
    return;
  }
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(screen.placed, 0, 0, screen.width, screen.height, screen.x, screen.y, screen.width, screen.height);
  ctx.restore();
}

/**
 * Draws one whole output picture at p.t, back to front: the matte, the scene
 * background, the zoomed screen with its cursor, the face cam and the caption.
 */
export function drawScenePicture(ctx: Context2D, p: ScenePicture): void {
  const { width: W, height: H, layout, look } = p;
  const { rect } = layout;
  ctx.save();
  ctx.fillStyle = EXPORT_MATTE;
  ctx.fillRect(0, 0, W, H);

  ctx.beginPath();
  traceRoundedRect(ctx, 0, 0, W, H, layout.sceneRadius);
  ctx.fillStyle = look.background;
  ctx.fill();
  ctx.clip();

  const view = screenViewAt(p);
  ctx.save();
  ctx.translate(rect.x + view.x, rect.y + view.y);
  ctx.scale(view.scale, view.scale);
  ctx.beginPath();
  traceRoundedRect(ctx, 0, 0, rect.width, rect.height, layout.radius);
  ctx.clip();
  if (p.screen) drawScreen(ctx, p.screen, rect);
  const cursor = cursorPositionAt(p.cursorSamples, p.t);
  if (cursor) drawCursorGlyph(ctx, cursor.x * rect.width, cursor.y * rect.height, layout.cursorSize);
  ctx.restore();

  if (p.faceCam && look.faceCam) drawFaceCam(ctx, p, p.faceCam);
  if (p.captions && p.captions.length > 0) drawCaption(ctx, W, H, p.captions, p.t);
  ctx.restore();
}
