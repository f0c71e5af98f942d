import { describe, expect, it } from 'vitest';
import type { ProjectSummary } from '../../src/bridge/wire';
import type { CursorSample, CursorTrack } from '../../src/engine/cursor_track';
import { computeKeyframes } from '../../src/engine/zoom';
import { createEditorStore } from '../../src/editor/editor_store';
import { refreshKeyframeCache, trackSignature } from '../../src/editor/keyframe_cache';
import { frag } from './fragments';

const project: ProjectSummary = {
  id: 'p1',
  title: '录制 2026-12-16 10:00',
  createdAt: '2026-12-16T10:00:00+00:00',
  durationSecs: 10,
  width: 1920,
  height: 1080,
  hasCursorTrack: true,
  hasAudio: true,
  hasCamera: false,
};


const samples: CursorSample[] = [
  { t: 0, x: 0.1, y: 0.1, kind: 'move' },
  { t: 1, x: 0.8, y: 0.2, kind: 'down' },
  { t: 2, x: 0.3, y: 0.9, kind: 'up' },
  { t: 6, x: 0.7, y: 0.7, kind: 'down' },
];
const track = (list: CursorSample[]): CursorTrack => ({
  captureRect: { x: 0, y: 0, width: 1920, height: 1080 },
  scaleFactor: 1,
  samples: list,
});

describe('keyframe cache', () => {
  it.each([
    [[], 'none'],
    [samples, '4:0'],
    [samples.slice(1), '3:1'],
  ] as const)('track signature of %j', (list, sig) => {
    expect(trackSignature(list)).toBe(sig);
  });

  it('recomputes only the fragment that changed and drops ids that are gone', () => {
    const a = frag('a', 0, 3);
    const b = frag('b', 4, 8);
    const c = frag('c', 5, 9);
    const first = refreshKeyframeCache(new Map(), [a, b, c], samples);
    expect(first.keyframes.get('a')).toEqual(computeKeyframes(a, samples));

    const b2 = { ...b, targetScale: 2.4 };
    const second = refreshKeyframeCache(first.cache, [a, b2], samples);
    expect(second.keyframes.get('a')).toBe(first.keyframes.get('a'));
    expect(second.keyframes.get('b')).not.toBe(first.keyframes.get('b'));
    expect(second.keyframes.get('b')).toEqual(computeKeyframes(b2, samples));
    expect([...second.cache.keys()]).toEqual(['a', 'b']);
    expect(first.cache.has('c')).toBe(true);
  });

  it('recomputes every path when the track changes count or first time', () => {
    const a = frag('a', 0, 3);
    const first = refreshKeyframeCache(new Map(), [a], samples);
    const same = refreshKeyframeCache(first.cache, [a], [...samples]);
    expect(same.keyframes.get('a')).toBe(first.keyframes.get('a'));
    const fewer = refreshKeyframeCache(first.cache, [a], samples.slice(1));
    expect(fewer.keyframes.get('a')).not.toBe(first.keyframes.get('a'));
    expect(fewer.keyframes.get('a')).toEqual(computeKeyframes(a, samples.slice(1)));
  });
});

describe('editor store', () => {
  let ids = 0;
  const make = () => createEditorStore(project, () => `zf-${++ids}`);

  it('starts from the initial values with the manifest duration', () => {
    const s = make().getState();
    expect(s).toMatchObject({
      fragments: [],
      selectedFragmentId: null,
      duration: 10,
      activeTab: 'look',
      exportFormat: 'mp4',
      exportResolution: 1080,
      captionsVisible: true,
      captionGeneration: 0,
      exportProgress: null,
    });
    expect(s.look).toEqual({
      background: '#141828',
      padding: 0.06,
      cornerRadius: 0.02,
      faceCam: true,
      faceCamScale: 0.22,
      faceCamPos: { x: 0.84, y: 0.76 },
    });
  });

  it('adds at the playhead, selects, edits and deletes by id, and keeps the camera paths in step', () => {
    const store = make();
    store.setState({ currentTime: 9.5 });
    store.getState().addFragmentAtPlayhead();
    const [added] = store.getState().fragments;
    expect([added.start, added.end]).toEqual([9, 10]);
    expect(store.getState().selectedFragmentId).toBe(added.id);
    expect(store.getState().keyframes.get(added.id)).toEqual(computeKeyframes(added, []));

    store.getState().updateSelectedFragment({ targetScale: 2 });
    expect(store.getState().fragments[0].targetScale).toBe(2);
    expect(store.getState().keyframes.get(added.id)).toEqual(computeKeyframes({ ...added, targetScale: 2 }, []));

    store.getState().deleteSelectedFragment();
    expect(store.getState().fragments).toEqual([]);
    expect(store.getState().selectedFragmentId).toBeNull();
    expect(store.getState().keyframes.size).toBe(0);
  });

  it('does nothing on delete or change without a selection', () => {
    const store = make();
    store.getState().setCursorTrack(track(samples));
    store.getState().applyClickSuggestions();
    const before = store.getState();
    store.getState().deleteSelectedFragment();
    store.getState().updateSelectedFragment({ damping: 20 });
    expect(store.getState().fragments).toBe(before.fragments);
    expect(store.getState().keyframes).toBe(before.keyframes);
  });

  it('keeps the keyframe map while unrelated state changes, and replaces it when the track arrives', () => {
    const store = make();
    store.setState({ currentTime: 1 });
    store.getState().addFragmentAtPlayhead();
    const map = store.getState().keyframes;
    store.setState({ currentTime: 4, playing: true });
    store.getState().setLook({ padding: 0.1 });
    store.getState().selectFragment(null);
    expect(store.getState().keyframes).toBe(map);

    store.getState().setCursorTrack(track(samples));
    const id = store.getState().fragments[0].id;
    expect(store.getState().keyframes).not.toBe(map);
    expect(store.getState().keyframes.get(id)).toEqual(computeKeyframes(store.getState().fragments[0], samples));
  });

  it('suggestions need a track with presses', () => {
    const store = make();
    store.getState().applyClickSuggestions();
    expect(store.getState().fragments).toEqual([]);
    store.getState().setCursorTrack(track(samples));
    store.getState().applyClickSuggestions();
    expect(store.getState().fragments.map((f) => f.id)).toEqual(['auto-0.50-0', 'auto-5.50-1']);
  });

  it('gives every store its own state', () => {
    const one = make();
    const two = make();
    one.getState().setLook({ faceCamPos: { x: 0.1, y: 0.2 } });
    expect(two.getState().look.faceCamPos).toEqual({ x: 0.84, y: 0.76 });
  });
});
