// Project folders for the editor's page tests, made with ffmpeg: a 1080p H.264 screen
// recording, a shorter camera clip, a cursor track with presses and a captions file.
import { execFile } from 'node:child_process';
import { mkdir, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const SCREEN_SECONDS = 6;
export const CAMERA_SECONDS = 2;

/** Presses at 1.0 s and 1.5 s (one cluster) and at 4.2 s (another). */
export const CURSOR_SAMPLES = [
  { t: 0, x: 0.2, y: 0.2, kind: 'move' },
  { t: 0.5, x: 0.3, y: 0.25, kind: 'move' },
  { t: 1.0, x: 0.7, y: 0.3, kind: 'down' },
  { t: 1.1, x: 0.7, y: 0.3, kind: 'up' },
  { t: 1.5, x: 0.75, y: 0.4, kind: 'down' },
  { t: 1.6, x: 0.75, y: 0.4, kind: 'up' },
  { t: 2.5, x: 0.4, y: 0.7, kind: 'move' },
  { t: 4.2, x: 0.15, y: 0.8, kind: 'down' },
  { t: 4.3, x: 0.15, y: 0.8, kind: 'up' },
  { t: 5.5, x: 0.5, y: 0.5, kind: 'move' },
];

export const CAPTIONS = [
  { start: 0.5, end: 2.5, text: '你好，映川' },
  { start: 3.0, end: 5.0, text: '第二句字幕' },
];

const cursorJson = (samples) =>
  JSON.stringify({ captureRect: { x: 0, y: 0, width: 1920, height: 1080 }, scaleFactor: 1, samples });

async function ffmpeg(args) {
  await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { maxBuffer: 1 << 24 });
}

/**
 * Writes the project folders under `dir` and answers their summaries by id:
 *   full     screen, camera, cursor.json, captions.json
 *   bare     screen only (no cursor.json, no captions.json), no camera
 *   empty    screen, cursor.json and captions.json each "[]"
 *   novideo  nothing at all (the screen video fails to load)
 */
export async function makeEditorProjects(dir) {
  const media = join(dir, '_media');
  await mkdir(media, { recursive: true });
  const screen = join(media, 'screen.mp4');
  const camera = join(media, 'camera.mp4');
  await Promise.all([
    ffmpeg([
      '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=30:duration=${SCREEN_SECONDS}`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '30', '-movflags', '+faststart', screen,
    ]),
    ffmpeg([
      '-f', 'lavfi', '-i', `testsrc=size=640x360:rate=30:duration=${CAMERA_SECONDS}`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', camera,
    ]),
  ]);
  const summary = (id, extra) => ({
    id,
    title: `录制 ${id}`,
    createdAt: '2026-12-16T10:00:00+00:00',
    // Not the video's own: the editor takes the video's duration once its metadata loads.
    durationSecs: 99,
    width: 1920,
    height: 1080,
    hasCursorTrack: true,
    hasAudio: false,
    hasCamera: false,
    ...extra,
  });
  const folder = async (id, files) => {
    const at = join(dir, id);
    await mkdir(at, { recursive: true });
    for (const [name, content] of Object.entries(files)) {
      if (content === screen || content === camera) await symlink(content, join(at, name));
      else await writeFile(join(at, name), content);
    }
  };
  await folder('full', {
    'screen.mp4': screen,
    'camera.mp4': camera,
    'cursor.json': cursorJson(CURSOR_SAMPLES),
    'captions.json': JSON.stringify(CAPTIONS, null, 2),
  });
  await folder('bare', { 'screen.mp4': screen });
  await folder('empty', { 'screen.mp4': screen, 'cursor.json': '[]', 'captions.json': '[]' });
  await folder('novideo', {});
  return {
    full: summary('full', { hasCamera: true }),
    bare: summary('bare', { hasCursorTrack: false }),
    empty: summary('empty'),
    novideo: summary('novideo'),
  };
}
