// Evaluates an expression in one page of the running app through its DevTools endpoint
// (QTWEBENGINE_REMOTE_DEBUGGING, opened only by tests) and prints one JSON line:
//   {"ok":true,"value":...} or {"ok":false,"error":"..."}
// usage: node devtools_eval.mjs PORT PAGE EXPRESSION
//   PAGE: a window label (library, recorder, area-picker, area-frame, camera, annotation)
//         or a page file (index.html, ...). The expression may be a promise; it is awaited.
//   The page's window.__BRIVEL__ is waited for before the expression runs.
import puppeteer from 'puppeteer-core';

const PAGES = {
  library: 'index.html',
  recorder: 'recorder.html',
  'area-picker': 'area.html',
  'area-frame': 'frame.html',
  camera: 'camera.html',
  annotation: 'annotation.html',
};

const [port, pageName, expression] = process.argv.slice(2);
const file = PAGES[pageName] ?? pageName;

function done(result) {
  process.stdout.write(`${JSON.stringify(result)}\n`);
}

try {
  // No network tracking: with it the web view hands every WebSocket message's payload to
  // DevTools, which made a 3.6 MB export frame take over a second to send. Evaluating needs none.
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null, networkEnabled: false });
  try {
    let page;
    for (let i = 0; i < 100 && !page; i++) {
      const pages = await browser.pages();
      page = pages.find((p) => new URL(p.url()).pathname === `/${file}`);
      if (!page) await new Promise((r) => setTimeout(r, 100));
    }
    if (!page) throw new Error(`no page ${file}`);
    await page.waitForFunction(() => Boolean(window.__BRIVEL__), { timeout: 15000, polling: 50 });
    const value = await page.evaluate(
      `(async () => { try { return { ok: true, value: await (${expression}) }; } catch (e) { return { ok: false, error: e instanceof Error ? e.message : e }; } })()`,
    );
    done(value);
  } finally {
    browser.disconnect();
  }
} catch (e) {
  done({ ok: false, error: `devtools: ${e instanceof Error ? e.message : String(e)}`, harness: true });
}
