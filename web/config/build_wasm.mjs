// Compiles the compose workers' pixel loops (src/export/wasm/pixels.c) to WebAssembly with
// clang's wasm32 target and SIMD, beside their source. Skipped when the module is newer than
// its source. Run by the build and the tests before Vite and Vitest.
import { execFileSync } from 'node:child_process';
import { renameSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const source = fileURLToPath(new URL('../src/export/wasm/pixels.c', import.meta.url));
const module = fileURLToPath(new URL('../src/export/wasm/pixels.wasm', import.meta.url));
const clang = process.env.BRIVEL_CLANG || 'clang';

function mtime(path) {
  try {
    return statSync(path).mtimeMs;
  } catch {
    return -1;
  }
}

if (mtime(module) < mtime(source)) {
  const partial = `${module}.${process.pid}.tmp`;
  try {
    execFileSync(clang, ['--target=wasm32', '-O3', '-msimd128', '-nostdlib', '-Wall', '-Wextra', '-Werror', '-Wl,--no-entry', '-Wl,--export=__heap_base', '-o', partial, source], { stdio: 'inherit' });
  } catch (e) {
    console.error(`build_wasm: ${clang} could not compile ${source} (scripts/setup installs clang and lld): ${e.message}`);
    process.exit(1);
  }
  renameSync(partial, module);
}
