// Compiles the compose workers' pixel loops (src/export/wasm/pixels.c) and LZ4's block
// compressor (fetched by scripts/setup, built freestanding: no C library in the module) to
// WebAssembly with clang's wasm32 target and SIMD, beside the loops' source. Skipped when the
// module is newer than its sources. Run by the build and the tests before Vite and Vitest.
import { execFileSync } from 'node:child_process';
import { existsSync, renameSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const source = fileURLToPath(new URL('../src/export/wasm/pixels.c', import.meta.url));
const lz4 = fileURLToPath(new URL('../.deps/lz4-1.9.4/lib/lz4.c', import.meta.url));
const module = fileURLToPath(new URL('../src/export/wasm/pixels.wasm', import.meta.url));
const clang = process.env.BRIVEL_CLANG || 'clang';

function mtime(path) {
  try {
    return statSync(path).mtimeMs;
  } catch {
    return -1;
  }
}

if (!existsSync(lz4)) {
  console.error(`build_wasm: ${lz4} is missing (scripts/setup fetches it)`);
  process.exit(1);
}

// Bulk memory lets the compiler's memcpy and memset be the module's own instructions.
const lz4Flags = ['-mbulk-memory', '-DLZ4_FREESTANDING=1', '-DLZ4_memcpy=__builtin_memcpy', '-DLZ4_memmove=__builtin_memmove', '-DLZ4_memset=__builtin_memset'];
const exports = ['__heap_base', 'LZ4_compressBound', 'LZ4_compress_default', 'LZ4_decompress_safe'].map((name) => `-Wl,--export=${name}`);

if (mtime(module) < Math.max(mtime(source), mtime(lz4))) {
  const partial = `${module}.${process.pid}.tmp`;
  try {
    execFileSync(clang, ['--target=wasm32', '-O3', '-msimd128', ...lz4Flags, '-nostdlib', '-Wall', '-Wextra', '-Werror', '-Wl,--no-entry', ...exports, '-o', partial, source, lz4], { stdio: 'inherit' });
  } catch (e) {
    console.error(`build_wasm: ${clang} could not compile ${source} and ${lz4} (scripts/setup installs clang and lld): ${e.message}`);
    process.exit(1);
  }
  renameSync(partial, module);
}
