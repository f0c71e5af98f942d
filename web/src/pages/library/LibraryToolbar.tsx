import { useEffect, useRef } from 'react';
import { useLibrary, useLibraryStore } from './library_context';
import { deleteSelectedText, selectionCountText } from './library_text';
import { allSelected, cardsLocked, selectedCount, selectedProjects } from './library_view_model';

export function LibraryToolbar() {
  const store = useLibraryStore();
  const batchMode = useLibrary((s) => s.batchMode);
  const deleting = useLibrary((s) => s.deleting);
  const locked = useLibrary(cardsLocked);
  const total = useLibrary((s) => s.projects.length);
  const count = useLibrary(selectedCount);
  const all = useLibrary(allSelected);
  const toggleBatchMode = useLibrary((s) => s.toggleBatchMode);
  const toggleSelectAll = useLibrary((s) => s.toggleSelectAll);
  const selectAllBox = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (selectAllBox.current) selectAllBox.current.indeterminate = count > 0 && !all;
  }, [count, all, batchMode]);

  const selectAllText = all ? '取消全选' : '全选';
  const deleteSelected = () => {
    void store.getState().deleteProjects(selectedProjects(store.getState()));
  };

  return (
    <div className="library-toolbar">
      <button
        type="button"
        className="library-batch-toggle"
        aria-pressed={batchMode}
        disabled={(total === 0 && !batchMode) || locked}
        onClick={toggleBatchMode}
      >
        {batchMode ? '完成选择' : '批量选择'}
      </button>
      {batchMode && (
        <label className="library-select-all">
          <input
            ref={selectAllBox}
            type="checkbox"
            aria-label={selectAllText}
            checked={all}
            disabled={total === 0 || locked}
            onChange={toggleSelectAll}
          />
          {selectAllText}
        </label>
      )}
      <span className="library-selection-count" aria-live="polite">
        {selectionCountText(count, total)}
      </span>
      {batchMode && (
        <button type="button" className="library-delete-selected" disabled={count === 0 || locked} onClick={deleteSelected}>
          {deleteSelectedText(count, deleting)}
        </button>
      )}
    </div>
  );
}
