// The recorder bar's own shapes beside the wire types it shows.
import type { CropRect } from '../../bridge/wire';

export type { AudioDevices, CaptureSource, CropRect, Microphone, RecorderStatus } from '../../bridge/wire';

/** The area drawn for a recording: the display it lies on and its rectangle. */
export interface PickedArea {
  sourceId: string;
  crop: CropRect;
}
