// The preview's cursor and face cam against what drawScenePicture draws for the same look:
// a recording context keeps the engine's arcs, mirror, cursor outline and glyph points.
import { describe, expect, it } from 'vitest';
import { DEFAULT_LOOK, drawScenePicture, layoutScene, STAGE_HEIGHT, STAGE_WIDTH, type Context2D, type Look } from '../../src/engine/scene';
import { CURSOR_VIEW, previewCursor, previewFaceCam } from '../../src/editor/preview_geometry';

interface Drawn {
  arcs: { x: number; y: number; r: number; fill: string }[];
  scales: [number, number][];
  points: [number, number][];
  strokes: { width: number; colour: string; fill: string }[];
}

/** A context that records the calls the face cam and the cursor make. */
function recordingContext(): { ctx: Context2D; drawn: Drawn } {
  const drawn: Drawn = { arcs: [], scales: [], points: [], strokes: [] };
  const state = { fillStyle: '', strokeStyle: '', lineWidth: 1, lineJoin: 'miter' };
  const ctx = new Proxy(state, {
    get(target, key) {
      if (key in target) return target[key as keyof typeof target];
      if (key === 'arc') return (x: number, y: number, r: number) => drawn.arcs.push({ x, y, r, fill: target.fillStyle });
      if (key === 'scale') return (x: number, y: number) => drawn.scales.push([x, y]);
      if (key === 'moveTo') return (x: number, y: number) => (drawn.points = [[x, y]]);
      if (key === 'lineTo') return (x: number, y: number) => drawn.points.push([x, y]);
      if (key === 'stroke') return () => drawn.strokes.push({ width: target.lineWidth, colour: target.strokeStyle, fill: target.fillStyle });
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

const looks: [string, Look, number, number][] = [
  ['the default look, a 16:9 screen', DEFAULT_LOOK, 1920, 1080],
  ['a large face cam top left, wide padding', { ...DEFAULT_LOOK, padding: 0.12, faceCamScale: 0.4, faceCamPos: { x: 0.2, y: 0.25 } }, 1920, 1080],
  ['a small face cam, no padding, a tall screen', { ...DEFAULT_LOOK, padding: 0, faceCamScale: 0.05, faceCamPos: { x: 0.95, y: 0.05 } }, 1080, 1920],
  ['a small screen: the thinnest cursor outline', { ...DEFAULT_LOOK, padding: 0.3 }, 640, 480],
];

describe('preview geometry matches the exported picture', () => {
  it.each(looks)('%s', (_name, look, vw, vh) => {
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
      captions: null,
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
    expect(glyph).toHaveLength(drawn.points.length);
    glyph.forEach(([x, y], i) => {
      expect(drawn.points[i][0]).toBeCloseTo(x * s, 9);
      expect(drawn.points[i][1]).toBeCloseTo(y * s, 9);
    });
    // The SVG keeps the glyph's proportions: one glyph unit is the cursor size either way.
    expect(cursor.width / cursor.height).toBeCloseTo(CURSOR_VIEW.width / CURSOR_VIEW.height, 9);
  });
});
