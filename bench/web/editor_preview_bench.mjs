// The editor's live preview in the real app (Qt WebEngine): a 1080p30 recording encoded as
// the recorder encodes it (libx264 veryfast, crf 20, a keyframe every 250 frames), with zoom
// fragments, captions and a face cam, played in the editor; then the same video bare in the
// same page. Prints display frames/s (requestAnimationFrame), video frames shown/s, dropped
// frames, script time per callback and seek latency near and far from a keyframe, with the
// face cam hidden, shown, and shown without the rate hold (frame_rate_hold.ts), alternating
// in one run. Never fails on time.
// Run through bench/run_editor_bench, which gives it a private display and sound server.
//   --seconds N   play this long per measurement (default 8)
//   --shot FILE   also save a picture of the display while the editor plays
//   --rounds N    rounds of the editor with the face cam hidden, shown and shown unheld (default 2)
import { execFile, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
// puppeteer-core is web/'s dependency.
const { default: puppeteer } = await import(
  pathToFileURL(createRequire(join(ROOT, 'web/package.json')).resolve('puppeteer-core')).href
);
const APP = process.env.BRIVEL_APP_PATH ?? join(ROOT, 'build/bin/Brivel');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const SECONDS = Number(option('--seconds', '8'));
const SHOT = option('--shot', null);
const ROUNDS = Number(option('--rounds', '2'));
const DURATION = 30;
const ID = '2026-12-16-bench01';

async function ffmpeg(list) {
  await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...list], { maxBuffer: 1 << 24 });
}

async function freePort() {
  return new Promise((ok) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

async function makeProject(folder) {
  await mkdir(folder, { recursive: true });
  await ffmpeg([
    '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=30:duration=${DURATION}`,
    '-c:v', 'libx264', '-b:v', '10000000', '-preset', 'veryfast', '-crf', '20', '-g', '250',
    '-pix_fmt', 'yuv420p', '-movflags', '+faststart', join(folder, 'screen.mp4'),
  ]);
  await ffmpeg([
    '-f', 'lavfi', '-i', `testsrc=size=1280x720:rate=30:duration=${DURATION}`,
    '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '20', '-g', '30', '-pix_fmt', 'yuv420p',
    '-movflags', '+faststart', join(folder, 'camera.mp4'),
  ]);
  // The cursor sampled at 60 Hz, moving, with a press every 4 s: the suggestions zoom on them.
  const samples = [];
  for (let i = 0; i <= DURATION * 60; i++) {
    const t = i / 60;
    samples.push({ t, x: 0.5 + 0.35 * Math.sin(t * 0.7), y: 0.5 + 0.3 * Math.cos(t * 0.9), kind: i % 240 === 60 ? 'down' : 'move' });
  }
  await writeFile(join(folder, 'cursor.json'), JSON.stringify({ captureRect: { x: 0, y: 0, width: 1920, height: 1080 }, scaleFactor: 1, samples }));
  const captions = [];
  for (let s = 0; s < DURATION; s += 3) captions.push({ start: s, end: s + 2.5, text: `第 ${s / 3 + 1} 句字幕，预览时画在舞台上` });
  await writeFile(join(folder, 'captions.json'), JSON.stringify(captions, null, 2));
  await writeFile(
    join(folder, 'project.json'),
    JSON.stringify(
      {
        schemaVersion: 1,
        id: ID,
        title: '预览基准',
        createdAt: '2026-12-16T10:00:00+00:00',
        capture: {
          fps: 30, width: 1920, height: 1080, durationSecs: DURATION, framesEncoded: DURATION * 30, framesDropped: 0,
          hasCursorTrack: true, hasAudio: false, hasCamera: true,
        },
      },
      null,
      2,
    ),
  );
}

// Counts display-frame callbacks and their script time, from before the editor exists.
const INSTRUMENT = `(() => {
  if (window.__raf) return true;
  const raf = window.requestAnimationFrame.bind(window);
  window.__raf = { n: 0, ms: 0 };
  window.requestAnimationFrame = (cb) => raf((ts) => {
    const t0 = performance.now();
    cb(ts);
    window.__raf.ms += performance.now() - t0;
    window.__raf.n += 1;
  });
  return true;
})()`;

/** Plays `video` for the given seconds from 1 s and reads what the page did meanwhile. */
function measurePlay(page, selector, seconds) {
  return page.evaluate(
    async (sel, secs) => {
      const v = document.querySelector(sel);
      v.pause();
      v.currentTime = 1;
      await new Promise((r) => v.addEventListener('seeked', r, { once: true }));
      let presented = 0;
      let live = true;
      const next = () => v.requestVideoFrameCallback(() => {
        presented += 1;
        if (live) next();
      });
      next();
      // Display frames the page ran in, counted here too: the bare video has no loop of its own.
      let frames = 0;
      let last = 0;
      let halved = 0;
      const count = (ts) => {
        frames += 1;
        // Two vsyncs to the frame: the steady beat of a halved display rate.
        if (last > 0 && Math.abs(ts - last - 1000 / 30) < 2) halved += 1;
        last = ts;
        if (live) requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
      const q0 = v.getVideoPlaybackQuality();
      const r0 = { ...window.__raf };
      const t0 = performance.now();
      await v.play();
      await new Promise((r) => setTimeout(r, secs * 1000));
      const elapsed = (performance.now() - t0) / 1000;
      const q1 = v.getVideoPlaybackQuality();
      const r1 = { ...window.__raf };
      live = false;
      v.pause();
      const callbacks = r1.n - r0.n;
      return {
        framesPerSec: frames / elapsed,
        halvedShare: frames > 1 ? halved / (frames - 1) : 0,
        scriptMsPerCallback: callbacks > 0 ? (r1.ms - r0.ms) / callbacks : 0,
        framesShownPerSec: presented / elapsed,
        decodedPerSec: (q1.totalVideoFrames - q0.totalVideoFrames) / elapsed,
        dropped: q1.droppedVideoFrames - q0.droppedVideoFrames,
      };
    },
    selector,
    seconds,
  );
}

/** Median seek time (to "seeked", and to the frame being shown) over targets, each from far away. */
function measureSeeks(page, selector, targets) {
  return page.evaluate(
    async (sel, list) => {
      const v = document.querySelector(sel);
      v.pause();
      const once = (name) => new Promise((r) => v.addEventListener(name, r, { once: true }));
      const seekedMs = [];
      const shownMs = [];
      for (const t of list) {
        v.currentTime = t > 15 ? 2 : 25;
        await once('seeked');
        await new Promise((r) => setTimeout(r, 100));
        const t0 = performance.now();
        const shown = new Promise((r) => v.requestVideoFrameCallback(() => r(performance.now())));
        v.currentTime = t;
        await once('seeked');
        seekedMs.push(performance.now() - t0);
        const at = await Promise.race([shown, new Promise((r) => setTimeout(() => r(null), 2000))]);
        if (at !== null) shownMs.push(at - t0);
      }
      const median = (xs) => {
        const s = [...xs].sort((a, b) => a - b);
        return s.length ? s[Math.floor(s.length / 2)] : NaN;
      };
      return { seekedMs: median(seekedMs), shownMs: median(shownMs), runs: list.length };
    },
    selector,
    targets,
  );
}

const home = await mkdtemp(join(tmpdir(), 'brivel-editor-bench-'));
let app;
let browser;
try {
  const data = join(home, 'data');
  const folder = join(data, 'com.brivel.app/projects', ID);
  await makeProject(folder);
  const port = await freePort();
  app = spawn(APP, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: data,
      QTWEBENGINE_REMOTE_DEBUGGING: String(port),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      NO_COLOR: '1',
    },
    stdio: ['ignore', 'ignore', 'ignore'],
    // Its own process group, so the web processes it starts end with it.
    detached: true,
  });
  for (let i = 0; i < 200 && !browser; i++) {
    browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null }).catch(() => null);
    if (!browser) await new Promise((r) => setTimeout(r, 100));
  }
  if (!browser) throw new Error('the app opened no DevTools endpoint');
  let page;
  for (let i = 0; i < 200 && !page; i++) {
    page = (await browser.pages()).find((p) => p.url().endsWith('/index.html'));
    if (!page) await new Promise((r) => setTimeout(r, 100));
  }
  if (!page) throw new Error('no library page');
  await page.waitForFunction(() => Boolean(window.__BRIVEL__), { timeout: 20_000 });
  await page.evaluate(INSTRUMENT);
  await page.evaluate((id) => window.__BRIVEL__.invoke('open_library', { projectId: id }), ID);
  const video = 'video.native-preview-video';
  await page.waitForFunction((sel) => document.querySelector(sel)?.readyState >= 2, { timeout: 30_000 }, video);
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('button')].find((e) => e.textContent === '点击建议');
    return b && !b.disabled;
  });
  await page.evaluate(() => [...document.querySelectorAll('button')].find((e) => e.textContent === '点击建议').click());
  const setup = await page.evaluate(() => ({
    chips: document.querySelectorAll('.zoom-chip').length,
    faceCam: document.querySelector('.facecam-wrap video') !== null,
    captions: document.querySelector('.caption-canvas') !== null,
    stage: document.querySelector('.native-preview-bounds').getBoundingClientRect().width,
  }));
  console.log(`editor: ${setup.chips} zoom fragments, face cam ${setup.faceCam}, stage ${setup.stage.toFixed(0)} px wide`);

  if (SHOT) {
    const shooting = page.evaluate((sel) => {
      const v = document.querySelector(sel);
      v.currentTime = 5.2;
      return v.play();
    }, video);
    await shooting;
    await new Promise((r) => setTimeout(r, 1500));
    await ffmpeg(['-f', 'x11grab', '-draw_mouse', '0', '-i', process.env.DISPLAY, '-frames:v', '1', SHOT]);
    await page.evaluate((sel) => document.querySelector(sel).pause(), video);
    console.log(`picture of the display: ${SHOT}`);
  }

  const fmt = (r) =>
    `${r.framesPerSec.toFixed(1)} display frames/s (rAF; ${(100 * r.halvedShare).toFixed(0)}% of intervals 33 ms), ` +
    `${r.scriptMsPerCallback.toFixed(3)} ms script per callback, ` +
    `${r.framesShownPerSec.toFixed(1)} video frames shown/s (${r.decodedPerSec.toFixed(1)} decoded/s), ${r.dropped} dropped`;
  const seekFmt = (s) => `${s.seekedMs.toFixed(0)} ms to "seeked", ${s.shownMs.toFixed(0)} ms to the frame shown (median of ${s.runs})`;
  // Keyframes at 0, 250 and 500 frames: 8.33 s and 16.67 s.
  const NEAR = [8.4, 16.75, 8.5, 16.8, 8.45];
  const FAR = [8.2, 16.5, 8.1, 16.6, 16.4];

  // The face cam's own cost, alternating: hidden, shown, and shown without the pixel that holds
  // the display rate (the preview as it was before it).
  const faceCam = (mode) =>
    page.evaluate((m) => {
      const wrap = document.querySelector('.facecam-wrap');
      if (wrap) wrap.style.display = m === 'hidden' ? 'none' : '';
      const hold = document.querySelector('.frame-rate-hold');
      if (hold) hold.style.display = m === 'unheld' ? 'none' : '';
    }, mode);
  const load = async () => (await readFile('/proc/loadavg', 'utf8')).trim();
  console.log(`load before: ${await load()}`);
  for (let round = 1; round <= ROUNDS; round++) {
    for (const [mode, label] of [['hidden', 'face cam hidden'], ['shown', 'face cam shown'], ['unheld', 'face cam shown, rate not held']]) {
      await faceCam(mode);
      console.log(`editor preview, ${label} (round ${round}): ${fmt(await measurePlay(page, video, SECONDS))}`);
    }
  }
  await faceCam('shown');
  const editor = await measurePlay(page, video, SECONDS);
  console.log(`editor preview: ${fmt(editor)}`);
  console.log(`editor seek near a keyframe: ${seekFmt(await measureSeeks(page, video, NEAR))}`);
  console.log(`editor seek far from a keyframe: ${seekFmt(await measureSeeks(page, video, FAR))}`);

  // The same file bare, in the same page, with the editor closed.
  await page.evaluate(() => [...document.querySelectorAll('button')].find((e) => e.textContent === '← 媒体库').click());
  await page.waitForFunction(() => document.querySelector('.editor-view') === null);
  await page.evaluate((url) => {
    const v = document.createElement('video');
    v.id = 'bare-video';
    v.crossOrigin = 'anonymous';
    v.playsInline = true;
    v.src = url;
    Object.assign(v.style, { position: 'fixed', left: '20px', top: '20px', width: '800px', height: '450px', zIndex: 100 });
    document.body.appendChild(v);
  }, await page.evaluate((id) => window.__BRIVEL__.mediaUrl(`${id}/screen.mp4`), ID));
  await page.waitForFunction(() => document.querySelector('#bare-video').readyState >= 2, { timeout: 30_000 });
  const bare = await measurePlay(page, '#bare-video', SECONDS);
  console.log(`bare video: ${fmt(bare)}`);
  console.log(`bare seek near a keyframe: ${seekFmt(await measureSeeks(page, '#bare-video', NEAR))}`);
  console.log(`bare seek far from a keyframe: ${seekFmt(await measureSeeks(page, '#bare-video', FAR))}`);
  console.log(`load after: ${await load()}`);
} finally {
  browser?.disconnect();
  if (app && app.exitCode === null) {
    const group = -app.pid;
    process.kill(group, 'SIGTERM');
    await new Promise((r) => {
      const timer = setTimeout(() => {
        try {
          process.kill(group, 'SIGKILL');
        } catch {
          // already gone
        }
        r();
      }, 5000);
      app.on('exit', () => {
        clearTimeout(timer);
        r();
      });
    });
  }
  await rm(home, { recursive: true, force: true });
}
