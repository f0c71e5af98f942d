// Where an exported picture of the default look shows the index clips' bits: the screen's
// stripes across the middle of its rectangle, the face cam's bands down its disc.
import { DEFAULT_LOOK, layoutScene } from '../../src/engine/scene';
import { exportSize } from '../../src/export/export_frames';
import { CAMERA_BITS, SCREEN_BITS } from '../browser/index_clips.mjs';

export function probePoints(resolution: number): { screen: [number, number][]; face: [number, number][] } {
  const { width: W, height: H } = exportSize(resolution);
  const layout = layoutScene(W, H, 1920, 1080, DEFAULT_LOOK);
  const { rect, faceDiameter: d } = layout;
  const screen = Array.from({ length: SCREEN_BITS }, (_, b): [number, number] => [rect.x + ((b + 0.5) * rect.width) / SCREEN_BITS, rect.y + rect.height / 2]);
  const cx = DEFAULT_LOOK.faceCamPos.x * W;
  const cy = DEFAULT_LOOK.faceCamPos.y * H;
  const face = Array.from({ length: CAMERA_BITS }, (_, b): [number, number] => [cx, cy - d / 2 + ((2 + 2 * b + 1) * d) / 20]);
  return { screen, face };
}
