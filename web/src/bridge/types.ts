// The page bridge as every page sees it: window.__BRIVEL__.

/** What a listener receives: the event's name, the listener's id and the payload. */
export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type Unlisten = () => void;

export type ResizeEdge =
  | 'Top'
  | 'Bottom'
  | 'Left'
  | 'Right'
  | 'TopLeft'
  | 'TopRight'
  | 'BottomLeft'
  | 'BottomRight';

export interface InputRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface MenuItem {
  id: string;
  text: string;
}

export interface BrivelBridge {
  /** Calls a command; rejects with the command's message text, unchanged. */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Hears every emission of `event`; resolves to the function that stops listening. */
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  window: {
    startDragging(): Promise<void>;
    startResizeDragging(edge: ResizeEdge): Promise<void>;
    /**
     * The parts of the window that take the pointer, in the page's pixels (null: all of it);
     * elsewhere clicks pass through to what lies beneath.
     */
    setInputRegion?(rects: InputRect[] | null): Promise<void>;
  };
  menu: {
    /** Pops a native menu up at (x, y) in the window's logical pixels; the chosen id or null. */
    popup(items: MenuItem[], x: number, y: number): Promise<string | null>;
  };
  /** The media scheme's address for a path ("{projectId}/{file}"). */
  mediaUrl(path: string): string;
}

declare global {
  interface Window {
    __BRIVEL__?: BrivelBridge;
  }
}
