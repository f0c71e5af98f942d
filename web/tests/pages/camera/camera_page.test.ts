// The built camera page in headless Chromium with its fake camera (the stand-in for a real
// one) and the mock page bridge: the preview, an upload driven by scripted recorder events
// whose writes are answered late, and the presses that move and resize the window.
import { execFileSync } from 'node:child_process';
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

  it('uploads one WebM in order, leaving the pause out', async () => {
    // Recorder events every 120 ms: 2 s recording, 1 s paused, 2 s recording, then finalizing.
    await page.evaluate(
      () =>
        new Promise<void>((done) => {
          const t0 = performance.now();
          const tick = () => {
            const t = performance.now() - t0;
            const phase = t < 2000 ? 'recording' : t < 3000 ? 'paused' : t < 5000 ? 'recording' : 'finalizing';
            const projectId = phase === 'finalizing' ? null : 'p1';
            window.__mock.emit('recorder://state', { phase, projectId, elapsedSec: 0, error: null });
            if (phase === 'finalizing') done();
            else setTimeout(tick, 120);
          };
          tick();
        }),
    );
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
    const dir = await mkdtemp(join(tmpdir(), 'brivel-camera-webm-'));
    try {
      const file = join(dir, 'camera.webm');
      await writeFile(file, webm);
      const probe = (entries: string) =>
        execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', entries, '-of', 'csv=p=0', file], {
          encoding: 'utf8',
        }).trim();
      expect(probe('stream=codec_name')).toBe('vp8');
      const times = probe('packet=pts_time').split('\n').map(Number).filter(Number.isFinite);
      const lasting = Math.max(...times);
      // 4 s recorded; with the pause it would be 5 s. On a loaded machine the recorder
      // loses a second or more of frames still queued at stop().
      expect(lasting).toBeGreaterThan(2.0);
      expect(lasting).toBeLessThan(4.6);
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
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
