// The exporter in headless Chromium on real H.264 clips that show their own frame index,
// served in byte ranges, with the mock page bridge in place of the native session. Each
// exported PNG is read back: the index in the screen rectangle and in the face-cam disc.
import type { Page } from 'puppeteer-core';
import { describe, expect, it } from 'vitest';
import type { ExporterApi, ExportRun } from '../browser/export_page';
import { installMockBridge, type MockAnswer } from '../browser/mock_bridge.mjs';
import { cameraClip, fragmentedCopy, screenClip } from '../browser/index_clips.mjs';
import { exportSize } from '../../src/export/export_frames';
import { exportBrowserForFile } from './export_browser';
import { probePoints } from './probe_points';

const CLIP_FRAMES: Record<string, { fps: number; frames: number }> = {
  's30.mp4': { fps: 30, frames: 90 },
  'f30.mp4': { fps: 30, frames: 90 },
  's60.mp4': { fps: 60, frames: 120 },
  's24.mp4': { fps: 24, frames: 48 },
  'c30.mp4': { fps: 30, frames: 30 },
};

const env = exportBrowserForFile(
  'brivel-export-clips-',
  async (dir) => {
    const s30 = await screenClip(dir, 's30.mp4', 30, 3);
    await Promise.all([
      fragmentedCopy(dir, s30, 'f30.mp4'),
      screenClip(dir, 's60.mp4', 60, 2),
      screenClip(dir, 's24.mp4', 24, 2),
      cameraClip(dir, 'c30.mp4', 30, 1),
    ]);
  },
  120_000,
);

declare const window: { exporter: ExporterApi; __mock: { calls: { command: string; args: Record<string, unknown> }[] } };

async function openPage(answers: Record<string, MockAnswer> = {}): Promise<Page> {
  const page = await env.chromium.browser.newPage();
  await installMockBridge(page, { answers: { finish_export: '/exports/demo.mp4', ...answers } });
  await page.goto(`${env.sources.url}/tests/browser/export_page.html`);
  await page.waitForFunction(() => document.title === 'exporter ready', { timeout: 20_000 });
  return page;
}

interface Case {
  screen: string;
  camera?: string;
  duration: number;
  resolution: number;
  elementsOnly?: boolean;
}

async function exportClip(page: Page, c: Case, extra: { abortAfterMs?: number } = {}): Promise<ExportRun> {
  return page.evaluate(
    (o, opts) =>
      window.exporter.run(
        {
          projectId: 'p1',
          duration: o.duration,
          format: 'mp4',
          resolution: o.resolution,
          look: { ...window.exporter.DEFAULT_LOOK },
          videoUrl: o.videoUrl,
          faceCamUrl: o.faceCamUrl,
          cursorSamples: [],
          fragments: [],
          hasAudio: false,
        },
        opts,
      ),
    { ...c, videoUrl: `${env.media.url}/${c.screen}`, faceCamUrl: c.camera ? `${env.media.url}/${c.camera}` : undefined },
    { elementsOnly: c.elementsOnly, ...extra },
  );
}

const expectedSource = (clip: string, i: number) => {
  const { fps, frames } = CLIP_FRAMES[clip];
  return Math.min(frames - 1, Math.floor((i / 30 + 0.0005) * fps));
};

describe('exported frames', () => {
  it.each<[string, Case]>([
    ['the decoder, 30 fps with a shorter camera', { screen: 's30.mp4', camera: 'c30.mp4', duration: 3, resolution: 1080 }],
    ['the decoder, a fragmented recording', { screen: 'f30.mp4', duration: 2, resolution: 1080 }],
    ['the decoder, 60 fps', { screen: 's60.mp4', duration: 2, resolution: 720 }],
    ['the decoder, 24 fps', { screen: 's24.mp4', duration: 2, resolution: 720 }],
    ['video elements, 30 fps with a shorter camera', { screen: 's30.mp4', camera: 'c30.mp4', duration: 1.2, resolution: 720, elementsOnly: true }],
  ])('%s: frame i shows source floor((i/30 + 0.0005) fps); the face cam holds its last', async (_name, c) => {
    const page = await openPage();
    try {
      const run = await exportClip(page, c);
      expect(run, JSON.stringify(run)).toMatchObject({ ok: true, value: { path: '/exports/demo.mp4' }, path: c.elementsOnly ? 'elements' : 'decoder' });
      const total = Math.ceil(c.duration * 30 - 1e-6);
      const points = probePoints(c.resolution);
      const screen = await page.evaluate((p) => window.exporter.indices(p), points.screen);
      expect(screen).toEqual(Array.from({ length: total }, (_, i) => expectedSource(c.screen, i)));
      if (c.camera) {
        const face = await page.evaluate((p) => window.exporter.indices(p), points.face);
        expect(face).toEqual(Array.from({ length: total }, (_, i) => expectedSource(c.camera!, i)));
      }
      const { width, height } = exportSize(c.resolution);
      const commands = await page.evaluate(() => window.__mock.calls.map((x) => x.command));
      // The mock has no frame endpoint (it answers null): the frames fall back to PNG calls.
      expect(commands).toEqual(['begin_export', 'open_export_frame_socket', ...Array(total).fill('write_export_frame'), 'finish_export']);
      const begin = await page.evaluate(() => window.__mock.calls[0].args);
      expect(begin).toEqual({ projectId: 'p1', format: 'mp4', width, height, fps: 30, hasAudio: false });
      expect(await page.evaluate(() => window.exporter.leftOver())).toEqual({ workers: 0, videos: 0 });
    } finally {
      await page.close();
    }
  }, 120_000);
});

describe('failures and the cancel', () => {
  it.each([
    ['the decoder', false],
    ['video elements', true],
  ])('a stalled load ends at the cancel with an AbortError and no session (%s)', async (_name, elementsOnly) => {
    const page = await openPage();
    try {
      const run = await exportClip(page, { screen: 'stall/screen.mp4', duration: 2, resolution: 720, elementsOnly }, { abortAfterMs: 300 });
      expect(run.error).toEqual({ name: 'AbortError', message: '导出已取消' });
      expect(run.ms).toBeLessThan(1300);
      expect(await page.evaluate(() => window.__mock.calls.length)).toBe(0);
      expect(await page.evaluate(() => window.exporter.leftOver())).toEqual({ workers: 0, videos: 0 });
    } finally {
      await page.close();
    }
  });

  it.each([
    ['the decoder', false],
    ['video elements', true],
  ])('a refused write aborts the session and leaves nothing behind (%s)', async (_name, elementsOnly) => {
    const page = await openPage({ write_export_frame: { sequence: [1, 2, { reject: '写入导出帧失败: Broken pipe' }] } });
    try {
      const run = await exportClip(page, { screen: 's30.mp4', camera: 'c30.mp4', duration: 1, resolution: 720, elementsOnly });
      expect(run.error).toEqual({ name: 'Error', message: '写入导出帧失败: Broken pipe' });
      const commands = await page.evaluate(() => window.__mock.calls.map((x) => x.command));
      expect(commands).toEqual(['begin_export', 'open_export_frame_socket', 'write_export_frame', 'write_export_frame', 'write_export_frame', 'abort_export']);
      expect(await page.evaluate(() => window.exporter.leftOver())).toEqual({ workers: 0, videos: 0 });
    } finally {
      await page.close();
    }
  });

  it('a screen video that does not exist fails with its address before any session', async () => {
    const page = await openPage();
    try {
      const run = await exportClip(page, { screen: 'missing.mp4', duration: 1, resolution: 720 });
      expect(run.error).toEqual({ name: 'Error', message: `视频加载失败: ${env.media.url}/missing.mp4` });
      expect(await page.evaluate(() => window.__mock.calls.length)).toBe(0);
      expect(await page.evaluate(() => window.exporter.leftOver())).toEqual({ workers: 0, videos: 0 });
    } finally {
      await page.close();
    }
  });
});
