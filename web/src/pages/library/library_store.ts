// The library page's state and operations, one store per mounted page.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { commands, popupMenu } from '../../bridge/bindings';
import { failureText } from '../../bridge/errors';
import type { MenuItem } from '../../bridge/types';
import type { ProjectSummary } from '../../bridge/wire';
import {
  deleteConfirmText,
  deleteFailuresText,
  prefixedFailure,
  pruneSelection,
  trimWhiteSpace,
} from './library_text';
import { afterNextPaint } from './after_paint';

export interface TitleDraft {
  id: string;
  value: string;
}

export type VideoFileAction = 'save' | 'reveal';

export const SAVE_VIDEO_ITEM = 'library-save-video';
export const REVEAL_VIDEO_ITEM = 'library-reveal-video';

/** The native video menu's items, in order; the same list for every card. */
export const VIDEO_MENU: readonly MenuItem[] = [
  { id: SAVE_VIDEO_ITEM, text: '另存为…' },
  { id: REVEAL_VIDEO_ITEM, text: '视频文件路径' },
];

/** What the page needs from outside: the commands, the web view's boxes and native menus. */
export interface LibraryDeps {
  listProjects(): Promise<unknown>;
  takePendingOpen(): Promise<unknown>;
  recordShortcutRegistered(): Promise<unknown>;
  renameProject(id: string, title: string): Promise<unknown>;
  deleteProject(id: string): Promise<unknown>;
  saveProjectVideoAs(id: string): Promise<unknown>;
  revealProjectVideo(id: string): Promise<unknown>;
  showRecorder(): Promise<unknown>;
  popupMenu(items: MenuItem[], x: number, y: number): Promise<string | null>;
  confirm(text: string): boolean;
  alert(text: string): void;
  logError(text: string, failure: unknown): void;
}

export const browserDeps: LibraryDeps = {
  listProjects: commands.listProjects,
  takePendingOpen: commands.takePendingOpen,
  recordShortcutRegistered: commands.recordShortcutRegistered,
  renameProject: commands.renameProject,
  deleteProject: commands.deleteProject,
  saveProjectVideoAs: commands.saveProjectVideoAs,
  revealProjectVideo: commands.revealProjectVideo,
  showRecorder: commands.showRecorder,
  popupMenu,
  confirm: (text) => window.confirm(text),
  // Qt's box blocks the renderer: it opens once the page has painted what came before it
  // (the deleted cards gone, "正在删除…" over).
  alert: (text) => void afterNextPaint().then(() => window.alert(text)),
  logError: (text, failure) => console.error(text, failure),
};

export interface LibraryState {
  projects: ProjectSummary[];
  openProject: ProjectSummary | null;
  titleDraft: TitleDraft | null;
  selectedIds: ReadonlySet<string>;
  batchMode: boolean;
  deleting: boolean;
  fileBusy: boolean;
  fileNotice: string;
  /** Cards that a finished recording added, marked as new until opened; "录制已保存" above the list. */
  newIds: ReadonlySet<string>;
  savedNotice: string;
  /** Alt+Shift+R is offered only when this instance holds it. */
  recordShortcut: boolean;
  // Not rendered: read and set synchronously by the operations.
  fileActionRunning: boolean;
  menuTarget: ProjectSummary | null;
  lastPhase: string;
  pendingOpenId: string | null;
  /** Counts rename edits, so that one edit commits once and a commit's end knows its own. */
  draftEdit: number;
  committedEdit: number;
}

export interface LibraryActions {
  /** Starts the page: the first load, then the pending-open slot. Answers the stop function. */
  start(): () => void;
  reloadProjects(): Promise<void>;
  openProjectById(id: string): boolean;
  open(project: ProjectSummary): void;
  closeEditor(): void;
  openProjectRequest(id: string): void;
  recorderPhase(phase: string): void;
  showVideoMenu(project: ProjectSummary, x: number, y: number): void;
  runVideoFileAction(kind: VideoFileAction, project: ProjectSummary | null): Promise<void>;
  deleteProjects(list: readonly ProjectSummary[]): Promise<void>;
  toggleBatchMode(): void;
  toggleSelected(id: string): void;
  toggleSelectAll(): void;
  startRename(project: ProjectSummary): void;
  setDraftValue(value: string): void;
  cancelRename(): void;
  commitRename(): Promise<void>;
  newRecording(): void;
}

export type LibraryStore = StoreApi<LibraryState & LibraryActions>;

export function initialLibraryState(): LibraryState {
  return {
    projects: [],
    openProject: null,
    titleDraft: null,
    selectedIds: new Set(),
    batchMode: false,
    deleting: false,
    fileBusy: false,
    fileNotice: '',
    newIds: new Set(),
    savedNotice: '',
    recordShortcut: false,
    fileActionRunning: false,
    menuTarget: null,
    lastPhase: 'idle',
    pendingOpenId: null,
    draftEdit: 0,
    committedEdit: 0,
  };
}

/** The ids in `after` that `before` lacks. */
export function addedIds(before: readonly string[], after: readonly string[]): ReadonlySet<string> {
  const known = new Set(before);
  return new Set(after.filter((id) => !known.has(id)));
}

function withoutId(ids: ReadonlySet<string>, id: string): ReadonlySet<string> {
  if (!ids.has(id)) return ids;
  const rest = new Set(ids);
  rest.delete(id);
  return rest;
}

/** A signal that has already ended: no start() is current before the first. */
function endedSignal(): AbortSignal {
  const ended = new AbortController();
  ended.abort();
  return ended.signal;
}

export function createLibraryStore(deps: LibraryDeps = browserDeps): LibraryStore {
  // Which start() is current: its signal ends at its stop, and answers that belong to a
  // stopped one are dropped, so a page that StrictMode mounted twice acts once.
  let session = endedSignal();

  return createStore<LibraryState & LibraryActions>()((set, get) => {
    const setProjects = (projects: ProjectSummary[]) => {
      const { selectedIds, pendingOpenId } = get();
      set({ projects, selectedIds: pruneSelection(selectedIds, projects.map((p) => p.id)) });
      if (pendingOpenId !== null) {
        const wanted = projects.find((p) => p.id === pendingOpenId);
        if (wanted) set({ openProject: wanted, pendingOpenId: null });
      }
    };

    const reload = async (owner: AbortSignal) => {
      try {
        const list = await deps.listProjects();
        if (!owner.aborted) setProjects(Array.isArray(list) ? (list as ProjectSummary[]) : []);
      } catch (failure) {
        if (!owner.aborted) deps.logError('加载项目失败', failure);
      }
    };

    const takePendingOpen = async (owner: AbortSignal) => {
      try {
        const id = await deps.takePendingOpen();
        if (owner.aborted || typeof id !== 'string' || id === '') return;
        const list = await deps.listProjects();
        if (owner.aborted || !Array.isArray(list)) return;
        const wanted = (list as ProjectSummary[]).find((p) => p.id === id);
        if (wanted) set({ openProject: wanted });
      } catch {
        // The slot and its lookup are best effort: the user can still open the card.
      }
    };

    return {
      ...initialLibraryState(),

      start() {
        const life = new AbortController();
        const owner = life.signal;
        session = owner;
        void reload(owner).then(() => {
          if (!owner.aborted) void takePendingOpen(owner);
        });
        deps.recordShortcutRegistered().then(
          (registered) => {
            if (!owner.aborted) set({ recordShortcut: registered === true });
          },
          () => {},
        );
        return () => life.abort();
      },

      reloadProjects: () => reload(session),

      openProjectById(id) {
        const project = get().projects.find((p) => p.id === id);
        if (project) set({ openProject: project });
        return project !== undefined;
      },

      open: (project) => set({ openProject: project, newIds: withoutId(get().newIds, project.id), savedNotice: '' }),
      closeEditor: () => set({ openProject: null }),

      openProjectRequest(id) {
        if (get().openProjectById(id)) return;
        set({ pendingOpenId: id });
        void get().reloadProjects();
      },

      recorderPhase(phase) {
        // A recording kept after an error (a full disk, a failed encoder) ends in failed.
        const finalized = get().lastPhase === 'finalizing' && (phase === 'idle' || phase === 'failed');
        set({ lastPhase: phase });
        if (!finalized) return;
        // The save can take a minute after the bar said "正在保存录制…": say when it is there.
        const before = get().projects.map((p) => p.id);
        const owner = session;
        void get()
          .reloadProjects()
          .then(() => {
            if (owner.aborted) return;
            const added = addedIds(before, get().projects.map((p) => p.id));
            if (added.size > 0) set({ newIds: added, savedNotice: '录制已保存' });
          });
      },

      showVideoMenu(project, x, y) {
        const { deleting, fileActionRunning } = get();
        if (deleting || fileActionRunning) return;
        set({ menuTarget: project });
        const owner = session;
        let shown: Promise<string | null>;
        try {
          shown = deps.popupMenu([...VIDEO_MENU], x, y);
        } catch (failure) {
          shown = Promise.reject(failure);
        }
        shown.then(
          (chosen) => {
            if (owner.aborted) return;
            // The answer belongs to the card whose gesture opened this menu.
            if (chosen === SAVE_VIDEO_ITEM) void get().runVideoFileAction('save', project);
            else if (chosen === REVEAL_VIDEO_ITEM) void get().runVideoFileAction('reveal', project);
          },
          (failure) => {
            if (!owner.aborted) deps.alert(prefixedFailure('打开视频菜单失败：', failure));
          },
        );
      },

      async runVideoFileAction(kind, project) {
        if (project === null || get().fileActionRunning) return;
        const owner = session;
        set({
          fileActionRunning: true,
          fileBusy: true,
          fileNotice: kind === 'save' ? '正在另存为原视频…' : '正在定位视频文件…',
        });
        try {
          if (kind === 'save') {
            const path = await deps.saveProjectVideoAs(project.id);
            if (!owner.aborted) set({ fileNotice: typeof path === 'string' && path !== '' ? `已另存为：${path}` : '' });
          } else {
            await deps.revealProjectVideo(project.id);
            if (!owner.aborted) set({ fileNotice: '' });
          }
        } catch (failure) {
          if (!owner.aborted) {
            set({ fileNotice: '' });
            deps.alert(prefixedFailure(kind === 'save' ? '另存为失败：' : '打开视频文件路径失败：', failure));
          }
        } finally {
          set({ fileActionRunning: false, fileBusy: false });
        }
      },

      async deleteProjects(list) {
        if (get().deleting || list.length === 0) return;
        if (!deps.confirm(deleteConfirmText(list.length))) return;
        const owner = session;
        set({ deleting: true });
        const failures: string[] = [];
        try {
          for (const project of list) {
            try {
              await deps.deleteProject(project.id);
            } catch (failure) {
              failures.push(`${project.title}：${failureText(failure)}`);
            }
          }
          await reload(owner);
        } finally {
          set({ deleting: false });
        }
        if (!owner.aborted && failures.length > 0) deps.alert(deleteFailuresText(failures));
      },

      toggleBatchMode: () => set({ batchMode: !get().batchMode, selectedIds: new Set() }),

      toggleSelected(id) {
        const next = new Set(get().selectedIds);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        set({ selectedIds: next });
      },

      toggleSelectAll() {
        const { projects, selectedIds } = get();
        const allSelected = projects.length > 0 && projects.every((p) => selectedIds.has(p.id));
        set({ selectedIds: allSelected ? new Set() : new Set(projects.map((p) => p.id)) });
      },

      startRename(project) {
        set({ titleDraft: { id: project.id, value: project.title }, draftEdit: get().draftEdit + 1 });
      },

      setDraftValue(value) {
        const draft = get().titleDraft;
        if (draft) set({ titleDraft: { id: draft.id, value } });
      },

      cancelRename: () => set({ titleDraft: null }),

      async commitRename() {
        const { titleDraft: draft, draftEdit: edit, committedEdit } = get();
        // Enter and the focus leaving afterwards are one commit of one edit.
        if (draft === null || edit === committedEdit) return;
        set({ committedEdit: edit });
        const title = trimWhiteSpace(draft.value);
        if (title !== '') {
          const owner = session;
          try {
            await deps.renameProject(draft.id, title);
            await reload(owner);
          } catch (failure) {
            if (!owner.aborted) deps.alert(prefixedFailure('重命名失败：', failure));
          }
        }
        // A rename started meanwhile (another card, or this one again) keeps its field.
        if (get().draftEdit === edit) set({ titleDraft: null });
      },

      newRecording() {
        deps.showRecorder().catch(() => {});
      },
    };
  });
}
