import { useEffect, useRef, type PointerEvent } from 'react';
import { useStore } from 'zustand';
import type { CameraStore } from './camera_store';

export interface WindowMoves {
  startDragging(): Promise<void>;
  startResizeDragging(edge: 'BottomLeft'): Promise<void>;
}

export interface CameraBubbleProps {
  store: CameraStore;
  moves: WindowMoves;
}

const PRIMARY_BUTTON = 0;

export function CameraBubble({ store, moves }: CameraBubbleProps) {
  const stream = useStore(store, (s) => s.stream);
  const statusText = useStore(store, (s) => s.statusText);
  const errorText = useStore(store, (s) => s.errorText);
  const recording = useStore(store, (s) => s.recording);
  const paused = useStore(store, (s) => s.paused);
  const listening = useStore(store, (s) => s.listening);
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    const el = video.current;
    if (!el) return;
    el.srcObject = (stream as MediaStream | null) ?? null;
    if (stream) el.play().catch(() => {});
  }, [stream]);

  const drag = (e: PointerEvent) => {
    if (e.button !== PRIMARY_BUTTON) return;
    moves.startDragging().catch(() => {});
  };
  const resize = (e: PointerEvent) => {
    e.stopPropagation();
    if (e.button !== PRIMARY_BUTTON) return;
    moves.startResizeDragging('BottomLeft').catch(() => {});
  };

  return (
    <div className="camera-bubble" data-page="camera" data-listening={listening ? 'true' : undefined} onPointerDown={drag}>
      <video ref={video} className="camera-video" muted playsInline autoPlay />
      {recording && !paused && <span className="camera-rec rec-pulse" />}
      {recording && paused && <span className="camera-paused" title="已暂停" />}
      {errorText !== null && <div className="camera-error">{errorText}</div>}
      <div className="camera-status">{statusText} · 拖动</div>
      <div className="camera-grip" title="拖动调整大小" onPointerDown={resize}>
        <svg width="12" height="12" viewBox="0 0 12 12" fill="none">
          <path
            d="M10.5 1.5 L1.5 10.5 M1.5 4.5 V10.5 H7.5"
            stroke="rgba(255,255,255,0.9)"
            strokeWidth="1.4"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </svg>
      </div>
    </div>
  );
}
