import { createContext, useContext } from 'react';
import { useStore } from 'zustand';
import type { LibraryActions, LibraryState, LibraryStore } from './library_store';

export const LibraryStoreContext = createContext<LibraryStore | null>(null);

export function useLibraryStore(): LibraryStore {
  const store = useContext(LibraryStoreContext);
  if (!store) throw new Error('library store missing');
  return store;
}

/** One field (or action) of the page's store; select single fields, never fresh objects. */
export function useLibrary<T>(selector: (state: LibraryState & LibraryActions) => T): T {
  return useStore(useLibraryStore(), selector);
}
