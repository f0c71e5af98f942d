// The built style sheet: Tailwind's reset and theme but none of its utilities, the design
// tokens written out as hex, both animations, and a rule for every class the pages use.
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WEB_DIR } from '../browser/chromium.mjs';

let css = '';
let outDir = '';

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'brivel-sheet-'));
  await build({ configFile: join(WEB_DIR, 'vite.config.ts'), logLevel: 'silent', build: { outDir, emptyOutDir: true } });
  const assets = join(outDir, 'assets');
  const sheets = (await readdir(assets)).filter((f) => f.endsWith('.css'));
  expect(sheets).toHaveLength(1);
  css = await readFile(join(assets, sheets[0]), 'utf8');
});

afterAll(async () => {
  await rm(outDir, { recursive: true, force: true });
});

const TOKENS: Record<string, string> = {
  'zuvo-100': '#e0e3fd',
  'zuvo-300': '#a3a9f7',
  'zuvo-400': '#8184f1',
  'zuvo-500': '#6d6af0',
  'zuvo-600': '#5b54e8',
  'zuvo-700': '#4f46e5',
  'zuvo-violet': '#7c3aed',
  'ink-950': '#0e1016',
  'ink-900': '#13161f',
  'ink-850': '#161923',
  'ink-800': '#1d2130',
  'ink-700': '#262b3d',
  'ink-600': '#333a52',
  'ink-400': '#6b7191',
  'ink-300': '#9aa0b8',
  'ink-100': '#e7e9f2',
};

// One line per page's family, as the pages' markup names them.
const CLASSES = `
  overlay-window rec-pulse spinner export-sub
  recorder-bar bar-shell logo-dot source-select mic-select pill pill-on pill-ghost btn-record rec-dot rec-indicator
  elapsed btn-stop finalizing area-badge area-clear audio-badges level-meter lit error-toast dismiss
  area-overlay area-selection area-size-label area-hint frame-root frame-dim frame-box frame-label frame-corner tl tr bl br
  annotation-root annotation-canvas annotation-canvas-hit annotation-toolbar a-tool a-tool-on a-color a-color-on a-size a-size-on a-sep a-done
  camera-bubble camera-video camera-rec camera-status camera-error camera-grip
  library-view library-header brand brand-mark brand-sub header-actions hotkey-hint btn-new library-toolbar library-select-all
  library-batch-toggle library-selection-count library-delete-selected library-file-notice library-main empty-state empty-orb
  empty-title empty-sub project-grid project-card project-card-selected card-select card-thumb card-duration card-play card-body
  card-title card-meta rename-input card-actions icon-btn danger
  editor-view editor-top editor-body inspector rail-tabs rail-tab rail-tab-on rail-hint look-panel look-row swatch-row swatch swatch-on
  switch-row switch switch-knob switch-on editor-stage-wrap native-preview-frame native-preview-bounds native-preview-scene
  native-preview-screen native-preview-camera native-preview-video native-preview-cursor native-preview-ring caption-canvas
  facecam-wrap btn-export export-controls export-overlay export-card export-title export-actions export-bar export-bar-fill
  editor-bottom transport-row transport-btn transport-time transport-spacer timeline zoom-chip zoom-chip-on playhead editor-error
`.split(/\s+/).filter(Boolean);

describe('the pages\u2019 style sheet', () => {
  it('writes every token out as hex', () => {
    for (const [name, hex] of Object.entries(TOKENS)) expect(css).toContain(`--color-${name}:${hex}`);
  });

  it('has a rule for every class of the pages', () => {
    const missing = CLASSES.filter((c) => !new RegExp(`\\.${c}(?![\\w-])`).test(css));
    expect(missing).toEqual([]);
  });

  it('has both animations and the CJK face before system-ui', () => {
    expect(css).toMatch(/@keyframes zuvo-rec-pulse\{0%,to\{opacity:1\}50%\{opacity:\.35\}\}/);
    expect(css).toMatch(/@keyframes zuvo-spin\{to\{transform:rotate\(1turn\)\}\}|@keyframes zuvo-spin\{to\{transform:rotate\(360deg\)\}\}/);
    expect(css).toMatch(/font-family:Segoe UI,Microsoft YaHei UI,Microsoft YaHei,Noto Sans CJK SC,system-ui,sans-serif/);
  });

  it('carries the reset but no utility classes', () => {
    expect(css).toContain('box-sizing:border-box');
    for (const utility of ['.flex{', '.hidden{', '.absolute{', '.p-4{', '.text-sm{']) expect(css).not.toContain(utility);
  });
});
