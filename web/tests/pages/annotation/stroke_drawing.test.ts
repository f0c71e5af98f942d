// The drawing calls on a recording stand-in for a 2D context.
import { describe, expect, it } from 'vitest';
import { redrawStrokes, type InkContext } from '../../../src/pages/annotation/stroke_drawing';
import type { Stroke } from '../../../src/pages/annotation/stroke_model';

class RecordingContext implements InkContext {
  log: string[] = [];
  globalAlpha = 1;
  strokeStyle: string | CanvasGradient | CanvasPattern = '#000000';
  lineWidth = 1;
  lineCap: CanvasLineCap = 'butt';
  lineJoin: CanvasLineJoin = 'miter';
  save() {
    this.log.push('save');
  }
  restore() {
    this.log.push('restore');
  }
  clearRect(x: number, y: number, w: number, h: number) {
    this.log.push(`clear ${x},${y},${w},${h}`);
  }
  beginPath() {
    this.log.push('begin');
  }
  moveTo(x: number, y: number) {
    this.log.push(`move ${x},${y}`);
  }
  lineTo(x: number, y: number) {
    this.log.push(`line ${x},${y}`);
  }
  stroke() {
    this.log.push(
      `stroke ${String(this.strokeStyle)} alpha ${this.globalAlpha} width ${this.lineWidth} ${this.lineCap} ${this.lineJoin}`,
    );
  }
}

const line = (color: string, width: number, alpha = 1): Stroke => ({ color, width, alpha, points: [[0, 0], [0.5, 1]] });

describe('redrawStrokes', () => {
  it('widths 3, 6 and 12 draw 6, 12 and 24 pixels at a height of 1080, oldest first, in progress last', () => {
    const ctx = new RecordingContext();
    const current: Stroke = { color: '#ffffff', width: 6, alpha: 1, points: [[0.25, 0.5], [1, 0]] };
    redrawStrokes(ctx, 1920, 1080, [line('#ff5459', 3), line('#38d996', 6, 0.35), line('#4f9cf9', 12)], current);
    expect(ctx.log).toEqual([
      'clear 0,0,1920,1080',
      ...['#ff5459 alpha 1 width 6', '#38d996 alpha 0.35 width 12', '#4f9cf9 alpha 1 width 24'].flatMap((s) => [
        'save',
        'begin',
        'move 0,0',
        'line 960,1080',
        `stroke ${s} round round`,
        'restore',
      ]),
      'save',
      'begin',
      'move 480,540',
      'line 1920,0',
      'stroke #ffffff alpha 1 width 12 round round',
      'restore',
    ]);
  });

  it('scales the width with the canvas height and leaves the context state as it was', () => {
    const ctx = new RecordingContext();
    redrawStrokes(ctx, 1280, 720, [line('#ff5459', 12, 0.35)], null);
    expect(ctx.log).toContain('stroke #ff5459 alpha 0.35 width 16 round round');
    expect(ctx.log.at(-1)).toBe('restore');
  });

  it('strokes of a single point are not drawn, finished or in progress', () => {
    const ctx = new RecordingContext();
    const dot: Stroke = { color: '#ff5459', width: 6, alpha: 1, points: [[0.5, 0.5]] };
    redrawStrokes(ctx, 100, 100, [dot], dot);
    expect(ctx.log).toEqual(['clear 0,0,100,100']);
  });
});
