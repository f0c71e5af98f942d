export const SCREEN_BITS: number;
export const CAMERA_BITS: number;
export function screenClip(dir: string, name: string, fps: number, seconds: number): Promise<string>;
export function stillScreenClip(dir: string, name: string, fps: number, frames: number, from: number, gap: number): Promise<string>;
export function cameraClip(dir: string, name: string, fps: number, seconds: number): Promise<string>;
export function fragmentedCopy(dir: string, source: string, name: string): Promise<string>;
export function serveMedia(dir: string): Promise<{ url: string; close(): Promise<void> }>;
