// The element-based frame source: two video elements per video, one seeking to the next
// frame while the other's picture is taken, each picture handed on as an ImageBitmap.
import type { SourceImage } from './compose_protocol';
import { cancelledError, raceAbort } from './frame_sender';
import type { FrameSource, SourcePictures } from './frame_source';
import { seekTargetFor } from './export_frames';
import { loadVideo, releaseVideo, seekVideo } from './video_elements';

interface Pair {
  screen: HTMLVideoElement;
  face: HTMLVideoElement | null;
}

async function bitmapOf(video: HTMLVideoElement): Promise<SourceImage> {
  const bitmap = await createImageBitmap(video);
  return { kind: 'bitmap', bitmap, width: video.videoWidth, height: video.videoHeight };
}

export async function openElementSource(
  videoUrl: string,
  faceCamUrl: string | undefined,
  fps: number,
  signal?: AbortSignal,
): Promise<FrameSource> {
  // One failure ends the other loads at once, so nothing is left loading behind a failed export.
  const loads = new AbortController();
  const stop = () => loads.abort();
  signal?.addEventListener('abort', stop, { once: true });
  const loaded: HTMLVideoElement[] = [];
  const keep = (p: Promise<HTMLVideoElement>) =>
    p.then((v) => {
      loaded.push(v);
      return v;
    });
  try {
    const screens = Promise.all([keep(loadVideo(videoUrl, { signal: loads.signal })), keep(loadVideo(videoUrl, { signal: loads.signal }))]);
    // A face cam that does not load is left out without failing the export.
    const faces = faceCamUrl
      ? Promise.all([0, 1].map(() => keep(loadVideo(faceCamUrl, { signal: loads.signal })).catch(() => null)))
      : Promise.resolve([null, null]);
    const [[s0, s1], [f0, f1]] = await Promise.all([screens, faces]);
    if (signal?.aborted) throw cancelledError();
    return new ElementSource([{ screen: s0, face: f0 }, { screen: s1, face: f1 }], fps, signal);
  } catch (e) {
    loads.abort();
    for (const v of loaded) releaseVideo(v);
    throw signal?.aborted ? cancelledError() : e;
  } finally {
    signal?.removeEventListener('abort', stop);
  }
}

class ElementSource implements FrameSource {
  private cur = 0;
  private pending: Promise<void>;
  private closed = false;

  constructor(private readonly pairs: Pair[], private readonly fps: number, private readonly signal?: AbortSignal) {
    this.pending = this.seekPair(0, 0);
  }

  get videoWidth(): number {
    return this.pairs[0].screen.videoWidth;
  }

  get videoHeight(): number {
    return this.pairs[0].screen.videoHeight;
  }

  async frame(i: number): Promise<SourcePictures> {
    await raceAbort(this.pending, this.signal);
    const pair = this.pairs[this.cur];
    const other = 1 - this.cur;
    this.pending = this.seekPair(other, (i + 1) / this.fps);
    this.cur = other;
    const [screen, face] = await Promise.all([bitmapOf(pair.screen), pair.face ? bitmapOf(pair.face) : Promise.resolve(null)]);
    return { screen, face };
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const p of this.pairs) {
      releaseVideo(p.screen);
      releaseVideo(p.face);
    }
  }

  private async seekPair(k: number, t: number): Promise<void> {
    const pair = this.pairs[k];
    // The face cam never goes past its own end, so a shorter one holds its last frame.
    await Promise.all([
      seekVideo(pair.screen, seekTargetFor(t, pair.screen.duration)),
      pair.face ? seekVideo(pair.face, seekTargetFor(t, pair.face.duration)) : null,
    ]);
  }
}
