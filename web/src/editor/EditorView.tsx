import type { ProjectSummary } from '../bridge/types';

export interface EditorViewProps {
  project: ProjectSummary;
  onBack: () => void;
}

/** The editor of one project; the library page shows it in place of the list. */
export function EditorView({ project, onBack }: EditorViewProps) {
  return (
    <div className="editor-view">
      <header className="editor-top">
        <button type="button" className="btn-back" onClick={onBack}>
          ← 媒体库
        </button>
        <div className="player-title">{project.title}</div>
      </header>
    </div>
  );
}
