import type { ProjectSummary } from '../../bridge/wire';
import type { LibraryState } from './library_store';

/** The selected projects, in list order. */
export function selectedProjects(state: Pick<LibraryState, 'projects' | 'selectedIds'>): ProjectSummary[] {
  return state.projects.filter((p) => state.selectedIds.has(p.id));
}

export function selectedCount(state: Pick<LibraryState, 'projects' | 'selectedIds'>): number {
  let count = 0;
  for (const p of state.projects) if (state.selectedIds.has(p.id)) count += 1;
  return count;
}

export function allSelected(state: Pick<LibraryState, 'projects' | 'selectedIds'>): boolean {
  return state.projects.length > 0 && selectedCount(state) === state.projects.length;
}

/** Whether the cards' own controls and the file menu are locked. */
export function cardsLocked(state: Pick<LibraryState, 'deleting' | 'fileBusy'>): boolean {
  return state.deleting || state.fileBusy;
}
