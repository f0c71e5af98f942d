// The production build: six page shells with their policy and relative assets, a
// style sheet Chromium 102 can read, and pages that mount in a real browser.
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import tailwindcss from '@tailwindcss/vite';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BUILD_TARGET, CSS_FOR_CHROMIUM_102 } from '../../config/chromium102';
import { CONTENT_SECURITY_POLICY as POLICY } from '../../config/csp';
import { PAGES } from '../../config/pages';
import { launchChromium, serveStatic, WEB_DIR } from '../browser/chromium.mjs';
import { unsupportedInChromium102 } from './css_check';
import { installMockBridge } from '../browser/mock_bridge.mjs';


const TITLES: Record<string, string> = {
  index: '映川',
  recorder: '映川 · 录制',
  area: '映川 · 选区',
  frame: '映川 · 框选范围',
  camera: '映川 · 摄像头',
  annotation: '映川 · 标注',
};

async function cssOf(dir: string): Promise<string> {
  const assets = join(dir, 'assets');
  const sheets = (await readdir(assets)).filter((f) => f.endsWith('.css'));
  expect(sheets.length).toBeGreaterThan(0);
  return (await Promise.all(sheets.map((f) => readFile(join(assets, f), 'utf8')))).join('\n');
}

let outDir = '';
let fixtureOut = '';

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'brivel-web-build-'));
  fixtureOut = await mkdtemp(join(tmpdir(), 'brivel-web-palette-'));
  await build({
    configFile: join(WEB_DIR, 'vite.config.ts'),
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true },
  });
  // The same CSS pipeline on a sheet full of palette colours, which the empty pages do not use yet.
  await build({
    configFile: false,
    root: join(WEB_DIR, 'tests/build/fixture'),
    base: './',
    logLevel: 'silent',
    plugins: [tailwindcss()],
    css: CSS_FOR_CHROMIUM_102,
    build: { outDir: fixtureOut, emptyOutDir: true, target: BUILD_TARGET, cssMinify: 'lightningcss' },
  });
});

afterAll(async () => {
  await rm(outDir, { recursive: true, force: true });
  await rm(fixtureOut, { recursive: true, force: true });
});

describe('page shells', () => {
  it.each(Object.keys(PAGES))('%s.html has its title, policy, root and relative assets', async (page) => {
    const html = await readFile(join(outDir, `${page}.html`), 'utf8');
    expect(html).toContain('<html lang="zh-CN">');
    expect(html).toContain(`<title>${TITLES[page]}</title>`);
    expect(html).toContain(`<meta http-equiv="Content-Security-Policy" content="${POLICY}" />`);
    expect(html).toMatch(/<div id="root"><\/div>/);
    expect(html).toMatch(/<script type="module" crossorigin src="\.\/assets\/[^"]+\.js">/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\.\/assets\/[^"]+\.css">/);
    expect(html).not.toMatch(/(src|href)="\//);
    expect(html.includes('class="overlay-window"')).toBe(page !== 'index');
  });
});

describe('style sheet for Chromium 102', () => {
  it('the pages\u2019 sheet has no oklch() and no unguarded color-mix()', async () => {
    expect(unsupportedInChromium102(await cssOf(outDir))).toEqual([]);
  });

  it('palette colours and mixes come out as colours Chromium 102 reads', async () => {
    const css = await cssOf(fixtureOut);
    expect(css).toMatch(/--color-sky-500:(#|rgb)/);
    expect(css).toMatch(/\.text-red-500\\\/50\{color:(#|rgb)/);
    expect(css).toMatch(/\.mixed\{color:(#|rgb)/);
    expect(unsupportedInChromium102(css)).toEqual([]);
  });

  it('the check itself sees what Chromium 102 would drop', () => {
    expect(unsupportedInChromium102('a{color:oklch(70% .1 200)}')).toHaveLength(1);
    expect(unsupportedInChromium102('a{color:color-mix(in srgb, red, blue)}')).toHaveLength(1);
    expect(unsupportedInChromium102('a{color:lab(50% 10 10)}')).toHaveLength(1);
    expect(
      unsupportedInChromium102(
        'a{color:#f00}@supports (color:color-mix(in lab, red, red)){a{color:color-mix(in oklab, red 50%, blue)}}' +
          '@supports (color:lab(0% 0 0)){:root{--c:lab(50% 1 1)}}b{color:red}',
      ),
    ).toEqual([]);
    expect(unsupportedInChromium102('@supports (display:grid){a{color:oklch(70% .1 200)}}')).toHaveLength(1);
  });
});

describe('built pages in Chromium', () => {
  it('every page mounts its root component under its content-security policy', async () => {
    const server = await serveStatic(outDir);
    const chromium = await launchChromium();
    try {
      for (const [file, folder] of Object.entries(PAGES)) {
        const page = await chromium.browser.newPage();
        const problems: string[] = [];
        page.on('pageerror', (e) => problems.push(String(e)));
        page.on('console', (m) => {
          if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(m.text());
        });
        page.on('response', (r) => {
          if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) problems.push(`${r.status()} ${r.url()}`);
        });
        // The pages start by calling commands, as in the app; the mock bridge answers them.
        await installMockBridge(page);
        await page.evaluateOnNewDocument(() => {
          document.addEventListener('securitypolicyviolation', (e) =>
            console.error(`CSP blocked ${e.blockedURI} (${e.violatedDirective})`),
          );
        });
        await page.goto(`${server.url}/${file}.html`, { waitUntil: 'load' });
        await page.waitForSelector(`#root > [data-page="${folder}"]`, { timeout: 5000 });
        const sheetRules = await page.evaluate(() =>
          [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),
        );
        expect(sheetRules).toBeGreaterThan(0);
        expect(problems).toEqual([]);
        await page.close();
      }
    } finally {
      await chromium.close();
      await server.close();
    }
  });
});
