// The state of one open editor. A fresh store per mounted editor: nothing of it outlives
// the editor. Every change is an action here, the export's and the caption job's steps
// included; the controller keeps the page elements and their events, and the flows call
// these actions. What is not rendered (the export's AbortController, the keyframe cache)
// lives beside the state, not in it.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ProjectSummary } from '../bridge/wire';
import type { CursorTrack } from '../engine/cursor_track';
import { DEFAULT_LOOK, type Caption, type Look } from '../engine/scene';
import { newFragmentId, type ZoomFragment } from '../engine/zoom';
import { addAtPlayhead, addSuggestions, deleteById, updateById, type FragmentEdit } from './editor_ops';
import { refreshKeyframeCache, type KeyframeCache, type KeyframeMap } from './keyframe_cache';

export const NO_SPEECH_TEXT = '未识别到语音，请确认录音中有清晰的人声。';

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
  /** The current caption job's number: a job whose number is older is stale. */
  captionGeneration: number;
  /** An export runs (from the press until its end): its overlay owns the window. */
  exporting: boolean;
  lastExportPath: string | null;
  draggingFaceCam: boolean;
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
  setPlaying(playing: boolean): void;
  setCurrentTime(t: number): void;
  /** The video's metadata arrived: its error is gone and its duration is known. */
  videoLoaded(duration: number): void;
  videoFailed(text: string): void;
  setDraggingFaceCam(dragging: boolean): void;

  /** Starts an export at the press; its signal, or null while one runs or its card shows. */
  exportStarted(): AbortSignal | null;
  /** The target file is chosen: the count of `total` frames starts. */
  exportTargetChosen(total: number): void;
  /** A frame count of the export that `signal` belongs to; another export's is ignored. */
  exportProgressed(signal: AbortSignal, done: number, total: number): void;
  exportDone(path: string | null): void;
  exportFailed(): void;
  /** The export's end, whichever way it went. */
  exportSettled(): void;
  cancelExport(): void;
  closeExportCard(): void;

  /** Starts a caption job; its number, or null while one runs. */
  captionJobStarted(): number | null;
  isCurrentCaptionJob(job: number): boolean;
  captionJobProgressed(job: number, progress: CaptionProgress): void;
  captionJobAnswered(job: number, captions: Caption[]): void;
  captionJobFailed(job: number, text: string): void;
  captionJobEnded(job: number): void;
  /** The editor closes: the export is cancelled and a running caption job goes stale. */
  retireJobs(): void;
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
    exporting: false,
    lastExportPath: null,
    draggingFaceCam: false,
    keyframes: new Map(),
  };
}

export function createEditorStore(project: ProjectSummary, makeId: () => string = newFragmentId): EditorStore {
  return createStore<EditorState>()((set, get) => {
    let keyframeCache: KeyframeCache = new Map();
    let exportAbort: AbortController | null = null;
    /** Applies a new fragment list and brings the camera paths up to date with it. */
    const withFragments = (fragments: ZoomFragment[], track = get().cursorTrack) => {
      const { cache, keyframes } = refreshKeyframeCache(keyframeCache, fragments, samplesOf(track));
      keyframeCache = cache;
      return { fragments, keyframes };
    };
    const current = (job: number) => get().captionGeneration === job;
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
      setPlaying(playing) {
        set({ playing });
      },
      setCurrentTime(t) {
        set({ currentTime: t });
      },
      videoLoaded(duration) {
        set({ videoError: null, duration });
      },
      videoFailed(text) {
        set({ videoError: text });
      },
      setDraggingFaceCam(dragging) {
        set({ draggingFaceCam: dragging });
      },

      exportStarted() {
        if (get().exportProgress !== null || exportAbort !== null) return null;
        exportAbort = new AbortController();
        set({ exporting: true, choosingTarget: true });
        return exportAbort.signal;
      },
      exportTargetChosen(total) {
        set({ choosingTarget: false, exportProgress: { done: 0, total } });
      },
      exportProgressed(signal, done, total) {
        if (exportAbort?.signal === signal) set({ exportProgress: { done, total } });
      },
      exportDone(path) {
        set({ lastExportPath: path, exportProgress: 'done' });
      },
      exportFailed() {
        set({ exportProgress: null });
      },
      exportSettled() {
        exportAbort = null;
        set({ choosingTarget: false, exporting: false });
      },
      cancelExport() {
        exportAbort?.abort();
      },
      closeExportCard() {
        set({ exportProgress: null });
      },

      captionJobStarted() {
        const s = get();
        if (s.captionProgress !== null) return null;
        const job = s.captionGeneration + 1;
        set({ captionGeneration: job, captionError: null, captionProgress: { phase: 'preparing', progress: 0 } });
        return job;
      },
      isCurrentCaptionJob: current,
      captionJobProgressed(job, progress) {
        if (current(job)) set({ captionProgress: progress });
      },
      captionJobAnswered(job, captions) {
        if (!current(job)) return;
        if (captions.length > 0) set({ captions, captionsVisible: true });
        else set({ captionError: NO_SPEECH_TEXT });
      },
      captionJobFailed(job, text) {
        if (current(job)) set({ captionError: text });
      },
      captionJobEnded(job) {
        if (current(job)) set({ captionProgress: null });
      },
      retireJobs() {
        get().cancelExport();
        set({ captionGeneration: get().captionGeneration + 1 });
      },
    };
  });
}
