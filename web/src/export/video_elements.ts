// Video elements as a frame source: loading with a time-out and the cancel, and seeking until
// the element really shows the frame asked for.
import { cancelledError } from './frame_sender';

export const LOAD_TIMEOUT_MS = 20_000;
export const SEEK_TIMEOUT_MS = 5000;
/** How long a seek waits, after "seeked", for the compositor to present the new picture. */
export const FRAME_CALLBACK_TIMEOUT_MS = 500;

export function loadFailedMessage(url: string): string {
  return `视频加载失败: ${url}`;
}

/**
 * A new, unattached, muted element with anonymous cross-origin access that has its first
 * frame. Rejects with "视频加载失败: {url}" at an error or after the time-out, and with the abort
 * error when the signal is raised; in both cases the element is released.
 */
export function loadVideo(url: string, options: { signal?: AbortSignal; timeoutMs?: number } = {}): Promise<HTMLVideoElement> {
  const { signal, timeoutMs = LOAD_TIMEOUT_MS } = options;
  const video = document.createElement('video');
  video.crossOrigin = 'anonymous';
  video.muted = true;
  video.preload = 'auto';
  return new Promise<HTMLVideoElement>((resolve, reject) => {
    let timer = 0;
    const settle = (error: Error | null) => {
      window.clearTimeout(timer);
      video.removeEventListener('loadeddata', onLoaded);
      video.removeEventListener('error', onError);
      signal?.removeEventListener('abort', onAbort);
      if (error) {
        releaseVideo(video);
        reject(error);
      } else {
        resolve(video);
      }
    };
    const onLoaded = () => settle(null);
    const onError = () => settle(new Error(loadFailedMessage(url)));
    const onAbort = () => settle(cancelledError());
    if (signal?.aborted) {
      reject(cancelledError());
      return;
    }
    video.addEventListener('loadeddata', onLoaded);
    video.addEventListener('error', onError);
    signal?.addEventListener('abort', onAbort);
    timer = window.setTimeout(onError, timeoutMs);
    video.src = url;
  });
}

const frameMisses = new WeakMap<HTMLVideoElement, number>();

type FrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: (now: number, meta: { mediaTime: number }) => void) => number;
  cancelVideoFrameCallback?: (handle: number) => void;
};

/**
 * Seeks to t and resolves once the element shows the frame there, never failing: at once when
 * the element is already within 0.1 ms of t; otherwise at "seeked" (or after 5 s without it),
 * and then, where the element offers frame callbacks, at the first presented frame whose media
 * time is near t, waiting at most FRAME_CALLBACK_TIMEOUT_MS: "seeked" alone can come while the
 * previous picture is still the one drawn. Frame callbacks never fire in a minimised window,
 * which costs that bound per frame and nothing else.
 */
export function seekVideo(video: HTMLVideoElement, t: number): Promise<void> {
  if (Math.abs(video.currentTime - t) < 0.0001) return Promise.resolve();
  const v = video as FrameCallbackVideo;
  // An element whose frame callbacks stayed away twice in a row gets none (a hidden or
  // minimised page, an element the compositor does not show): no more waiting for them.
  const useFrames = typeof v.requestVideoFrameCallback === 'function' && (frameMisses.get(video) ?? 0) < 2;
  return new Promise<void>((resolve) => {
    let frameWait: number | null = null;
    let frameTimer = 0;
    let presented = false;
    let seeked = false;
    const done = () => {
      window.clearTimeout(frameTimer);
      if (frameWait !== null) v.cancelVideoFrameCallback?.(frameWait);
      resolve();
    };
    const watchFrames = () => {
      if (!useFrames) return;
      const onFrame = (_now: number, meta: { mediaTime: number }) => {
        // The presented frame starts at or before t and within a frame period of it.
        if (meta.mediaTime <= t + 0.001 && meta.mediaTime > t - 0.1) {
          presented = true;
          frameWait = null;
          frameMisses.set(video, 0);
          if (seeked) done();
        } else {
          frameWait = v.requestVideoFrameCallback(onFrame);
        }
      };
      frameWait = v.requestVideoFrameCallback(onFrame);
    };
    const onSeeked = () => {
      window.clearTimeout(seekTimer);
      seeked = true;
      if (!useFrames || presented) {
        done();
        return;
      }
      frameTimer = window.setTimeout(() => {
        frameMisses.set(video, (frameMisses.get(video) ?? 0) + 1);
        done();
      }, FRAME_CALLBACK_TIMEOUT_MS);
    };
    const seekTimer = window.setTimeout(() => {
      video.removeEventListener('seeked', onSeeked);
      onSeeked();
    }, SEEK_TIMEOUT_MS);
    video.addEventListener('seeked', onSeeked, { once: true });
    watchFrames();
    video.currentTime = t;
  });
}

/** Stops the element and lets go of its decoder and connection. */
export function releaseVideo(video: HTMLVideoElement | null | undefined): void {
  if (!video) return;
  video.pause();
  video.removeAttribute('src');
  video.load();
}
