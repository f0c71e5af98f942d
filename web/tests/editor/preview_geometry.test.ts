// The preview's cursor and face cam against what drawScenePicture draws for the same look:
// a recording context keeps the engine's arcs, mirror, cursor outline and glyph points.
import { describe, expect, it } from 'vitest';
import {
  captionTextWidth,
  DEFAULT_LOOK,
  drawScenePicture,
  layoutScene,
  STAGE_HEIGHT,
  STAGE_WIDTH,
  type Caption,
  type Context2D,
  type Look,
} from '../../src/engine/scene';
import { CURSOR_VIEW, previewCursor, previewFaceCam } from '../../src/editor/preview_geometry';

interface Drawn {
  arcs: { x: number; y: number; r: number; fill: string }[];
  scales: [number, number][];
  points: [number, number][];
  /** The points of the path the last stroke drew (the cursor's outline). */
  stroked: [number, number][];
  strokes: { width: number; colour: string; fill: string }[];
  fills: string[];
  texts: { text: string; x: number; y: number; maxWidth: number; fill: string }[];
  /** The outer corners traced by arcTo since the last beginPath. */
  corners: [number, number][];
}

/** A context that records the calls the face cam and the cursor make. */
function recordingContext(): { ctx: Context2D; drawn: Drawn } {
  const drawn: Drawn = { arcs: [], scales: [], points: [], stroked: [], strokes: [], fills: [], texts: [], corners: [] };
  const state = { fillStyle: '', strokeStyle: '', lineWidth: 1, lineJoin: 'miter', font: '', textAlign: '', textBaseline: '' };
  // A CJK face draws its characters one em wide: the width is the font size per character.
  const em = () => Number(state.font.match(/(\d+)px/)?.[1] ?? 0);
  const ctx = new Proxy(state, {
    get(target, key) {
      if (key in target) return target[key as keyof typeof target];
      if (key === 'arc') return (x: number, y: number, r: number) => drawn.arcs.push({ x, y, r, fill: target.fillStyle });
      if (key === 'scale') return (x: number, y: number) => drawn.scales.push([x, y]);
      if (key === 'moveTo') return (x: number, y: number) => (drawn.points = [[x, y]]);
      if (key === 'lineTo') return (x: number, y: number) => drawn.points.push([x, y]);
      if (key === 'measureText') return (text: string) => ({ width: Array.from(text).length * em() });
      if (key === 'fillText')
        return (text: string, x: number, y: number, maxWidth: number) => drawn.texts.push({ text, x, y, maxWidth, fill: target.fillStyle });
      if (key === 'fill') return () => drawn.fills.push(target.fillStyle);
      if (key === 'beginPath') return () => (drawn.corners = []);
      if (key === 'arcTo') return (x: number, y: number) => drawn.corners.push([x, y]);
      if (key === 'stroke')
        return () => {
          drawn.stroked = [...drawn.points];
          drawn.strokes.push({ width: target.lineWidth, colour: target.strokeStyle, fill: target.fillStyle });
        };
      return () => {};
    },
    set(target, key, value) {
      (target as Record<string, unknown>)[key as string] = value;
      return true;
    },
  }) as unknown as Context2D;
  return { ctx, drawn };
}

/** The SVG path's points, in glyph units. */
function pathPoints(path: string): [number, number][] {
  return [...path.matchAll(/[ML]([-\d.]+) ([-\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
}

const LONG_CAPTION = '这是一条比画面还宽得多的字幕，它应当折成两行显示在同一个框里，而不是被压扁成一行，也不该再叠上第二个框。';

const looks: [string, Look, number, number, string | null][] = [
  ['the default look, a 16:9 screen', DEFAULT_LOOK, 1920, 1080, null],
  ['a large face cam top left, wide padding', { ...DEFAULT_LOOK, padding: 0.12, faceCamScale: 0.4, faceCamPos: { x: 0.2, y: 0.25 } }, 1920, 1080, null],
  ['a small face cam, no padding, a tall screen', { ...DEFAULT_LOOK, padding: 0, faceCamScale: 0.05, faceCamPos: { x: 0.95, y: 0.05 } }, 1080, 1920, null],
  ['a small screen: the thinnest cursor outline', { ...DEFAULT_LOOK, padding: 0.3 }, 640, 480, null],
  ['a short caption: one line', DEFAULT_LOOK, 1920, 1080, '短字幕'],
  ['a caption wider than the picture: two lines in one box', DEFAULT_LOOK, 1920, 1080, LONG_CAPTION],
];

describe('preview geometry matches the exported picture', () => {
  it.each(looks)('%s', (_name, look, vw, vh, captionText) => {
    const captions: Caption[] | null = captionText === null ? null : [{ start: 0, end: 1, text: captionText }];
    const layout = layoutScene(STAGE_WIDTH, STAGE_HEIGHT, vw, vh, look);
    const { ctx, drawn } = recordingContext();
    drawScenePicture(ctx, {
      width: STAGE_WIDTH,
      height: STAGE_HEIGHT,
      t: 0.5,
      layout,
      look,
      screen: {} as CanvasImageSource,
      faceCam: { image: {} as CanvasImageSource, width: 1280, height: 720 },
      cursorSamples: [{ t: 0, x: 0.5, y: 0.5 }, { t: 1, x: 0.5, y: 0.5 }],
      fragments: [],
      captions,
    } as unknown as Parameters<typeof drawScenePicture>[1]);

    const face = previewFaceCam(layout, look);
    // The ring: a filled disc of the diameter, the picture clipped to the disc inside the ring.
    expect(drawn.arcs).toHaveLength(2);
    const [outer, inner] = drawn.arcs;
    expect(outer).toMatchObject({ x: face.centreX, y: face.centreY, fill: face.ringColour });
    expect(outer.r).toBeCloseTo(face.diameter / 2, 9);
    expect(inner.r).toBeCloseTo(face.diameter / 2 - face.ring, 9);
    // Mirrored the same way.
    expect(drawn.scales.at(-1)).toEqual([Number(face.transform.match(/scaleX\((-?\d+)\)/)?.[1]), 1]);

    const cursor = previewCursor(layout);
    const s = layout.cursorSize;
    expect(drawn.strokes).toHaveLength(1);
    expect(drawn.strokes[0]).toEqual({ width: cursor.strokeWidth * s, colour: cursor.stroke, fill: cursor.fill });
    const glyph = pathPoints(cursor.path);
    expect(glyph).toHaveLength(drawn.stroked.length);
    glyph.forEach(([x, y], i) => {
      expect(drawn.stroked[i][0]).toBeCloseTo(x * s, 9);
      expect(drawn.stroked[i][1]).toBeCloseTo(y * s, 9);
    });
    // The SVG keeps the glyph's proportions: one glyph unit is the cursor size either way.
    expect(cursor.width / cursor.height).toBeCloseTo(CURSOR_VIEW.width / CURSOR_VIEW.height, 9);

    // The caption (the preview's caption canvas is drawn by the same call): one box, its
    // lines inside it, each line no wider than the box holds, the whole text shown.
    const boxFills = drawn.fills.filter((f) => f.startsWith('rgba(10, 12, 18'));
    if (captionText === null) {
      expect(boxFills).toHaveLength(0);
      expect(drawn.texts).toHaveLength(0);
      return;
    }
    expect(boxFills).toHaveLength(1);
    const xs = drawn.corners.map(([x]) => x);
    const ys = drawn.corners.map(([, y]) => y);
    const [left, right, top, bottom] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    const fs = Math.round(STAGE_HEIGHT * 0.036);
    expect(right - left).toBeLessThanOrEqual(0.86 * STAGE_WIDTH + 1e-9);
    expect(bottom).toBeCloseTo(STAGE_HEIGHT - 0.055 * STAGE_HEIGHT, 9);
    const lines = captionText.length * fs > captionTextWidth(STAGE_WIDTH, STAGE_HEIGHT) ? 2 : 1;
    expect(lines).toBe(captionText.length > 40 ? 2 : 1);
    expect(drawn.texts).toHaveLength(lines);
    expect(drawn.texts.map((t) => t.text).join('')).toBe(captionText);
    for (const t of drawn.texts) {
      expect(t.fill).toBe('#ffffff');
      expect(t.x).toBe(STAGE_WIDTH / 2);
      expect(t.y - fs / 2).toBeGreaterThan(top);
      expect(t.y + fs / 2).toBeLessThan(bottom);
      expect(Array.from(t.text).length * fs).toBeLessThanOrEqual(t.maxWidth);
      expect(left + 0.7 * fs).toBeLessThanOrEqual(STAGE_WIDTH / 2 - (Array.from(t.text).length * fs) / 2 + 1e-9);
    }
  });
});
