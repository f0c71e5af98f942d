// What the camera bubble renders; the upload controller is its only writer.
import { createStore, type StoreApi } from 'zustand/vanilla';

/** The open camera as far as the page needs it (a MediaStream in the web view). */
export interface CameraStream {
  getTracks(): { stop(): void }[];
}

export interface CameraView {
  statusText: string;
  errorText: string | null;
  /** A recorder was started and not yet stopped by the page (the red dot). */
  recording: boolean;
  /** The recording is paused: the upload waits, and the bubble says so. */
  paused: boolean;
  stream: CameraStream | null;
  /** Both event listeners are in place. */
  listening: boolean;
}

export type CameraStore = StoreApi<CameraView>;

export const STARTING_TEXT = '启动中…';

export function createCameraStore(): CameraStore {
  return createStore<CameraView>(() => ({
    statusText: STARTING_TEXT,
    errorText: null,
    recording: false,
    paused: false,
    stream: null,
    listening: false,
  }));
}
