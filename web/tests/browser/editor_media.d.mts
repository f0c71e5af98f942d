import type { ProjectSummary } from '../../src/bridge/wire';
import type { CursorSample } from '../../src/engine/cursor_track';
import type { Caption } from '../../src/engine/scene';

export const SCREEN_SECONDS: number;
export const CAMERA_SECONDS: number;
export const CURSOR_SAMPLES: CursorSample[];
export const CAPTIONS: Caption[];
export function makeEditorProjects(dir: string): Promise<Record<'full' | 'bare' | 'empty' | 'novideo', ProjectSummary>>;
