// The overlay's state. The ink (strokes, current) is not rendered by React: the canvas follows
// it through a subscription. `count` follows the finished strokes and drives the toolbar.
import { createStore } from 'zustand/vanilla';
import {
  INITIAL_COLOR,
  INITIAL_TOOL,
  INITIAL_WIDTH,
  pressInk,
  moveInk,
  releaseInk,
  undoLast,
  type Ink,
  type InkPoint,
  type Stroke,
  type Tool,
} from './stroke_model';

export interface AnnotationState {
  strokes: Stroke[];
  current: Stroke | null;
  tool: Tool;
  color: string;
  width: number;
  count: number;
  /** True when the press acted (the primary button): the hit layer then captures the pointer. */
  press(button: number, p: InkPoint): boolean;
  move(buttons: number, p: InkPoint): void;
  release(): void;
  undo(): void;
  clear(): void;
  setTool(tool: Tool): void;
  setColor(color: string): void;
  setWidth(width: number): void;
}

export function createAnnotationStore() {
  return createStore<AnnotationState>()((set, get) => {
    const apply = (next: Ink | null) => {
      if (next) set({ strokes: next.strokes, current: next.current, count: next.strokes.length });
    };
    const pen = () => {
      const { tool, color, width } = get();
      return { tool, color, width };
    };
    return {
      strokes: [],
      current: null,
      tool: INITIAL_TOOL,
      color: INITIAL_COLOR,
      width: INITIAL_WIDTH,
      count: 0,
      press(button, p) {
        apply(pressInk(get(), pen(), button, p));
        return button === 0;
      },
      move(buttons, p) {
        apply(moveInk(get(), pen(), buttons, p));
      },
      release() {
        apply(releaseInk(get()));
      },
      undo() {
        const strokes = undoLast(get().strokes);
        if (strokes) apply({ strokes, current: get().current });
      },
      clear() {
        if (get().strokes.length > 0) apply({ strokes: [], current: get().current });
      },
      setTool: (tool) => set({ tool }),
      setColor: (color) => set({ color }),
      setWidth: (width) => set({ width }),
    };
  });
}

export type AnnotationStore = ReturnType<typeof createAnnotationStore>;
