// Long exports in headless Chromium where one source frame stands for many output frames: a
// face cam that ends long before the screen, a screen that stands still for a long while. The
// renderer's memory stays near where it started however many frames share one source frame,
// and every one of them shows it. The page itself stands in for the native side, reading each
// frame as it is written and keeping only its indices.
import { readdir, readFile } from 'node:fs/promises';
import type { Page } from 'puppeteer-core';
import { expect, it } from 'vitest';
import type { ExporterApi } from '../browser/export_page';
import { cameraClip, screenClip, stillScreenClip } from '../browser/index_clips.mjs';
import { exportBrowserForFile } from './export_browser';
import { probePoints } from './probe_points';

const SCREEN_SECONDS = 60;
const CAMERA_SECONDS = 5;
/** The still screen: 150 frames, then 20 s without a new one, then 60 more. */
const STILL_FROM = 150;
const STILL_FRAMES = 210;
const STILL_SECONDS = 20;
/** What the renderer may grow by over the export: a few dozen 1080p frames, not the frames left. */
const GROWTH_LIMIT_MB = 300;

const env = exportBrowserForFile(
  'brivel-export-memory-',
  (dir) =>
    Promise.all([
      screenClip(dir, 'long.mp4', 30, SCREEN_SECONDS),
      cameraClip(dir, 'short.mp4', 30, CAMERA_SECONDS),
      stillScreenClip(dir, 'still.mp4', 30, STILL_FRAMES, STILL_FROM, STILL_SECONDS),
    ]),
  180_000,
);

declare const window: { exporter: ExporterApi };

/** Resident megabytes of every renderer process under the browser. */
async function rendererMb(browserPid: number): Promise<number> {
  const parents = new Map<number, number>();
  for (const name of await readdir('/proc')) {
    const pid = Number(name);
    if (!Number.isInteger(pid)) continue;
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.length > 1) parents.set(pid, Number(fields[1]));
  }
  const under = (pid: number): boolean => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === browserPid) return true;
    return false;
  };
  let kb = 0;
  for (const pid of parents.keys()) {
    if (!under(pid)) continue;
    const cmdline = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    if (!cmdline.includes('--type=renderer')) continue;
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    kb += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
  }
  return kb / 1024;
}

interface Case {
  screen: string;
  camera?: string;
  duration: number;
  /** The index output frame i shows in the screen, and in the face cam. */
  screenIndex(i: number): number;
  faceIndex?(i: number): number;
  /** The first output frame of those that share one source frame. */
  sharedFrom: number;
}

const stillShift = STILL_SECONDS * 30;

it.each<[string, Case]>([
  [
    'a 60 s screen with a 5 s camera: the face cam holds its last frame',
    {
      screen: 'long.mp4',
      camera: 'short.mp4',
      duration: SCREEN_SECONDS,
      // The screen clip counts its frames in eight bits; the camera's last frame is 149.
      screenIndex: (i) => i % 256,
      faceIndex: (i) => Math.min(i, CAMERA_SECONDS * 30 - 1),
      sharedFrom: CAMERA_SECONDS * 30,
    },
  ],
  [
    'a screen standing still for 20 s: its frame holds until the next',
    {
      screen: 'still.mp4',
      duration: STILL_FRAMES / 30 + STILL_SECONDS,
      screenIndex: (i) => (i < STILL_FROM ? i : i < STILL_FROM + stillShift ? STILL_FROM - 1 : i - stillShift),
      sharedFrom: STILL_FROM,
    },
  ],
])('%s, and the renderer stays within 300 MB at 1080p', async (_name, c) => {
  const page: Page = await env.chromium.browser.newPage();
  const browserPid = env.chromium.browser.process()?.pid;
  expect(browserPid).toBeTypeOf('number');
  try {
    await page.goto(`${env.sources.url}/tests/browser/export_page.html`);
    await page.waitForFunction(() => document.title === 'exporter ready', { timeout: 20_000 });
    const loaded = await rendererMb(browserPid!);
    const samples: { mb: number; written: number }[] = [];
    const sampler = setInterval(() => {
      void Promise.all([rendererMb(browserPid!), page.evaluate(() => window.exporter.written)]).then(
        ([mb, written]) => samples.push({ mb, written }),
        () => {},
      );
    }, 1000);
    const points = probePoints(1080);
    const result = await page
      .evaluate(
        (o, p) =>
          window.exporter.runReading(
            {
              projectId: 'p1',
              duration: o.duration,
              format: 'mp4',
              resolution: 1080,
              look: { ...window.exporter.DEFAULT_LOOK },
              videoUrl: o.videoUrl,
              faceCamUrl: o.faceCamUrl,
              cursorSamples: [],
              fragments: [],
              hasAudio: false,
            },
            p,
          ),
        { duration: c.duration, videoUrl: `${env.media.url}/${c.screen}`, faceCamUrl: c.camera ? `${env.media.url}/${c.camera}` : undefined },
        points,
      )
      .finally(() => clearInterval(sampler));
    expect(result.run, JSON.stringify(result.run)).toMatchObject({ ok: true, value: { path: '/exports/long.mp4' }, path: 'decoder' });
    const total = Math.round(c.duration * 30);
    expect(result.screen).toEqual(Array.from({ length: total }, (_, i) => c.screenIndex(i)));
    if (c.faceIndex) expect(result.face).toEqual(Array.from({ length: total }, (_, i) => c.faceIndex!(i)));
    // The start is the export under way, its first second written: the compose workers, the
    // decoders and the frames in flight all there, before the shared source frame begins.
    const running = samples.filter((s) => s.written >= 30 && s.written < total);
    expect(running.length).toBeGreaterThan(10);
    const start = running[0];
    expect(start.written).toBeLessThan(c.sharedFrom - 30);
    const peak = Math.max(...running.map((s) => s.mb));
    const told = `loaded ${loaded.toFixed(0)} MB; MB at frames written: ${samples.map((s) => `${s.mb.toFixed(0)}@${s.written}`).join(' ')}`;
    expect(peak - start.mb, told).toBeLessThan(GROWTH_LIMIT_MB);
  } finally {
    await page.close();
  }
}, 600_000);
