// The editor in headless Chromium: the real component tree on ffmpeg-made media served
// over loopback HTTP with byte ranges, the mock page bridge in place of the native side
// and a fake frame exporter that the test answers by hand.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'puppeteer-core';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { ProjectSummary } from '../../src/bridge/wire';
import { launchChromium, WEB_DIR } from '../browser/chromium.mjs';
import { CAMERA_SECONDS, CAPTIONS, CURSOR_SAMPLES, SCREEN_SECONDS, makeEditorProjects } from '../browser/editor_media.mjs';
import { installMockBridge, type MockAnswer } from '../browser/mock_bridge.mjs';
import { serveMedia } from '../browser/media_server.mjs';
import type { EditorHarness } from '../browser/editor_page';

declare const window: Window & {
  __harness: EditorHarness;
  __mock: {
    calls: { n: number; command: string; args: Record<string, unknown>; settled: boolean }[];
    answers: Record<string, MockAnswer>;
    listeners: Record<string, number>;
    emit(event: string, payload: unknown): number;
    resolve(n: number, value: unknown): void;
    reject(n: number, message: string): void;
    callsOf(command: string): { n: number; args: Record<string, unknown> }[];
  };
};

// Seeks and plays of a 1080p video are slow on a loaded machine; the cases wait on conditions,
// and these limits only bound how long a broken case hangs.
vi.setConfig({ testTimeout: 90_000 });

let dir: string;
let projects: Awaited<ReturnType<typeof makeEditorProjects>>;
let media: Awaited<ReturnType<typeof serveMedia>>;
let vite: { url: string; close(): Promise<void> };
let chromium: Awaited<ReturnType<typeof launchChromium>>;

async function serveEditorSources() {
  const { createServer } = await import('vite');
  const server = await createServer({
    configFile: join(WEB_DIR, 'vite.config.ts'),
    root: WEB_DIR,
    logLevel: 'error',
    appType: 'mpa',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
    // Everything the pages import, bundled once up front: a dependency found while a page
    // loads makes Vite reload it with a second copy of React.
    optimizeDeps: {
      noDiscovery: true,
      include: ['react', 'react-dom', 'react-dom/client', 'react/jsx-runtime', 'react/jsx-dev-runtime', 'zustand', 'zustand/vanilla'],
    },
  });
  await server.listen();
  const address = server.httpServer!.address() as { port: number };
  return { url: `http://127.0.0.1:${address.port}`, close: () => server.close() };
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'brivel-editor-'));
  [projects, vite, chromium] = await Promise.all([makeEditorProjects(dir), serveEditorSources(), launchChromium()]);
  media = await serveMedia(dir);
}, 120_000);

afterAll(async () => {
  await chromium?.close();
  await vite?.close();
  await media?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

interface Opened {
  page: Page;
  alerts: string[];
  errors: string[];
}

let shared: Opened | null = null;

/** The one page the tests share: loading it once keeps each test to a mount of the editor. */
async function sharedPage(): Promise<Opened> {
  if (shared) return shared;
  const page = await chromium.browser.newPage();
  page.setDefaultTimeout(60_000);
  await page.setViewport({ width: 1100, height: 720 });
  const opened: Opened = { page, alerts: [], errors: [] };
  page.on('dialog', (d) => {
    opened.alerts.push(d.message());
    void d.accept();
  });
  page.on('pageerror', (e) => opened.errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warn') opened.errors.push(m.text());
  });
  await installMockBridge(page, { mediaBase: `${media.url}/` });
  await page.evaluateOnNewDocument(PAGE_HELPERS);
  await page.goto(`${vite.url}/tests/browser/editor_page.html`);
  await page.waitForFunction(() => document.title === 'editor ready', { timeout: 30_000 });
  shared = opened;
  return opened;
}

/**
 * Mounts a fresh editor of `project` (the previous one unmounted, the mock's record and
 * answers replaced) and waits until its video can show a frame.
 */
async function openEditor(project: ProjectSummary, answers: Record<string, MockAnswer> = {}, waitVideo = true): Promise<Opened> {
  const opened = await sharedPage();
  const { page } = opened;
  opened.alerts.length = 0;
  opened.errors.length = 0;
  await page.evaluate(
    (p, a) => {
      window.__harness.unmount();
      window.__harness.exports = [];
      window.__harness.backs = 0;
      window.__mock.calls.length = 0;
      window.__mock.answers = a;
      window.scrollTo(0, 0);
      window.__harness.mount(p);
    },
    project,
    answers,
  );
  if (waitVideo) {
    await page.waitForFunction(() => (document.querySelector('video.native-preview-video') as HTMLVideoElement)?.readyState >= 2, {
      timeout: 60_000,
    });
  }
  return opened;
}

/** Polls a condition on the test's side (what the page's dialogs told it). */
async function until(condition: () => boolean, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}

const text = (page: Page, selector: string) => page.$eval(selector, (e) => e.textContent ?? '');

/** Clicks the button whose text is exactly `label`. */
async function pressButton(page: Page, label: string) {
  const box = await page.evaluate((l) => {
    const b = [...document.querySelectorAll('button')].find((e) => e.textContent?.trim() === l);
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, label);
  if (!box) throw new Error(`no button ${label}`);
  await page.mouse.click(box.x, box.y);
}

const VIDEO = 'video.native-preview-video';

/** In the page: the button whose text is exactly `label`. */
declare function buttonNamed(label: string): HTMLButtonElement;
const PAGE_HELPERS = `window.buttonNamed = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label);`;

/** Presses the timeline at time t, above the chips, and waits for the seek to end and a frame to show it. */
async function pressTimelineAt(page: Page, t: number) {
  const box = (await (await page.$('.timeline'))!.boundingBox())!;
  await page.mouse.click(box.x + (t / SCREEN_SECONDS) * box.width, box.y + 3);
  await settleVideo(page);
}

async function settleVideo(page: Page) {
  await page.waitForFunction(
    (sel) => {
      const v = document.querySelector(sel) as HTMLVideoElement;
      return !v.seeking && v.readyState >= 2;
    },
    {},
    VIDEO,
  );
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const videoTime = (page: Page) => page.$eval(VIDEO, (v) => (v as HTMLVideoElement).currentTime);
const chipCount = (page: Page) => page.$$eval('.zoom-chip', (l) => l.length);
const selectedChips = (page: Page) => page.$$eval('.zoom-chip-on', (l) => l.length);
const railText = (page: Page) => text(page, '.inspector');

async function chipCentre(page: Page, index: number) {
  const chips = await page.$$('.zoom-chip');
  const box = (await chips[index].boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function openTab(page: Page, label: '外观' | '字幕') {
  await page.evaluate((l) => {
    [...document.querySelectorAll('.rail-tab')].find((b) => b.textContent === l)!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  }, label);
}

describe('opening a project', () => {
  it.each([
    // project, "点击建议" enabled, captions loaded, face cam shown
    ['full', true, true, true],
    ['bare', false, false, false],
    ['empty', false, false, false],
  ] as const)('%s: track %s, captions %s, face cam %s', async (id, track, captions, faceCam) => {
    const { page, errors } = await openEditor(projects[id]);
    await page.waitForFunction(() => document.querySelector('.transport-time')?.textContent === '00:00 / 00:06');
    if (track) await page.waitForFunction(() => !buttonNamed('点击建议').disabled);
    // Both files have been asked for, cursor.json first, by the time the switch or the button shows.
    await openTab(page, '字幕');
    await page.waitForFunction(
      (want) => (want ? document.querySelector('.switch') !== null : document.querySelector('.look-panel')?.textContent === '生成字幕'),
      { timeout: 60_000 },
      captions,
    );
    const asked = media.requests.filter((r) => r.startsWith(`${id}/`) && r.endsWith('.json'));
    expect(asked.indexOf(`${id}/cursor.json`)).toBe(0);
    expect(asked).toContain(`${id}/captions.json`);
    expect(await page.evaluate(() => buttonNamed('点击建议').disabled)).toBe(!track);
    expect((await page.$('.facecam-wrap')) !== null).toBe(faceCam);
    await openTab(page, '外观');
    expect((await railText(page)).includes('画中画')).toBe(faceCam);
    expect(await text(page, '.player-title')).toBe(`录制 ${id}`);
    expect(await text(page, '.player-meta')).toBe('1920×1080');
    expect(errors.filter((e) => !e.includes('404'))).toEqual([]);
  });

  it('says so under the preview when the video cannot load', async () => {
    const { page } = await openEditor(projects.novideo, {}, false);
    await page.waitForSelector('.editor-error[role="alert"]');
    expect(await text(page, '.editor-error')).toBe('视频加载失败，请返回媒体库后重试。');
    // The manifest's duration stays.
    expect(await text(page, '.transport-time')).toBe('00:00 / 01:39');
  });
});

describe('timeline and zoom chips', () => {
  it('adds at the playhead, seeks on a press, selects a chip without seeking, and deletes it with Delete', async () => {
    const { page } = await openEditor(projects.full);
    await pressButton(page, '＋ 缩放片段');
    expect(await chipCount(page)).toBe(1);
    expect(await selectedChips(page)).toBe(1);
    expect(await page.$eval('.zoom-chip', (c) => [c.getAttribute('aria-label'), c.getAttribute('title')])).toEqual([
      '缩放片段 0.0 到 4.0 秒',
      '×1.6 0.0s–4.0s',
    ]);
    const rail = await railText(page);
    for (const label of ['缩放片段', '缩放 ×1.6', '跟随惯性 6', '缓入 0.6s / 缓出 0.6s', '删除片段（Delete）']) expect(rail).toContain(label);

    await pressTimelineAt(page, 4.5);
    expect(await videoTime(page)).toBeCloseTo(4.5, 1);
    await page.waitForFunction(() => document.querySelector('.transport-time')?.textContent === '00:04 / 00:06');
    const playhead = await page.$eval('.playhead', (p) => parseFloat((p as HTMLElement).style.left));
    expect(playhead).toBeCloseTo(75, 0);

    // A second fragment at the playhead takes the selection; a press on the first takes it back.
    await pressButton(page, '＋ 缩放片段');
    expect(await page.$$eval('.zoom-chip', (l) => l.map((c) => c.classList.contains('zoom-chip-on')))).toEqual([false, true]);
    const before = await videoTime(page);
    const chip = await chipCentre(page, 0);
    await page.mouse.click(chip.x, chip.y);
    await settleVideo(page);
    expect(await videoTime(page)).toBe(before);
    expect(await page.$$eval('.zoom-chip', (l) => l.map((c) => c.classList.contains('zoom-chip-on')))).toEqual([true, false]);
    // The press focused the chip button; Delete still reaches the editor.
    expect(await page.evaluate(() => document.activeElement?.className)).toContain('zoom-chip');
    await page.keyboard.press('Delete');
    expect(await page.$$eval('.zoom-chip', (l) => l.map((c) => c.getAttribute('aria-label')))).toEqual(['缩放片段 4.5 到 6.0 秒']);
    expect(await railText(page)).not.toContain('缩放片段');
  });

  it('twins from a second "点击建议" press are separate chips that select, change and delete together', async () => {
    const { page, errors } = await openEditor(projects.full);
    await page.waitForFunction(() => !buttonNamed('点击建议').disabled);
    await pressButton(page, '＋ 缩放片段');
    await pressButton(page, '点击建议');
    expect(await selectedChips(page)).toBe(0);
    await pressButton(page, '点击建议');
    const labels = await page.$$eval('.zoom-chip', (l) => l.map((c) => c.getAttribute('aria-label')));
    expect(labels).toEqual([
      '缩放片段 0.0 到 4.0 秒',
      '缩放片段 0.5 到 2.0 秒',
      '缩放片段 0.5 到 2.0 秒',
      '缩放片段 3.7 到 4.9 秒',
      '缩放片段 3.7 到 4.9 秒',
    ]);
    const twin = await chipCentre(page, 3);
    await page.mouse.click(twin.x, twin.y);
    expect(await page.$$eval('.zoom-chip', (l) => l.map((c) => c.classList.contains('zoom-chip-on')))).toEqual([
      false,
      false,
      false,
      true,
      true,
    ]);
    expect(await railText(page)).toContain('缩放 ×1.5');
    await page.focus('input[aria-label="缩放"]');
    await page.keyboard.press('ArrowRight');
    expect(await page.$$eval('.zoom-chip', (l) => l.map((c) => c.getAttribute('title')))).toEqual([
      '×1.6 0.0s–4.0s',
      '×1.5 0.5s–2.0s',
      '×1.5 0.5s–2.0s',
      '×1.6 3.7s–4.9s',
      '×1.6 3.7s–4.9s',
    ]);
    // Backspace from the focused slider deletes both twins.
    await page.keyboard.press('Backspace');
    expect(await page.$$eval('.zoom-chip', (l) => l.map((c) => c.getAttribute('aria-label')))).toEqual([
      '缩放片段 0.0 到 4.0 秒',
      '缩放片段 0.5 到 2.0 秒',
      '缩放片段 0.5 到 2.0 秒',
    ]);
    expect(errors).toEqual([]);
  });

  it.each([
    // what has the focus, key, whether the selected fragment goes
    ['the "＋ 缩放片段" button', 'button:＋ 缩放片段', 'Delete', true],
    ['the body', null, 'Backspace', true],
    ['the margin slider', 'input[aria-label="边距"]', 'Delete', true],
    ['the format list', 'select[title="导出格式"]', 'Delete', false],
  ] as const)('Delete or Backspace with the focus on %s', async (_name, focus, key, deletes) => {
    const { page } = await openEditor(projects.full);
    await pressButton(page, '＋ 缩放片段');
    if (focus) {
      await page.evaluate((sel) => {
        const target = sel.startsWith('button:') ? buttonNamed(sel.slice(7)) : document.querySelector<HTMLElement>(sel)!;
        target.focus();
      }, focus);
      expect(await page.evaluate(() => document.activeElement !== document.body)).toBe(true);
    }
    else await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press(key);
    expect(await chipCount(page)).toBe(deletes ? 0 : 1);
  });

  it('Delete with nothing selected does nothing', async () => {
    const { page } = await openEditor(projects.full);
    await page.waitForFunction(() => !buttonNamed('点击建议').disabled);
    await pressButton(page, '点击建议');
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('Delete');
    expect(await chipCount(page)).toBe(2);
  });
});

describe('the round play button', () => {
  // The label's ink box lies inside the circle, not only inside its square.
  it.each([1, 1.5, 2])('holds its label inside the circle at scale %s', async (scale) => {
    const { page } = await openEditor(projects.full);
    await page.setViewport({ width: 1100, height: 720, deviceScaleFactor: scale });
    try {
      const fits = () =>
        page.$eval('.transport-btn', (b) => {
          const box = b.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(b);
          const text = range.getBoundingClientRect();
          const cx = box.left + box.width / 2;
          const cy = box.top + box.height / 2;
          const r = Math.min(box.width, box.height) / 2;
          const corners = [
            [text.left, text.top],
            [text.right, text.top],
            [text.left, text.bottom],
            [text.right, text.bottom],
          ];
          return {
            label: b.textContent,
            round: Math.abs(box.width - box.height) < 0.5,
            inside: corners.every(([x, y]) => Math.hypot(x - cx, y - cy) <= r),
          };
        });
      expect(await fits()).toEqual({ label: '播放', round: true, inside: true });
      await pressButton(page, '播放');
      await page.waitForFunction(() => document.querySelector('.transport-btn')?.textContent === '暂停');
      expect(await fits()).toEqual({ label: '暂停', round: true, inside: true });
      await pressButton(page, '暂停');
    } finally {
      await page.setViewport({ width: 1100, height: 720, deviceScaleFactor: 1 });
    }
  });
});

describe('Space', () => {
  it('on the page plays and pauses and keeps the page from scrolling', async () => {
    const { page } = await openEditor(projects.full);
    await page.evaluate(() => {
      (document.activeElement as HTMLElement | null)?.blur();
      (window as unknown as { __prevented: boolean[] }).__prevented = [];
      window.addEventListener('keydown', (e) => (window as unknown as { __prevented: boolean[] }).__prevented.push(e.defaultPrevented));
    });
    await page.keyboard.press('Space');
    await page.waitForFunction((sel) => !(document.querySelector(sel) as HTMLVideoElement).paused, {}, VIDEO);
    await page.waitForFunction(() => document.querySelector('.transport-btn')?.textContent === '暂停');
    await page.keyboard.press('Space');
    await page.waitForFunction((sel) => (document.querySelector(sel) as HTMLVideoElement).paused, {}, VIDEO);
    await page.waitForFunction(() => document.querySelector('.transport-btn')?.textContent === '播放');
    expect(await page.evaluate(() => (window as unknown as { __prevented: boolean[] }).__prevented)).toEqual([true, true]);
  });

  it('on a focused button is left to that button', async () => {
    const { page } = await openEditor(projects.full);
    await page.evaluate(() => buttonNamed('＋ 缩放片段').focus());
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelectorAll('.zoom-chip').length === 1);
    expect(await page.$eval(VIDEO, (v) => (v as HTMLVideoElement).paused)).toBe(true);
  });
});

/** The camera element's transform as numbers: [x, y, scale]. */
function parseCamera(transform: string): number[] {
  const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(transform);
  if (!m) throw new Error(`not a camera transform: ${transform}`);
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

describe('preview', () => {
  it('puts the camera and the cursor where the engine says at a paused time', async () => {
    const { page } = await openEditor(projects.full);
    await page.waitForFunction(() => !buttonNamed('点击建议').disabled);
    await pressButton(page, '点击建议');
    for (const t of [1.2, 1.9, 4.4, 5.5]) {
      await pressTimelineAt(page, t);
      const got = await page.evaluate(
        (sel, samples) => {
          const { zoom, scene } = window.__harness;
          const video = document.querySelector(sel) as HTMLVideoElement;
          const at = video.currentTime;
          const layout = scene.layoutScene(1920, 1080, video.videoWidth, video.videoHeight, { ...scene.DEFAULT_LOOK });
          const fragments = zoom.suggestZoomFragments(samples, video.duration);
          const f = zoom.fragmentAt(fragments, at);
          const v = zoom.viewTransformAt(at, f ? zoom.computeKeyframes(f, samples) : null, layout.rect.width, layout.rect.height);
          const c = zoom.cursorPositionAt(samples, at)!;
          const cursor = document.querySelector('.native-preview-cursor') as SVGElement;
          return {
            transform: (document.querySelector('.native-preview-camera') as HTMLElement).style.transform,
            expected: [layout.rect.x + v.x, layout.rect.y + v.y, v.scale],
            cursor: [parseFloat(cursor.style.left), parseFloat(cursor.style.top), cursor.style.visibility],
            expectedCursor: [c.x * layout.rect.width, c.y * layout.rect.height, 'visible'],
            zoomed: f !== null,
          };
        },
        VIDEO,
        CURSOR_SAMPLES,
      );
      // Style values keep six significant digits.
      parseCamera(got.transform).forEach((n, i) => expect(n).toBeCloseTo(got.expected[i], 2));
      expect(got.cursor[0]).toBeCloseTo(got.expectedCursor[0] as number, 2);
      expect(got.cursor[1]).toBeCloseTo(got.expectedCursor[1] as number, 2);
      expect(got.cursor[2]).toBe('visible');
      expect(got.expected[2] > 1).toBe(got.zoomed && t !== 5.5);
    }
  });

  it('drags the face cam with the pointer captured, its centre kept within 0.05 to 0.95 of the frame', async () => {
    const { page } = await openEditor(projects.full);
    const bubble = (await (await page.$('.facecam-wrap'))!.boundingBox())!;
    const stage = (await (await page.$('.native-preview-bounds'))!.boundingBox())!;
    const centre = () => page.$eval('.facecam-wrap', (e) => [parseFloat((e as HTMLElement).style.left), parseFloat((e as HTMLElement).style.top)]);
    await page.mouse.move(bubble.x + bubble.width / 2, bubble.y + bubble.height / 2);
    await page.mouse.down();
    await page.mouse.move(stage.x + stage.width * 0.5, stage.y + stage.height * 0.25, { steps: 4 });
    const [mx, my] = await centre();
    expect(mx / 1920).toBeCloseTo(0.5, 2);
    expect(my / 1080).toBeCloseTo(0.25, 2);
    // Far past the stage, and past the window's edge: still this bubble's, clamped.
    await page.mouse.move(1, 1, { steps: 4 });
    expect(await centre()).toEqual([0.05 * 1920, 0.05 * 1080]);
    await page.mouse.move(1099, 719, { steps: 4 });
    expect(await centre()).toEqual([0.95 * 1920, 0.95 * 1080]);
    await page.mouse.up();
    await page.mouse.move(stage.x + stage.width * 0.5, stage.y + stage.height * 0.5, { steps: 2 });
    expect(await centre()).toEqual([0.95 * 1920, 0.95 * 1080]);
  });

  it('holds the shorter camera clip on its last frame, paused, while the screen plays on', async () => {
    const { page } = await openEditor(projects.full);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('Space');
    await page.waitForFunction((sel, d) => (document.querySelector(sel) as HTMLVideoElement).currentTime > d + 0.6, { timeout: 60_000 }, VIDEO, CAMERA_SECONDS);
    const state = await page.evaluate((sel) => {
      const main = document.querySelector(sel) as HTMLVideoElement;
      const face = document.querySelector('.facecam-wrap video') as HTMLVideoElement;
      return { mainPaused: main.paused, facePaused: face.paused, faceTime: face.currentTime, faceDuration: face.duration };
    }, VIDEO);
    expect(state.mainPaused).toBe(false);
    expect(state.facePaused).toBe(true);
    expect(state.faceTime).toBeGreaterThan(state.faceDuration - 0.1);
    await page.keyboard.press('Space');
    // Back inside the clip, paused: the face cam follows the seek at once.
    await pressTimelineAt(page, 1);
    await page.waitForFunction(() => Math.abs((document.querySelector('.facecam-wrap video') as HTMLVideoElement).currentTime - 1) < 0.1);
  });

  it('plays without restarting its loop, and redraws the captions only when the caption changes', async () => {
    const { page } = await openEditor(projects.full);
    await page.waitForFunction(() => !buttonNamed('点击建议').disabled);
    await pressButton(page, '点击建议');
    await page.evaluate(() => {
      const w = window as unknown as { __counts: { cancels: number; texts: string[] }; __restore(): void };
      w.__counts = { cancels: 0, texts: [] };
      const cancelOriginal = window.cancelAnimationFrame;
      const cancel = cancelOriginal.bind(window);
      window.cancelAnimationFrame = (id) => {
        w.__counts.cancels += 1;
        cancel(id);
      };
      const fillText = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text: string, x: number, y: number, max?: number) {
        w.__counts.texts.push(text);
        return max === undefined ? fillText.call(this, text, x, y) : fillText.call(this, text, x, y, max);
      };
      w.__restore = () => {
        window.cancelAnimationFrame = cancelOriginal;
        CanvasRenderingContext2D.prototype.fillText = fillText;
      };
      (document.activeElement as HTMLElement | null)?.blur();
    });
    // From 0 s to past 3 s: no caption, the first, none, the second.
    await page.keyboard.press('Space');
    await page.waitForFunction((sel) => (document.querySelector(sel) as HTMLVideoElement).currentTime > 3.3, { timeout: 60_000 }, VIDEO);
    await page.keyboard.press('Space');
    const counts = await page.evaluate(() => {
      const w = window as unknown as { __counts: { cancels: number; texts: string[] }; __restore(): void };
      w.__restore();
      return w.__counts;
    });
    expect(counts.cancels).toBe(0);
    expect(counts.texts).toEqual([CAPTIONS[0].text, CAPTIONS[1].text]);
  });

  // Two drawn videos make Chromium's compositor halve the display rate; the one-pixel surface
  // that holds it must change on every frame while the screen plays, and only then.
  it.each([
    ['full', true],
    ['bare', false],
  ] as const)('project %s: the rate-hold pixel changes every frame while playing: %s', async (id, held) => {
    const { page } = await openEditor(projects[id]);
    await page.evaluate(() => {
      const w = window as unknown as { __fills: number };
      w.__fills = 0;
      const fill = OffscreenCanvasRenderingContext2D.prototype.fillRect;
      OffscreenCanvasRenderingContext2D.prototype.fillRect = function (x: number, y: number, width: number, height: number) {
        w.__fills += 1;
        return fill.call(this, x, y, width, height);
      };
      (document.activeElement as HTMLElement | null)?.blur();
    });
    const framesAndFills = (ms: number) =>
      page.evaluate(
        (wait) =>
          new Promise<[number, number]>((done) => {
            const w = window as unknown as { __fills: number };
            const fills0 = w.__fills;
            let frames = 0;
            const t0 = performance.now();
            const count = () => {
              frames += 1;
              if (performance.now() - t0 < wait) requestAnimationFrame(count);
              else done([frames, w.__fills - fills0]);
            };
            requestAnimationFrame(count);
          }),
        ms,
      );
    expect((await framesAndFills(300))[1]).toBe(0);
    await page.keyboard.press('Space');
    await page.waitForFunction((sel) => !(document.querySelector(sel) as HTMLVideoElement).paused, {}, VIDEO);
    await page.waitForFunction((sel) => (document.querySelector(sel) as HTMLVideoElement).readyState >= 3, {}, VIDEO);
    const [frames, fills] = await framesAndFills(600);
    await page.keyboard.press('Space');
    expect(await page.$$eval('.frame-rate-hold', (l) => l.length)).toBe(held ? 1 : 0);
    if (held) {
      // The loop's frames and the counter's are the same display frames, give or take one at each end.
      expect(fills).toBeGreaterThanOrEqual(frames - 2);
      expect(fills).toBeLessThanOrEqual(frames + 2);
    } else {
      expect(fills).toBe(0);
    }
  });

  it('a project without camera has no bubble and no "画中画" choice', async () => {
    const { page } = await openEditor(projects.bare);
    expect(await page.$('.facecam-wrap')).toBeNull();
    expect(await page.$$eval('video', (l) => l.length)).toBe(1);
    expect(await railText(page)).not.toContain('画中画');
  });

  it('shows the look\'s margin and corners and follows the swatches, sliders and the face-cam tick', async () => {
    const { page } = await openEditor(projects.full);
    const rail = await railText(page);
    expect(rail).toContain('边距 6%');
    expect(rail).toContain('圆角 2%');
    const scene = () => page.$eval('.native-preview-scene', (e) => getComputedStyle(e).backgroundColor);
    expect(await scene()).toBe('rgb(20, 24, 40)');
    await page.click('.swatch[aria-label="#2b1d4e"]');
    expect(await scene()).toBe('rgb(43, 29, 78)');
    expect(await page.$$eval('.swatch-on', (l) => l.map((e) => e.getAttribute('aria-label')))).toEqual(['#2b1d4e']);
    const width = () => page.$eval('.native-preview-camera', (e) => parseFloat((e as HTMLElement).style.width));
    expect(await width()).toBeCloseTo(1689.6, 6);
    await page.focus('input[aria-label="边距"]');
    await page.keyboard.press('ArrowRight');
    expect(await railText(page)).toContain('边距 7%');
    expect(await width()).toBeCloseTo((1080 - 2 * 0.07 * 1080) * (16 / 9), 6);
    await page.focus('input[aria-label="圆角"]');
    await page.keyboard.press('ArrowRight');
    expect(await railText(page)).toContain('圆角 3%');
    await page.click('.look-row input[type="checkbox"]');
    expect(await page.$('.facecam-wrap')).toBeNull();
    await page.click('.look-row input[type="checkbox"]');
    expect(await page.$('.facecam-wrap')).not.toBeNull();
  });

  it('draws the caption while paused and clears or redraws it when the switch flips', async () => {
    const { page } = await openEditor(projects.full);
    // The middle of the caption box at 1920 x 1080: y = 948.84 + 71.76 / 2.
    const boxAlpha = () =>
      page.$eval('.caption-canvas', (c) => (c as HTMLCanvasElement).getContext('2d')!.getImageData(960, 984, 1, 1).data[3]);
    await pressTimelineAt(page, 1);
    await page.waitForFunction(() => (document.querySelector('.caption-canvas') as HTMLCanvasElement).getContext('2d')!.getImageData(960, 984, 1, 1).data[3] > 0);
    await openTab(page, '字幕');
    await page.click('.switch');
    expect(await page.$eval('.switch', (e) => e.getAttribute('aria-checked'))).toBe('false');
    await page.waitForFunction(() => (document.querySelector('.caption-canvas') as HTMLCanvasElement).getContext('2d')!.getImageData(960, 984, 1, 1).data[3] === 0);
    await page.click('.switch');
    await page.waitForFunction(() => (document.querySelector('.caption-canvas') as HTMLCanvasElement).getContext('2d')!.getImageData(960, 984, 1, 1).data[3] > 0);
    // Between the two captions nothing is drawn.
    await pressTimelineAt(page, 2.75);
    await page.waitForFunction(() => (document.querySelector('.caption-canvas') as HTMLCanvasElement).getContext('2d')!.getImageData(960, 984, 1, 1).data[3] === 0);
    expect(await boxAlpha()).toBe(0);
    expect(CAPTIONS[0].end).toBeLessThan(2.75);
  });
});

const captionCall = (page: Page) =>
  page.waitForFunction(() => window.__mock.callsOf('generate_captions').length === 1).then(() =>
    page.evaluate(() => window.__mock.callsOf('generate_captions')[0]),
  );
const emitProgress = (page: Page, projectId: string, phase: string, progress: number) =>
  page.evaluate((payload) => window.__mock.emit('captions://progress', payload), { projectId, phase, progress });
const panelText = (page: Page) => text(page, '.inspector .look-panel');

describe('caption job', () => {
  it('shows its project\'s progress, then the generated captions, switched on and drawn', async () => {
    const { page } = await openEditor(projects.bare, { generate_captions: { defer: true } });
    await openTab(page, '字幕');
    await pressButton(page, '生成字幕');
    const call = await captionCall(page);
    expect(call.args).toEqual({ projectId: 'bare' });
    await page.waitForFunction(() => window.__mock.listeners['captions://progress'] === 1);
    expect(await panelText(page)).toBe('处理中 0%');
    for (const [phase, progress, shown] of [
      ['extracting', 0.05, '处理中 5%'],
      ['verifying', 0, '校验模型 0%'],
      ['downloading', 0.37, '下载模型 37%'],
      ['transcribing', 0.1, '识别中 10%'],
    ] as const) {
      await emitProgress(page, 'bare', phase, progress);
      expect(await panelText(page)).toBe(shown);
    }
    await emitProgress(page, 'full', 'parsing', 0.95);
    expect(await panelText(page)).toBe('识别中 10%');
    // Tabs keep the job: it goes on while the look tab shows.
    await openTab(page, '外观');
    await emitProgress(page, 'bare', 'parsing', 0.95);
    await openTab(page, '字幕');
    expect(await panelText(page)).toBe('处理中 95%');

    await pressTimelineAt(page, 1);
    await page.evaluate((n, list) => window.__mock.resolve(n, list), call.n, CAPTIONS);
    await page.waitForSelector('.switch.switch-on[role="switch"][aria-checked="true"]');
    expect(await panelText(page)).toBe('显示字幕导出时字幕会烧录进视频。');
    expect(await page.evaluate(() => window.__mock.listeners['captions://progress'])).toBe(0);
    await page.waitForFunction(() => (document.querySelector('.caption-canvas') as HTMLCanvasElement).getContext('2d')!.getImageData(960, 984, 1, 1).data[3] > 0);
  });

  it.each([
    ['no speech', { resolve: [] }, '未识别到语音，请确认录音中有清晰的人声。'],
    ['a failure', { reject: 'whisper-cli 运行失败: 模型文件损坏' }, '字幕生成失败：whisper-cli 运行失败: 模型文件损坏'],
    ['a refusal', { reject: '已有字幕任务正在进行，请等待完成后再试' }, '字幕生成失败：已有字幕任务正在进行，请等待完成后再试'],
  ] as const)('%s shows the alert line and offers the button again', async (_name, outcome, shown) => {
    const { page } = await openEditor(projects.bare, { generate_captions: { defer: true } });
    await openTab(page, '字幕');
    await pressButton(page, '生成字幕');
    const call = await captionCall(page);
    expect(await page.evaluate(() => window.__mock.listeners['captions://progress'])).toBe(1);
    await page.evaluate(
      (n, o) => (o.reject !== undefined ? window.__mock.reject(n, o.reject) : window.__mock.resolve(n, o.resolve)),
      call.n,
      outcome as { resolve?: unknown; reject?: string },
    );
    await page.waitForSelector('.rail-hint[role="alert"]');
    expect(await text(page, '.rail-hint[role="alert"]')).toBe(shown);
    expect(await page.evaluate(() => buttonNamed('生成字幕') !== undefined)).toBe(true);
    expect(await page.evaluate(() => window.__mock.listeners['captions://progress'])).toBe(0);
    // The next start clears the line.
    await pressButton(page, '生成字幕');
    await page.waitForFunction(() => document.querySelector('.rail-hint[role="alert"]') === null);
    const again = await page.evaluate(() => window.__mock.callsOf('generate_captions')[1]);
    await page.evaluate((n) => window.__mock.resolve(n, []), again.n);
    await page.waitForFunction(() => window.__mock.listeners['captions://progress'] === 0);
  });

  it('an answer for an editor that was closed and opened again is dropped', async () => {
    const { page } = await openEditor(projects.bare, { generate_captions: { defer: true } });
    await openTab(page, '字幕');
    await pressButton(page, '生成字幕');
    const first = await captionCall(page);
    await pressButton(page, '← 媒体库');
    expect(await page.evaluate(() => window.__harness.backs)).toBe(1);
    await page.evaluate((p) => window.__harness.mount(p), projects.bare);
    await page.waitForSelector('.rail-tab');
    await openTab(page, '字幕');
    await emitProgress(page, 'bare', 'downloading', 0.5);
    await page.evaluate((n, list) => window.__mock.resolve(n, list), first.n, CAPTIONS);
    await page.waitForFunction(() => window.__mock.listeners['captions://progress'] === 0);
    expect(await panelText(page)).toBe('生成字幕');
  });
});

const exportRuns = (page: Page) => page.evaluate(() => window.__harness.exports.length);
const controlsState = (page: Page) =>
  page.evaluate(() => ({
    label: document.querySelector('.btn-export')!.textContent,
    disabled: [...document.querySelectorAll<HTMLButtonElement | HTMLSelectElement>('.export-controls select, .btn-export')].map((e) => e.disabled),
    inert: [...document.querySelectorAll<HTMLElement>('.editor-top, .editor-body, .editor-bottom')].map((e) => e.inert),
    overlay: document.querySelector('.export-overlay')?.textContent ?? null,
  }));
const FREE = { label: '导出', disabled: [false, false, false], inert: [false, false, false], overlay: null };

describe('export', () => {
  it('shows the time left on the progress card from the frames per second so far', async () => {
    const { page } = await openEditor(projects.full, { choose_export_path: '/tmp/片段.mp4' });
    await pressButton(page, '导出');
    await page.waitForFunction(() => window.__harness.exports.length === 1);
    const started = Date.now();
    await page.evaluate(() => window.__harness.exports[0].progress(0, 180));
    await page.waitForFunction(() => document.querySelector('.export-time-left')?.textContent === '正在估算剩余时间…');
    await new Promise((r) => setTimeout(r, 1200));
    await page.evaluate(() => window.__harness.exports[0].progress(60, 180));
    const reported = Date.now() - started;
    // 60 frames within `reported` ms: the 120 left take at most twice that.
    await page.waitForFunction(() => /^剩余约 \d+ 秒$/.test(document.querySelector('.export-time-left')?.textContent ?? ''));
    const seconds = Number((await text(page, '.export-time-left')).match(/\d+/)?.[0]);
    expect(seconds).toBeGreaterThanOrEqual(1);
    expect(seconds).toBeLessThanOrEqual(Math.ceil((2 * reported) / 1000) + 1);
    expect(await text(page, '.export-sub')).toBe('60 / 180 帧（33%）');
    await page.evaluate(() => window.__harness.exports[0].resolve('/tmp/片段.mp4'));
    await page.waitForFunction(() => document.querySelector('.export-title')?.textContent === '导出完成');
    expect(await page.$('.export-time-left')).toBeNull();
  });

  it('asks for the target, shows the progress and the done card, and opens the folder', async () => {
    const { page, alerts } = await openEditor(projects.full, { choose_export_path: { defer: true } });
    await page.select('select[title="导出格式"]', 'webm');
    await page.select('select[title="导出分辨率"]', '720');
    await pressButton(page, '导出');
    await page.waitForFunction(() => window.__mock.callsOf('choose_export_path').length === 1);
    const choose = await page.evaluate(() => window.__mock.callsOf('choose_export_path')[0]);
    expect(choose.args).toEqual({ projectId: 'full', format: 'webm' });
    expect(await controlsState(page)).toEqual({ label: '选择保存位置…', disabled: [true, true, true], inert: [true, true, true], overlay: null });
    await page.evaluate((n) => window.__mock.resolve(n, '/tmp/演示 片段.webm'), choose.n);
    await page.waitForFunction(() => window.__harness.exports.length === 1);
    // As long as the project says (the fixture's 99 s), not as its video element reads.
    expect(await text(page, '.export-sub')).toBe('0 / 2970 帧（0%）');
    const options = await page.evaluate(() => {
      const o = window.__harness.exports[0].options;
      return { ...o, cursorSamples: o.cursorSamples.length, signal: o.signal instanceof AbortSignal, getKeyframes: typeof o.getKeyframes, onProgress: typeof o.onProgress };
    });
    expect(options).toEqual({
      projectId: 'full',
      duration: 99,
      format: 'webm',
      resolution: 720,
      look: { background: '#141828', padding: 0.06, cornerRadius: 0.02, faceCam: true, faceCamScale: 0.22, faceCamPos: { x: 0.84, y: 0.76 } },
      videoUrl: `${media.url}/full%2Fscreen.mp4`,
      faceCamUrl: `${media.url}/full%2Fcamera.mp4`,
      cursorSamples: CURSOR_SAMPLES.length,
      fragments: [],
      getKeyframes: 'function',
      captions: CAPTIONS,
      hasAudio: false,
      onProgress: 'function',
      signal: true,
    });
    await page.evaluate(() => window.__harness.exports[0].progress(3, 180));
    expect(await text(page, '.export-title')).toBe('正在导出…');
    expect(await text(page, '.export-sub')).toBe('3 / 180 帧（2%）');
    expect(await page.$eval('.export-bar-fill', (e) => parseFloat((e as HTMLElement).style.width))).toBeCloseTo(100 / 60, 4);
    await page.evaluate(() => window.__harness.exports[0].resolve('/tmp/演示 片段.webm'));
    await page.waitForFunction(() => document.querySelector('.export-title')?.textContent === '导出完成');
    expect(await text(page, '.export-sub')).toBe('已保存到：/tmp/演示 片段.webm');
    await pressButton(page, '打开文件夹');
    await page.waitForFunction(() => window.__mock.callsOf('open_export_folder').length === 1);
    expect(await text(page, '.export-title')).toBe('导出完成');
    await pressButton(page, '关闭');
    expect(await controlsState(page)).toEqual(FREE);
    expect(alerts).toEqual([]);
  });

  it('a cancelled save dialog shows nothing and leaves the controls free', async () => {
    const { page, alerts } = await openEditor(projects.full, { choose_export_path: null });
    await pressButton(page, '导出');
    await page.waitForFunction(() => window.__mock.callsOf('choose_export_path').length === 1);
    await page.waitForFunction(() => document.querySelector('.btn-export')?.textContent === '导出');
    expect(await controlsState(page)).toEqual(FREE);
    expect(await exportRuns(page)).toBe(0);
    expect(alerts).toEqual([]);
  });

  it.each([
    ['a cancel', 'cancel', []],
    ['an exporter failure', 'fail', ['导出失败：编码器崩溃']],
  ] as const)('%s closes the overlay with the right message', async (_name, how, messages) => {
    const { page, alerts } = await openEditor(projects.full, { choose_export_path: '/tmp/out.mp4' });
    await pressButton(page, '导出');
    await page.waitForSelector('.export-overlay');
    if (how === 'cancel') {
      await pressButton(page, '取消');
      await page.waitForFunction(() => window.__harness.exports[0].aborted);
    } else {
      await page.evaluate(() => window.__harness.exports[0].reject('编码器崩溃'));
    }
    await page.waitForFunction(() => document.querySelector('.export-overlay') === null);
    // The message box comes before the controls are freed.
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>('.btn-export')!.disabled);
    expect(await controlsState(page)).toEqual(FREE);
    expect(alerts).toEqual(messages);
  });

  it.each([
    ['a refused target', { choose_export_path: { reject: '已有导出正在进行' } }, true, '导出失败：已有导出正在进行'],
    [
      'the real exporter refused by begin_export',
      { choose_export_path: '/tmp/out.mp4', begin_export: { reject: '编码器启动失败' } },
      false,
      // The native text as it came: no error kind in front of it.
      '导出失败：编码器启动失败',
    ],
  ])('%s ends in one message box', async (_name, answers, fake, message) => {
    const { page, alerts } = await openEditor(projects.full, answers);
    if (!fake) await page.evaluate((p) => window.__harness.mount(p, false), projects.full);
    await page.waitForFunction(() => document.querySelector('.btn-export') !== null);
    await pressButton(page, '导出');
    await page.waitForFunction(() => window.__mock.callsOf('choose_export_path').length === 1);
    await page.waitForFunction(() => {
      const b = document.querySelector<HTMLButtonElement>('.btn-export')!;
      return b.textContent === '导出' && !b.disabled;
    });
    expect(alerts).toEqual([message]);
    expect(await controlsState(page)).toEqual(FREE);
  });

  it('a failing "打开文件夹" says so and keeps the done card', async () => {
    const { page, alerts } = await openEditor(projects.full, {
      choose_export_path: '/tmp/out.mp4',
      open_export_folder: { reject: '还没有导出完成的文件' },
    });
    await pressButton(page, '导出');
    await page.waitForFunction(() => window.__harness.exports.length === 1);
    await page.evaluate(() => window.__harness.exports[0].resolve('/tmp/out.mp4'));
    await page.waitForFunction(() => document.querySelector('.export-title')?.textContent === '导出完成');
    await pressButton(page, '打开文件夹');
    await page.waitForFunction(() => window.__mock.callsOf('open_export_folder').length === 1);
    await until(() => alerts.length > 0);
    expect(alerts).toEqual(['打开文件夹失败：还没有导出完成的文件']);
    expect(await text(page, '.export-title')).toBe('导出完成');
  });

  it('keys and controls behind the overlay do nothing while it runs: the exporter reads what was there at the press', async () => {
    const { page } = await openEditor(projects.full, { choose_export_path: '/tmp/out.mp4' });
    await page.waitForFunction(() => !buttonNamed('点击建议').disabled);
    await pressButton(page, '点击建议');
    const chip = await chipCentre(page, 1);
    await page.mouse.click(chip.x, chip.y);
    await pressButton(page, '导出');
    await page.waitForFunction(() => window.__harness.exports.length === 1);
    const before = await page.evaluate(() => window.__harness.exports[0].reads());
    expect(before.fragments).toEqual(['auto-0.50-0', 'auto-3.70-1']);
    expect(before.keyframes.every((n) => n > 2)).toBe(true);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    for (const key of ['Delete', 'Backspace', 'Space'] as const) await page.keyboard.press(key);
    // Tab reaches only the overlay's own button.
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.closest('.export-overlay') !== null)).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('取消');
    expect(await page.evaluate(() => window.__harness.exports[0].reads())).toEqual(before);
    expect(await page.$eval(VIDEO, (v) => (v as HTMLVideoElement).paused)).toBe(true);
    expect(await chipCount(page)).toBe(2);
    await page.evaluate(() => window.__harness.exports[0].resolve('/tmp/out.mp4'));
    await page.waitForFunction(() => document.querySelector('.export-title')?.textContent === '导出完成');
  });

  it.each([
    ['without a camera', 'bare', false],
    ['with the face cam switched off', 'full', true],
  ] as const)('a project %s exports without face cam', async (_name, id, untick) => {
    const { page } = await openEditor(projects[id], { choose_export_path: '/tmp/out.mp4' });
    if (untick) await page.click('.look-row input[type="checkbox"]');
    await pressButton(page, '导出');
    await page.waitForFunction(() => window.__harness.exports.length === 1);
    expect(await page.evaluate(() => 'faceCamUrl' in window.__harness.exports[0].options && window.__harness.exports[0].options.faceCamUrl !== undefined)).toBe(false);
  });
});

describe('closing', () => {
  it('pauses the video, stops the keys and cancels a running export', async () => {
    const { page, alerts } = await openEditor(projects.full, { choose_export_path: '/tmp/out.mp4' });
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('Space');
    await page.waitForFunction((sel) => !(document.querySelector(sel) as HTMLVideoElement).paused, {}, VIDEO);
    await page.evaluate((sel) => {
      (window as unknown as { __video: HTMLVideoElement }).__video = document.querySelector(sel) as HTMLVideoElement;
    }, VIDEO);
    await pressButton(page, '导出');
    await page.waitForFunction(() => window.__harness.exports.length === 1);
    await page.evaluate(() => window.__harness.unmount());
    expect(await page.evaluate(() => (window as unknown as { __video: HTMLVideoElement }).__video.paused)).toBe(true);
    await page.waitForFunction(() => window.__harness.exports[0].aborted);
    await page.keyboard.press('Space');
    expect(await page.evaluate(() => (window as unknown as { __video: HTMLVideoElement }).__video.paused)).toBe(true);
    expect(alerts).toEqual([]);
  });
});
