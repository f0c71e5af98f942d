// The preview's per-display-frame work. It writes styles and the caption canvas straight
// into the elements and changes no component state, so nothing re-renders while it runs.
// It runs on requestAnimationFrame, not on video-frame callbacks: those fire only on new
// video frames, and the face cam needs its corrections while the screen video is paused.
import type { CursorSample } from '../engine/cursor_track';
import { STAGE_HEIGHT, STAGE_WIDTH, captionAt, drawCaption, type Caption, type SceneLayout } from '../engine/scene';
import { cursorPositionAt, fragmentAt, viewTransformAt, type Keyframe, type ZoomFragment } from '../engine/zoom';
import { holdFrameRate } from './frame_rate_hold';

/** Drift the face cam may have while both videos play. */
export const FACE_CAM_PLAYING_DRIFT_SEC = 0.35;
/** Drift below this is never corrected. */
export const FACE_CAM_MIN_DRIFT_SEC = 0.03;
/** While both play, corrections come at most this often. */
export const FACE_CAM_CORRECTION_GAP_MS = 1000;

export interface FaceCamSyncInput {
  /** The screen video's time. */
  t: number;
  faceTime: number;
  faceDuration: number;
  faceSeeking: boolean;
  /** The element changed since the last frame, the screen video is held, or it has just begun to run. */
  forced: boolean;
  now: number;
  lastCorrection: number;
}

/** The time to put the face cam at, or null to leave it. */
export function faceCamCorrection(input: FaceCamSyncInput): number | null {
  const target = Math.min(input.t, Math.max(0, input.faceDuration - 0.001));
  const drift = Math.abs(input.faceTime - target);
  if (!(drift > FACE_CAM_MIN_DRIFT_SEC) || input.faceSeeking) return null;
  // Past the clip's end the face cam is paused, so playback never closes a lag: put it on its
  // last frame at once.
  if (input.forced || input.t >= input.faceDuration) return target;
  if (drift > FACE_CAM_PLAYING_DRIFT_SEC && input.now - input.lastCorrection > FACE_CAM_CORRECTION_GAP_MS) return target;
  return null;
}

/** HTMLMediaElement.HAVE_FUTURE_DATA: below it a playing video stands still, waiting for data. */
const HAVE_FUTURE_DATA = 3;

/**
 * Whether the screen video stands still although it may be asked to play: paused, seeking, or
 * playing but waiting for data (a stall at the start shows as "playing" with no frames coming).
 */
export function screenHeld(main: { paused: boolean; seeking: boolean; readyState: number }): boolean {
  return main.paused || main.seeking || main.readyState < HAVE_FUTURE_DATA;
}

/** Whether the face cam should play: not while the screen is held or past the camera's end. */
export function faceCamShouldPlay(mainPaused: boolean, mainEnded: boolean, t: number, faceDuration: number): boolean {
  return !(mainPaused || mainEnded || t >= faceDuration);
}

export function cameraTransform(layout: SceneLayout, view: { x: number; y: number; scale: number }): string {
  return `translate(${layout.rect.x + view.x}px, ${layout.rect.y + view.y}px) scale(${view.scale})`;
}

export interface PreviewElements {
  video: { current: HTMLVideoElement | null };
  camera: { current: HTMLElement | null };
  cursor: { current: SVGSVGElement | null };
  captionCanvas: { current: HTMLCanvasElement | null };
  faceCam: { current: HTMLVideoElement | null };
  /** The one-pixel canvas that keeps the display rate up while both videos play. */
  rateHold: { current: HTMLCanvasElement | null };
}

export interface PreviewInputs {
  layout: SceneLayout;
  fragments: readonly ZoomFragment[];
  keyframes: ReadonlyMap<string, readonly Keyframe[]>;
  samples: readonly CursorSample[] | null;
  captions: readonly Caption[] | null;
}

/** Starts the loop; the answer stops it. Every start clears the captions and forgets the face cam. */
export function startPreviewLoop(elements: PreviewElements, inputs: PreviewInputs): () => void {
  const { layout, fragments, keyframes, samples, captions } = inputs;
  const { rect } = layout;
  const canvas = elements.captionCanvas.current;
  const context = canvas ? canvas.getContext('2d') : null;
  context?.clearRect(0, 0, STAGE_WIDTH, STAGE_HEIGHT);
  // The caption on the canvas; undefined until the first frame draws (or clears) it.
  let shownCaption: Caption | null | undefined;
  let lastFace: HTMLVideoElement | null = null;
  let lastCorrection = -Infinity;
  let startPending = true;
  let frame = 0;

  const syncFaceCam = (main: HTMLVideoElement, t: number) => {
    const face = elements.faceCam.current;
    if (!face || face.readyState < 2) return;
    const now = performance.now();
    const held = screenHeld(main);
    // Held, the face cam waits on the screen's frame; the first frame the screen really runs
    // puts it in step at once instead of a correction gap later.
    if (held) startPending = true;
    const forced = face !== lastFace || startPending;
    const target = faceCamCorrection({
      t,
      faceTime: face.currentTime,
      faceDuration: face.duration,
      faceSeeking: face.seeking,
      forced,
      now,
      lastCorrection,
    });
    if (!face.seeking) startPending = held;
    if (target !== null) {
      face.currentTime = target;
      lastCorrection = now;
    }
    lastFace = face;
    face.playbackRate = main.playbackRate;
    if (faceCamShouldPlay(held, main.ended, t, face.duration)) {
      if (face.paused) face.play().catch(() => {});
    } else if (!face.paused) {
      face.pause();
    }
  };

  const tick = () => {
    const video = elements.video.current;
    const camera = elements.camera.current;
    if (video && camera) {
      const t = video.currentTime;
      const fragment = fragmentAt(fragments, t);
      const view = viewTransformAt(t, fragment ? keyframes.get(fragment.id) : null, rect.width, rect.height);
      camera.style.transform = cameraTransform(layout, view);

      const cursor = elements.cursor.current;
      if (cursor) {
        const at = samples ? cursorPositionAt(samples, t) : null;
        if (at) {
          cursor.style.left = `${at.x * rect.width}px`;
          cursor.style.top = `${at.y * rect.height}px`;
          cursor.style.visibility = 'visible';
        } else {
          cursor.style.visibility = 'hidden';
        }
      }

      // The canvas changes only when the caption that applies does: redrawing the whole
      // stage-sized canvas on every new time costs the preview half its rate under load.
      if (context && captions) {
        const caption = captionAt(captions, t);
        if (caption !== shownCaption) {
          context.clearRect(0, 0, STAGE_WIDTH, STAGE_HEIGHT);
          if (caption) drawCaption(context, STAGE_WIDTH, STAGE_HEIGHT, captions, t);
          shownCaption = caption;
        }
      }

      syncFaceCam(video, t);
      // A face cam held on its last frame is still a drawn video: the rate needs holding then too.
      holdFrameRate(elements.rateHold.current, elements.faceCam.current !== null && !screenHeld(video));
    }
    frame = requestAnimationFrame(tick);
  };
  frame = requestAnimationFrame(tick);
  return () => cancelAnimationFrame(frame);
}
