// The compose workers' pixel loops of two builds of the pixel module, taking turns on one
// 1080p frame of ffmpeg's testsrc2: the screen's sampling as the plain view (the picture's
// 0.88) and at a 1.8 zoom, the finished picture to 4:2:0, and its LZ4 packing; and a 640x480
// face cam to RGBA where a build has that loop (the JS loop did it before). Prints each one's
// median and best per frame and whether both builds gave the same bytes; never fails.
// Run from web/ (both modules built by config/build_wasm.mjs):
//   node ../bench/web/pixel_kernels_bench.mjs OLD.wasm NEW.wasm [ROUNDS]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';

const [oldPath, newPath, roundsArg] = process.argv.slice(2);
if (!oldPath || !newPath) {
  console.error('usage: pixel_kernels_bench.mjs OLD.wasm NEW.wasm [ROUNDS]');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 40);
const W = 1920;
const H = 1080;

function frame(pixFmt) {
  return execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=s=${W}x${H}:r=30:d=1`, '-frames:v', '1', '-pix_fmt', pixFmt, '-f', 'rawvideo', '-'], {
    maxBuffer: 64 << 20,
  });
}
const planes = frame('yuv420p');
const face = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=s=640x480:r=30:d=1', '-frames:v', '1', '-pix_fmt', 'yuv420p', '-f', 'rawvideo', '-'], {
  maxBuffer: 64 << 20,
});
const picture = frame('bgra');

async function load(path) {
  const { instance } = await WebAssembly.instantiate(readFileSync(path));
  const x = instance.exports;
  const base = Math.ceil(Number(x.__heap_base.value) / 16) * 16;
  const reserve = (end) => {
    const have = x.memory.buffer.byteLength;
    if (end > have) x.memory.grow(Math.ceil((end - have) / 65536));
  };
  return { x, base, reserve };
}

// Output size and source positions of the two views, as screen_sampling.ts gives them.
const views = {
  plain: [1690, 951, 0.5 / 0.88 - 0.5, 1 / 0.88, 0.5 / 0.88 - 0.5, 1 / 0.88],
  zoom: [1690, 951, 420.5, 1 / (0.88 * 1.8), 230.25, 1 / (0.88 * 1.8)],
};

function sample(m, view) {
  const { x, base, reserve } = m;
  const [ow, oh, x0, dx, y0, dy] = views[view];
  const terms = base;
  const scratch = terms + 32;
  const out = scratch + Math.ceil(x.sample_scratch_bytes(ow, W) / 16) * 16;
  const input = out + 4 * ow * oh;
  reserve(input + planes.length);
  new Int32Array(x.memory.buffer, terms, 6).set([1192, 16, 1634, 401, 832, 2066]);
  new Uint8Array(x.memory.buffer, input, planes.length).set(planes);
  const t0 = performance.now();
  x.sample_i420(input, W, input + W * H, W / 2, input + W * H + (W * H) / 4, W / 2, W, H, out, ow, oh, x0, dx, y0, dy, terms, scratch);
  const ms = performance.now() - t0;
  return { ms, bytes: new Uint8Array(x.memory.buffer, out, 4 * ow * oh).slice() };
}

function toI420(m) {
  const { x, base, reserve } = m;
  const n = (W * H * 3) / 2;
  const i420 = base + picture.length;
  reserve(i420 + n);
  new Uint8Array(x.memory.buffer, base, picture.length).set(picture);
  const t0 = performance.now();
  x.packed_to_i420(base, 1, W, H, i420);
  const ms = performance.now() - t0;
  return { ms, bytes: new Uint8Array(x.memory.buffer, i420, n).slice() };
}

function lz4(m) {
  const { x, base, reserve } = m;
  const n = (W * H * 3) / 2;
  const i420 = base + picture.length;
  const capacity = x.LZ4_compressBound(n);
  const out = i420 + n + 16;
  reserve(out + capacity);
  const t0 = performance.now();
  const size = x.LZ4_compress_default(i420, out, n, capacity);
  const ms = performance.now() - t0;
  return { ms, bytes: new Uint8Array(x.memory.buffer, out, size).slice() };
}

function faceToRgba(m) {
  const { x, base, reserve } = m;
  const [fw, fh] = [640, 480];
  const terms = base;
  const out = terms + 32;
  const input = out + 4 * fw * fh;
  reserve(input + face.length);
  new Int32Array(x.memory.buffer, terms, 6).set([1192, 16, 1634, 401, 832, 2066]);
  new Uint8Array(x.memory.buffer, input, face.length).set(face);
  const t0 = performance.now();
  x.i420_to_rgba(input, fw, input + fw * fh, fw / 2, input + (fw * fh * 5) / 4, fw / 2, fw, fh, terms, out);
  const ms = performance.now() - t0;
  return { ms, bytes: new Uint8Array(x.memory.buffer, out, 4 * fw * fh).slice() };
}

const steps = { 'sample, plain view': (m) => sample(m, 'plain'), 'sample, 1.8 zoom': (m) => sample(m, 'zoom'), 'to 4:2:0': toI420, 'LZ4 packing': lz4 };
const builds = { old: await load(oldPath), new: await load(newPath) };
if (builds.old.x.i420_to_rgba && builds.new.x.i420_to_rgba) steps['face cam to RGBA, 640x480'] = faceToRgba;
else if (builds.new.x.i420_to_rgba) {
  const t = Array.from({ length: rounds }, () => faceToRgba(builds.new).ms).sort((p, q) => p - q);
  console.log(`face cam to RGBA, 640x480, new only (the JS loop before): median ${t[rounds >> 1].toFixed(2)} ms (best ${t[0].toFixed(2)})`);
}
const times = {};
const same = {};
for (let r = 0; r < rounds; r++) {
  // Old and new take turns, the first of each pair changing every round.
  const order = r % 2 ? ['new', 'old'] : ['old', 'new'];
  for (const [name, step] of Object.entries(steps)) {
    const got = {};
    for (const b of order) {
      const { ms, bytes } = step(builds[b]);
      ((times[name] ??= { old: [], new: [] })[b]).push(ms);
      got[b] = bytes;
    }
    same[name] = (same[name] ?? true) && got.old.length === got.new.length && got.old.every((v, i) => v === got.new[i]);
  }
}

const median = (a) => [...a].sort((p, q) => p - q)[a.length >> 1];
console.log(`load ${loadavg().map((l) => l.toFixed(2)).join(' ')}, ${rounds} rounds, 1920x1080`);
for (const [name, t] of Object.entries(times)) {
  const [mo, mn] = [median(t.old), median(t.new)];
  console.log(
    `${name}: old median ${mo.toFixed(2)} ms (best ${Math.min(...t.old).toFixed(2)}), new median ${mn.toFixed(2)} ms (best ${Math.min(...t.new).toFixed(2)}),` +
      ` new/old ${(mn / mo).toFixed(2)}; same bytes: ${same[name] ? 'yes' : 'NO'}`,
  );
}
