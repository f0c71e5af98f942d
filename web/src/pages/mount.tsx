import '../bridge/install';
import { StrictMode, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles/app.css';

// Mounts a page's root component into #root once; the page is never unmounted,
// because overlay windows are only hidden and shown.
export function mountPage(Root: ComponentType): void {
  const element = document.getElementById('root');
  if (!element) throw new Error('page shell has no #root element');
  createRoot(element).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
}
