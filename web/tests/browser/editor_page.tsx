// Mounts the editor as the library page does (strict mode, keyed by project), with the
// mock bridge installed beforehand and a fake frame exporter the test answers by hand.
import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import '../../src/styles/app.css';
import type { ProjectSummary } from '../../src/bridge/wire';
import { EditorView } from '../../src/editor/EditorView';
import type { ExportOptions } from '../../src/export/export_video';
import * as scene from '../../src/engine/scene';
import * as zoom from '../../src/engine/zoom';

/** One run of the fake exporter. */
export interface FakeExport {
  options: ExportOptions;
  aborted: boolean;
  settled: boolean;
  /** What the exporter would read now: fragment ids and each fragment's keyframe count. */
  reads(): { fragments: string[]; keyframes: number[] };
  progress(done: number, total: number): void;
  resolve(path: string): void;
  reject(message: string): void;
}

export interface EditorHarness {
  mount(project: ProjectSummary, useFakeExport?: boolean): void;
  unmount(): void;
  backs: number;
  exports: FakeExport[];
  scene: typeof scene;
  zoom: typeof zoom;
}

declare global {
  interface Window {
    __harness: EditorHarness;
  }
}

let root: Root | null = null;

function fakeExport(options: ExportOptions): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const run: FakeExport = {
      options,
      aborted: false,
      settled: false,
      reads: () => ({
        fragments: options.fragments.map((f) => f.id),
        keyframes: options.fragments.map((f) => options.getKeyframes?.(f)?.length ?? -1),
      }),
      progress: (done, total) => options.onProgress?.(done, total),
      resolve: (path) => {
        run.settled = true;
        resolve({ path });
      },
      reject: (message) => {
        run.settled = true;
        reject(new Error(message));
      },
    };
    options.signal?.addEventListener('abort', () => {
      run.aborted = true;
      run.settled = true;
      reject(Object.assign(new Error('导出已取消'), { name: 'AbortError' }));
    });
    window.__harness.exports.push(run);
  });
}

window.__harness = {
  backs: 0,
  exports: [],
  scene,
  zoom,
  mount(project, useFakeExport = true) {
    root?.unmount();
    root = createRoot(document.getElementById('root')!);
    root.render(
      <StrictMode>
        <EditorView
          key={project.id}
          project={project}
          onBack={() => {
            window.__harness.backs += 1;
            window.__harness.unmount();
          }}
          exportVideo={useFakeExport ? fakeExport : undefined}
        />
      </StrictMode>,
    );
  },
  unmount() {
    root?.unmount();
    root = null;
  },
};
document.title = 'editor ready';
