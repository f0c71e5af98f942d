// The editor's live preview: the composition built from page elements on a fixed
// 1920 x 1080 stage, scaled to fit the space it is given.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { CursorTrack } from '../engine/cursor_track';
import { STAGE_HEIGHT, STAGE_WIDTH, layoutScene, type Caption, type Look } from '../engine/scene';
import type { Keyframe, ZoomFragment } from '../engine/zoom';
import { previewCursor, previewFaceCam } from './preview_geometry';
import { startPreviewLoop } from './preview_loop';

interface ElementRef<T> {
  current: T | null;
}

type PointerHandler = (event: ReactPointerEvent<HTMLDivElement>) => void;

export interface NativePreviewProps {
  videoRef: ElementRef<HTMLVideoElement>;
  faceCamRef: ElementRef<HTMLVideoElement>;
  stageRef: ElementRef<HTMLDivElement>;
  videoUrl: string;
  faceCamUrl?: string | null;
  sourceWidth: number;
  sourceHeight: number;
  look: Look;
  fragments: readonly ZoomFragment[];
  keyframes: ReadonlyMap<string, readonly Keyframe[]>;
  cursorTrack: CursorTrack | null;
  captions: readonly Caption[] | null;
  onLoadedMetadata(): void;
  onTimeUpdate(): void;
  onError(): void;
  onFaceCamPointerDown: PointerHandler;
  onFaceCamPointerMove: PointerHandler;
  onFaceCamPointerUp: PointerHandler;
}

/** The stage factor for a frame of this size; 0 until it has been measured. */
export function stageFactor(width: number, height: number): number {
  return Math.max(0, Math.min(width / STAGE_WIDTH, height / STAGE_HEIGHT));
}

export function NativePreview(props: NativePreviewProps) {
  const { videoRef, faceCamRef, stageRef, look, fragments, keyframes, cursorTrack, captions } = props;
  const frameRef = useRef<HTMLDivElement | null>(null);
  const cameraRef = useRef<HTMLDivElement | null>(null);
  const cursorRef = useRef<SVGSVGElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const rateHoldRef = useRef<HTMLCanvasElement | null>(null);
  const [k, setK] = useState(0);
  const [videoSize, setVideoSize] = useState({ width: props.sourceWidth, height: props.sourceHeight });

  const layout = useMemo(
    () => layoutScene(STAGE_WIDTH, STAGE_HEIGHT, videoSize.width || 16, videoSize.height || 9, look),
    [videoSize, look],
  );

  useEffect(() => {
    const frame = frameRef.current;
    if (!frame) return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1].contentRect;
      setK(stageFactor(box.width, box.height));
    });
    observer.observe(frame);
    return () => observer.disconnect();
  }, []);

  useEffect(
    () =>
      startPreviewLoop(
        { video: videoRef, camera: cameraRef, cursor: cursorRef, captionCanvas: canvasRef, faceCam: faceCamRef, rateHold: rateHoldRef },
        { layout, fragments, keyframes, samples: cursorTrack?.samples ?? null, captions },
      ),
    [videoRef, faceCamRef, layout, fragments, keyframes, cursorTrack, captions],
  );

  // A face-cam element that is replaced or removed stops before the ref takes the next one.
  const setFaceCam = useCallback(
    (element: HTMLVideoElement | null) => {
      const previous = faceCamRef.current;
      if (previous && previous !== element) previous.pause();
      faceCamRef.current = element;
    },
    [faceCamRef],
  );

  const { onLoadedMetadata, onTimeUpdate, onError } = props;
  const onMetadata = useCallback(() => {
    const video = videoRef.current;
    if (video) setVideoSize({ width: video.videoWidth, height: video.videoHeight });
    onLoadedMetadata();
  }, [videoRef, onLoadedMetadata]);

  const { rect } = layout;
  const showFaceCam = Boolean(props.faceCamUrl) && look.faceCam;
  const cursor = previewCursor(layout);
  const face = previewFaceCam(layout, look);
  return (
    <div ref={frameRef} className="native-preview-frame">
      <div
        ref={stageRef}
        className="native-preview-bounds"
        style={{ position: 'relative', width: `${STAGE_WIDTH * k}px`, height: `${STAGE_HEIGHT * k}px` }}
      >
        <div
          className="native-preview-scene"
          style={{
            position: 'absolute',
            left: 0,
            top: 0,
            width: `${STAGE_WIDTH}px`,
            height: `${STAGE_HEIGHT}px`,
            transform: `scale(${k})`,
            transformOrigin: '0 0',
            borderRadius: `${layout.sceneRadius}px`,
            background: look.background,
            overflow: 'hidden',
          }}
        >
          <div
            ref={cameraRef}
            className="native-preview-camera"
            style={{
              position: 'absolute',
              left: 0,
              top: 0,
              width: `${rect.width}px`,
              height: `${rect.height}px`,
              transform: `translate(${rect.x}px, ${rect.y}px)`,
              transformOrigin: '0 0',
            }}
          >
            <div
              className="native-preview-screen"
              style={{ position: 'absolute', inset: 0, borderRadius: `${layout.radius}px`, overflow: 'hidden' }}
            >
              <video
                ref={videoRef}
                className="native-preview-video"
                crossOrigin="anonymous"
                src={props.videoUrl}
                playsInline
                style={{ position: 'absolute', left: 0, top: 0, width: `${rect.width}px`, height: `${rect.height}px` }}
                onLoadedMetadata={onMetadata}
                onTimeUpdate={onTimeUpdate}
                onSeeked={onTimeUpdate}
                onError={onError}
              />
              <svg
                ref={cursorRef}
                className="native-preview-cursor"
                width={cursor.width}
                height={cursor.height}
                viewBox={cursor.viewBox}
                style={{ position: 'absolute', visibility: 'hidden', pointerEvents: 'none' }}
                aria-hidden="true"
              >
                <path
                  d={cursor.path}
                  fill={cursor.fill}
                  stroke={cursor.stroke}
                  strokeWidth={cursor.strokeWidth}
                  strokeLinejoin="round"
                />
              </svg>
            </div>
          </div>
          {showFaceCam && (
            <div
              className="facecam-wrap"
              title="按住拖动画中画"
              style={{
                position: 'absolute',
                left: `${face.centreX}px`,
                top: `${face.centreY}px`,
                width: `${face.diameter}px`,
                height: `${face.diameter}px`,
                boxSizing: 'border-box',
                border: `${face.ring}px solid ${face.ringColour}`,
                boxShadow: '0 8px 24px rgba(0,0,0,0.45)',
              }}
              onPointerDown={props.onFaceCamPointerDown}
              onPointerMove={props.onFaceCamPointerMove}
              onPointerUp={props.onFaceCamPointerUp}
              onPointerCancel={props.onFaceCamPointerUp}
            >
              <video
                ref={setFaceCam}
                crossOrigin="anonymous"
                src={props.faceCamUrl ?? undefined}
                muted
                playsInline
                style={{ transform: face.transform }}
              />
            </div>
          )}
          <canvas
            ref={canvasRef}
            className="caption-canvas"
            width={STAGE_WIDTH}
            height={STAGE_HEIGHT}
            style={{ position: 'absolute', left: 0, top: 0, width: `${STAGE_WIDTH}px`, height: `${STAGE_HEIGHT}px`, pointerEvents: 'none' }}
          />
        </div>
      </div>
      {showFaceCam && <canvas ref={rateHoldRef} className="frame-rate-hold" width={1} height={1} aria-hidden="true" />}
    </div>
  );
}
