// Checks of a page of the running app through its DevTools endpoint, beside devtools_eval.mjs.
// Prints one JSON line: {"ok":true,...} or {"ok":false,"error":"..."}.
//   node page_checks.mjs fonts PORT PAGE SELECTOR
//     the platform fonts that render the element's text (CSS.getPlatformFontsForNode)
//   node page_checks.mjs sheet PORT PAGE DIST
//     the page's style sheet as the app's engine kept it against Debian's Chromium on the same
//     built page (DIST/PAGE): rules the app lacks, rules it emptied, declarations it dropped
import puppeteer from 'puppeteer-core';
import { launchChromium, serveStatic } from '../browser/chromium.mjs';

const PAGES = {
  library: 'index.html',
  recorder: 'recorder.html',
  'area-picker': 'area.html',
  'area-frame': 'frame.html',
  camera: 'camera.html',
  annotation: 'annotation.html',
};

// Runs in the page: every rule with a style, keyed by its place in the sheet (a repeated
// selector counts its repeats), and the properties it declares as its text names them
// (shorthands stay shorthands). Rules inside an @supports block that this engine does not
// meet are listed apart: the engine skips them, and their fallbacks stand outside.
function sheetRules() {
  const rules = [];
  const skipped = [];
  const seen = new Map();
  const walk = (list, ctx, active) => {
    for (const r of list) {
      const own = r.selectorText ?? r.keyText;
      if (r.style && own !== undefined) {
        const base = `${ctx}${own}`;
        const n = seen.get(base) ?? 0;
        seen.set(base, n + 1);
        const key = n === 0 ? base : `${base} #${n + 1}`;
        const props = r.style.cssText
          .split(';')
          .map((d) => d.slice(0, d.indexOf(':')).trim())
          .filter((p) => p !== '');
        (active ? rules : skipped).push({ key, props });
      }
      if (r.cssRules) {
        const met = !(r instanceof CSSSupportsRule) || CSS.supports(r.conditionText);
        walk(r.cssRules, `${ctx}${own ?? `@${r.conditionText ?? r.name ?? r.type}`} » `, active && met);
      }
    }
  };
  for (const s of document.styleSheets) walk(s.cssRules, '', true);
  return { rules, skipped };
}

function done(result) {
  process.stdout.write(`${JSON.stringify(result)}\n`);
}

async function appPage(port, label) {
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
  const file = PAGES[label] ?? label;
  for (let i = 0; i < 100; i++) {
    const page = (await browser.pages()).find((p) => new URL(p.url()).pathname === `/${file}`);
    if (page) return { browser, page, file };
    await new Promise((r) => setTimeout(r, 100));
  }
  browser.disconnect();
  throw new Error(`no page ${file}`);
}

async function fonts(port, label, selector) {
  const { browser, page } = await appPage(port, label);
  try {
    const cdp = await page.createCDPSession();
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    if (!nodeId) throw new Error(`no element ${selector}`);
    const { fonts: used } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return { ok: true, fonts: used };
  } finally {
    browser.disconnect();
  }
}

async function sheet(port, label, dist) {
  const server = await serveStatic(dist);
  const chromium = await launchChromium();
  let reference;
  try {
    const page = await chromium.browser.newPage();
    await page.goto(`${server.url}/${PAGES[label] ?? label}`, { waitUntil: 'load' });
    reference = (await page.evaluate(sheetRules)).rules;
  } finally {
    await chromium.close();
    await server.close();
  }
  const { browser, page } = await appPage(port, label);
  try {
    // Declarations the app's engine does not know are gone from its rule's text.
    const kept = await page.evaluate(sheetRules);
    const app = new Map(kept.rules.map((r) => [r.key, r.props]));
    const skipped = new Set(kept.skipped.map((r) => r.key));
    const missing = [];
    const emptied = [];
    const dropped = [];
    for (const r of reference) {
      if (skipped.has(r.key)) continue;
      const props = app.get(r.key);
      if (!props) {
        missing.push(r.key);
        continue;
      }
      if (r.props.length > 0 && props.length === 0) emptied.push(r.key);
      for (const p of r.props) if (!props.includes(p)) dropped.push(`${r.key} { ${p} }`);
    }
    return { ok: true, reference: reference.length, rules: app.size, skipped: skipped.size, missing, emptied, dropped };
  } finally {
    browser.disconnect();
  }
}

const [mode, port, label, arg] = process.argv.slice(2);
try {
  if (mode === 'fonts') done(await fonts(port, label, arg));
  else if (mode === 'sheet') done(await sheet(port, label, arg));
  else throw new Error(`unknown mode ${mode}`);
} catch (e) {
  done({ ok: false, error: e instanceof Error ? e.message : String(e) });
}
