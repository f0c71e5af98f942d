// Camera paths computed once per fragment. An entry is reused, the very same array,
// while its fragment's content and the track's signature hold: the engine keeps per-array
// results (the peak scale), and the preview restarts its loop only when the map changes.
import { computeKeyframes, type Keyframe, type ZoomFragment } from '../engine/zoom';
import type { CursorSample } from '../engine/cursor_track';

export interface KeyframeCacheEntry {
  signature: string;
  keyframes: Keyframe[];
}

export type KeyframeCache = ReadonlyMap<string, KeyframeCacheEntry>;
export type KeyframeMap = ReadonlyMap<string, Keyframe[]>;

/** "count:firstT", or "none" without samples. */
export function trackSignature(samples: readonly CursorSample[]): string {
  return samples.length === 0 ? 'none' : `${samples.length}:${samples[0].t}`;
}

export function fragmentSignature(fragment: ZoomFragment, track: string): string {
  return `${JSON.stringify(fragment)}|${track}`;
}

/**
 * The cache after a change of the fragments or the track: entries whose signature holds
 * are kept as they are, others recomputed, ids that are gone dropped. The input is not changed.
 */
export function refreshKeyframeCache(
  previous: KeyframeCache,
  fragments: readonly ZoomFragment[],
  samples: readonly CursorSample[],
): { cache: KeyframeCache; keyframes: KeyframeMap } {
  const track = trackSignature(samples);
  const cache = new Map<string, KeyframeCacheEntry>();
  for (const fragment of fragments) {
    const signature = fragmentSignature(fragment, track);
    if (cache.get(fragment.id)?.signature === signature) continue;
    const held = previous.get(fragment.id);
    cache.set(
      fragment.id,
      held && held.signature === signature ? held : { signature, keyframes: computeKeyframes(fragment, samples) },
    );
  }
  const keyframes = new Map<string, Keyframe[]>();
  for (const [id, entry] of cache) keyframes.set(id, entry.keyframes);
  return { cache, keyframes };
}
