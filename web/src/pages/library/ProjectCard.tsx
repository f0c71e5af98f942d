import type { MouseEvent } from 'react';
import { formatDuration } from '../../bridge/bindings';
import type { ProjectSummary } from '../../bridge/wire';
import { CardThumbnail } from './CardThumbnail';
import { useLibrary } from './library_context';
import { cardMetaText } from './library_text';
import { cardsLocked } from './library_view_model';
import { RenameField } from './RenameField';

export function ProjectCard({ project }: { project: ProjectSummary }) {
  const batchMode = useLibrary((s) => s.batchMode);
  const selected = useLibrary((s) => s.selectedIds.has(project.id));
  const isNew = useLibrary((s) => s.newIds.has(project.id));
  const renaming = useLibrary((s) => s.titleDraft?.id === project.id);
  const locked = useLibrary(cardsLocked);
  const open = useLibrary((s) => s.open);
  const toggleSelected = useLibrary((s) => s.toggleSelected);
  const startRename = useLibrary((s) => s.startRename);
  const deleteProjects = useLibrary((s) => s.deleteProjects);
  const showVideoMenu = useLibrary((s) => s.showVideoMenu);

  const onContextMenu = (e: MouseEvent<HTMLElement>) => {
    // Text fields and boxes keep the web view's own menu.
    if (e.target instanceof Element && e.target.closest('input')) return;
    e.preventDefault();
    showVideoMenu(project, e.clientX, e.clientY);
  };

  return (
    <article className={selected ? 'project-card project-card-selected' : 'project-card'} onContextMenu={onContextMenu}>
      {batchMode && (
        <label className="card-select" title={selected ? '取消选择此录制' : '选择此录制'}>
          <input
            type="checkbox"
            value={project.id}
            aria-label={`选择 ${project.title}`}
            checked={selected}
            disabled={locked}
            onChange={() => toggleSelected(project.id)}
          />
        </label>
      )}
      <button
        type="button"
        className="card-thumb"
        aria-label={`编辑 ${project.title}`}
        disabled={locked}
        onClick={() => open(project)}
      >
        <CardThumbnail projectId={project.id} />
        <span className="card-duration">{formatDuration(project.durationSecs)}</span>
        {isNew && <span className="card-new">新</span>}
        <span className="card-play">播放</span>
      </button>
      <div className="card-body">
        {renaming ? (
          <RenameField />
        ) : (
          <div className="card-title" title={project.title}>
            {project.title}
          </div>
        )}
        <div className="card-meta">{cardMetaText(project)}</div>
      </div>
      <div className="card-actions">
        <button type="button" className="icon-btn" title="重命名" disabled={locked} onClick={() => startRename(project)}>
          重命名
        </button>
        <button
          type="button"
          className="icon-btn danger"
          title="删除"
          disabled={locked}
          onClick={() => void deleteProjects([project])}
        >
          删除
        </button>
      </div>
    </article>
  );
}
