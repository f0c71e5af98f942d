// The production build of the pages, served on loopback and opened in headless Chromium with
// the mock page bridge: what the app loads, with its style sheet and without development
// doubles. One build and one browser per test file.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'puppeteer-core';
import { build } from 'vite';
import { launchChromium, serveStatic, WEB_DIR } from '../browser/chromium.mjs';
import { installMockBridge, type MockBridgeOptions } from '../browser/mock_bridge.mjs';

export interface OpenOptions extends MockBridgeOptions {
  width?: number;
  height?: number;
  ratio?: number;
}

export interface BuiltPages {
  open(file: string, options?: OpenOptions): Promise<Page>;
  close(): Promise<void>;
}

export async function startBuiltPages(): Promise<BuiltPages> {
  const outDir = await mkdtemp(join(tmpdir(), 'brivel-pages-'));
  // What ships: React's production build (the test runner sets NODE_ENV to "test").
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ configFile: join(WEB_DIR, 'vite.config.ts'), logLevel: 'silent', build: { outDir, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
  const server = await serveStatic(outDir);
  const chromium = await launchChromium();
  return {
    async open(file, options = {}) {
      const page = await chromium.browser.newPage();
      await page.setViewport({
        width: options.width ?? 1280,
        height: options.height ?? 720,
        deviceScaleFactor: options.ratio ?? 1,
      });
      await installMockBridge(page, options);
      await page.goto(`${server.url}/${file}.html`);
      await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0);
      return page;
    },
    async close() {
      await chromium.close();
      await server.close();
      await rm(outDir, { recursive: true, force: true });
    },
  };
}

/** Resolves after the page has painted one more frame (Chromium sends one pointer move per frame). */
export function nextFrame(page: Page): Promise<void> {
  return page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
}

/** The page's window with the mock bridge's record (cast to it inside page.evaluate). */
export interface MockWindow {
  __mock: {
    listeners: Record<string, number>;
    emit(event: string, payload?: unknown): number;
    callsOf(command: string): { n: number; command: string; args: Record<string, unknown> }[];
  };
}

/** The arguments of every call of `command` so far. */
export function callsOf(page: Page, command: string): Promise<Record<string, unknown>[]> {
  return page.evaluate((c) => (window as unknown as MockWindow).__mock.callsOf(c).map((call) => call.args), command);
}
