import { useEffect, useRef, useState, type PointerEvent } from 'react';
import { useStore } from 'zustand';
import { commands } from '../../bridge/bindings';
import { createAnnotationStore, type AnnotationStore } from './annotation_store';
import { InkPainter } from './stroke_drawing';
import { ANNOTATION_COLORS, ANNOTATION_WIDTHS, inkPoint, isUndoKey, type Tool } from './stroke_model';

const TOOLS: { tool: Tool; text: string; title: string }[] = [
  { tool: 'pen', text: '笔', title: '笔' },
  { tool: 'highlighter', text: '荧光', title: '荧光笔' },
  { tool: 'eraser', text: '擦', title: '橡皮' },
];

// Not awaited; a failure leaves the overlay up and the user finishes again.
function finish() {
  commands.stopAnnotation().catch(() => {});
}

function pointOf(e: PointerEvent) {
  return inkPoint(e.clientX, e.clientY, window.innerWidth, window.innerHeight);
}

function sizeCanvas(canvas: HTMLCanvasElement) {
  const r = window.devicePixelRatio || 1;
  canvas.width = Math.round(window.innerWidth * r);
  canvas.height = Math.round(window.innerHeight * r);
}

export function AnnotationOverlay({ store: given }: { store?: AnnotationStore } = {}) {
  const [store] = useState(() => given ?? createAnnotationStore());
  const tool = useStore(store, (s) => s.tool);
  const color = useStore(store, (s) => s.color);
  const width = useStore(store, (s) => s.width);
  const count = useStore(store, (s) => s.count);
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const painter = new InkPainter();
    const paint = () => {
      const { strokes, current } = store.getState();
      painter.paint(canvas, strokes, current);
    };
    const resize = () => {
      sizeCanvas(canvas);
      paint();
    };
    resize();
    const stop = store.subscribe((s, prev) => {
      if (s.strokes !== prev.strokes || s.current !== prev.current) paint();
    });
    window.addEventListener('resize', resize);
    return () => {
      stop();
      window.removeEventListener('resize', resize);
    };
  }, [store]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') finish();
      else if (isUndoKey(e)) {
        e.preventDefault();
        store.getState().undo();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (!store.getState().press(e.button, pointOf(e))) return;
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // the pointer is already gone
    }
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => store.getState().move(e.buttons, pointOf(e));
  const onPointerUp = () => store.getState().release();
  const s = store.getState();

  return (
    <div className="annotation-root" data-page="annotation">
      <canvas ref={canvasRef} className="annotation-canvas" />
      <div
        className="annotation-canvas-hit"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
      />
      <div className="annotation-toolbar">
        {TOOLS.map((t) => (
          <button
            key={t.tool}
            type="button"
            className={t.tool === tool ? 'a-tool a-tool-on' : 'a-tool'}
            title={t.title}
            onClick={() => s.setTool(t.tool)}
          >
            {t.text}
          </button>
        ))}
        <span className="a-sep" />
        {ANNOTATION_COLORS.map((c) => (
          <button
            key={c}
            type="button"
            className={c === color ? 'a-color a-color-on' : 'a-color'}
            style={{ background: c }}
            onClick={() => s.setColor(c)}
          />
        ))}
        <span className="a-sep" />
        {ANNOTATION_WIDTHS.map((w) => (
          <button
            key={w.value}
            type="button"
            className={w.value === width ? 'a-size a-size-on' : 'a-size'}
            title={`粗细 ${w.label}`}
            onClick={() => s.setWidth(w.value)}
          >
            <span style={{ width: w.value + 4, height: w.value + 4 }} />
          </button>
        ))}
        <span className="a-sep" />
        <button type="button" className="a-tool" title="撤销 (Ctrl+Z)" disabled={count === 0} onClick={() => s.undo()}>
          撤销
        </button>
        <button type="button" className="a-tool" title="清空" disabled={count === 0} onClick={() => s.clear()}>
          清空
        </button>
        <span className="a-sep" />
        <button type="button" className="a-done" title="完成 (Esc)" onClick={finish}>
          完成
        </button>
      </div>
    </div>
  );
}
