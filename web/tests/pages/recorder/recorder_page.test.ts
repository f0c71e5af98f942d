// The recorder bar of the production build in headless Chromium, over the mock page bridge.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'puppeteer-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, serveStatic, WEB_DIR } from '../../browser/chromium.mjs';
import { installMockBridge, type MockBridgeOptions } from '../../browser/mock_bridge.mjs';

const SOURCES = [
  { id: 'display:1', kind: 'display', title: 'HDMI-1', width: 1920, height: 1080, isPrimary: false },
  { id: 'display:2', kind: 'display', title: '内置屏幕', width: 2560, height: 1440, isPrimary: true },
  { id: 'window:9', kind: 'window', title: '一个非常非常长的窗口标题，超过二十二个字符了吧', width: 800, height: 600, isPrimary: false },
];
const DEVICES = {
  microphones: [
    { id: '0', name: 'FakeMic' },
    { id: '1', name: 'USB Audio Device Analog Stereo' },
  ],
  outputDevice: 'TestSpeaker',
};
const IDLE = { phase: 'idle', projectId: null, elapsedSec: 0, error: null };

let outDir = '';
let server: Awaited<ReturnType<typeof serveStatic>>;
let chromium: Awaited<ReturnType<typeof launchChromium>>;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'brivel-recorder-page-'));
  // What ships: React's production build (the test runner sets NODE_ENV to "test").
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ configFile: join(WEB_DIR, 'vite.config.ts'), logLevel: 'silent', build: { outDir, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
  server = await serveStatic(outDir);
  chromium = await launchChromium();
});

afterAll(async () => {
  await chromium?.close();
  await server?.close();
  await rm(outDir, { recursive: true, force: true });
});

interface Opened {
  page: Page;
  problems: string[];
}

async function open(options: MockBridgeOptions = {}, deviceScaleFactor = 1): Promise<Opened> {
  const page = await chromium.browser.newPage();
  await page.setViewport({ width: 960, height: 128, deviceScaleFactor });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => {
    // The static server has no favicon.
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(m.text());
  });
  await installMockBridge(page, {
    ...options,
    answers: {
      recorder_state: IDLE,
      list_capture_sources: SOURCES,
      list_audio_devices: DEVICES,
      ...options.answers,
    },
  });
  await page.goto(`${server.url}/recorder.html`, { waitUntil: 'load' });
  await page.waitForSelector('#root > .recorder-bar[data-page="recorder"]');
  return { page, problems };
}

const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate((e, p) => (window as any).__mock.emit(e, p), event, payload as any);

const commandsOf = (page: Page) => page.evaluate(() => (window as any).__mock.calls.map((c: any) => c.command));

const texts = (page: Page, selector: string) =>
  page.$$eval(selector, (els) => els.map((e) => (e as HTMLElement).textContent ?? ''));

async function loaded(page: Page) {
  await page.waitForFunction(() => (window as any).__mock.callsOf('list_audio_devices').length === 1);
  await page.waitForFunction(() => document.querySelectorAll('.mic-select option').length === 3);
}

describe('recorder bar page', () => {
  it('starts with the status and four listeners, then both lists', async () => {
    const { page, problems } = await open();
    await loaded(page);
    const calls = await commandsOf(page);
    expect(calls[0]).toBe('recorder_state');
    expect(calls.slice(1).sort()).toEqual(['list_audio_devices', 'list_capture_sources']);
    expect(await page.evaluate(() => (window as any).__mock.listeners)).toEqual({
      'recorder://state': 1,
      'recorder://level': 1,
      'recorder://shown': 1,
      'area://picked': 1,
    });
    expect(problems).toEqual([]);
    await page.close();
  });

  it('lists sources and microphones with their texts and titles', async () => {
    const { page, problems } = await open();
    await loaded(page);
    expect(await page.$eval('.source-select', (s) => (s as HTMLSelectElement).value)).toBe('display:2');
    expect(await page.$$eval('.source-select optgroup', (gs) => gs.map((g) => (g as HTMLOptGroupElement).label))).toEqual([
      '显示器',
      '窗口',
    ]);
    expect(await texts(page, '.source-select option')).toEqual([
      'HDMI-1 · 1920×1080',
      '内置屏幕（主屏） · 2560×1440',
      '一个非常非常长的窗口标题，超过二十二个字符了…',
    ]);
    expect(await texts(page, '.mic-select option')).toEqual(['麦克风 · 关', 'FakeMic', 'USB Audio Device Ana…']);
    const titles = await page.$$eval('.bar-shell [title]', (els) => els.map((e) => e.getAttribute('title')));
    expect(titles).toEqual([
      '选择录制源',
      '框选录制区域',
      '系统声音（来自 TestSpeaker）',
      '摄像头画中画',
      '选择麦克风',
      '开始录制',
      '打开媒体库',
    ]);
    expect(await texts(page, '.bar-shell button')).toEqual(['框选区域', '系统声音', '摄像头 · 关', '开始录制', '媒体库']);

    await page.select('.mic-select', '0');
    await page.waitForFunction(() => document.querySelector('.mic-select')?.getAttribute('title') === '麦克风：FakeMic');
    await page.click('.pill[title^="系统声音"]');
    await page.waitForFunction(() => document.querySelector('.pill[title^="系统声音"]')?.textContent === '系统声音 · 关');
    expect(await page.$eval('.pill[title^="系统声音"]', (b) => b.className)).toBe('pill');
    await page.click('.btn-record');
    await page.waitForFunction(() => (window as any).__mock.callsOf('start_recording').length === 1);
    expect(await page.evaluate(() => (window as any).__mock.callsOf('start_recording')[0].args)).toEqual({
      sourceId: 'display:2',
      fps: 30,
      systemAudio: false,
      micDevice: '0',
      crop: null,
    });
    expect(problems).toEqual([]);
    await page.close();
  });

  // The closed picker shows the whole label; a name too long for it gives way, never the size.
  it.each([1, 1.5])('the chosen source shows whole at scale %s', async (scale) => {
    const long = '一个名字很长很长很长很长很长很长很长很长很长很长的显示器';
    const sources = [
      { id: 'display:354', kind: 'display', title: '显示器 354', width: 1920, height: 1080, isPrimary: true },
      { id: 'display:2', kind: 'display', title: 'HDMI-2', width: 1280, height: 720, isPrimary: false },
      { id: 'display:3', kind: 'display', title: long, width: 3840, height: 2160, isPrimary: false },
      SOURCES[2],
    ];
    const { page, problems } = await open({ answers: { list_capture_sources: sources } }, scale);
    await loaded(page);
    const shown = () =>
      page.$eval('.source-picker', (picker) => {
        const box = picker.getBoundingClientRect();
        const part = (sel: string) => {
          const el = picker.querySelector(sel) as HTMLElement | null;
          if (!el) return null;
          const r = el.getBoundingClientRect();
          return { text: el.textContent, clipped: el.scrollWidth > el.clientWidth, inside: r.left >= box.left && r.right <= box.right };
        };
        return { name: part('.source-picker-name'), detail: part('.source-picker-detail') };
      });
    const whole = (name: string, detail: string | null) => ({
      name: { text: name, clipped: false, inside: true },
      detail: detail === null ? null : { text: `· ${detail}`, clipped: false, inside: true },
    });
    expect(await shown()).toEqual(whole('显示器 354（主屏）', '1920×1080'));
    await page.select('.source-select', 'display:2');
    await page.waitForFunction(() => document.querySelector('.source-picker-name')?.textContent === 'HDMI-2');
    expect(await shown()).toEqual(whole('HDMI-2', '1280×720'));
    await page.select('.source-select', 'window:9');
    await page.waitForFunction(() => document.querySelector('.source-picker-detail') === null);
    // A window's title has no numbers to keep: on a full bar it may give way too, with an ellipsis.
    expect(await shown()).toMatchObject({ name: { text: '一个非常非常长的窗口标题，超过二十二个字符了…', inside: true }, detail: null });
    await page.select('.source-select', 'display:3');
    await page.waitForFunction(() => document.querySelector('.source-picker-detail')?.textContent === '· 3840×2160');
    const cut = await shown();
    expect(cut.name).toEqual({ text: long, clipped: true, inside: true });
    expect(cut.detail).toEqual({ text: '· 3840×2160', clipped: false, inside: true });
    expect(await page.$eval('.source-picker-name', (e) => getComputedStyle(e).textOverflow)).toBe('ellipsis');
    // The whole bar still fits its window.
    expect(await page.$eval('.bar-shell', (b) => b.scrollWidth <= b.clientWidth && b.getBoundingClientRect().right <= 960)).toBe(true);
    expect(problems).toEqual([]);
    await page.close();
  });

  it('an empty list disables the record button', async () => {
    const { page } = await open({ answers: { list_capture_sources: [] } });
    await loaded(page);
    expect(await texts(page, '.source-select option')).toEqual(['无可用录制源']);
    expect(await page.$eval('.btn-record', (b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await page.close();
  });

  it('the area badge is a span whose clear button does not re-pick', async () => {
    const { page, problems } = await open();
    await loaded(page);
    await emit(page, 'area://picked', { sourceId: 'display:1', x: 0, y: 0, width: 960, height: 540 });
    await page.waitForSelector('span.area-badge');
    expect(await page.$eval('.area-badge', (b) => [b.tagName, b.textContent, b.getAttribute('title')])).toEqual([
      'SPAN',
      '960×540×',
      '点击重新框选',
    ]);
    expect(await page.$eval('.source-select', (s) => (s as HTMLSelectElement).value)).toBe('display:1');
    await page.click('.area-clear');
    await page.waitForSelector('.pill[title="框选录制区域"]');
    let calls = await commandsOf(page);
    expect(calls.filter((c: string) => c === 'hide_area_frame' || c === 'hide_recorder')).toEqual(['hide_area_frame']);

    await emit(page, 'area://picked', { sourceId: 'display:1', x: 0, y: 0, width: 960, height: 540 });
    await page.click('.area-badge');
    await page.waitForFunction(() => (window as any).__mock.callsOf('pick_capture_area').length === 1);
    calls = await commandsOf(page);
    expect(calls.slice(-2)).toEqual(['hide_recorder', 'pick_capture_area']);
    expect(problems).toEqual([]);
    await page.close();
  });

  it('events switch between the set-up, recording and saving views', async () => {
    const { page, problems } = await open();
    await loaded(page);
    await page.select('.mic-select', '0');
    await emit(page, 'recorder://state', { phase: 'recording', projectId: 'p1', elapsedSec: 3725, error: null });
    await page.waitForSelector('.rec-indicator.rec-pulse');
    expect(await page.$eval('.elapsed', (e) => e.textContent)).toBe('1:02:05');
    expect(await page.$eval('.rec-indicator', (e) => getComputedStyle(e).animationName)).toBe('zuvo-rec-pulse');
    await emit(page, 'recorder://level', { level: 26 });
    await page.waitForFunction(() => document.querySelectorAll('.level-meter .lit').length === 2);
    expect(await page.$$eval('.level-meter > span', (bs) => bs.map((b) => (b as HTMLElement).offsetHeight))).toEqual([
      6, 10, 14, 18,
    ]);
    expect(await texts(page, '.audio-badges > span')).toEqual(['声', '麦']);
    expect(await texts(page, '.bar-shell button')).toEqual(['暂停', '标注', '停止']);

    await emit(page, 'recorder://state', { phase: 'paused', projectId: 'p1', elapsedSec: 65, error: null });
    await page.waitForFunction(() => document.querySelector('.elapsed')?.textContent === '1:05');
    expect(await page.$('.rec-pulse')).toBeNull();
    expect(await page.$('.level-meter')).toBeNull();
    expect(await page.$eval('.rec-indicator', (e) => getComputedStyle(e).animationName)).toBe('none');
    await page.click('.pill[title="继续"]');
    await page.click('.pill[title="屏幕标注（墨迹会录进视频）"]');
    await page.click('.btn-stop');
    await page.waitForFunction(() => (window as any).__mock.callsOf('stop_recording').length === 1);
    const calls = await commandsOf(page);
    expect(calls.slice(-3)).toEqual(['resume_recording', 'start_annotation', 'stop_recording']);

    await emit(page, 'recorder://state', { phase: 'finalizing', projectId: null, elapsedSec: 0, error: null });
    await page.waitForSelector('.spinner');
    expect(await page.$eval('.finalizing', (e) => e.textContent)).toBe('正在保存录制…');
    expect(await page.$eval('.spinner', (e) => getComputedStyle(e).animationName)).toBe('zuvo-spin');
    await emit(page, 'recorder://state', { phase: 'failed', projectId: null, elapsedSec: 0, error: '保存失败' });
    await page.waitForSelector('.btn-record');
    // The failure is told, not only the bar's view changed.
    await page.waitForSelector('.error-toast');
    expect(await page.$eval('.error-toast .message', (e) => e.textContent)).toBe('保存失败');
    expect(problems).toEqual([]);
    await page.close();
  });

  it('a rejected command shows unchanged, readable inside the window, until dismissed', async () => {
    const refusal = '录制状态错误: 当前状态（recording）不能开始录制';
    const { page } = await open({ answers: { start_recording: { reject: refusal } } });
    await loaded(page);
    await page.click('.btn-record');
    await page.waitForSelector('.error-toast');
    expect(await page.$eval('.error-toast .message', (e) => e.textContent)).toBe(refusal);
    expect(await page.$eval('.error-toast .dismiss', (e) => e.textContent)).toBe('点击关闭');
    const box = await page.$eval('.error-toast', (t) => {
      const r = t.getBoundingClientRect();
      const m = t.querySelector('.message') as HTMLElement;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return {
        left: r.left,
        top: r.top,
        right: r.right,
        bottom: r.bottom,
        onTop: hit !== null && t.contains(hit),
        whole: m.scrollWidth <= m.clientWidth,
        barTop: document.querySelector('.bar-shell')!.getBoundingClientRect().top,
      };
    });
    expect(box.left).toBeGreaterThanOrEqual(0);
    expect(box.top).toBeGreaterThanOrEqual(0);
    expect(box.right).toBeLessThanOrEqual(960);
    expect(box.bottom).toBeLessThanOrEqual(box.barTop);
    expect(box.onTop).toBe(true);
    expect(box.whole).toBe(true);
    await page.click('.error-toast .dismiss');
    await page.waitForFunction(() => document.querySelector('.error-toast') === null);
    expect(await page.evaluate(() => (window as any).__mock.drags)).toEqual([]);
    await page.close();
  });

  it('only the bar, and the toast while it shows, take the pointer', async () => {
    const { page } = await open({ answers: { pause_recording: { reject: '录制状态错误: 没有进行中的录制' } } });
    await loaded(page);
    const rectOf = (selector: string) =>
      page.$eval(selector, (e) => {
        const r = e.getBoundingClientRect();
        return { x: r.left, y: r.top, width: r.width, height: r.height };
      });
    const lastRegion = () => page.evaluate(() => (window as any).__mock.regions.at(-1));
    await page.waitForFunction(() => (window as any).__mock.regions.length > 0);
    expect(await lastRegion()).toEqual([await rectOf('.bar-shell')]);

    // The recording view is narrower: the region follows it.
    await emit(page, 'recorder://state', { phase: 'recording', projectId: 'p', elapsedSec: 1, error: null });
    await page.waitForSelector('.btn-stop');
    await page.waitForFunction(
      () => (window as any).__mock.regions.at(-1)?.[0]?.width === document.querySelector('.bar-shell')!.getBoundingClientRect().width,
    );
    await page.click('.pill[title="暂停"]');
    await page.waitForSelector('.error-toast');
    await page.waitForFunction(() => (window as any).__mock.regions.at(-1)?.length === 2);
    expect(await lastRegion()).toEqual([await rectOf('.bar-shell'), await rectOf('.error-toast')]);
    await page.click('.error-toast');
    await page.waitForFunction(() => (window as any).__mock.regions.at(-1)?.length === 1);
    expect(await lastRegion()).toEqual([await rectOf('.bar-shell')]);
    await page.close();
  });

  it('a press moves the window only on the background with the primary button', async () => {
    const { page } = await open({ dragError: '无法开始移动窗口' });
    await loaded(page);
    const drags = () => page.evaluate(() => (window as any).__mock.drags.length);
    const pressOn = async (selector: string, button: 'left' | 'right' = 'left') => {
      const r = await page.$eval(selector, (e) => {
        const b = e.getBoundingClientRect();
        return { x: b.left + 3, y: b.top + b.height / 2 };
      });
      await page.mouse.move(r.x, r.y);
      await page.mouse.down({ button });
      await page.mouse.up({ button });
    };
    for (const target of ['.pill[title="框选录制区域"]', '.btn-record', '.source-select']) await pressOn(target);
    await pressOn('.logo-dot', 'right');
    expect(await drags()).toBe(0);
    await pressOn('.logo-dot');
    await page.waitForSelector('.error-toast');
    expect(await drags()).toBe(1);
    expect(await page.$eval('.error-toast .message', (e) => e.textContent)).toBe('拖动失败: 无法开始移动窗口');
    // The toast itself dismisses; a press on it moves nothing.
    await pressOn('.error-toast');
    await page.waitForFunction(() => document.querySelector('.error-toast') === null);
    expect(await drags()).toBe(1);
    const prevented = await page.$eval('.bar-shell', (b) => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      b.dispatchEvent(e);
      return e.defaultPrevented;
    });
    expect(prevented).toBe(true);
    await page.close();
  });

  it('the behaviour rules of the sheet', async () => {
    const { page } = await open();
    await loaded(page);
    const styles = await page.evaluate(() => {
      const probe = (cls: string, tag = 'div') => {
        const el = document.createElement(tag);
        el.className = cls;
        document.body.appendChild(el);
        return getComputedStyle(el);
      };
      const frame = probe('frame-root');
      const inner = document.createElement('div');
      inner.className = 'frame-box';
      document.querySelector('.frame-root')!.appendChild(inner);
      const big = document.createElement('div');
      big.style.cssText = 'width:3000px;height:3000px';
      document.body.appendChild(big);
      const out = {
        html: getComputedStyle(document.documentElement).backgroundColor,
        body: getComputedStyle(document.body).backgroundColor,
        overflow: getComputedStyle(document.body).overflow,
        scrollbars: [window.innerWidth - document.documentElement.clientWidth, window.innerHeight - document.documentElement.clientHeight],
        bar: getComputedStyle(document.querySelector('.recorder-bar')!).backgroundColor,
        selectBar: getComputedStyle(document.querySelector('.btn-record')!).userSelect,
        selectExport: probe('export-sub').userSelect,
        none: [
          frame.pointerEvents,
          getComputedStyle(inner).pointerEvents,
          probe('area-hint').pointerEvents,
          probe('annotation-canvas').pointerEvents,
          probe('camera-video', 'video').pointerEvents,
          probe('camera-status').pointerEvents,
          probe('caption-canvas').pointerEvents,
          probe('playhead').pointerEvents,
          probe('native-preview-video').pointerEvents,
        ],
        takes: [probe('annotation-canvas-hit').pointerEvents, probe('annotation-toolbar').pointerEvents],
        cursor: [probe('area-overlay').cursor, probe('camera-grip').cursor, probe('camera-bubble').cursor],
        font: getComputedStyle(document.body).fontFamily,
      };
      return out;
    });
    expect(styles).toMatchObject({
      html: 'rgba(0, 0, 0, 0)',
      body: 'rgba(0, 0, 0, 0)',
      overflow: 'hidden',
      scrollbars: [0, 0],
      bar: 'rgba(0, 0, 0, 0)',
      selectBar: 'none',
      selectExport: 'text',
      none: Array(9).fill('none'),
      takes: ['auto', 'auto'],
      cursor: ['crosshair', 'nwse-resize', 'move'],
    });
    expect(styles.font).toMatch(/"Noto Sans CJK SC", system-ui, sans-serif$/);
    await page.close();
  });
});
