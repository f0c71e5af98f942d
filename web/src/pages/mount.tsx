import '../bridge/install';
import { StrictMode, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles/app.css';

export interface MountOptions {
  /** Dev-mode double effects; off for pages whose effects own a device or a pointer. */
  strict?: boolean;
}

// Mounts a page's root component into #root once; the page is never unmounted,
// because overlay windows are only hidden and shown.
export function mountPage(Root: ComponentType, options: MountOptions = {}): void {
  const element = document.getElementById('root');
  if (!element) throw new Error('page shell has no #root element');
  const strict = options.strict ?? true;
  createRoot(element).render(
    strict ? (
      <StrictMode>
        <Root />
      </StrictMode>
    ) : (
      <Root />
    ),
  );
}
