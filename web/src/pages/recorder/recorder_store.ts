// The recorder bar's state. The bar holds no recording logic: every action is a command,
// and the phase only changes when the native side reports it.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { commands as bindings } from '../../bridge/bindings';
import { failureText } from '../../bridge/errors';
import { parseRecorderStatus } from '../../bridge/events';
import type { AudioDevices, CaptureSource, CropRect, Microphone, PickedArea, RecorderStatus } from './recorder_types';
import { failureToShow } from './recorder_view';

export type RecorderCommands = Pick<
  typeof bindings,
  | 'listCaptureSources'
  | 'listAudioDevices'
  | 'recorderState'
  | 'startRecording'
  | 'pickCaptureArea'
  | 'hideAreaFrame'
  | 'showCamera'
  | 'hideCamera'
  | 'startAnnotation'
  | 'pauseRecording'
  | 'resumeRecording'
  | 'stopRecording'
  | 'openLibrary'
  | 'hideRecorder'
>;

export interface RecorderFields {
  status: RecorderStatus;
  sources: CaptureSource[];
  sourcesLoading: boolean;
  selectedSourceId: string | null;
  microphones: Microphone[];
  outputDevice: string | null;
  systemAudio: boolean;
  micDeviceId: string | null;
  cameraEnabled: boolean;
  cameraStarting: boolean;
  area: PickedArea | null;
  micLevel: number;
  /** The toast's message; the bar's own, not the status's error. */
  error: string | null;
  /**
   * The failed phase's text, shown in the toast when no message of the bar's own is, until
   * dismissed or the next recording starts.
   */
  notice: string | null;
}

export interface RecorderActions {
  /** Merges the given keys into `status`; a new failure's text goes to the toast. */
  setState(fields: Partial<RecorderStatus>): void;
  /** recorder_state, merged into `status`; rejects when the command fails. */
  refreshStatus(): Promise<void>;
  loadSources(): Promise<void>;
  loadAudioDevices(): Promise<void>;
  selectSource(id: string): void;
  toggleSystemAudio(): void;
  selectMic(id: string | null): void;
  toggleCamera(): Promise<void>;
  startPickArea(): Promise<void>;
  applyArea(picked: { sourceId: string }, crop: CropRect): void;
  clearArea(): void;
  start(): Promise<void>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  stop(): Promise<void>;
  annotate(): Promise<void>;
  openLibrary(): Promise<void>;
  /** Shows any command's failure in the toast, as it arrived. */
  reportError(e: unknown): void;
  dismissError(): void;
}

export type RecorderState = RecorderFields & RecorderActions;
export type RecorderStore = StoreApi<RecorderState>;

export const INITIAL_STATUS: RecorderStatus = { phase: 'idle', projectId: null, elapsedSec: 0, error: null };

/** The source to keep selected after a refresh: the same one, the primary display, the first, none. */
export function chooseSource(sources: readonly CaptureSource[], current: string | null): string | null {
  if (current !== null && sources.some((s) => s.id === current)) return current;
  const primary = sources.find((s) => s.kind === 'display' && s.isPrimary);
  return primary?.id ?? sources[0]?.id ?? null;
}

export function createRecorderStore(commands: RecorderCommands = bindings): RecorderStore {
  return createStore<RecorderState>()((set, get) => {
    const fail = (e: unknown) => set({ error: failureText(e) });
    return {
      status: { ...INITIAL_STATUS },
      sources: [],
      sourcesLoading: false,
      selectedSourceId: null,
      microphones: [],
      outputDevice: null,
      systemAudio: true,
      micDeviceId: null,
      cameraEnabled: false,
      cameraStarting: false,
      area: null,
      micLevel: 0,
      error: null,
      notice: null,

      setState(fields) {
        const previous = get().status;
        const status = { ...previous, ...fields };
        const failure = failureToShow(previous, status);
        if (failure !== null) set({ status, notice: failure });
        else if (status.phase === 'recording' && previous.phase !== 'recording') set({ status, notice: null });
        else set({ status });
      },

      async refreshStatus() {
        const status = parseRecorderStatus(await commands.recorderState());
        if (status) get().setState(status);
      },

      async loadSources() {
        set({ sourcesLoading: true, error: null });
        try {
          const answer = await commands.listCaptureSources();
          const sources = Array.isArray(answer) ? answer : [];
          const { selectedSourceId, area } = get();
          const selected = chooseSource(sources, selectedSourceId);
          // A crop belongs to its display: once the selection leaves that display, drop it.
          const keepArea = area !== null && area.sourceId === selected;
          set({ sources, selectedSourceId: selected, sourcesLoading: false, area: keepArea ? area : null });
        } catch (e) {
          set({ sourcesLoading: false, error: failureText(e) });
        }
      },

      async loadAudioDevices() {
        let answer: AudioDevices;
        try {
          answer = await commands.listAudioDevices();
        } catch (e) {
          console.warn('音频设备枚举失败', failureText(e));
          return;
        }
        const microphones = Array.isArray(answer?.microphones) ? answer.microphones : [];
        const { micDeviceId } = get();
        set({
          microphones,
          outputDevice: answer?.outputDevice ?? null,
          micDeviceId: micDeviceId !== null && microphones.some((m) => m.id === micDeviceId) ? micDeviceId : null,
        });
      },

      selectSource(id) {
        const { area } = get();
        if (area !== null && area.sourceId !== id) set({ selectedSourceId: id, area: null });
        else set({ selectedSourceId: id });
      },

      toggleSystemAudio() {
        set((s) => ({ systemAudio: !s.systemAudio }));
      },

      selectMic(id) {
        set({ micDeviceId: id });
      },

      async toggleCamera() {
        if (get().cameraStarting) return;
        set({ cameraStarting: true });
        try {
          if (get().cameraEnabled) {
            await commands.hideCamera();
            set({ cameraEnabled: false });
          } else {
            await commands.showCamera();
            set({ cameraEnabled: true });
          }
        } catch (e) {
          fail(e);
        } finally {
          set({ cameraStarting: false });
        }
      },

      async startPickArea() {
        try {
          await commands.hideRecorder();
          await commands.pickCaptureArea();
        } catch (e) {
          fail(e);
        }
      },

      applyArea(picked, crop) {
        set({ area: { sourceId: picked.sourceId, crop }, selectedSourceId: picked.sourceId });
      },

      clearArea() {
        set({ area: null });
        commands.hideAreaFrame().catch(() => {});
      },

      async start() {
        const { selectedSourceId, systemAudio, micDeviceId, area } = get();
        if (selectedSourceId === null) return;
        const crop = area ? { x: area.crop.x, y: area.crop.y, width: area.crop.width, height: area.crop.height } : null;
        try {
          await commands.startRecording(selectedSourceId, { fps: 30, systemAudio, micDevice: micDeviceId, crop });
        } catch (e) {
          fail(e);
        }
      },

      async pause() {
        await commands.pauseRecording().then(() => {}, fail);
      },

      async resume() {
        await commands.resumeRecording().then(() => {}, fail);
      },

      async stop() {
        await commands.stopRecording().then(() => {}, fail);
      },

      // A refused overlay (no compositing manager) would otherwise make the click do nothing.
      async annotate() {
        await commands.startAnnotation().then(() => {}, fail);
      },

      async openLibrary() {
        await commands.openLibrary(null).then(
          () => {},
          () => {},
        );
      },

      reportError: fail,

      dismissError() {
        set({ error: null, notice: null });
      },
    };
  });
}
