// The library page in headless Chromium on Vite's dev server, so StrictMode mounts it twice.
// The bridge is the mock one: every command the tests care about answers when the test says
// so. media:// is answered by DevTools request interception; dialogs by puppeteer.
import type { CDPSession, Page } from 'puppeteer-core';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { ProjectSummary } from '../../../src/bridge/wire';
import { launchChromium, servePages } from '../../browser/chromium.mjs';
import { installMockBridge, type MockAnswer, type MockState } from '../../browser/mock_bridge.mjs';

declare const window: Window & { __mock: MockState; __lastContextMenuPrevented?: boolean };

// A picture the size of a recording's thumbnail source; its content only has to decode.
const PICTURE = Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080"><rect width="1920" height="1080" fill="#345"/></svg>',
).toString('base64');

// Each case loads the page afresh from the dev server; with the other browser tests running
// beside it that can take a while.
vi.setConfig({ testTimeout: 90_000 });

let chromium: Awaited<ReturnType<typeof launchChromium>>;
let pages: Awaited<ReturnType<typeof servePages>>;
const open: Page[] = [];

beforeAll(async () => {
  pages = await servePages();
  chromium = await launchChromium();
});

afterAll(async () => {
  await chromium?.close();
  await pages?.close();
});

afterEach(async () => {
  for (const page of open.splice(0)) await page.close().catch(() => {});
});

function project(id: string, title = `录制 ${id}`, extra: Partial<ProjectSummary> = {}): ProjectSummary {
  return {
    id,
    title,
    createdAt: '2026-03-04T10:20:30.123456789+08:00',
    durationSecs: 65.4,
    width: 1920,
    height: 1080,
    hasCursorTrack: false,
    hasAudio: false,
    hasCamera: false,
    ...extra,
  };
}

interface Library {
  page: Page;
  cdp: CDPSession;
  /** Every box the page showed, in order. */
  dialogs: { type: string; message: string }[];
  /** How the next boxes are answered: true accepts, false dismisses; empty accepts. */
  dialogAnswers: boolean[];
  /** Every media:// address the page asked for. */
  mediaRequests: string[];
}

interface OpenOptions {
  entry?: string;
  answers?: Record<string, MockAnswer>;
  /** Project id → the thumbnail's status (200 serves a picture). */
  thumbnails?: Record<string, number>;
}

async function openLibrary(options: OpenOptions = {}): Promise<Library> {
  const page = await chromium.browser.newPage();
  open.push(page);
  await installMockBridge(page, {
    answers: { list_projects: { defer: true }, take_pending_open: null, record_shortcut_registered: true, ...options.answers },
  });
  const library: Library = { page, cdp: await page.createCDPSession(), dialogs: [], dialogAnswers: [], mediaRequests: [] };
  page.on('dialog', (dialog) => {
    library.dialogs.push({ type: dialog.type(), message: dialog.message() });
    const accept = library.dialogAnswers.shift() ?? true;
    void (accept ? dialog.accept() : dialog.dismiss()).catch(() => {});
  });
  await library.cdp.send('Fetch.enable', { patterns: [{ urlPattern: 'media:*' }] });
  library.cdp.on('Fetch.requestPaused', (event) => {
    const url = event.request.url;
    library.mediaRequests.push(url);
    const id = decodeURIComponent(new URL(url).pathname.slice(1)).split('/')[0];
    const status = options.thumbnails?.[id] ?? 404;
    void library.cdp
      .send('Fetch.fulfillRequest', {
        requestId: event.requestId,
        responseCode: status,
        responseHeaders: [{ name: 'Content-Type', value: status === 200 ? 'image/svg+xml' : 'text/plain' }],
        body: status === 200 ? PICTURE : '',
      })
      .catch(() => {});
  });
  await page.goto(`${pages.url}/${options.entry ?? 'index.html'}`);
  return library;
}

async function callCount(page: Page, command: string): Promise<number> {
  return page.evaluate((c) => window.__mock.callsOf(c).length, command);
}

/** Waits for call number `index` (from 0) of `command` and gives its record. */
async function waitCall(page: Page, command: string, index: number) {
  await page.waitForFunction((c, i) => window.__mock.callsOf(c).length > i, {}, command, index);
  return page.evaluate((c, i) => window.__mock.callsOf(c)[i], command, index);
}

async function settle(page: Page, command: string, index: number, value: unknown) {
  const call = await waitCall(page, command, index);
  await page.evaluate((n, v) => window.__mock.resolve(n, v), call.n, value);
}

async function fail(page: Page, command: string, index: number, message: string) {
  const call = await waitCall(page, command, index);
  await page.evaluate((n, m) => window.__mock.reject(n, m), call.n, message);
}

/** Answers every open list_projects call with `list`, oldest first. */
async function answerLists(page: Page, list: ProjectSummary[]) {
  await page.evaluate((l) => {
    for (const c of window.__mock.callsOf('list_projects')) if (!c.settled) window.__mock.resolve(c.n, l);
  }, list);
}

/** Starts the page with `list` shown: both StrictMode loads answered, the slot empty. */
async function startWith(library: Library, list: ProjectSummary[]) {
  await waitCall(library.page, 'list_projects', 0);
  await library.page.waitForFunction(() => window.__mock.listeners['library://open-project'] === 1);
  await answerLists(library.page, list);
  await waitCards(library.page, list.map((p) => p.title));
}

async function cardTitles(page: Page): Promise<string[]> {
  return page.$$eval('.project-card .card-title', (els) => els.map((e) => e.textContent ?? ''));
}

async function waitCards(page: Page, titles: string[]) {
  await page.waitForFunction(
    (want) => JSON.stringify([...document.querySelectorAll('.project-card .card-title')].map((e) => e.textContent)) === want,
    {},
    JSON.stringify(titles),
  );
}

async function waitText(page: Page, selector: string, text: string) {
  await page.waitForFunction(
    (s, t) => document.querySelector(s)?.textContent === t,
    {},
    selector,
    text,
  );
}

async function textOf(page: Page, selector: string): Promise<string | null> {
  return page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
}

const card = (i: number) => `.project-grid > .project-card:nth-child(${i + 1})`;

describe('start', () => {
  it('takes the pending-open slot once, from the kept mount, and opens what only the lookup lists', async () => {
    const { page } = await openLibrary({ answers: { take_pending_open: { defer: true } } });
    // StrictMode's discarded mount and the kept one each start a load.
    await waitCall(page, 'list_projects', 1);
    await page.waitForFunction(
      () => window.__mock.listeners['recorder://state'] === 1 && window.__mock.listeners['library://open-project'] === 1,
    );
    expect(await callCount(page, 'take_pending_open')).toBe(0);

    // The kept mount's answer first; the discarded mount's later answer is dropped.
    await settle(page, 'list_projects', 1, [project('a')]);
    await settle(page, 'list_projects', 0, [project('x')]);
    await waitCall(page, 'take_pending_open', 0);
    await waitCards(page, ['录制 a']);

    await settle(page, 'take_pending_open', 0, 'p');
    await settle(page, 'list_projects', 2, [project('p'), project('a')]);
    await waitText(page, '.editor-view .player-title', '录制 p');
    expect(await callCount(page, 'take_pending_open')).toBe(1);

    // The lookup's answer served only the lookup: the list is still the first load's.
    await page.click('.btn-back');
    await waitCards(page, ['录制 a']);
    expect(await callCount(page, 'list_projects')).toBe(3);
    expect(await callCount(page, 'take_pending_open')).toBe(1);
  });

  // A second instance (or another program) may hold Alt+Shift+R: then it is not offered.
  it.each([
    ['held by this instance', true, '按 Alt+Shift+R 或点击「新建录制」开始。录制完成后，视频会自动保存在这里。', 'Alt+Shift+R 快速录制'],
    ['not registered', false, '点击「新建录制」开始。录制完成后，视频会自动保存在这里。', null],
  ])('shows the empty state with the batch toggle disabled, the shortcut %s', async (_name, registered, sub, hint) => {
    const library = await openLibrary({ answers: { record_shortcut_registered: registered } });
    await startWith(library, []);
    const { page } = library;
    await page.waitForSelector('.empty-state');
    await page.waitForFunction((want) => document.querySelector('.empty-sub')?.textContent === want, {}, sub);
    expect(await textOf(page, '.empty-title')).toBe('还没有录制');
    expect(await page.$eval('.header-actions', (e) => e.querySelector('.hotkey-hint')?.textContent ?? null)).toBe(hint);
    expect(await callCount(page, 'record_shortcut_registered')).toBeGreaterThanOrEqual(1);
    expect(await textOf(page, '.library-selection-count')).toBe('共 0 条录制');
    expect(await page.$eval('.library-batch-toggle', (b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });
});

describe('open requests and reloads', () => {
  it('opens a listed project at once, and an unlisted one when the reload after a finished recording lists it', async () => {
    const library = await openLibrary();
    const { page } = library;
    await startWith(library, [project('a'), project('b')]);
    const loads = await callCount(page, 'list_projects');

    await page.evaluate(() => window.__mock.emit('library://open-project', 'b'));
    await waitText(page, '.editor-view .player-title', '录制 b');
    // A request while the editor is shown switches it.
    await page.evaluate(() => window.__mock.emit('library://open-project', 'a'));
    await waitText(page, '.editor-view .player-title', '录制 a');
    expect(await callCount(page, 'list_projects')).toBe(loads);
    await page.click('.btn-back');

    // Not listed yet: a reload that still lacks it, then the one after finalising.
    await page.evaluate(() => window.__mock.emit('library://open-project', 'n'));
    await waitCall(page, 'list_projects', loads);
    await answerLists(page, [project('a'), project('b')]);
    await waitCards(page, ['录制 a', '录制 b']);
    await page.evaluate(() => {
      window.__mock.emit('recorder://state', { phase: 'recording' });
      window.__mock.emit('recorder://state', { phase: 'finalizing' });
      window.__mock.emit('recorder://state', { phase: 'idle' });
    });
    await waitCall(page, 'list_projects', loads + 1);
    await answerLists(page, [project('n'), project('a'), project('b')]);
    await waitText(page, '.editor-view .player-title', '录制 n');
  });

  it('reloads on finalizing → idle and finalizing → failed, not on idle → idle or recording → idle', async () => {
    const library = await openLibrary();
    const { page } = library;
    await startWith(library, [project('a')]);
    const loads = await callCount(page, 'list_projects');
    await page.evaluate(() => {
      for (const phase of ['idle', 'idle', 'recording', 'idle', 'failed', 'idle'])
        window.__mock.emit('recorder://state', { phase });
    });
    expect(await callCount(page, 'list_projects')).toBe(loads);
    await page.evaluate(() => {
      window.__mock.emit('recorder://state', { phase: 'finalizing' });
      window.__mock.emit('recorder://state', { phase: 'failed' });
    });
    expect(await callCount(page, 'list_projects')).toBe(loads + 1);
    await page.evaluate(() => {
      window.__mock.emit('recorder://state', { phase: 'finalizing' });
      window.__mock.emit('recorder://state', { phase: 'idle' });
    });
    expect(await callCount(page, 'list_projects')).toBe(loads + 2);
  });
});

describe('a finished recording', () => {
  // failed: a recording kept after a full disk or a failed encoder.
  it.each(['idle', 'failed'])('after finalizing → %s marks the card it added as new and says 录制已保存; opening the card takes the mark away', async (end) => {
    const library = await openLibrary();
    const { page } = library;
    await startWith(library, [project('a')]);
    const loads = await callCount(page, 'list_projects');
    await page.evaluate((last) => {
      window.__mock.emit('recorder://state', { phase: 'recording' });
      window.__mock.emit('recorder://state', { phase: 'finalizing' });
      window.__mock.emit('recorder://state', { phase: last });
    }, end);
    await waitCall(page, 'list_projects', loads);
    await answerLists(page, [project('n'), project('a')]);
    await waitCards(page, ['录制 n', '录制 a']);
    await waitText(page, '.library-file-notice', '录制已保存');
    const marks = await page.$$eval('.project-card', (cards) => cards.map((c) => c.querySelector('.card-new')?.textContent ?? ''));
    expect(marks).toEqual(['新', '']);

    await page.click('.project-card .card-thumb');
    await waitText(page, '.editor-view .player-title', '录制 n');
    await page.click('.btn-back');
    await waitCards(page, ['录制 n', '录制 a']);
    expect(await page.$$('.card-new')).toHaveLength(0);
    expect(await page.$('.library-file-notice')).toBeNull();
  });

  it('marks nothing when the reload brings no new card', async () => {
    const library = await openLibrary();
    const { page } = library;
    await startWith(library, [project('a')]);
    const loads = await callCount(page, 'list_projects');
    await page.evaluate(() => {
      window.__mock.emit('recorder://state', { phase: 'finalizing' });
      window.__mock.emit('recorder://state', { phase: 'idle' });
    });
    await waitCall(page, 'list_projects', loads);
    await answerLists(page, [project('a')]);
    await waitCards(page, ['录制 a']);
    expect(await page.$$('.card-new')).toHaveLength(0);
    expect(await page.$('.library-file-notice')).toBeNull();
  });
});

describe('deletion', () => {
  it('deletes one after another, reloads, then shows the one failure; batch mode and the rest of the selection stay', async () => {
    const library = await openLibrary({ answers: { delete_project: { defer: true } } });
    const { page } = library;
    await startWith(library, [project('a'), project('b'), project('c')]);

    await page.click('.library-batch-toggle');
    await waitText(page, '.library-batch-toggle', '完成选择');
    await page.click(`${card(1)} .card-select input`);
    await waitText(page, '.library-selection-count', '已选 1 条，共 3 条');
    expect(await page.$eval('.library-select-all input', (b) => (b as HTMLInputElement).indeterminate)).toBe(true);
    await page.click('.library-select-all input');
    await waitText(page, '.library-select-all', '取消全选');
    expect(await page.$eval('.library-select-all input', (b) => (b as HTMLInputElement).indeterminate)).toBe(false);
    expect(await textOf(page, '.library-delete-selected')).toBe('删除所选（3）');

    await page.click('.library-delete-selected');
    const first = await waitCall(page, 'delete_project', 0);
    expect(library.dialogs).toEqual([{ type: 'confirm', message: '确定删除选中的 3 条录制吗？删除后无法恢复。' }]);
    expect(first.args).toEqual({ id: 'a' });
    await waitText(page, '.library-delete-selected', '正在删除…');
    expect(await callCount(page, 'delete_project')).toBe(1);
    await settle(page, 'delete_project', 0, null);
    expect((await waitCall(page, 'delete_project', 1)).args).toEqual({ id: 'b' });
    expect(await callCount(page, 'delete_project')).toBe(2);
    await fail(page, 'delete_project', 1, '正在使用');
    expect((await waitCall(page, 'delete_project', 2)).args).toEqual({ id: 'c' });
    const loads = await callCount(page, 'list_projects');
    await settle(page, 'delete_project', 2, null);

    // The reload comes before the box, and the box (which blocks the page) only once the page
    // has painted the reloaded cards: a frame has begun since "正在删除…" went away.
    await waitCall(page, 'list_projects', loads);
    expect(library.dialogs).toHaveLength(1);
    await page.evaluate(() => {
      const w = window as unknown as { __framesSinceDone: number; __atAlert: unknown };
      w.__framesSinceDone = -1;
      const busy = () => document.querySelector('.library-delete-selected')?.textContent === '正在删除…';
      const count = () => {
        if (w.__framesSinceDone >= 0) w.__framesSinceDone += 1;
        else if (!busy()) w.__framesSinceDone = 0;
        requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
      const alert = window.alert.bind(window);
      window.alert = (message) => {
        w.__atAlert = { busy: busy(), cards: document.querySelectorAll('.project-card').length, frames: w.__framesSinceDone };
        alert(message);
      };
    });
    await answerLists(page, [project('b')]);
    await page.waitForFunction(() => document.querySelector('.library-delete-selected')?.textContent !== '正在删除…');
    await waitCards(page, ['录制 b']);
    await waitUntil(() => library.dialogs.length === 2);
    expect(library.dialogs[1]).toEqual({ type: 'alert', message: '有 1 条录制删除失败：\n录制 b：正在使用' });
    const atAlert = await page.evaluate(() => (window as unknown as { __atAlert: { busy: boolean; cards: number; frames: number } }).__atAlert);
    expect(atAlert).toMatchObject({ busy: false, cards: 1 });
    // 0: the frame that painted the change had begun (-1: none had).
    expect(atAlert.frames).toBeGreaterThanOrEqual(0);
    expect(await textOf(page, '.library-batch-toggle')).toBe('完成选择');
    expect(await textOf(page, '.library-selection-count')).toBe('已选 1 条，共 1 条');
  });

  it('after every project is deleted in batch mode the toggle still reads 完成选择 and can leave it', async () => {
    const library = await openLibrary();
    const { page } = library;
    await startWith(library, [project('a')]);
    await page.click('.library-batch-toggle');
    await page.click('.library-select-all input');
    await waitText(page, '.library-delete-selected', '删除所选（1）');
    const loads = await callCount(page, 'list_projects');
    await page.click('.library-delete-selected');
    await waitCall(page, 'list_projects', loads);
    expect(library.dialogs).toEqual([{ type: 'confirm', message: '确定删除这条录制吗？删除后无法恢复。' }]);
    await answerLists(page, []);
    await page.waitForSelector('.empty-state');
    await page.waitForFunction(() => !(document.querySelector('.library-batch-toggle') as HTMLButtonElement).disabled);
    expect(await textOf(page, '.library-batch-toggle')).toBe('完成选择');
    expect(await textOf(page, '.library-selection-count')).toBe('共 0 条录制');
    await page.click('.library-batch-toggle');
    await waitText(page, '.library-batch-toggle', '批量选择');
    expect(await page.$eval('.library-batch-toggle', (b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(await page.$('.library-select-all')).toBeNull();
  });

  it('deletes nothing when the box is declined', async () => {
    const library = await openLibrary();
    const { page } = library;
    await startWith(library, [project('a')]);
    library.dialogAnswers.push(false);
    await page.click(`${card(0)} .icon-btn.danger`);
    await waitUntil(() => library.dialogs.length === 1);
    expect(library.dialogs[0]).toEqual({ type: 'confirm', message: '确定删除这条录制吗？删除后无法恢复。' });
    // A call the page would make runs before the click's handler returns; a round trip shows none came.
    expect(await callCount(page, 'delete_project')).toBe(0);
    expect(await cardTitles(page)).toEqual(['录制 a']);
  });
});

async function waitUntil(condition: () => boolean, limitMs = 10_000) {
  const end = Date.now() + limitMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function selectAllIn(page: Page, selector: string) {
  await page.focus(selector);
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyA');
  await page.keyboard.up('Control');
}

describe('rename', () => {
  it.each([
    { name: 'Escape sends nothing', input: '新标题', key: 'Escape', sent: null },
    { name: 'blanks only send nothing', input: '\u3000 \u00a0\t', key: 'Enter', sent: null },
    { name: 'Enter sends the trimmed title', input: '\u3000新标题 ', key: 'Enter', sent: '新标题' },
  ])('$name', async ({ input, key, sent }) => {
    const library = await openLibrary({ answers: { rename_project: { defer: true } } });
    const { page } = library;
    await startWith(library, [project('a')]);
    await page.click(`${card(0)} .icon-btn:not(.danger)`);
    await page.waitForSelector('.rename-input');
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('rename-input');
    expect(await page.$eval('.rename-input', (e) => (e as HTMLInputElement).value)).toBe('录制 a');
    await selectAllIn(page, '.rename-input');
    await page.keyboard.sendCharacter(input);
    await page.keyboard.press(key as 'Enter' | 'Escape');
    if (sent === null) {
      await page.waitForSelector('.rename-input', { hidden: true });
      expect(await callCount(page, 'rename_project')).toBe(0);
      expect(await cardTitles(page)).toEqual(['录制 a']);
      return;
    }
    expect((await waitCall(page, 'rename_project', 0)).args).toEqual({ id: 'a', title: sent });
    // The field stays until the answer.
    expect(await page.$('.rename-input')).not.toBeNull();
    const loads = await callCount(page, 'list_projects');
    await settle(page, 'rename_project', 0, null);
    await waitCall(page, 'list_projects', loads);
    await answerLists(page, [project('a', sent)]);
    await waitCards(page, [sent]);
    expect(await callCount(page, 'rename_project')).toBe(1);
  });

  it('Enter and then the focus leaving send one call, so a failure shows one box', async () => {
    const library = await openLibrary({ answers: { rename_project: { defer: true } } });
    const { page } = library;
    await startWith(library, [project('a')]);
    await page.click(`${card(0)} .icon-btn:not(.danger)`);
    await selectAllIn(page, '.rename-input');
    await page.keyboard.sendCharacter('甲');
    await page.keyboard.press('Enter');
    await waitCall(page, 'rename_project', 0);
    await page.click('.library-selection-count');
    expect(await page.evaluate(() => document.activeElement?.className)).not.toBe('rename-input');
    expect(await callCount(page, 'rename_project')).toBe(1);
    await fail(page, 'rename_project', 0, '标题不能为空');
    await page.waitForSelector('.rename-input', { hidden: true });
    // The box's event reaches the test on its own way, not always before the field is gone.
    await waitUntil(() => library.dialogs.length > 0);
    expect(library.dialogs).toEqual([{ type: 'alert', message: '重命名失败：标题不能为空' }]);
    expect(await callCount(page, 'rename_project')).toBe(1);
    expect(await cardTitles(page)).toEqual(['录制 a']);
  });

  it('a rename started on another card while one is in flight keeps its field and text', async () => {
    const library = await openLibrary({ answers: { rename_project: { defer: true } } });
    const { page } = library;
    await startWith(library, [project('a'), project('b')]);
    await page.click(`${card(0)} .icon-btn:not(.danger)`);
    await selectAllIn(page, '.rename-input');
    await page.keyboard.sendCharacter('甲');
    await page.keyboard.press('Enter');
    await waitCall(page, 'rename_project', 0);
    await page.click(`${card(1)} .icon-btn:not(.danger)`);
    await page.waitForSelector(`${card(1)} .rename-input`);
    await page.keyboard.sendCharacter('乙');
    const loads = await callCount(page, 'list_projects');
    await settle(page, 'rename_project', 0, null);
    await waitCall(page, 'list_projects', loads);
    await answerLists(page, [project('a', '甲'), project('b')]);
    await waitText(page, `${card(0)} .card-title`, '甲');
    expect(await page.$eval(`${card(1)} .rename-input`, (e) => (e as HTMLInputElement).value)).toBe('录制 b乙');
    expect(await callCount(page, 'rename_project')).toBe(1);
  });
});

async function rightClick(page: Page, selector: string) {
  const box = await page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await page.mouse.click(box.x, box.y, { button: 'right' });
  return box;
}

async function menuCount(page: Page) {
  return page.evaluate(() => window.__mock.menus.length);
}

describe('video menu', () => {
  async function openMenuPage(answers: Record<string, MockAnswer> = {}) {
    const library = await openLibrary({
      answers: { save_project_video_as: { defer: true }, reveal_project_video: { defer: true }, ...answers },
    });
    await startWith(library, [project('a'), project('b')]);
    await library.page.evaluate(() =>
      window.addEventListener('contextmenu', (e) => {
        window.__lastContextMenuPrevented = e.defaultPrevented;
      }),
    );
    return library;
  }

  it('pops up at the pointer and saves the card whose gesture opened it; a right-click during a save shows nothing', async () => {
    const library = await openMenuPage();
    const { page } = library;
    const at = await rightClick(page, `${card(0)} .card-thumb`);
    await page.waitForFunction(() => window.__mock.menus.length === 1);
    const menu = await page.evaluate(() => window.__mock.menus[0]);
    expect(menu.items).toEqual([
      { id: 'library-save-video', text: '另存为…' },
      { id: 'library-reveal-video', text: '视频文件路径' },
    ]);
    expect(Math.abs(menu.x - at.x)).toBeLessThanOrEqual(1);
    expect(Math.abs(menu.y - at.y)).toBeLessThanOrEqual(1);
    expect(await page.evaluate(() => window.__lastContextMenuPrevented)).toBe(true);

    await page.evaluate(() => window.__mock.answerMenu(0, 'library-save-video'));
    expect((await waitCall(page, 'save_project_video_as', 0)).args).toEqual({ id: 'a' });
    await waitText(page, '.library-file-notice', '正在另存为原视频…');
    await rightClick(page, `${card(1)} .card-body`);
    expect(await page.evaluate(() => window.__lastContextMenuPrevented)).toBe(true);
    expect(await menuCount(page)).toBe(1);
    await settle(page, 'save_project_video_as', 0, '/home/u/视频/a.mp4');
    await waitText(page, '.library-file-notice', '已另存为：/home/u/视频/a.mp4');

    await rightClick(page, `${card(1)} .card-thumb`);
    await page.waitForFunction(() => window.__mock.menus.length === 2);
    await page.evaluate(() => window.__mock.answerMenu(1, 'library-save-video'));
    expect((await waitCall(page, 'save_project_video_as', 1)).args).toEqual({ id: 'b' });
    // A cancelled dialog clears the notice and shows no box.
    await settle(page, 'save_project_video_as', 1, null);
    await page.waitForSelector('.library-file-notice', { hidden: true });
    expect(library.dialogs).toEqual([]);
  });

  it('reveals, and a failure shows its prefix once', async () => {
    const library = await openMenuPage();
    const { page } = library;
    await rightClick(page, `${card(1)} .card-thumb`);
    await page.waitForFunction(() => window.__mock.menus.length === 1);
    await page.evaluate(() => window.__mock.answerMenu(0, 'library-reveal-video'));
    expect((await waitCall(page, 'reveal_project_video', 0)).args).toEqual({ id: 'b' });
    await waitText(page, '.library-file-notice', '正在定位视频文件…');
    await fail(page, 'reveal_project_video', 0, '打开视频文件路径失败：没有可用的文件管理器');
    await waitUntil(() => library.dialogs.length === 1);
    expect(library.dialogs[0].message).toBe('打开视频文件路径失败：没有可用的文件管理器');
    await page.waitForSelector('.library-file-notice', { hidden: true });

    await rightClick(page, `${card(0)} .card-thumb`);
    await page.waitForFunction(() => window.__mock.menus.length === 2);
    await page.evaluate(() => window.__mock.answerMenu(1, 'library-save-video'));
    await fail(page, 'save_project_video_as', 0, '磁盘已满');
    await waitUntil(() => library.dialogs.length === 2);
    expect(library.dialogs[1].message).toBe('另存为失败：磁盘已满');
  });

  it('leaves the rename field its own menu', async () => {
    const library = await openMenuPage();
    const { page } = library;
    await page.click(`${card(0)} .icon-btn:not(.danger)`);
    await page.waitForSelector('.rename-input');
    await rightClick(page, '.rename-input');
    expect(await page.evaluate(() => window.__lastContextMenuPrevented)).toBe(false);
    expect(await menuCount(page)).toBe(0);
  });

  it('a failed popup shows one box and the next gesture tries again; a dismissed menu does nothing', async () => {
    const library = await openMenuPage();
    const { page } = library;
    await rightClick(page, `${card(0)} .card-thumb`);
    await page.waitForFunction(() => window.__mock.menus.length === 1);
    await page.evaluate(() => window.__mock.rejectMenu(0, '页面桥不可用'));
    await waitUntil(() => library.dialogs.length === 1);
    expect(library.dialogs[0]).toEqual({ type: 'alert', message: '打开视频菜单失败：页面桥不可用' });
    await rightClick(page, `${card(0)} .card-thumb`);
    await page.waitForFunction(() => window.__mock.menus.length === 2);
    await page.evaluate(() => window.__mock.answerMenu(1, null));
    expect(await callCount(page, 'save_project_video_as')).toBe(0);
    expect(await callCount(page, 'reveal_project_video')).toBe(0);
  });
});

describe('thumbnails', () => {
  it('shows a served thumbnail, and tries a missing one again a few times before leaving the area empty', async () => {
    const library = await openLibrary({ thumbnails: { a: 200 } });
    const { page } = library;
    await startWith(library, [project('a'), project('b')]);
    await page.waitForFunction(
      (sel) => {
        const img = document.querySelector(`${sel} .card-thumb img`) as HTMLImageElement | null;
        return img !== null && img.complete && img.naturalWidth === 1920;
      },
      {},
      card(0),
    );
    // While it is tried again, the missing one shows the empty picture area, never a broken image.
    await page.waitForFunction((sel) => document.querySelector(`${sel} .card-thumb img`) !== null, {}, card(1));
    const shown = (sel: string) =>
      page.$eval(`${sel} .card-thumb img`, (img) => getComputedStyle(img).visibility).catch(() => 'gone');
    expect(await shown(card(0))).toBe('visible');
    expect(await shown(card(1))).toBe('hidden');
    await page.waitForFunction((sel) => document.querySelector(`${sel} .card-thumb img`) === null, { timeout: 20_000 }, card(1));
    const triesOfB = library.mediaRequests.filter((u) => u.startsWith('media://localhost/b%2Fthumbnail.jpg'));
    expect(triesOfB.length).toBeGreaterThan(1);
    expect(await textOf(page, `${card(1)} .card-duration`)).toBe('1:05');
    expect(library.mediaRequests.filter((u) => u.startsWith('media://localhost/a%2F'))).toEqual([
      'media://localhost/a%2Fthumbnail.jpg',
    ]);
  }, 40_000);
});

describe('alignment', () => {
  it('insets the file notice as the rest, and a card being renamed keeps its height', async () => {
    const library = await openLibrary({ answers: { save_project_video_as: '/tmp/a.mp4' }, thumbnails: { a: 200, b: 200 } });
    const { page } = library;
    await startWith(library, [project('a'), project('b')]);
    await rightClick(page, `${card(0)} .card-thumb`);
    await page.waitForFunction(() => window.__mock.menus.length === 1);
    await page.evaluate(() => window.__mock.answerMenu(0, 'library-save-video'));
    await waitText(page, '.library-file-notice', '已另存为：/tmp/a.mp4');
    const insets = await page.evaluate(() => {
      const view = document.querySelector('.library-view')!.getBoundingClientRect().left;
      const range = document.createRange();
      range.selectNodeContents(document.querySelector('.library-file-notice')!);
      const toolbar = document.querySelector('.library-toolbar')!.firstElementChild!.getBoundingClientRect().left;
      return { notice: range.getBoundingClientRect().left - view, toolbar: toolbar - view };
    });
    expect(insets.notice).toBeCloseTo(28, 0);
    expect(insets.notice).toBeCloseTo(insets.toolbar, 0);

    const heights = () => page.$$eval('.project-card', (cards) => cards.map((c) => c.getBoundingClientRect().height));
    const before = await heights();
    await page.click(`${card(0)} .icon-btn[title="重命名"]`);
    await page.waitForSelector('.rename-input');
    const during = await heights();
    expect(during[0]).toBeCloseTo(during[1], 1);
    expect(during[0]).toBeCloseTo(before[0], 1);
  });
});

describe('the editor seat', () => {
  it.each([
    { title: 'throw-render', message: '渲染时出错' },
    { title: 'throw-effect', message: 'effect went wrong' },
  ])('a failing editor ($title) shows its message; back keeps batch mode, selection and notice without a reload; another project starts clean', async ({ title, message }) => {
    const library = await openLibrary({
      entry: 'tests/browser/library_page.html',
      answers: { save_project_video_as: '/tmp/a.mp4' },
      thumbnails: { a: 200, n: 200 },
    });
    const { page } = library;
    await startWith(library, [project('a', title), project('n', '正常')]);
    await page.waitForFunction(() => [...document.querySelectorAll('.card-thumb img')].every((i) => (i as HTMLImageElement).naturalWidth > 0));

    await rightClick(page, `${card(1)} .card-thumb`);
    await page.waitForFunction(() => window.__mock.menus.length === 1);
    await page.evaluate(() => window.__mock.answerMenu(0, 'library-save-video'));
    await waitText(page, '.library-file-notice', '已另存为：/tmp/a.mp4');
    await page.click('.library-batch-toggle');
    await page.click(`${card(1)} .card-select input`);
    await waitText(page, '.library-selection-count', '已选 1 条，共 2 条');
    const loads = await callCount(page, 'list_projects');

    await page.click(`${card(0)} .card-thumb`);
    await waitText(page, '.editor-view .player-title', '编辑器出现错误');
    expect(await textOf(page, '.editor-stage-wrap .editor-error')).toBe(message);
    expect(await textOf(page, '.btn-back')).toBe('← 返回');
    await page.click('.btn-back');

    await waitText(page, '.library-selection-count', '已选 1 条，共 2 条');
    expect(await textOf(page, '.library-batch-toggle')).toBe('完成选择');
    expect(await textOf(page, '.library-file-notice')).toBe('已另存为：/tmp/a.mp4');
    expect(await callCount(page, 'list_projects')).toBe(loads);

    await page.click(`${card(1)} .card-thumb`);
    await waitText(page, '.editor-view .player-title', '正常');
    expect(await textOf(page, '.btn-back')).toBe('← 媒体库');
  });
});
