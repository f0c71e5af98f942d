// The exporter's browser tests share one set-up per file: their clips made in a fresh folder
// and served in byte ranges, the page sources served, a headless Chromium; all closed after.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import { launchChromium, serveSources } from '../browser/chromium.mjs';
import { serveMedia } from '../browser/index_clips.mjs';

export interface ExportBrowser {
  dir: string;
  media: Awaited<ReturnType<typeof serveMedia>>;
  sources: Awaited<ReturnType<typeof serveSources>>;
  chromium: Awaited<ReturnType<typeof launchChromium>>;
}

/** Registers the file's beforeAll and afterAll; the fields are there once beforeAll has run. */
export function exportBrowserForFile(
  prefix: string,
  makeClips: (dir: string) => Promise<unknown>,
  timeoutMs: number,
): ExportBrowser {
  const env: Partial<ExportBrowser> = {};
  beforeAll(async () => {
    env.dir = await mkdtemp(join(tmpdir(), prefix));
    await makeClips(env.dir);
    [env.media, env.sources, env.chromium] = await Promise.all([serveMedia(env.dir), serveSources(), launchChromium()]);
  }, timeoutMs);
  afterAll(async () => {
    await env.chromium?.close();
    await env.sources?.close();
    await env.media?.close();
    if (env.dir) await rm(env.dir, { recursive: true, force: true });
  });
  return env as ExportBrowser;
}
