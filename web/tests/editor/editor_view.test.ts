// The editor in headless Chromium: the real component tree on ffmpeg-made media served
// over loopback HTTP with byte ranges, the mock page bridge in place of the native side
// and a fake frame exporter that the test answers by hand.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'puppeteer-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { ProjectSummary } from '../../src/bridge/types';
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
      timeout: 20_000,
    });
  }
  return opened;
}

const text = (page: Page, selector: string) => page.$eval(selector, (e) => e.textContent ?? '');
const texts = (page: Page, selector: string) => page.$$eval(selector, (list) => list.map((e) => e.textContent ?? ''));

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
      { timeout: 10_000 },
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
