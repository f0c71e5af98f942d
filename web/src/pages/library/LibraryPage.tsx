import { useEffect, useState, type ComponentType } from 'react';
import type { ProjectSummary } from '../../bridge/wire';
import { hasBridge, listen, type Subscription } from '../../bridge/bindings';
import { EditorErrorBoundary } from '../../editor/EditorErrorBoundary';
import { EditorView, type EditorViewProps } from '../../editor/EditorView';
import { EmptyState } from './EmptyState';
import { LibraryHeader } from './LibraryHeader';
import { LibraryStoreContext, useLibrary } from './library_context';
import { createLibraryStore } from './library_store';
import { LibraryToolbar } from './LibraryToolbar';
import { ProjectCard } from './ProjectCard';

export interface LibraryPageProps {
  /** The editor shown for an open project; tests pass their own. */
  editor?: ComponentType<EditorViewProps>;
}

/** Logs a listener the bridge refused; outside the app (no bridge) there is nothing to hear. */
function logRefusal(event: string, subscription: Subscription): Subscription {
  subscription.ready.catch((failure: unknown) => {
    if (hasBridge()) console.error(`监听 ${event} 失败`, failure);
  });
  return subscription;
}

export function LibraryPage({ editor = EditorView }: LibraryPageProps) {
  const [store] = useState(() => createLibraryStore());

  useEffect(() => {
    const stop = store.getState().start();
    const subscriptions = [
      logRefusal('recorder://state', listen('recorder://state', (status) => store.getState().recorderPhase(status.phase))),
      logRefusal('library://open-project', listen('library://open-project', (id) => store.getState().openProjectRequest(id))),
    ];
    return () => {
      stop();
      for (const s of subscriptions) s.dispose();
    };
  }, [store]);

  return (
    <LibraryStoreContext.Provider value={store}>
      <LibraryContent editor={editor} />
    </LibraryStoreContext.Provider>
  );
}

function LibraryContent({ editor }: { editor: ComponentType<EditorViewProps> }) {
  const openProject = useLibrary((s) => s.openProject);
  const closeEditor = useLibrary((s) => s.closeEditor);
  if (openProject) return <EditorSeat project={openProject} editor={editor} onBack={closeEditor} />;
  return <ListView />;
}

function EditorSeat({
  project,
  editor: Editor,
  onBack,
}: {
  project: ProjectSummary;
  editor: ComponentType<EditorViewProps>;
  onBack: () => void;
}) {
  return (
    <EditorErrorBoundary key={project.id} onBack={onBack}>
      <Editor key={project.id} project={project} onBack={onBack} />
    </EditorErrorBoundary>
  );
}

function ListView() {
  const projects = useLibrary((s) => s.projects);
  const fileNotice = useLibrary((s) => s.fileNotice);
  const savedNotice = useLibrary((s) => s.savedNotice);
  const notice = fileNotice !== '' ? fileNotice : savedNotice;
  return (
    <div className="library-view" data-page="library">
      <LibraryHeader />
      <LibraryToolbar />
      {notice !== '' && (
        <div className="library-file-notice" role="status">
          {notice}
        </div>
      )}
      <main className="library-main">
        {projects.length === 0 ? (
          <EmptyState />
        ) : (
          <div className="project-grid">
            {projects.map((p) => (
              <ProjectCard key={p.id} project={p} />
            ))}
          </div>
        )}
      </main>
    </div>
  );
}
