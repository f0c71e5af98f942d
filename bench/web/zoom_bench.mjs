// Cost of the zoom lookup and of composing one 1920 x 1080 picture, measured in
// Debian's Chromium (headless, software canvas). Prints figures; never fails on time.
// Run from web/: npm run bench
import { launchChromium, serveSources } from '../../web/tests/browser/chromium.mjs';

const sources = await serveSources();
const chromium = await launchChromium();
try {
  const page = await chromium.browser.newPage();
  await page.goto(`${sources.url}/tests/browser/engine_page.html`);
  await page.waitForFunction(() => document.title === 'engine ready', { timeout: 20_000 });
  const figures = await page.evaluate(() => {
    const { zoom, timeDrawing } = window.brivel;
    const fragment = { id: 'b', start: 0, end: 10, mode: 'follow-cursor', targetScale: 2, easeIn: 0.6, easeOut: 0.6, damping: 6 };
    // A cursor moving for 10 s at the sampler's 60 Hz, with a press every second.
    const samples = [];
    for (let i = 0; i <= 600; i++) {
      const t = i / 60;
      samples.push({ t, x: 0.5 + 0.4 * Math.sin(t), y: 0.5 + 0.4 * Math.cos(1.3 * t), kind: i % 60 === 30 ? 'down' : 'move' });
    }
    const time = (count, body) => {
      const started = performance.now();
      for (let i = 0; i < count; i++) body(i);
      return (performance.now() - started) / count;
    };
    const keyframeRuns = 50;
    let keyframes = [];
    const computeMs = time(keyframeRuns, () => (keyframes = zoom.computeKeyframes(fragment, samples)));
    const calls = 2_000_000;
    let sink = 0;
    const lookupNs =
      time(calls, (i) => {
        sink += zoom.viewTransformAt((i % 10_000) / 1000, keyframes, 1689.6, 950.4).x;
      }) * 1e6;
    // What a call would cost on top if it scanned every keyframe for the peak.
    const scanNs =
      time(20_000, () => {
        let peak = 1;
        for (const k of keyframes) peak = Math.max(peak, k.scale);
        sink += peak;
      }) * 1e6;
    const picture = {
      width: 1920,
      height: 1080,
      t: 2,
      screen: { width: 1920, height: 1080, colours: ['#3050a0', '#a05030', '#30a050', '#a0a030'] },
      faceCam: { width: 1280, height: 720, colours: ['#00ff00', '#0000ff'] },
      fragments: [fragment],
      samples,
      captions: [{ start: 0, end: 20, text: '你好，世界 — a caption of ordinary length' }],
    };
    timeDrawing(picture, 20); // warm-up
    const drawMs = timeDrawing(picture, 300);
    const drawNoExtrasMs = timeDrawing({ ...picture, faceCam: null, captions: null }, 300);
    return { keyframes: keyframes.length, computeMs, lookupNs, scanNs, drawMs, drawNoExtrasMs, sink: Number.isFinite(sink) };
  });
  const f = (n, d = 2) => n.toFixed(d);
  console.log(`computeKeyframes, 10 s fragment (${figures.keyframes} keyframes, 601 samples): ${f(figures.computeMs, 3)} ms`);
  console.log(`viewTransformAt (bisection + blend, cached peak): ${f(figures.lookupNs, 1)} ns per call`);
  console.log(`  a scan of all keyframes for the peak would add: ${f(figures.scanNs, 0)} ns per call`);
  console.log(`drawScenePicture 1920x1080 (screen, zoom, cursor, face cam, caption), flushed: ${f(figures.drawMs)} ms`);
  console.log(`drawScenePicture 1920x1080 (screen, zoom, cursor only), flushed: ${f(figures.drawNoExtrasMs)} ms`);
} finally {
  await chromium.close();
  await sources.close();
}
