// A bare page that exposes the annotation overlay's ink drawing to the benchmark.
import { InkPainter, redrawStrokes } from '../../src/pages/annotation/stroke_drawing';

declare global {
  interface Window {
    ink: { InkPainter: typeof InkPainter; redrawStrokes: typeof redrawStrokes };
  }
}

window.ink = { InkPainter, redrawStrokes };
document.title = 'ink ready';
