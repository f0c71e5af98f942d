// Cost of one pointer move on the annotation overlay at 1920 x 1080 with 0, 50 and 200
// finished strokes of 200 points, in Debian's Chromium (headless, software canvas): every
// finished stroke drawn again (redrawStrokes) against the cached bitmap of the finished
// strokes plus the stroke in progress (InkPainter). Each move is flushed by a one-pixel read.
// Prints figures; never fails on time. Run from web/: npm run bench:annotation
import { launchChromium, serveSources } from '../../web/tests/browser/chromium.mjs';

const sources = await serveSources();
const chromium = await launchChromium();
try {
  const page = await chromium.browser.newPage();
  await page.goto(`${sources.url}/tests/browser/ink_page.html`);
  await page.waitForFunction(() => document.title === 'ink ready', { timeout: 20_000 });
  const rows = await page.evaluate(() => {
    const { InkPainter, redrawStrokes } = window.ink;
    const canvas = document.getElementById('ink');
    canvas.width = 1920;
    canvas.height = 1080;
    const ctx = canvas.getContext('2d');
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const walk = (n) => {
      let x = random(), y = random();
      const points = [];
      for (let i = 0; i < n; i++) {
        x = Math.min(1, Math.max(0, x + (random() - 0.5) * 0.02));
        y = Math.min(1, Math.max(0, y + (random() - 0.5) * 0.02));
        points.push([x, y]);
      }
      return points;
    };
    const colours = ['#ff5459', '#ffb020', '#38d996', '#4f9cf9'];
    const flush = () => ctx.getImageData(0, 0, 1, 1);
    const perMove = (moves, body) => {
      body(0);
      flush();
      const started = performance.now();
      for (let i = 1; i <= moves; i++) {
        body(i);
        flush();
      }
      return (performance.now() - started) / moves;
    };
    const out = [];
    for (const count of [0, 50, 200]) {
      const strokes = Array.from({ length: count }, (_, i) => ({
        color: colours[i % colours.length],
        width: 6,
        alpha: i % 3 === 0 ? 0.35 : 1,
        points: walk(200),
      }));
      const path = walk(400);
      const current = (i) => ({ color: '#ffffff', width: 6, alpha: 1, points: path.slice(0, 50 + i) });
      const moves = count === 200 ? 20 : 60;
      const fullMs = perMove(moves, (i) => redrawStrokes(ctx, 1920, 1080, strokes, current(i)));
      const painter = new InkPainter();
      const cachedMs = perMove(moves, (i) => painter.paint(canvas, strokes, current(i)));
      out.push({ count, fullMs, cachedMs });
    }
    return out;
  });
  for (const r of rows)
    console.log(
      `pointer move, 1920x1080, ${String(r.count).padStart(3)} finished strokes of 200 points: ` +
        `full redraw ${r.fullMs.toFixed(1)} ms, cached bitmap ${r.cachedMs.toFixed(1)} ms`,
    );
} finally {
  await chromium.close();
  await sources.close();
}
