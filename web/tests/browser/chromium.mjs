// Real-Chromium harness shared by the browser tests and the benchmarks: Debian's
// chromium, headless, with a throwaway profile, and small loopback servers for
// the pages it loads. Plain JavaScript so that a benchmark can import it from Node.
import { createServer as createHttpServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const WEB_DIR = fileURLToPath(new URL('../..', import.meta.url));
export const CHROMIUM = process.env.BRIVEL_CHROMIUM || '/usr/bin/chromium';

const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-dev-shm-usage',
  '--font-render-hinting=none',
];

/**
 * Starts Chromium with a fresh profile; close() ends it and removes the profile.
 * extraArgs are added to the usual flags (for instance the fake camera's).
 */
export async function launchChromium(extraArgs = []) {
  const profile = await mkdtemp(join(tmpdir(), 'brivel-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    args: [...CHROMIUM_FLAGS, ...extraArgs],
  });
  return {
    browser,
    async close() {
      await browser.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

/** Serves one folder read-only on 127.0.0.1 at a free port. */
export async function serveStatic(dir) {
  const root = resolve(dir);
  const server = createHttpServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (file !== root && !file.startsWith(root + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}

/**
 * Serves web/ through Vite's dev server on 127.0.0.1, so a probe page can import
 * the TypeScript modules under src/ as they are.
 */
export async function serveSources() {
  const { createServer } = await import('vite');
  const server = await createServer({
    configFile: false,
    root: WEB_DIR,
    logLevel: 'error',
    appType: 'mpa',
    // The exporter's pixel module is imported inlined, as the project's configuration allows.
    assetsInclude: ['**/*.wasm'],
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  await server.listen();
  const address = server.httpServer.address();
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => server.close(),
  };
}

/**
 * Serves the pages through Vite's dev server with the project's own configuration (React in
 * development mode, so StrictMode runs every effect twice), on 127.0.0.1.
 */
export async function servePages() {
  const { createServer } = await import('vite');
  const server = await createServer({
    configFile: join(WEB_DIR, 'vite.config.ts'),
    root: WEB_DIR,
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
    optimizeDeps: {
      include: ['react', 'react/jsx-dev-runtime', 'react-dom/client', 'zustand', 'zustand/vanilla'],
    },
  });
  await server.listen();
  const address = server.httpServer.address();
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => server.close(),
  };
}

/**
 * Opens one of the probe pages beside this file (`${name}_page.html`, served from the sources)
 * in a fresh Chromium and waits until it says `${name} ready`; close() ends both.
 */
export async function openProbePage(name) {
  const sources = await serveSources();
  const chromium = await launchChromium().catch(async (e) => {
    await sources.close();
    throw e;
  });
  const close = async () => {
    await chromium.close();
    await sources.close();
  };
  try {
    const page = await chromium.browser.newPage();
    await page.goto(`${sources.url}/tests/browser/${name}_page.html`);
    await page.waitForFunction((ready) => document.title === ready, { timeout: 20_000 }, `${name} ready`);
    return { page, close };
  } catch (e) {
    await close();
    throw e;
  }
}
