// Reads an opaque canvas's pixels for the PNG encoder. A VideoFrame of the canvas copies its
// pixels as they are (BGRA or RGBA) into a buffer kept from frame to frame; getImageData in
// Chromium 102 converts each pixel on its way out and took ~100 ms for a 1080p canvas where the
// frame and its copy took ~20 ms, the painting of the recorded drawing included. getImageData
// remains for a platform whose frame has another layout.
import type { PixelOrder, Pixels } from './png_encoder';

const ORDERS: Record<string, PixelOrder> = { BGRA: 'bgra', BGRX: 'bgra', RGBA: 'rgba', RGBX: 'rgba' };

export class CanvasPixelReader {
  private buffer: Uint8Array<ArrayBuffer> | null = null;
  private frames = typeof VideoFrame === 'function';

  /**
   * The canvas's pixels; valid until the next read. With `into` (4·width·height bytes) the frame
   * copies them there; getImageData's come in a buffer of their own.
   */
  async read(canvas: OffscreenCanvas, ctx: OffscreenCanvasRenderingContext2D, into?: Uint8Array<ArrayBuffer>): Promise<Pixels> {
    const { width, height } = canvas;
    if (this.frames) {
      const pixels = await this.throughFrame(canvas, width, height, into);
      if (pixels) return pixels;
      this.frames = false;
    }
    return { data: ctx.getImageData(0, 0, width, height).data, width, height, order: 'rgba' };
  }

  private async throughFrame(canvas: OffscreenCanvas, width: number, height: number, into?: Uint8Array<ArrayBuffer>): Promise<Pixels | null> {
    let frame: VideoFrame | null = null;
    try {
      frame = new VideoFrame(canvas, { timestamp: 0 });
      const order = frame.format ? ORDERS[frame.format] : undefined;
      if (!order || frame.codedWidth !== width || frame.codedHeight !== height) return null;
      const size = 4 * width * height;
      let data = into && into.length === size ? into : this.buffer;
      if (!data || data.length !== size) data = this.buffer = new Uint8Array(size);
      const layout = await frame.copyTo(data, { layout: [{ offset: 0, stride: 4 * width }] });
      if (layout.length !== 1 || layout[0].offset !== 0 || layout[0].stride !== 4 * width) return null;
      return { data, width, height, order };
    } catch {
      return null;
    } finally {
      frame?.close();
    }
  }
}
