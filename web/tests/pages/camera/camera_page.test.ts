// The built camera page in headless Chromium with its fake camera (the stand-in for a real
// one) and the mock page bridge: the preview, an upload driven by scripted recorder events
// whose writes are answered late, and the presses that move and resize the window.
import { spawnSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'puppeteer-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, serveStatic, WEB_DIR } from '../../browser/chromium.mjs';
import { installMockBridge } from '../../browser/mock_bridge.mjs';

let outDir = '';
let chromium: Awaited<ReturnType<typeof launchChromium>>;
let site: Awaited<ReturnType<typeof serveStatic>>;
let page: Page;

interface Call {
  n: number;
  command: string;
  args: Record<string, unknown>;
  settled: boolean;
}

declare const window: Window & {
  __mock: { calls: Call[]; drags: string[]; emit(event: string, payload: unknown): number };
  __writes: { maxInFlight: number; chunks: string[] };
  /** The scripted recorder: sets the phase it repeats every 120 ms, and says it at once. */
  __recorderPhase: (phase: 'recording' | 'paused' | 'finalizing') => void;
};

const WRITE_DELAY_MS = 400;

// Runs before the page's scripts, after the mock: write_camera_chunk answers only after a
// delay, longer than the recorder's chunk interval would allow if writes overlapped, and the
// wrapper counts how many writes are open at once.
function delayWrites(delayMs: number) {
  const bridge = window.__BRIVEL__!;
  const invoke = bridge.invoke.bind(bridge);
  const writes = { maxInFlight: 0, chunks: [] as string[] };
  let inFlight = 0;
  window.__writes = writes;
  bridge.invoke = (async (command: string, args?: Record<string, unknown>) => {
    if (command !== 'write_camera_chunk') return invoke(command, args);
    inFlight += 1;
    writes.maxInFlight = Math.max(writes.maxInFlight, inFlight);
    writes.chunks.push(String(args?.chunkB64));
    const answer = await invoke(command, args);
    await new Promise((r) => setTimeout(r, delayMs));
    inFlight -= 1;
    return answer;
  }) as typeof bridge.invoke;
}

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'brivel-camera-page-'));
  await build({
    configFile: join(WEB_DIR, 'vite.config.ts'),
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true },
  });
  site = await serveStatic(outDir);
  chromium = await launchChromium(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream']);
  page = await chromium.browser.newPage();
  await page.setViewport({ width: 288, height: 200 });
  await installMockBridge(page, { answers: { finish_camera_file: true } });
  await page.evaluateOnNewDocument(delayWrites, WRITE_DELAY_MS);
  await page.goto(`${site.url}/camera.html`);
  await page.waitForSelector('.camera-bubble[data-listening="true"]', { timeout: 20_000 });
});

afterAll(async () => {
  await chromium?.close();
  await site?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

const status = () => page.$eval('.camera-status', (el) => el.textContent);

// The codec and the last packet's time of a WebM, whole or cut off mid-cluster.
async function probeWebm(webm: Buffer): Promise<{ codec: string; lasting: number }> {
  const dir = await mkdtemp(join(tmpdir(), 'brivel-camera-webm-'));
  try {
    const file = join(dir, 'camera.webm');
    await writeFile(file, webm);
    const probe = (entries: string) =>
      spawnSync('ffprobe', ['-v', 'quiet', '-select_streams', 'v:0', '-show_entries', entries, '-of', 'csv=p=0', file], {
        encoding: 'utf8',
      }).stdout.trim();
    const times = probe('packet=pts_time').split('\n').map(Number).filter(Number.isFinite);
    return { codec: probe('stream=codec_name'), lasting: times.length ? Math.max(...times) : 0 };
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

/** How many seconds of camera the chunks written so far hold. */
async function writtenSeconds(): Promise<number> {
  const chunks = await page.evaluate(() => window.__writes.chunks);
  if (chunks.length === 0) return 0;
  return (await probeWebm(Buffer.concat(chunks.map((c) => Buffer.from(c, 'base64'))))).lasting;
}

describe('camera page', () => {
  it('plays the preview once the camera is switched on', async () => {
    expect(await status()).toBe('启动中… · 拖动');
    await page.evaluate(() => window.__mock.emit('camera://visibility', { visible: true }));
    await page.waitForFunction(
      () => {
        const v = document.querySelector<HTMLVideoElement>('.camera-video');
        return !!v && !v.paused && v.readyState >= 2 && v.currentTime > 0;
      },
      { timeout: 15_000 },
    );
    expect(await status()).toBe('预览中 · 拖动');
    const video = await page.$eval('.camera-video', (v) => ({
      muted: (v as HTMLVideoElement).muted,
      inline: (v as HTMLVideoElement).playsInline,
      width: (v as HTMLVideoElement).videoWidth,
    }));
    expect(video).toEqual({ muted: true, inline: true, width: 1280 });
  });

  it('uploads one WebM in order, leaving the pause out', { timeout: 120_000 }, async () => {
    // Recorder events every 120 ms with the phase the test sets. Each recording stretch lasts
    // until the written WebM shows its frames: on a loaded machine the encoder falls seconds
    // behind the camera, and frames still queued at stop() are lost, so wall time alone says
    // nothing about what reached the file.
    // Each stretch is timed from before the call that starts it to after the one that ends it.
    const t0 = performance.now();
    await page.evaluate(() => {
      let ticker = 0;
      window.__recorderPhase = (phase) => {
        const projectId = phase === 'finalizing' ? null : 'p1';
        const say = () => window.__mock.emit('recorder://state', { phase, projectId, elapsedSec: 0, error: null });
        clearInterval(ticker);
        say();
        if (phase !== 'finalizing') ticker = window.setInterval(say, 120);
      };
      window.__recorderPhase('recording');
    });
    const setPhase = (phase: 'recording' | 'paused' | 'finalizing') =>
      page.evaluate((p) => window.__recorderPhase(p), phase);
    const secondsSince = (t: number) => (performance.now() - t) / 1000;
    const untilWritten = async (minSec: number, minWallSec: number, since: number) => {
      while (secondsSince(since) < minWallSec || (await writtenSeconds()) < minSec) {
        if (secondsSince(since) > 45) throw new Error(`the camera WebM never reached ${minSec} s`);
        await new Promise((r) => setTimeout(r, 300));
      }
    };

    await untilWritten(1.0, 2.0, t0);
    await setPhase('paused');
    const firstStretch = secondsSince(t0);
    const marks = () =>
      page.evaluate(() => ({
        status: document.querySelector('.camera-status')?.textContent,
        rec: document.querySelector('.camera-rec') !== null,
        paused: document.querySelector('.camera-paused') !== null,
      }));
    // Paused, nothing is recorded: no REC and no pulsing dot.
    await page.waitForFunction(() => document.querySelector('.camera-status')?.textContent === '已暂停 · 拖动');
    expect(await marks()).toEqual({ status: '已暂停 · 拖动', rec: false, paused: true });
    await new Promise((r) => setTimeout(r, 1000));
    const resumed = performance.now();
    await setPhase('recording');
    await page.waitForFunction(() => document.querySelector('.camera-status')?.textContent === 'REC · 拖动');
    expect(await marks()).toEqual({ status: 'REC · 拖动', rec: true, paused: false });
    // The first stretch gave at most its own length of frames: past it, the file holds the second.
    await untilWritten(firstStretch + 1.0, 2.0, resumed);
    await setPhase('finalizing');
    const secondStretch = secondsSince(resumed);

    await page.waitForFunction(() => window.__mock.calls.some((c) => c.command === 'finish_camera_file'), {
      timeout: 30_000,
    });
    const calls = await page.evaluate(() => window.__mock.calls.map(({ command, args }) => ({ command, args })));
    const writes = await page.evaluate(() => window.__writes);
    const commands = calls.map((c) => c.command);
    expect(commands[0]).toBe('begin_camera_file');
    expect(commands.at(-1)).toBe('finish_camera_file');
    expect(commands.slice(1, -1).every((c) => c === 'write_camera_chunk')).toBe(true);
    expect(calls[0].args).toEqual({ projectId: 'p1' });
    expect(calls.at(-1)!.args).toEqual({ projectId: 'p1', success: true });
    expect(writes.maxInFlight).toBe(1);
    expect(writes.chunks.length).toBeGreaterThan(1);

    const webm = Buffer.concat(writes.chunks.map((c) => Buffer.from(c, 'base64')));
    expect([...webm.subarray(0, 4)]).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
    const probed = await probeWebm(webm);
    expect(probed.codec).toBe('vp8');
    // Both stretches are in the file, and it is no longer than they were: a recorder that
    // went on through the pause would add its second.
    expect(probed.lasting).toBeGreaterThan(firstStretch + 1.0);
    expect(probed.lasting).toBeLessThan(firstStretch + secondStretch + 0.3);
    // The upload is over and the camera stays open.
    await page.waitForFunction(() => document.querySelector('.camera-status')?.textContent === '预览中 · 拖动');
    expect(await page.$('.camera-rec')).toBeNull();
  });

  it.each([
    { where: '.camera-grip', button: 'left', drags: ['BottomLeft'] },
    { where: '.camera-bubble', button: 'left', drags: ['move'] },
    { where: '.camera-bubble', button: 'right', drags: [] },
    { where: '.camera-grip', button: 'right', drags: [] },
  ] as const)('a $button press on $where asks for $drags', async ({ where, button, drags }) => {
    await page.evaluate(() => (window.__mock.drags.length = 0));
    const box = (await (await page.$(where))!.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down({ button });
    await page.mouse.up({ button });
    expect(await page.evaluate(() => window.__mock.drags)).toEqual(drags);
  });
});
