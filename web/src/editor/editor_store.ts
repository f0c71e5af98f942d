// The state of one open editor. A fresh store per mounted editor: nothing of it outlives
// the editor. Operations that need no page element live here; the controller adds those
// that play, seek, export and make captions.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ProjectSummary } from '../bridge/types';
import type { CursorTrack } from '../engine/cursor_track';
import { DEFAULT_LOOK, type Caption, type Look } from '../engine/scene';
import { newFragmentId, type ZoomFragment } from '../engine/zoom';
import { addAtPlayhead, addSuggestions, deleteById, updateById, type FragmentEdit } from './editor_ops';
import { refreshKeyframeCache, type KeyframeCache, type KeyframeMap } from './keyframe_cache';

export type ExportFormat = 'mp4' | 'webm' | 'gif';
export type ExportResolution = 720 | 1080 | 1440;
/** The export overlay: nothing, a running export's count, or the done card. */
export type ExportProgress = null | { done: number; total: number } | 'done';
export type RailTab = 'look' | 'captions';

export interface CaptionProgress {
  phase: string;
  progress: number;
}

export type FragmentChanges = Partial<Pick<ZoomFragment, 'targetScale' | 'damping' | 'easeIn' | 'easeOut'>>;

export interface EditorData {
  project: ProjectSummary;
  fragments: ZoomFragment[];
  selectedFragmentId: string | null;
  look: Look;
  playing: boolean;
  currentTime: number;
  duration: number;
  cursorTrack: CursorTrack | null;
  activeTab: RailTab;
  videoError: string | null;
  exportProgress: ExportProgress;
  exportFormat: ExportFormat;
  exportResolution: ExportResolution;
  choosingTarget: boolean;
  captions: Caption[] | null;
  captionsVisible: boolean;
  captionError: string | null;
  captionProgress: CaptionProgress | null;
  captionGeneration: number;
  exportAbort: AbortController | null;
  lastExportPath: string | null;
  draggingFaceCam: boolean;
  keyframeCache: KeyframeCache;
  /** Fragment id → camera path; a new map only when fragments or the track change. */
  keyframes: KeyframeMap;
}

export interface EditorActions {
  addFragmentAtPlayhead(): void;
  applyClickSuggestions(): void;
  selectFragment(id: string | null): void;
  deleteSelectedFragment(): void;
  updateSelectedFragment(changes: FragmentChanges): void;
  setLook(changes: Partial<Look>): void;
  setCursorTrack(track: CursorTrack | null): void;
  setCaptions(captions: Caption[] | null): void;
  setCaptionsVisible(visible: boolean): void;
  setActiveTab(tab: RailTab): void;
  setExportFormat(format: ExportFormat): void;
  setExportResolution(resolution: ExportResolution): void;
}

export type EditorState = EditorData & EditorActions;
export type EditorStore = StoreApi<EditorState>;

function samplesOf(track: CursorTrack | null) {
  return track?.samples ?? [];
}

export function initialEditorData(project: ProjectSummary): EditorData {
  return {
    project,
    fragments: [],
    selectedFragmentId: null,
    look: { ...DEFAULT_LOOK, faceCamPos: { ...DEFAULT_LOOK.faceCamPos } },
    playing: false,
    currentTime: 0,
    duration: project.durationSecs,
    cursorTrack: null,
    activeTab: 'look',
    videoError: null,
    exportProgress: null,
    exportFormat: 'mp4',
    exportResolution: 1080,
    choosingTarget: false,
    captions: null,
    captionsVisible: true,
    captionError: null,
    captionProgress: null,
    captionGeneration: 0,
    exportAbort: null,
    lastExportPath: null,
    draggingFaceCam: false,
    keyframeCache: new Map(),
    keyframes: new Map(),
  };
}

export function createEditorStore(project: ProjectSummary, makeId: () => string = newFragmentId): EditorStore {
  return createStore<EditorState>()((set, get) => {
    /** Applies a new fragment list and brings the camera paths up to date with it. */
    const withFragments = (fragments: ZoomFragment[], track = get().cursorTrack) => {
      const { cache, keyframes } = refreshKeyframeCache(get().keyframeCache, fragments, samplesOf(track));
      return { fragments, keyframeCache: cache, keyframes };
    };
    const applyEdit = (edit: FragmentEdit | null) => {
      if (edit) set({ ...withFragments(edit.fragments), selectedFragmentId: edit.selectedFragmentId });
    };
    return {
      ...initialEditorData(project),
      addFragmentAtPlayhead() {
        const s = get();
        applyEdit(addAtPlayhead(s.fragments, s.currentTime, s.duration, makeId()));
      },
      applyClickSuggestions() {
        const s = get();
        applyEdit(addSuggestions(s.fragments, samplesOf(s.cursorTrack), s.duration));
      },
      selectFragment(id) {
        set({ selectedFragmentId: id });
      },
      deleteSelectedFragment() {
        const { selectedFragmentId: id, fragments } = get();
        if (id === null) return;
        set({ ...withFragments(deleteById(fragments, id)), selectedFragmentId: null });
      },
      updateSelectedFragment(changes) {
        const { selectedFragmentId: id, fragments } = get();
        if (id === null) return;
        set(withFragments(updateById(fragments, id, changes)));
      },
      setLook(changes) {
        set({ look: { ...get().look, ...changes } });
      },
      setCursorTrack(track) {
        set({ cursorTrack: track, ...withFragments(get().fragments, track) });
      },
      setCaptions(captions) {
        set({ captions });
      },
      setCaptionsVisible(visible) {
        set({ captionsVisible: visible });
      },
      setActiveTab(tab) {
        set({ activeTab: tab });
      },
      setExportFormat(format) {
        set({ exportFormat: format });
      },
      setExportResolution(resolution) {
        set({ exportResolution: resolution });
      },
    };
  });
}
