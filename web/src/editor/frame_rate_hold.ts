// Keeps the preview at the display's full rate while the face cam plays beside the screen.
//
// Chromium takes a page that draws two videos at once for a video call: its compositor then
// asks for half the display rate unless the page has drawn at the full rate for several frames
// running, and at half the rate it never can, so the preview sits at 30 Hz (the cursor and the
// zoom move in steps) for as long as the face cam is shown. The display lowers its rate only
// while every surface that changes asks for less; a one-pixel canvas with a compositor surface
// of its own (an OffscreenCanvas placeholder) that changes on every frame asks for nothing,
// and so keeps the full rate. It costs one pixel's commit per frame.

/** The two near-clear shades the pixel alternates between: unseen on any background. */
const SHADES = ['rgba(0, 0, 0, 0.004)', 'rgba(0, 0, 0, 0.008)'] as const;

interface Pixel {
  context: OffscreenCanvasRenderingContext2D;
  shade: number;
}

// A canvas hands its control over once; a later loop on the same element takes the same pixel.
const pixels = new WeakMap<HTMLCanvasElement, Pixel | null>();

function pixelOf(canvas: HTMLCanvasElement): Pixel | null {
  if (pixels.has(canvas)) return pixels.get(canvas) ?? null;
  let pixel: Pixel | null = null;
  if (typeof canvas.transferControlToOffscreen === 'function') {
    const context = canvas.transferControlToOffscreen().getContext('2d');
    if (context) pixel = { context, shade: 0 };
  }
  pixels.set(canvas, pixel);
  return pixel;
}

/**
 * Called once per display frame: while `active` the canvas's pixel changes. Without the canvas,
 * or in an engine without OffscreenCanvas, it does nothing.
 */
export function holdFrameRate(canvas: HTMLCanvasElement | null, active: boolean): void {
  if (!canvas || !active) return;
  const pixel = pixelOf(canvas);
  if (!pixel) return;
  pixel.shade = 1 - pixel.shade;
  pixel.context.clearRect(0, 0, 1, 1);
  pixel.context.fillStyle = SHADES[pixel.shade];
  pixel.context.fillRect(0, 0, 1, 1);
}
