// Keeps the window's pointer-taking region to the elements the bar shows, so the transparent
// strip above the bar lets clicks through to what lies beneath while no toast shows there.
import type { InputRect } from '../../bridge/types';

export type SendRegion = (rects: InputRect[]) => Promise<void>;

export function regionOf(elements: readonly (Element | null)[]): InputRect[] {
  const rects: InputRect[] = [];
  for (const e of elements) {
    if (!e) continue;
    const r = e.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) rects.push({ x: r.left, y: r.top, width: r.width, height: r.height });
  }
  return rects;
}

/**
 * Sends the elements' rectangles now and whenever one of them (or the page) changes size;
 * an unchanged region is not sent again. Returns the function that stops watching.
 */
export function trackInputRegion(root: Element, elements: () => (Element | null)[], send: SendRegion): () => void {
  let last = '';
  const update = () => {
    const rects = regionOf(elements());
    const key = JSON.stringify(rects);
    if (key === last || rects.length === 0) return;
    last = key;
    send(rects).catch((e: unknown) => {
      last = '';
      console.warn('输入区域设置失败', e);
    });
  };
  const observer = new ResizeObserver(update);
  observer.observe(root);
  for (const e of elements()) if (e) observer.observe(e);
  update();
  return () => observer.disconnect();
}
